# Assembling 65C816 programs into TAL files with ca65/ld65.
#
# talviren_tal(<target> <source.s> <output.tal> [START] [ADDR <hex>] [BANK <hex>]
#              [INCLUDE <dir>...])
# builds <output.tal> from one assembly source. The 16-byte header (magic,
# version, load address, bank, flags, length) is made at link time from
# cmake/tal_kopf.s and cmake/tal.cfg, so the source holds only the program
# (segments CODE, RODATA, DATA). It is loaded at BANK:ADDR (default $00:0800)
# and started by the kernel when START is given. Sources may include
# kern.inc (kernel calls and vectors); TAL_BANK is defined for them.
find_program(CA65 ca65 REQUIRED)
find_program(LD65 ld65 REQUIRED)
set(TALVIREN_ASM_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TALVIREN_TAL_KOPF ${CMAKE_BINARY_DIR}/raum/tal_kopf.o)

add_custom_command(
  OUTPUT ${TALVIREN_TAL_KOPF}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/raum
  COMMAND ${CA65} ${TALVIREN_ASM_DIR}/tal_kopf.s -o ${TALVIREN_TAL_KOPF}
  DEPENDS ${TALVIREN_ASM_DIR}/tal_kopf.s
  COMMENT "TAL-Kopf")
add_custom_target(talviren_tal_kopf DEPENDS ${TALVIREN_TAL_KOPF})

function(talviren_tal target src out)
  cmake_parse_arguments(T "START" "ADDR;BANK" "INCLUDE" ${ARGN})
  if(NOT T_ADDR)
    set(T_ADDR 0800)
  endif()
  if(NOT T_BANK)
    set(T_BANK 00)
  endif()
  math(EXPR addr "0x${T_ADDR}")
  math(EXPR bank "0x${T_BANK}")
  set(flags 0)
  if(T_START)
    set(flags 1)
  endif()
  get_filename_component(src_abs ${src} ABSOLUTE)
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${target}.o)
  set(incs -I ${CMAKE_SOURCE_DIR}/roms)
  foreach(d ${T_INCLUDE})
    list(APPEND incs -I ${d})
  endforeach()
  get_filename_component(out_dir ${out} DIRECTORY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${CA65} ${incs} -D TAL_BANK=${bank} ${src_abs} -o ${obj}
    COMMAND ${LD65} -C ${TALVIREN_ASM_DIR}/tal.cfg -D TAL_ADDR=${addr} -D TAL_BANK=${bank}
            -D TAL_FLAGS=${flags} ${TALVIREN_TAL_KOPF} ${obj} -o ${out}
    DEPENDS ${src_abs} ${TALVIREN_ASM_DIR}/tal.cfg ${TALVIREN_TAL_KOPF} ${CMAKE_SOURCE_DIR}/roms/kern.inc
    COMMENT "TAL ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()
