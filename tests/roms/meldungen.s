; Test program for dos.rom: prints the text of every status from -1 down to
; one past the last known one with D3_MELDUNG, one per line, then 5.
.p816
.smart +
.include "kern.inc"
.include "fenster.inc"
.segment "CODE"
        lda     #$FF
:       pha
        jsl     D3_MELDUNG
        jsl     K_ZEILE_NEU
        pla
        dec     a
        cmp     #<(-ST_ANZAHL - 2)
        bne     :-
        lda     #5
        jsl     D3_MELDUNG
        jsl     K_ZEILE_NEU
        rtl
