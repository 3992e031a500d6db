; Test program for song.rom's calls: SONG_LIED "a.sid", song 2, 30 s; waits
; (at most 250 frames) until SONG_ABFRAGE reports ZUSTAND_SPIELT and then
; 60 frames more; SONG_STILLE; SONG_ABFRAGE again. The carry of each call
; goes to $7000 + step (1 = set), the query blocks to $7020, $7030, $7040.
.p816
.smart +
.include "kern.inc"
.include "fenster.inc"

.macro ruf ziel, blk, schritt
        lda     #TAL_BANK
        ldy     #>blk
        ldx     #<blk
        jsl     ziel
        lda     #0
        rol     a
        sta     f:$007000+schritt
.endmacro

.macro kopie ziel
        ldx     #11
:       lda     frage,x
        sta     f:ziel,x
        dex
        bpl     :-
.endmacro

.segment "CODE"
        ruf     SONG_LIED, block, 0
        ldy     #250
@warte: wai
        ruf     SONG_ABFRAGE, frage, 1
        lda     frage+1
        cmp     #ZUSTAND_SPIELT
        beq     @da
        dey
        bne     @warte
@da:    kopie   $007020
        ldy     #60
:       wai
        dey
        bne     :-
        ruf     SONG_ABFRAGE, frage, 2
        kopie   $007030
        ruf     SONG_STILLE, block, 3
        ruf     SONG_ABFRAGE, frage, 4
        kopie   $007040
        rtl

.segment "DATA"
name:   .byte   "a.sid", 0
block:  .byte   $FF, 0, 2, 0            ; status, state, song 2, songs
        .word   30                      ; seconds
        .faraddr name
        .res    3
frage:  .res    12, $EE
