; Kran blits: every frame one job list refills an 8-bit bitmap with its
; background and key-copies a 16 x 16 figure to eight moving places; the
; figure's colour 0 is its key colour, so the background shows around it.
; Any key returns.
.include "beispiel.inc"

BILD   = $020000        ; 320 x 240 bytes, layer 0
FIGUR  = $010000        ; 16 x 16 bytes
LISTE  = $011000        ; 9 job records of 16 bytes
ANZAHL = 8

.segment "CODE"
        ; the figure: a diamond in colours 16-23, 0 outside
        rep     #$10
        ldx     #0
@f:     lda     figur,x
        sta     f:FIGUR,x
        inx
        cpx     #256
        bcc     @f
        sep     #$10

        ; palette: 1 dark blue background, 16-23 a warm ramp
        farbe   1, 1, 2, 6
        lda     #16
        sta     $C008
        ldx     #0
:       txa
        asl     a
        ora     #$01
        asl     a
        asl     a
        asl     a
        asl     a
        sta     $C009
        lda     #$0F
        sta     $C00A
        inx
        cpx     #8
        bcc     :-

        ; layer 0: 8-bit bitmap, layer 1 off
        lda     #4
        sta     $C000
        lda     #<BILD
        sta     $C002
        lda     #>BILD
        sta     $C003
        lda     #^BILD
        sta     $C004
        stz     $C020

        ; record 0: fill the whole bitmap with colour 1
        rep     #$10
        ldx     #0
:       lda     fuellen,x
        sta     f:LISTE,x
        inx
        cpx     #16
        bcc     :-
        sep     #$10

lauf:   bild_warten
        jsr     auftraege
        lda     #<LISTE
        sta     $C611
        lda     #>LISTE
        sta     $C612
        lda     #^LISTE
        sta     $C613
        lda     #$0A            ; clear the done flag, run the list
        sta     $C610
        ende_bei_taste
        bra     lauf

; Records 1-8: key copy of the figure to (x, y) of figure n, which moves
; along a diagonal and wraps.
auftraege:
        rep     #$30
        ldx     #0              ; figure number * 2
        ldy     #16             ; record offset
@r:     lda     fx,x
        inc     a
        cmp     #320-16
        bcc     :+
        lda     #0
:       sta     fx,x
        lda     fy,x
        inc     a
        cmp     #240-16
        bcc     :+
        lda     #0
:       sta     fy,x
        ; destination = BILD + y * 320 + x
        lda     fy,x
        asl     a
        asl     a
        asl     a
        asl     a
        asl     a
        asl     a               ; y * 64
        sta     tmp
        asl     a
        asl     a               ; y * 256
        clc
        adc     tmp
        clc
        adc     fx,x            ; y * 320 + x, at most 76479: carry into the bank
        sta     tmp
        lda     #^BILD
        adc     #0
        sta     bank
        phx
        tyx
        ; source FIGUR
        lda     #.loword(FIGUR)
        sta     f:LISTE+0,x
        lda     #^FIGUR
        sep     #$20
        sta     f:LISTE+2,x
        rep     #$20
        lda     tmp
        sta     f:LISTE+3,x
        lda     bank
        sep     #$20
        sta     f:LISTE+5,x
        rep     #$20
        lda     #16
        sta     f:LISTE+6,x     ; width
        sta     f:LISTE+8,x     ; rows
        sta     f:LISTE+10,x    ; source stride
        lda     #320
        sta     f:LISTE+12,x    ; destination stride
        lda     #$0200          ; value 0 (the key), mode 2 = key copy
        sta     f:LISTE+14,x
        plx
        tya
        clc
        adc     #16
        tay
        inx
        inx
        cpx     #2*ANZAHL
        bcs     :+
        jmp     @r
:       ; the last record ends the list
        sep     #$20
        tyx
        lda     #$82
        sta     f:LISTE-1,x
        sep     #$30
        rts

tmp:    .word   0
bank:   .word   0
fx:     .word   0, 40, 80, 120, 160, 200, 240, 280
fy:     .word   0, 100, 20, 180, 60, 140, 200, 30

; source, destination, width 320, rows 240, strides 0 and 320, value 1, fill
fuellen:
        .faraddr FIGUR
        .faraddr BILD
        .word   320, 240, 0, 320
        .byte   1, 1

figur:
.repeat 16, iy
.repeat 16, ix
        .if (ix - 8 + (ix < 8)) * ((ix < 8) * -2 + 1) + (iy - 8 + (iy < 8)) * ((iy < 8) * -2 + 1) < 8
        .byte   16 + ((ix + iy) & 7)
        .else
        .byte   0
        .endif
.endrepeat
.endrepeat
