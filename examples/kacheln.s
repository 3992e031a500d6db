; Scrolling tiles: a 64 x 32 map of 8 x 8 tiles in four palette banks, with
; horizontal and vertical flips, scrolled diagonally one pixel per frame.
; Any key returns.
.include "beispiel.inc"

GRAFIK = $010000        ; tile graphics: 32 bytes per tile
KARTE  = $018000        ; map: 64 x 32 entries of 16 bits

.segment "CODE"
        ; Tile 0 stays empty (transparent); tile 1 is an arrow that shows
        ; the flips; tile 2 a frame.
        rep     #$10
        ldx     #0
@g:     lda     kacheln,x
        sta     f:GRAFIK,x
        inx
        cpx     #3*32
        bcc     @g

        ; Map entry for column c, row r: tile 1 or 2, flips from (c + r) & 3,
        ; bank 1-4 from c / 16.
        ldx     #0              ; byte offset into the map
        ldy     #0              ; entry number
@k:     tya
        and     #$3F            ; column
        sta     spalte
        tya
        rep     #$20
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        sep     #$20
        sta     reihe
        clc
        adc     spalte
        and     #$03
        asl     a
        asl     a               ; flips into bits 10 and 11 (high byte bits 2, 3)
        sta     hoch
        lda     spalte
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        inc     a               ; bank 1-4
        asl     a
        asl     a
        asl     a
        asl     a
        ora     hoch
        sta     f:KARTE+1,x
        lda     reihe
        eor     spalte
        and     #$01
        inc     a               ; tile 1 or 2 in a checkerboard
        sta     f:KARTE,x
        inx
        inx
        iny
        cpy     #64*32
        bcc     @k
        sep     #$10

        ; palette banks 1-4: entries 16-79, each bank its own hue
        lda     #16
        sta     $C008
        ldx     #0
@p:     lda     farben+1,x
        sta     $C009
        lda     farben,x
        sta     $C00A
        inx
        inx
        cpx     #4*16*2
        bcc     @p
        farbe   0, 0, 0, 2      ; backdrop between the tiles

        ; layer 0 in tile mode, layer 1 off
        lda     #2
        sta     $C000
        lda     #<KARTE
        sta     $C002
        lda     #>KARTE
        sta     $C003
        lda     #^KARTE
        sta     $C004
        lda     #<GRAFIK
        sta     $C005
        lda     #>GRAFIK
        sta     $C006
        lda     #^GRAFIK
        sta     $C007
        stz     $C020

lauf:   bild_warten
        rep     #$20
        lda     $C010
        inc     a
        and     #$01FF
        sta     $C010           ; scroll X (and $C011)
        sep     #$20
        inc     $C012           ; scroll Y
        ende_bei_taste
        bra     lauf

spalte: .byte   0
reihe:  .byte   0
hoch:   .byte   0

; 8 x 8 tiles, 4 bits per pixel, high nibble left. The arrow uses the
; bright end of its bank (9-15), the frame colour 15 and 14.
kacheln:
        .res    32, 0
        ; arrow pointing right and up, colours 1-7
        .byte   $00, $00, $FF, $00
        .byte   $00, $00, $EE, $E0
        .byte   $00, $00, $DD, $DD
        .byte   $CC, $CC, $CC, $CC
        .byte   $BB, $BB, $BB, $B0
        .byte   $AA, $AA, $AA, $00
        .byte   $00, $00, $99, $00
        .byte   $00, $00, $00, $00
        ; frame with a dot
        .byte   $FF, $FF, $FF, $FF
        .byte   $F0, $00, $00, $0F
        .byte   $F0, $00, $00, $0F
        .byte   $F0, $0E, $E0, $0F
        .byte   $F0, $0E, $E0, $0F
        .byte   $F0, $00, $00, $0F
        .byte   $F0, $00, $00, $0F
        .byte   $FF, $FF, $FF, $FF

; Four banks of 16 colours: red nibble, (green << 4 | blue).
.macro verlauf r, g, b
.repeat 16, i
        .byte   (r * i) / 15, (((g * i) / 15) << 4) | ((b * i) / 15)
.endrepeat
.endmacro
farben:
        verlauf 15, 4, 2
        verlauf 3, 15, 5
        verlauf 4, 8, 15
        verlauf 15, 15, 6
