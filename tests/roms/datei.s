; Test program for the drive-3 file calls: writes 1024 bytes from $01:2000
; as "punkte.dat", reads the file back to $01:6000 asking for more than it
; holds, lists the pattern "PUNKTE*" and opens a missing file. The status of
; each call goes to $7000 + step, the bytes read to $7010-$7012, the
; listing's name to $7100, its size to $7014 and the counts of its two
; calls to $7018 and $7019.
.p816
.smart +
.include "kern.inc"
.include "fenster.inc"

.macro ruf ziel, schritt
        lda     #TAL_BANK
        ldy     #>block
        ldx     #<block
        jsl     ziel
        lda     block
        sta     f:$007000+schritt
.endmacro

.segment "CODE"
        lda     #OEFFNE_SCHREIBEN
        sta     block+1
        ruf     D3_OEFFNEN, 0
        ruf     D3_SCHREIBEN, 1
        stz     block+1                 ; keep the file
        ruf     D3_SCHLIESSEN, 2
        lda     #OEFFNE_LESEN
        sta     block+1
        ruf     D3_OEFFNEN, 3
        lda     #$60                    ; to $01:6000, 2000 bytes wanted
        sta     block+9
        lda     #<2000
        sta     block+11
        lda     #>2000
        sta     block+12
        ruf     D3_LESEN, 4
        ldx     #2
:       lda     block+11,x
        sta     f:$007010,x
        dex
        bpl     :-
        ruf     D3_SCHLIESSEN, 5
        ; the listing: pattern, name buffer, entry 0
        lda     #<muster
        sta     block+5
        lda     #>muster
        sta     block+6
        lda     #<$7100
        sta     block+8
        lda     #>$7100
        sta     block+9
        stz     block+10
        ldx     #3
:       stz     block+14,x
        dex
        bpl     :-
        ruf     D3_LISTE, 6
        lda     block+11
        sta     f:$007018
        ldx     #3
:       lda     block+18,x
        sta     f:$007014,x
        dex
        bpl     :-
        ruf     D3_LISTE, 7
        lda     block+11
        sta     f:$007019
        ; a file that is not there: status and carry
        lda     #<fehlt
        sta     block+2
        lda     #>fehlt
        sta     block+3
        lda     #OEFFNE_LESEN
        sta     block+1
        lda     #TAL_BANK
        ldy     #>block
        ldx     #<block
        jsl     D3_OEFFNEN
        lda     #0
        rol     a
        sta     f:$007009
        lda     block
        sta     f:$007008
        rtl

name:   .byte   "punkte.dat", 0
fehlt:  .byte   "fehlt.dat", 0
muster: .byte   "PUNKTE*", 0
block:  .byte   0, 0                    ; status, mode
        .faraddr name                   ; DB_NAME
        .faraddr 0                      ; DB_NAME2
        .faraddr $012000                ; DB_SPEICHER
        .faraddr 1024                   ; DB_MENGE
        .dword  0, 0                    ; DB_POSITION, DB_GROESSE
        .res    8                       ; DB_NUMMER, DB_DATUM
