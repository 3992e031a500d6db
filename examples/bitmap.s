; Bitmaps: layer 0 is an 8-bit bitmap with a diagonal colour gradient over
; all 256 palette entries, layer 1 a 4-bit bitmap (palette bank 0, so
; nibble 0 is transparent) with a pattern of squares over it.
; Any key returns.
.include "beispiel.inc"

BILD8 = $020000         ; 320 x 240 bytes
BILD4 = $010000         ; 160 x 240 bytes

.segment "CODE"
        ; palette: index i in bands of 16: red falls and green rises with
        ; i / 16, blue rises within each band
        stz     $C008
        ldx     #0
@p:     txa
        lsr     a
        lsr     a
        lsr     a
        lsr     a               ; 0-15
        sta     hell
        txa
        lsr     a
        and     #$07
        ora     #$04            ; blue 4-11
        sta     blau
        lda     hell
        asl     a
        asl     a
        asl     a
        asl     a
        ora     blau
        sta     $C009           ; green = i / 16, blue within the band
        lda     hell
        eor     #$0F
        sta     $C00A           ; red = 15 - i / 16
        inx
        bne     @p

        ; 8-bit bitmap: pixel (x, y) = (x + y) & 255
        rep     #$30
        lda     #0
        sta     zeile
        ldx     #0              ; offset within the bank
        stz     bank
@y8:    ldy     #0
@x8:    tya
        clc
        adc     zeile
        sep     #$20
        jsr     setze8
        rep     #$20
        iny
        cpy     #320
        bcc     @x8
        inc     zeile
        lda     zeile
        cmp     #240
        bcc     @y8

        ; 4-bit bitmap: squares of 16 x 16 logical pixels (8 bytes x 16
        ; rows); every other square is left at 0, which is transparent
        ldx     #0
        stz     zeile
@y4:    lda     zeile
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        sta     qy
        ldy     #0
@x4:    tya
        lsr     a
        lsr     a
        lsr     a
        sta     qx
        clc
        adc     qy
        and     #$0001
        beq     @leer
        lda     qx
        clc
        adc     qy
        and     #$000F
        ora     #$0001
        sta     qx
        asl     a
        asl     a
        asl     a
        asl     a
        ora     qx              ; the same nibble in both pixels
        bra     @setzen
@leer:  lda     #0
@setzen:
        sep     #$20
        sta     f:BILD4,x
        rep     #$20
        inx
        iny
        cpy     #160
        bcc     @x4
        inc     zeile
        lda     zeile
        cmp     #240
        bcc     @y4
        sep     #$30

        lda     #4              ; layer 0: 8-bit bitmap
        sta     $C000
        lda     #<BILD8
        sta     $C002
        lda     #>BILD8
        sta     $C003
        lda     #^BILD8
        sta     $C004
        lda     #3              ; layer 1: 4-bit bitmap, bank 0
        sta     $C020
        stz     $C021
        lda     #<BILD4
        sta     $C022
        lda     #>BILD4
        sta     $C023
        lda     #^BILD4
        sta     $C024
warten: bild_warten
        ende_bei_taste
        bra     warten

; Writes A (8-bit) at BILD8 + bank * 64K + X, then advances X (16-bit) and,
; at the bank end, bank.
        .a8
        .i16
setze8: phb
        pha
        lda     bank
        clc
        adc     #^BILD8
        pha
        plb
        pla
        sta     a:$0000,x
        plb
        inx
        bne     :+
        inc     bank
:       rts

hell:   .byte   0
blau:   .byte   0
bank:   .byte   0
zeile:  .word   0
qx:     .word   0
qy:     .word   0
