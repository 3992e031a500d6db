# Test ROM sets for the machine: talviren_test_roms(<dir> [ca65 options])
# assembles kern.rom from kern.s (with the options) and the four bank-$FF
# images from fuell.s into <dir>, and returns the output files in
# TALVIREN_TEST_ROM_FILES.
find_program(CA65 ca65 REQUIRED)
find_program(LD65 ld65 REQUIRED)
set(TALVIREN_TEST_ROM_SRC ${CMAKE_CURRENT_LIST_DIR})

function(talviren_test_roms dir)
  set(src ${TALVIREN_TEST_ROM_SRC})
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(OUTPUT ${dir}/kern.rom
    COMMAND ${CA65} ${ARGN} -o ${dir}/kern.o ${src}/kern.s
    COMMAND ${LD65} -C ${src}/kern.cfg -o ${dir}/kern.rom ${dir}/kern.o
    DEPENDS ${src}/kern.s ${src}/kern.cfg VERBATIM)
  set(files ${dir}/kern.rom)
  set(kennung 177 210 83 119)  # $B1 $D2 $53 $77
  set(i 0)
  foreach(name basic dos song werkstatt)
    list(GET kennung ${i} k)
    math(EXPR i "${i} + 1")
    add_custom_command(OUTPUT ${dir}/${name}.rom
      COMMAND ${CA65} -D KENNUNG=${k} -o ${dir}/${name}.o ${src}/fuell.s
      COMMAND ${LD65} -C ${src}/fuell.cfg -o ${dir}/${name}.rom ${dir}/${name}.o
      DEPENDS ${src}/fuell.s ${src}/fuell.cfg VERBATIM)
    list(APPEND files ${dir}/${name}.rom)
  endforeach()
  set(TALVIREN_TEST_ROM_FILES ${files} PARENT_SCOPE)
endfunction()
