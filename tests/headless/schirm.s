; Test program for the runner's text screen: fills the kernel's screen with
; blanks and a few known rows (Latin-1 letters, control codes, blanks at the
; end of a row, both ends of the last row), then waits there for ever.
.p816
.smart +
.include "kern.inc"
SCREEN = $03E000
.segment "CODE"
        rep     #$10
        ldx     #0
@leer:  lda     #' '
        sta     f:SCREEN,x
        lda     #$1F
        sta     f:SCREEN+1,x
        inx
        inx
        cpx     #80*30*2
        bne     @leer
        ldy     #0
@eintrag:
        rep     #$20
        lda     zeilen,y
        cmp     #$FFFF
        beq     @fertig
        tax
        iny
        iny
        sep     #$20
@zeichen:
        lda     zeilen,y
        beq     @weiter
        sta     f:SCREEN,x
        inx
        inx
        iny
        bra     @zeichen
@weiter:
        iny
        bra     @eintrag
@fertig:
        sep     #$30
@halt:  bra     @halt

; Rows: the cell offset, then the characters up to a zero byte.
zeilen:
        .word   0
        .byte   "Gr", $FC, $DF, "e aus K", $F6, "ln: ", $C4, $D6, $DC, " ", $E4, $F6, $FC, " ", $DF, " ", $A7, $B0, 0
        .word   2*(2*80)
        .byte   "  eingerueckt, dahinter Leerzeichen   ", 0
        .word   2*(5*80)
        .byte   "a", $01, "b", $7F, "c", $80, "d", $9F, "e", 0
        .word   2*(7*80)
        .byte   "x", $A0, "y", $FF, 0
        .word   2*(29*80)
        .byte   "Y", 0
        .word   2*(29*80+79)
        .byte   "X", 0
        .word   $FFFF
