; Test program: leaves junk on the stack and ends through the kernel's warm
; start, as a program that lost track of its stack would.
.p816
.smart +
.include "kern.inc"
.segment "CODE"
        rep     #$30
        pha
        pha
        phx
        sep     #$30
        lda     #$55
        sta     f:$007001
        jsl     K_WARMSTART
