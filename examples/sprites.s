; Sprites: eight balls move over the kernel's text screen. Odd sprites carry
; an outline, even ones cast a shadow; the sprite collision bits are shown in
; hex in the top row. Any key returns.
.include "beispiel.inc"

SCHIRM = $03E000        ; the kernel's text screen
ANZAHL = 8

.segment "CODE"
        ; pattern 0: a ball of colours 1-15, pattern 1: a ring
        stz     $C400
        stz     $C401
        rep     #$10
        ldx     #0
@m:     lda     muster,x
        sta     $C402
        inx
        cpx     #2*128
        bcc     @m
        sep     #$10

        ; sprite palette bank 2: entries 32-47 shades of orange
        lda     #32
        sta     $C008
        ldx     #0
:       txa
        asl     a
        asl     a
        asl     a
        asl     a
        ora     #$02
        sta     $C009
        lda     #$0F
        sta     $C00A
        inx
        cpx     #16
        bcc     :-

        lda     #$03            ; outlines and sprite shadows
        sta     $C034
        lda     #15             ; outline colour: white
        sta     $C035
        lda     #3
        sta     $C036           ; shadow 3 sprite pixels right
        sta     $C037           ; and 3 lines down

        ; attributes: pattern, bank 2, enable, outline (odd) or shadow (even)
        ldx     #0
:       txa
        asl     a
        asl     a
        asl     a
        tay                     ; y = 8 * sprite
        txa
        and     #1
        sta     $C304,y         ; pattern 0 or 1
        lda     #$02
        sta     $C305,y         ; bank 2, not doubled, in front
        txa
        and     #1
        beq     @schatten
        lda     #$03            ; enable + outline
        bra     @setzen
@schatten:
        lda     #$05            ; enable + shadow
@setzen:
        sta     $C306,y
        inx
        cpx     #ANZAHL
        bcc     :-
        lda     #1
        sta     $C403           ; sprites on
        sta     $C404           ; collision bits cleared

lauf:   bild_warten
        jsr     bewegen
        jsr     treffer_zeigen
        ende_bei_taste
        bra     lauf

; Each sprite bounces inside the sprite grid (X 32-336, Y 32-256).
bewegen:
        ldx     #0              ; 2 * sprite
@s:     txa
        asl     a
        asl     a
        tay                     ; 8 * sprite
        rep     #$20
        lda     xpos,x          ; 16-bit arrays, x = 2 * sprite
        clc
        adc     dx,x
        cmp     #32
        bcc     @xum
        cmp     #336-16
        bcc     @xok
@xum:   lda     dx,x
        eor     #$FFFF
        inc     a
        sta     dx,x
        lda     xpos,x
@xok:   sta     xpos,x
        sta     $C300,y         ; X low and X bit 8 (byte 1)
        lda     ypos,x
        clc
        adc     dy,x
        cmp     #32
        bcc     @yum
        cmp     #272-16
        bcc     @yok
@yum:   lda     dy,x
        eor     #$FFFF
        inc     a
        sta     dy,x
        lda     ypos,x
@yok:   sta     ypos,x
        sta     $C302,y         ; Y low and Y bit 8 (byte 3)
        sep     #$20
        inx
        inx
        cpx     #2*ANZAHL
        bcc     @s
        rts

; Top row, right end: "Treffer: " and the four collision bytes.
treffer_zeigen:
        rep     #$10
        ldy     #0
        ldx     #(80-17)*2
:       lda     t_treffer,y
        beq     :+
        sta     f:SCHIRM,x
        iny
        inx
        inx
        bra     :-
:       ldy     #3
@b:     lda     $C404,y
        pha
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        jsr     ziffer
        pla
        jsr     ziffer
        dey
        bpl     @b
        sep     #$10
        lda     #1
        sta     $C404           ; start collecting anew
        rts

; Writes the hex digit of A's low nibble at SCHIRM + X and advances X.
        .a8
        .i16
ziffer: and     #$0F
        cmp     #10
        bcc     :+
        adc     #6
:       adc     #'0'
        sta     f:SCHIRM,x
        inx
        inx
        rts

t_treffer: .byte "Treffer:", 0

        .a8
        .i8
xpos:   .word   40, 90, 140, 190, 240, 290, 60, 200
ypos:   .word   40, 80, 120, 160, 200, 60, 230, 100
dx:     .word   1, 2, $FFFF, 3, $FFFE, 1, 2, $FFFD
dy:     .word   2, $FFFF, 1, $FFFE, 3, 1, $FFFF, 2

; 16 x 16 patterns, two pixels per byte.
muster:
        ; ball
        .byte   $00,$00,$05,$66,$66,$50,$00,$00
        .byte   $00,$05,$67,$77,$77,$76,$50,$00
        .byte   $00,$67,$88,$88,$88,$87,$76,$00
        .byte   $05,$78,$99,$99,$99,$98,$87,$50
        .byte   $06,$89,$AA,$AA,$AA,$A9,$98,$60
        .byte   $57,$9A,$BB,$BB,$BB,$BA,$A9,$75
        .byte   $68,$AB,$CC,$CC,$CC,$CB,$BA,$86
        .byte   $68,$AB,$CD,$DD,$DD,$DC,$BA,$86
        .byte   $68,$AB,$CD,$EE,$EE,$DC,$BA,$86
        .byte   $68,$AB,$CD,$EF,$FE,$DC,$BA,$86
        .byte   $57,$9A,$BC,$DE,$ED,$CB,$A9,$75
        .byte   $06,$89,$AB,$CD,$DC,$BA,$98,$60
        .byte   $05,$78,$9A,$BB,$BB,$A9,$87,$50
        .byte   $00,$67,$89,$AA,$AA,$98,$76,$00
        .byte   $00,$05,$67,$88,$88,$76,$50,$00
        .byte   $00,$00,$05,$66,$66,$50,$00,$00
        ; ring
        .byte   $00,$00,$0F,$FF,$FF,$F0,$00,$00
        .byte   $00,$0F,$FC,$CC,$CC,$CF,$F0,$00
        .byte   $00,$FC,$C0,$00,$00,$0C,$CF,$00
        .byte   $0F,$C0,$00,$00,$00,$00,$0C,$F0
        .byte   $0F,$C0,$00,$00,$00,$00,$0C,$F0
        .byte   $FC,$00,$00,$00,$00,$00,$00,$CF
        .byte   $FC,$00,$00,$00,$00,$00,$00,$CF
        .byte   $FC,$00,$00,$00,$00,$00,$00,$CF
        .byte   $FC,$00,$00,$00,$00,$00,$00,$CF
        .byte   $FC,$00,$00,$00,$00,$00,$00,$CF
        .byte   $FC,$00,$00,$00,$00,$00,$00,$CF
        .byte   $0F,$C0,$00,$00,$00,$00,$0C,$F0
        .byte   $0F,$C0,$00,$00,$00,$00,$0C,$F0
        .byte   $00,$FC,$C0,$00,$00,$0C,$CF,$00
        .byte   $00,$0F,$FC,$CC,$CC,$CF,$F0,$00
        .byte   $00,$00,$0F,$FF,$FF,$F0,$00,$00
