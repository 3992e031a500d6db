; The 16-byte header of a TAL program file. The load address, bank and flags
; come from the linker command line, the length from the program's memory area.
.import __PRG_START__, __PRG_LAST__, TAL_BANK, TAL_FLAGS
.segment "TALKOPF"
        .byte   "TAL", 1
        .word   .loword(__PRG_START__)
        .byte   .lobyte(TAL_BANK)
        .byte   .lobyte(TAL_FLAGS)
        .byte   0, 0, 0, 0
        .dword  __PRG_LAST__ - __PRG_START__
