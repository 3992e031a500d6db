; Test program for the werkstatt.rom calls: prints text into a PDF, a text
; too long, the weather, the news, a missing picture, an empty name and a
; picture in 8 colours (until a key). For each call one line: its letter,
; the status in hex, the carry (0/1), "R" when A, X or Y came back changed,
; and the answer the call left in the buffer.
.p816
.smart +
.include "kern.inc"

.macro ruf ziel, zeichen
        lda     #zeichen
        sta     f:kennung
        lda     #TAL_BANK
        ldy     #>block
        ldx     #<block
        jsl     ziel
        jsr     zeigen
.endmacro

; Points W_TEXT at the string and sets W_LAENGE.
.macro text_setzen wo, laenge
        lda     #<wo
        sta     block+W_TEXT
        lda     #>wo
        sta     block+W_TEXT+1
        lda     #.lobyte(laenge)
        sta     block+W_LAENGE
        lda     #.hibyte(laenge)
        sta     block+W_LAENGE+1
.endmacro

.segment "CODE"
        text_setzen druck, druck_ende - druck
        ruf     W_DRUCKE, 'D'
        text_setzen druck, 40000
        ruf     W_DRUCKE, 'G'
        text_setzen ort, 0
        ruf     W_WETTER, 'W'
        ruf     W_NACHRICHTEN, 'N'
        text_setzen fehlt, 0
        ruf     W_BILD, 'F'
        text_setzen leer, 0
        ruf     W_BILD, 'L'
        lda     #8
        sta     block+W_FARBEN
        text_setzen foto, 0
        ruf     W_BILD, 'B'
        rtl

; One line of the call's results; A:Y:X as the call got them must be back.
zeigen:
        php
        cmp     #TAL_BANK
        bne     @falsch
        cpy     #>block
        bne     @falsch
        cpx     #<block
        beq     :+
@falsch:
        lda     #'R'
        sta     f:register
:       lda     f:kennung
        jsl     K_ZEICHEN
        lda     #' '
        jsl     K_ZEICHEN
        lda     block+W_STATUS
        jsl     K_HEX
        lda     #' '
        jsl     K_ZEICHEN
        pla                     ; the carry of the call
        and     #1
        ora     #'0'
        jsl     K_ZEICHEN
        lda     f:register
        jsl     K_ZEICHEN
        lda     #TAL_BANK
        ldy     #>antwort
        ldx     #<antwort
        jsl     K_TEXT
        jsl     K_ZEILE_NEU
        lda     #' '
        sta     f:register
        stz     antwort
        rts

kennung:  .byte 0
register: .byte ' '
druck:    .byte "Programm druckt", $0A, "Gr", $FC, $DF, "e ", $E4, $F6, $FC, " ", $C4, $D6, $DC, $0A
druck_ende:
ort:      .byte "Kleinstadt", 0
fehlt:    .byte "fehlt.jpg", 0
leer:     .byte 0
foto:     .byte "foto.jpg", 0
block:    .byte 0, 0              ; W_STATUS, W_FARBEN
          .faraddr 0              ; W_TEXT
          .word 0                 ; W_LAENGE
          .faraddr antwort        ; W_ANTWORT
antwort:  .res 256, 0
