; Test program: prints a greeting through the kernel and returns with RTL.
.p816
.smart +
.include "kern.inc"
.segment "CODE"
        lda     #TAL_BANK
        ldx     #<gruss
        ldy     #>gruss
        jsl     K_TEXT
        lda     #$4D            ; marker for the test
        sta     f:$007000
        rtl
gruss:  .byte   "HALLO VOM PROGRAMM", 13, 0
