; Text modes: layer 0 shows 40 columns of coloured text; layer 1 is an
; 80-column screen whose cells have background colour 0, which is
; transparent, so layer 0 shows through everywhere except under its one
; banner line. Any key returns.
.include "beispiel.inc"

SCHIRM40 = $010000      ; 40 x 30 cells for layer 0
SCHIRM80 = $011000      ; 80 x 30 cells for layer 1
FONT     = $03F800      ; the kernel's font

.segment "CODE"
        ; layer 0: 40-column text
        lda     #1
        sta     $C000
        stz     $C001
        lda     #<SCHIRM40
        sta     $C002
        lda     #>SCHIRM40
        sta     $C003
        lda     #^SCHIRM40
        sta     $C004
        lda     #<FONT
        sta     $C005
        lda     #>FONT
        sta     $C006
        lda     #^FONT
        sta     $C007
        ; layer 1: 80-column text over it
        lda     #1
        sta     $C020
        sta     $C021
        lda     #<SCHIRM80
        sta     $C022
        lda     #>SCHIRM80
        sta     $C023
        lda     #^SCHIRM80
        sta     $C024
        lda     #<FONT
        sta     $C025
        lda     #>FONT
        sta     $C026
        lda     #^FONT
        sta     $C027

        ; Layer 0: the font's characters row after row, each row in one
        ; colour (1-15, repeating) on black.
        rep     #$10
        ldx     #0
        ldy     #0              ; y = cell number
        lda     #1
        sta     tmp             ; colour of the row
        stz     spalte
@zelle: tya
        and     #$5F
        clc
        adc     #$20            ; characters $20-$7F
        sta     f:SCHIRM40,x
        lda     tmp
        sta     f:SCHIRM40+1,x  ; foreground, background 0 (black)
        inc     spalte
        lda     spalte
        cmp     #40
        bcc     :+
        stz     spalte
        lda     tmp
        inc     a
        and     #$0F
        bne     @farbe
        inc     a
@farbe: sta     tmp
:       inx
        inx
        iny
        cpy     #40*30
        bcc     @zelle

        ; Layer 1: blank cells with background 0 (transparent), one line of text.
        ldx     #0
@leer:  lda     #' '
        sta     f:SCHIRM80,x
        lda     #$0F
        sta     f:SCHIRM80+1,x
        inx
        inx
        cpx     #80*30*2
        bcc     @leer
        ldy     #0
        ldx     #(14*80+0)*2
@zeile: lda     titel,y
        beq     @fertig
        sta     f:SCHIRM80,x
        lda     #$1E            ; a yellow-on-navy banner line
        sta     f:SCHIRM80+1,x
        iny
        inx
        inx
        bra     @zeile
@fertig:
        sep     #$10
warten: bild_warten
        ende_bei_taste
        bra     warten

tmp:    .byte   0
spalte: .byte   0
titel:  .byte   "Ebene 1: 80 Spalten, Hintergrund durchsichtig - darunter Ebene 0 mit 40 Spalten", 0
