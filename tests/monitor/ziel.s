; Test program of the monitor tests: width changes, a long call with a
; nested short one, a write and a read of known cells and a counting loop.
; Entered by the kernel with JSL in native mode with 8-bit registers.
.p816
.smart +
.segment "CODE"
start:  rep     #$30            ; 16-bit A and index
        lda     #$1234
        ldx     #$0100
        sep     #$20            ; 8-bit A, index stays 16-bit
        lda     #$56
        ldy     #$0002
ruf:    jsl     unter
nach:   lda     #$77
schreib: sta    zelle           ; the watched write
        ldx     #$0000
zaehle: inx
        cpx     #$0010
        bne     zaehle
lies:   lda     zelle+1         ; the watched read
        sep     #$30
        rtl

unter:  pha
        jsr     innen
zurueck: pla
        rtl

innen:  lda     #$99
        sta     zelle+1
        rts

zelle:  .byte   0, 0
