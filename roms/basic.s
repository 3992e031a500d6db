; basic.rom: the BASIC interpreter, entered from the prompt with BASIC (the
; command table at the end of this file adds it to the kernel's prompt).
;
; Programs are kept tokenised in bank 0, simple variables follow them;
; arrays live in bank 2, strings in bank 1 (a heap whose blocks carry a
; pointer back to their descriptor, so that the collector compacts it in one
; pass). Numbers are floating point with a 48-bit mantissa. The interpreter
; draws the text screen itself (the kernel's screen at $03:E000) so that the
; cursor can move over the whole screen and Return takes the line under it.
;
; All code runs in native mode with 16-bit accumulator and index registers,
; D = $0000 and DBR = $00, unless a routine says otherwise.

.p816
.smart +

.include "kopf.inc"
.include "kern.inc"
.include "fenster.inc"

.segment "KOPF"
        rom_kopf "basic", "BASIC-Interpreter", befehle_basic

; --- memory ----------------------------------------------------------------

; direct page $0000-$00FF
tp      = $00           ; text pointer (bank 0)
curlin  = $02           ; current line number, $FFFF in direct mode
curptr  = $04           ; start of the current line
txtend  = $06           ; address of the program's end marker (a zero link)
vartab  = $08           ; first simple variable
vartop  = $0A           ; end of the simple variables
arytop  = $0C           ; end of the arrays (bank 2)
strfree = $0E           ; next free byte of the string heap (bank 1)
fe      = $10           ; FAC: exponent (biased 128, 0 = zero)
fs      = $12           ;      sign ($8000 negative)
fm0     = $14           ;      mantissa, low word
fm1     = $16
fm2     = $18           ;      high word (bit 15 set when normalised)
fg      = $1A           ;      guard word below the mantissa
ae      = $1C           ; ARG, as FAC
as      = $1E
am0     = $20
am1     = $22
am2     = $24
ag      = $26
ftyp    = $28           ; FAC type: 0 number, 1 string (fm0/fm1 = descriptor address)
vptr    = $2A           ; 24-bit address of a variable's value
t0      = $2E
t1      = $30
t2      = $32
t3      = $34
t4      = $36
t5      = $38
t6      = $3A
t7      = $3C
p0      = $3E           ; 24-bit pointer
p1      = $42           ; 24-bit pointer
crow    = $46           ; cursor row
ccol    = $48           ; cursor column
cattr   = $4A           ; text attribute
stksave = $4C
csp     = $4E           ; control stack pointer (FOR, GOSUB)
datptr  = $50           ; READ position (0 = search from the start)
datlin  = $52
tdsp    = $54           ; temporary descriptors in use (bytes)
contp   = $56           ; CONT: text pointer (0 = not possible)
contlin = $58
contptr = $5A
ticks   = $5C           ; frames since the start (32 bits)
oldirq  = $60           ; the kernel's IRQ handler (24 bits)
seed    = $64           ; random generator state (32 bits)
kcnt    = $68           ; statements until the next key poll
kbh     = $6A           ; typed-ahead keys: head
kbt     = $6C           ;                   tail
gcmax   = $6E           ; longest collection in microseconds (32 bits)
r0      = $72           ; arithmetic scratch
r1      = $74
r2      = $76
r3      = $78
dexp    = $7A
ndig    = $7C
punkt   = $7E
linnum  = $80
vtyp    = $82           ; type of the variable at vptr: 0 float, 1 string, 2 integer
vname   = $84
inrow   = $86           ; where the input line started
incol   = $88
osp     = $8A           ; operand stack pointer
ltyp    = $8C           ; type of the left operand after a pop
dimfl   = $8E
quote   = $90
datamd  = $92
lastal  = $94
gcstart = $96           ; microsecond counter at the start of a collection
fnpar   = $9A
relop   = $9C
curon   = $9E
gfarbe  = $A0           ; drawing colour
gmodus  = $A2           ; bitmap on (1)
pz      = $A4           ; 8-byte float scratch
pz2     = $AC           ; 8-byte float scratch
pz3     = $B4
pcnt    = $BC
pidx    = $BE
errnum  = $C0
gx0     = $C2
gy0     = $C4
gx1     = $C6
gy1     = $C8
gdx     = $CA
gdy     = $CC
gsx     = $CE
gsy     = $D0
gerr    = $D2
lost    = $D4
quad    = $D6
inlen   = $D8
keyflag = $DA
fnvptr  = $DC
py      = $E0           ; 8-byte float scratch of the power
rndl    = $E8           ; the last random number
anwtp   = $F8           ; start of the running statement
erw     = $F0           ; the character erwarte looks for
gcanz   = $F2           ; collections so far

TDESC   = $0100         ; temporary string descriptors (32 x 4 bytes)
TDMAX   = 32*4
FBUF    = $0180         ; number text
KBUF    = $01F0         ; typed-ahead keys (8)
tonz    = $01F8         ; frames until each voice's gate goes off (4 words)
tonctl  = $01B0         ; the voices' control bytes (4 words)
copanz  = $01EC         ; entries in the raster list
LINBUF  = $0700         ; the input line
STACKTOP = $0FFF
TOKBUF  = $1000         ; the tokenised input line
CSTK    = $1200         ; control stack $1200-$17FF
CSTKEND = $1800
OSTK    = $1800         ; operand stack $1800-$1BFF
OSTKEND = $1C00
SYSDP   = $1F00         ; direct page for SYS
TXTAB   = $2000         ; program start
MEMTOP  = $BF00         ; end of the program and variable area
SCREEN  = $03E000
ARYBANK = $02
STRBANK = $01
HEAPEND = $FFF0
BITMAP  = $030000       ; 320 x 240 at 4 bits per pixel

T_NUM   = $01           ; a number: 8 bytes of floating point follow

; float in memory (8 bytes): exponent | sign << 8, mantissa low, mid, high

.segment "CODE"

; --- entry -----------------------------------------------------------------

        .a8
        .i8
einstieg:
        jsl     SONG_NEUSTART   ; music stops: BASIC takes the machine over
        rep     #$30
        .a16
        .i16
        ldx     #STACKTOP
        txs
        lda     #0
        tcd
        sep     #$20
        pha
        plb
        rep     #$20
        ; clear the direct page
        ldx     #0
:       stz     0,x             ; direct page and the buffers above it
        inx
        inx
        cpx     #$200
        bcc     :-
        lda     #$1F
        sta     cattr
        lda     #$1234
        sta     seed
        lda     #$5678
        sta     seed+2
        ; hook the IRQ for the frame counter
        sei
        lda     VEK_IRQ
        sta     oldirq
        lda     VEK_IRQ+2
        and     #$00FF
        sta     oldirq+2
        lda     #.loword(irq_takt)
        sta     VEK_IRQ
        lda     #.loword(brk_basic)
        sta     VEK_BRK
        sep     #$20
        lda     #.bankbyte(irq_takt)
        sta     VEK_IRQ+2
        sta     VEK_BRK+2
        rep     #$20
        cli
        jsr     cls
        jsr     prog_neu
        ldx     #.loword(t_titel)
        jsr     prts
        lda     #1
        jsr     lader_pruefen
        jsr     frei_zeigen
        jmp     bereit

; The vertical-blank counter for TI, chained in front of the kernel's handler.
; Also counts down the voices' lengths (TON) and gates them off.
        .a8
        .i8
irq_takt:
        lda     $C00C
        and     #$01
        beq     @aus
        inc     a:ticks
        bne     :+
        inc     a:ticks+1
        bne     :+
        inc     a:ticks+2
        bne     :+
        inc     a:ticks+3
:       ldx     #0
        ldy     #0
@stimme:
        lda     a:tonz,x
        ora     a:tonz+1,x
        beq     @weiter
        lda     a:tonz,x
        bne     :+
        dec     a:tonz+1,x
:       dec     a:tonz,x
        lda     a:tonz,x
        ora     a:tonz+1,x
        bne     @weiter
        lda     a:tonctl,x
        and     #$FE
        sta     $C504,y
@weiter:
        inx
        inx
        tya
        clc
        adc     #16
        tay
        cpx     #8
        bcc     @stimme
@aus:   jml     [oldirq]

; A BRK (in code that SYS called) ends in BASIC's prompt with an error,
; the program kept.
        .a8
        .i8
brk_basic:
        rep     #$30
        lda     #0
        tcd
        cli
        ldx     #E_BRK
        jmp     fehler

        .a16
        .i16
frei_zeigen:
        jsr     fre_rechnen
        jsr     fout
        ldx     #FBUF+1
        jsr     prtbank0
        ldx     #.loword(t_frei)
        jmp     prts

; --- screen ----------------------------------------------------------------

; X = offset of the cursor cell
curpos:
        lda     crow
        asl     a
        asl     a
        adc     crow
        asl     a
        asl     a
        asl     a
        asl     a
        asl     a
        adc     ccol
        adc     ccol
        tax
        rts

; Prints the character in A (13 = new line). Keeps X and Y.
chrout:
        phx
        phy
        and     #$00FF
        cmp     #13
        beq     @cr
        pha
        jsr     curpos
        pla
        sep     #$20
        sta     f:SCREEN,x
        lda     cattr
        sta     f:SCREEN+1,x
        rep     #$20
        inc     ccol
        lda     ccol
        cmp     #80
        bcc     @aus
@cr:    stz     ccol
        inc     crow
        lda     crow
        cmp     #30
        bcc     @aus
        dec     crow
        jsr     rollen
@aus:   ply
        plx
        rts

crlf:   lda     #13
        jmp     chrout

; a new line unless the cursor is at the start of one
neuzeile:
        lda     ccol
        beq     :+
        jmp     crlf
:       rts

rollen:
        phb
        lda     #29*160-1
        ldx     #.loword(SCREEN)+160
        ldy     #.loword(SCREEN)
        mvn     #.bankbyte(SCREEN), #.bankbyte(SCREEN)
        plb
        ldx     #29*160
        jmp     zeile_leeren

; clears the row from offset X to its end
zeile_leeren:
        txa
:       cmp     #160
        bcc     :+
        sbc     #160
        bra     :-
:       sta     t6              ; offset within the row
        txa
        sec
        sbc     t6
        clc
        adc     #160
        sta     t6              ; end of the row
        lda     cattr
        xba
        and     #$FF00
        ora     #' '
:       sta     f:SCREEN,x
        inx
        inx
        cpx     t6
        bcc     :-
        rts

cls:    lda     cattr
        xba
        and     #$FF00
        ora     #' '
        ldx     #0
:       sta     f:SCREEN,x
        inx
        inx
        cpx     #30*160
        bcc     :-
        stz     crow
        stz     ccol
        rts

; prints the zero-terminated ROM string at X
prts:   sep     #$20
        lda     f:$FF0000,x
        rep     #$20
        beq     :+
        jsr     chrout
        inx
        bra     prts
:       rts

; prints the zero-terminated bank-0 string at X
prtbank0:
        lda     0,x
        and     #$00FF
        beq     :+
        jsr     chrout
        inx
        bra     prtbank0
:       rts

; the cursor: the cell's colours swapped
cur_an: lda     curon
        bne     :+
        inc     curon
        bra     cur_tausch
:       rts
cur_weg:
        lda     curon
        beq     :+
        stz     curon
        bra     cur_tausch
:       rts
cur_tausch:
        jsr     curpos
        sep     #$20
        lda     f:SCREEN+1,x
        asl     a
        adc     #$80
        rol     a
        asl     a
        adc     #$80
        rol     a
        sta     f:SCREEN+1,x
        rep     #$20
        rts

; --- keyboard --------------------------------------------------------------

; Next key in A without waiting (0 = none): typed-ahead keys first.
taste:  ldx     kbh
        cpx     kbt
        beq     @kern
        lda     KBUF,x
        and     #$00FF
        pha
        txa
        inc     a
        and     #7
        sta     kbh
        pla
        rts
@kern:  jsl     K_TASTE
        and     #$00FF
        rts

; Waits for a key with the cursor shown.
taste_warten:
        jsr     cur_an
:       lda     curlin          ; at the prompt: a program from the loader
        cmp     #$FFFF
        bne     :+
        lda     #0
        jsr     lader_pruefen
        bcc     :+
        jsr     cur_weg
        jmp     bereit
:       jsr     taste
        beq     :--
        pha
        jsr     cur_weg
        pla
        rts

; Called between statements: Escape stops the program, other keys are kept.
tasten_pruefen:
        jsl     K_TASTE
        and     #$00FF
        beq     @aus
        cmp     #27
        bne     @merken
        jmp     abbruch
@merken:
        ldx     kbt
        sep     #$20
        sta     KBUF,x
        rep     #$20
        txa
        inc     a
        and     #7
        cmp     kbh
        beq     @aus            ; full: the key is dropped
        sta     kbt
@aus:   rts

; --- the screen editor -----------------------------------------------------

; Reads a line: the cursor moves over the whole screen, Return takes the row
; under the cursor (from the column where input started when still on that
; row) into LINBUF, zero-terminated, length in inlen.
eingabe:
        lda     crow
        sta     inrow
        lda     ccol
        sta     incol
@taste: jsr     taste_warten
        cmp     #13
        bne     :+
        jmp     @fertig
:       cmp     #$1C
        bne     :+
        lda     ccol
        beq     @taste
        dec     ccol
        bra     @taste
:       cmp     #$1D
        bne     :+
        lda     ccol
        cmp     #79
        bcs     @taste
        inc     ccol
        bra     @taste
:       cmp     #$1E
        bne     :+
        lda     crow
        beq     @taste
        dec     crow
        bra     @taste
:       cmp     #$1F
        bne     :+
        lda     crow
        cmp     #29
        bcs     @taste
        inc     crow
        bra     @taste
:       cmp     #1
        bne     :+
        stz     ccol
        bra     @taste
:       cmp     #5
        bne     :+
        jsr     zeilenende
        sta     ccol
        bra     @taste
:       cmp     #27
        bne     :+
        lda     curlin          ; in a program's INPUT Escape stops it
        cmp     #$FFFF
        beq     @leeren
        lda     anwtp
        sta     tp
        jmp     abbruch
@leeren:
        jsr     curpos
        txa
        sec
        sbc     ccol
        sbc     ccol
        tax
        jsr     zeile_leeren
        stz     ccol
        brl     @taste
:       cmp     #8
        bne     :+
        lda     ccol
        bne     @zurueck
        brl     @taste
@zurueck:
        dec     ccol
        bra     @loeschen
:       cmp     #4
        beq     @loeschen
        cmp     #$20
        bcs     :+
        jmp     @taste
:
        cmp     #$7F
        bne     :+
        jmp     @taste
:
        ; a character: inserted at the cursor
        pha
        jsr     curpos
        stx     t0
        txa
        sec
        sbc     ccol
        sbc     ccol
        clc
        adc     #158
        tax                     ; last cell of the row
@schieben:
        cpx     t0
        beq     @setzen
        lda     f:SCREEN-2,x
        sta     f:SCREEN,x
        dex
        dex
        bra     @schieben
@setzen:
        pla
        sep     #$20
        sta     f:SCREEN,x
        lda     cattr
        sta     f:SCREEN+1,x
        rep     #$20
        lda     ccol
        cmp     #79
        bcs     :+
        inc     ccol
:       jmp     @taste
@loeschen:
        jsr     curpos
        txa
        sec
        sbc     ccol
        sbc     ccol
        clc
        adc     #158
        sta     t0
:       cpx     t0
        bcs     :+
        lda     f:SCREEN+2,x
        sta     f:SCREEN,x
        inx
        inx
        bra     :-
:       lda     cattr
        xba
        and     #$FF00
        ora     #' '
        sta     f:SCREEN,x
        jmp     @taste
@fertig:
        lda     #0
        ldy     crow
        cpy     inrow
        bne     :+
        lda     incol
:       sta     t1              ; first column
        jsr     zeilenende
        sta     t2              ; column after the last character
        stz     ccol
        jsr     curpos          ; row start
        txa
        clc
        adc     t1
        adc     t1
        tax
        ldy     #0
        lda     t1
:       cmp     t2
        bcs     :+
        lda     f:SCREEN,x
        sep     #$20
        sta     LINBUF,y
        rep     #$20
        inx
        inx
        iny
        inc     t1
        lda     t1
        bra     :-
:       lda     #0
        sta     LINBUF,y
        sty     inlen
        jmp     crlf

; A = column after the last non-blank character of the cursor row
zeilenende:
        stz     ccol
        jsr     curpos
        txa
        clc
        adc     #158
        tax
        lda     #80
:       pha
        lda     f:SCREEN,x
        and     #$00FF
        cmp     #' '
        bne     :+
        pla
        dex
        dex
        dec     a
        bne     :-
        rts
:       pla
        rts

; --- main loop -------------------------------------------------------------

bereit: jsr     neuzeile
        ldx     #.loword(t_bereit)
        jsr     prts
haupt:  rep     #$30
        ldx     #STACKTOP
        txs
        lda     #$FFFF
        sta     curlin
        stz     curptr
        stz     tdsp
        stz     osp
        jsr     eingabe
        ; a line number first?
        ldx     #0
:       lda     LINBUF,x
        and     #$00FF
        cmp     #' '
        bne     :+
        inx
        bra     :-
:       cmp     #0
        beq     haupt
        cmp     #'0'
        bcc     @direkt
        cmp     #'9'+1
        bcs     @direkt
        jsr     zeilennummer
:       lda     LINBUF,x
        and     #$00FF
        cmp     #' '
        bne     :+
        inx
        bra     :-
:       jsr     tokenisieren
        jsr     zeile_eintragen
        bra     haupt
@direkt:
        jsr     tokenisieren
        lda     #TOKBUF
        sta     tp
        jmp     ausfuehren

; reads a line number (0-63999) at LINBUF+X into linnum
zeilennummer:
        stz     linnum
@z:     lda     LINBUF,x
        and     #$00FF
        sec
        sbc     #'0'
        bcc     @ende
        cmp     #10
        bcs     @ende
        pha
        lda     linnum
        cmp     #6400
        bcs     @zugross
        asl     a
        asl     a
        adc     linnum
        asl     a
        sta     linnum
        pla
        adc     linnum
        sta     linnum
        cmp     #64000
        bcs     @zugross2
        inx
        bra     @z
@zugross:
        pla
@zugross2:
        ldx     #E_SYNTAX
        jmp     fehler
@ende:  rts

; --- tokeniser ---------------------------------------------------------------

; Crunches LINBUF from X into TOKBUF: keywords become tokens, numbers become
; T_NUM and their floating-point value; strings, REM and DATA stay as typed.
tokenisieren:
        ldy     #0
        stz     quote
        stz     datamd
        stz     lastal
@z:     lda     LINBUF,x
        and     #$00FF
        bne     :+
        jmp     @ende
:       cpy     #$1E0
        bcc     :+
        ldx     #E_LANG
        jmp     fehler
:       sta     t5
        lda     quote
        beq     @nq
        lda     t5
        cmp     #'"'
        bne     :+
        stz     quote
:       jmp     @kopie
@nq:    lda     t5
        cmp     #'"'
        bne     :+
        inc     quote
        stz     lastal
        jmp     @kopie
:       lda     datamd
        beq     @nd
        lda     t5
        cmp     #':'
        bne     :+
        stz     datamd
:       jmp     @kopie
@nd:    lda     t5
        cmp     #$80
        bcc     :+
        lda     #'?'            ; not a character of the language
        jmp     @kopie
:       cmp     #' '
        bne     :+
        jmp     @kopie
:       ; a number, unless it continues a name
        lda     lastal
        bne     @wort
        lda     t5
        cmp     #'.'
        beq     @zahl
        cmp     #'0'
        bcc     @hex
        cmp     #'9'+1
        bcs     @hex
        bra     @zahl
@hex:   cmp     #'$'
        bne     @wort
        lda     LINBUF+1,x
        jsr     hexziffer
        bcs     @wort
        inx
        phy
        jsr     hex_lesen
        bra     @zahl_raus
@zahl:  phy
        phx
        txa
        clc
        adc     #LINBUF
        sta     p0
        stz     p0+2
        jsr     fin
        pla
        sty     t0
        clc
        adc     t0
        tax
@zahl_raus:
        ply
        lda     #T_NUM
        sep     #$20
        sta     TOKBUF,y
        rep     #$20
        iny
        lda     fe
        ora     fs
        sta     TOKBUF,y
        lda     fm0
        sta     TOKBUF+2,y
        lda     fm1
        sta     TOKBUF+4,y
        lda     fm2
        sta     TOKBUF+6,y
        tya
        clc
        adc     #8
        tay
        jmp     @z
@wort:  ; keywords
        phy
        jsr     schluesselwort
        ply
        bcc     @keins
        sep     #$20
        sta     TOKBUF,y
        rep     #$20
        iny
        stz     lastal
        cmp     #T_REM
        bne     :+
        ; the rest of the line as it stands
@rem:   lda     LINBUF,x
        and     #$00FF
        beq     @ende
        sep     #$20
        sta     TOKBUF,y
        rep     #$20
        inx
        iny
        cpy     #$1E0
        bcc     @rem
        bra     @ende
:       cmp     #T_DATA
        bne     :+
        inc     datamd
:       jmp     @z
@keins: lda     t5
        cmp     #'a'
        bcc     :+
        cmp     #'z'+1
        bcs     :+
        and     #$DF
        sta     t5
:       cmp     #'A'
        bcc     @kein_bst
        cmp     #'Z'+1
        bcs     @kein_bst
        lda     #1
        sta     lastal
        bra     @kbst
@kein_bst:
        cmp     #'0'
        bcc     :+
        cmp     #'9'+1
        bcc     @kbst           ; digits continue a name
:       stz     lastal
@kbst:  lda     t5
@kopie: sep     #$20
        sta     TOKBUF,y
        rep     #$20
        inx
        iny
        jmp     @z
@ende:  lda     #0
        sta     TOKBUF,y
        sta     TOKBUF+2,y
        iny
        sty     t7              ; length with the terminating zero
        rts

; carry clear when A is a hex digit (upper or lower case); A = its value
hexziffer:
        and     #$00FF
        cmp     #'a'
        bcc     :+
        and     #$DF
:       sec
        sbc     #'0'
        bcc     @nein
        cmp     #10
        bcc     @ja
        sbc     #7
        cmp     #10
        bcc     @nein
        cmp     #16
        bcs     @nein
@ja:    clc
        rts
@nein:  sec
        rts

; reads hex digits at LINBUF+X into FAC (up to 6 digits)
hex_lesen:
        stz     t0
        stz     t1
@z:     lda     LINBUF,x
        jsr     hexziffer
        bcs     @ende
        ldy     #4
:       asl     t0
        rol     t1
        dey
        bne     :-
        ora     t0
        sta     t0
        inx
        lda     t1
        cmp     #$100
        bcc     @z
        ldx     #E_WERT
        jmp     fehler
@ende:  phx
        jsr     i32fac
        plx
        rts

; Matches a keyword at LINBUF+X. Carry set: A = token, X past the word.
schluesselwort:
        stx     t0
        ldy     #0              ; offset into the table
        lda     #$80
        sta     t1              ; token of this entry
@eintrag:
        tyx
        lda     f:worte,x
        and     #$00FF
        beq     @keins
        sta     t2              ; length
        ldx     t0
        phy
        iny
@vgl:   phx
        tyx
        lda     f:worte,x
        plx
        and     #$00FF
        sta     t3
        lda     LINBUF,x
        and     #$00FF
        cmp     #'a'
        bcc     :+
        cmp     #'z'+1
        bcs     :+
        and     #$DF
:       cmp     t3
        bne     @anders
        inx
        iny
        dec     t2
        bne     @vgl
        ply
        lda     t1
        sec
        rts
@anders:
        ply
        tyx
        lda     f:worte,x
        and     #$00FF
        sta     t2
        tya
        sec
        adc     t2
        tay
        inc     t1
        bra     @eintrag
@keins: ldx     t0
        clc
        rts

; --- program store ---------------------------------------------------------

prog_neu:
        lda     #0
        sta     TXTAB
        lda     #TXTAB
        sta     txtend
        jmp     loeschen_clr

; Puts the tokenised line (TOKBUF, t7 bytes) under linnum into the program,
; replacing a line with that number; an empty line deletes it.
zeile_eintragen:
        jsr     zeile_suchen    ; X = the line or where it goes, carry set when found
        bcc     @einfuegen
        ; delete the old line: move everything after it down
        stx     t0
        jsr     zeilenlaenge    ; A = length of the line at X
        sta     t1
        clc
        adc     t0
        tax                     ; source: the next line
        lda     txtend
        sec
        sbc     t1
        sta     txtend
        lda     txtend
        sec
        sbc     t0
        clc
        adc     #1              ; bytes from the next line to the end marker, minus 1 (+2 -1)
        ldy     t0
        phb
        mvn     #0, #0
        plb
        ldx     t0
@einfuegen:
        lda     TOKBUF
        and     #$00FF
        beq     @fertig         ; nothing but the number: deleted
        stx     t0
        lda     t7
        clc
        adc     #4
        sta     t1              ; length of the new line
        clc
        adc     txtend
        bcs     @voll
        cmp     #MEMTOP-$100
        bcs     @voll
        ; make room: move [t0, txtend+2) up by t1
        lda     txtend
        inc     a
        tax                     ; last byte of the end marker
        clc
        adc     t1
        tay
        lda     txtend
        sec
        sbc     t0
        inc     a               ; count - 1 = txtend + 2 - t0 - 1
        phb
        mvp     #0, #0
        plb
        lda     txtend
        clc
        adc     t1
        sta     txtend
        ; the line: link (set below), number, tokens
        ldx     t0
        lda     linnum
        sta     2,x
        ldy     #0
:       lda     TOKBUF,y
        sep     #$20
        sta     4,x
        rep     #$20
        inx
        iny
        cpy     t7
        bcc     :-
@fertig:
        jsr     verketten
        jmp     loeschen_clr
@voll:  ldx     #E_VOLL
        jmp     fehler

; X = first line with a number >= linnum (or the end marker); carry set if equal
zeile_suchen:
        ldx     #TXTAB
@z:     lda     0,x
        beq     @nicht
        lda     2,x
        cmp     linnum
        beq     @gleich
        bcs     @nicht
        lda     0,x
        tax
        bra     @z
@gleich:
        sec
        rts
@nicht: clc
        rts

; A = length of the line at X: link, number, tokens and the zero
zeilenlaenge:
        phx
        txa
        clc
        adc     #4
        tax
        jsr     zeile_ende_suchen
        txa
        inc     a
        sec
        sbc     1,s
        plx
        rts

; X = address of the zero that ends the tokens from X
zeile_ende_suchen:
@z:     lda     0,x
        and     #$00FF
        beq     @aus
        cmp     #T_NUM
        bne     :+
        txa
        clc
        adc     #8
        tax
:       inx
        bra     @z
@aus:   rts

; Recomputes every line's link from the lengths of the lines.
verketten:
        ldx     #TXTAB
@z:     cpx     txtend
        bcs     @aus
        phx
        jsr     zeilenlaenge
        clc
        adc     1,s
        plx
        sta     0,x
        tax
        bra     @z
@aus:   lda     #0
        sta     0,x
        rts

; CLR: variables, arrays, strings, stacks and the DATA pointer
loeschen_clr:
        lda     txtend
        clc
        adc     #2
        sta     vartab
        sta     vartop
        stz     arytop
        stz     strfree
        stz     csp
        stz     datptr
        stz     tdsp
        stz     osp
        stz     contp
        rts

; --- execution -------------------------------------------------------------

; Runs statements from tp (the direct line or a program line).
ausfuehren:
        tsx
        stx     stksave
        .a16
        .i16
newstt: dec     kcnt
        bpl     :+
        lda     #31
        sta     kcnt
        jsr     tasten_pruefen
:       stz     tdsp
        jsr     chrgot
        beq     @zeilenende
        cmp     #':'
        bne     :+
        inc     tp
        bra     newstt
:       ldx     tp
        stx     anwtp           ; where the statement starts (INPUT breaks back to it)
        inc     tp
        cmp     #$80
        bcc     @let
        cmp     #T_LETZTE+1
        bcs     @syntax
        asl     a
        tax
        jsr     (.loword(anw_tab-$100),x)
@pruefen:
        jsr     chrgot
        beq     newstt
        cmp     #':'
        beq     newstt
        cmp     #T_ELSE
        beq     newstt
@syntax:
        jmp     syntax
@let:   dec     tp
        jsr     st_let
        bra     @pruefen
@zeilenende:
        lda     curlin
        cmp     #$FFFF
        bne     :+
        jmp     bereit
:       ldx     curptr
        lda     0,x
        tax
        lda     0,x
        bne     :+
        jmp     bereit          ; past the last line
:       stx     curptr
        lda     2,x
        sta     curlin
        txa
        clc
        adc     #4
        sta     tp
        bra     newstt

; continues at tp after a jump (the statement's own return is dropped)
sprung: ldx     stksave
        txs
        jmp     newstt

syntax: ldx     #E_SYNTAX
        .a16
        .i16
; Reports error X ("?TEXT IN line") and returns to the prompt.
fehler: stx     errnum
        rep     #$30
        jsr     neuzeile
        lda     #'?'
        jsr     chrout
        ldx     errnum
        lda     f:fehlertexte,x
        tax
        jsr     prts
        jsr     in_zeile
        jsr     crlf
        stz     contp
        jmp     bereit

; " IN n" when a program runs
in_zeile:
        lda     curlin
        cmp     #$FFFF
        beq     :+
        ldx     #.loword(t_in)
        jsr     prts
        lda     curlin
        jsr     zahl_drucken
:       rts

; prints the unsigned number in A
zahl_drucken:
        sta     t0
        stz     t1
        jsr     i32fac
        jsr     fout
        ldx     #FBUF+1
        jmp     prtbank0

; Escape or STOP: "ABBRUCH IN n"; CONT goes on from here.
abbruch:
        rep     #$30
        jsr     cont_merken
        jsr     neuzeile
        ldx     #.loword(t_abbruch)
        jsr     prts
        jsr     in_zeile
        jsr     crlf
        jmp     bereit

cont_merken:
        stz     contp
        lda     curlin
        cmp     #$FFFF
        beq     :+
        sta     contlin
        lda     curptr
        sta     contptr
        lda     tp
        sta     contp
:       rts

; A = byte at tp after spaces (Z set for the end of the line)
chrgot: lda     (tp)
        and     #$00FF
        cmp     #' '
        beq     :+
        cmp     #0
        rts
:       inc     tp
        bra     chrgot

; chrgot and past it
chrget: jsr     chrgot
        inc     tp
        cmp     #0
        rts

; the next byte must be A
erwarte:
        sta     erw
        jsr     chrgot
        cmp     erw
        bne     :+
        inc     tp
        rts
:       jmp     syntax

komma:  lda     #','
        bra     erwarte
klauf:  lda     #'('
        bra     erwarte
klzu:   lda     #')'
        bra     erwarte

; carry set at the end of a statement
anw_ende:
        jsr     chrgot
        beq     @ja
        cmp     #':'
        beq     @ja
        cmp     #T_ELSE
        beq     @ja
        clc
        rts
@ja:    sec
        rts

; tp to the zero at the end of the line
rest_ueberspringen:
        ldx     tp
        jsr     zeile_ende_suchen
        stx     tp
        rts

; tp to the end of the statement (':' outside strings, or the end of the line)
anw_ueberspringen:
        stz     quote
@z:     lda     (tp)
        and     #$00FF
        beq     @aus
        cmp     #T_NUM
        bne     :+
        lda     tp
        clc
        adc     #9
        sta     tp
        bra     @z
:       cmp     #'"'
        bne     :+
        lda     quote
        eor     #1
        sta     quote
        bra     @w
:       cmp     #':'
        bne     @w
        lda     quote
        beq     @aus
@w:     inc     tp
        bra     @z
@aus:   rts

; --- statements --------------------------------------------------------------

st_rem:
st_else:
        jmp     rest_ueberspringen

st_data:
        jmp     anw_ueberspringen

st_end: jsr     cont_merken
        jmp     bereit

st_stop:
        jmp     abbruch

st_cont:
        lda     contp
        bne     :+
        ldx     #E_CONT
        jmp     fehler
:       sta     tp
        lda     contlin
        sta     curlin
        lda     contptr
        sta     curptr
        stz     contp
        jmp     ausfuehren

st_new: jsr     prog_neu
        jmp     bereit

st_clr: jmp     loeschen_clr

st_monitor:
        jsr     cls
        sep     #$30
        jml     K_WARMSTART
        .a16
        .i16

st_run: jsr     loeschen_clr
        jsr     chrgot
        cmp     #T_NUM
        bne     :+
        jsr     zeilennr_lesen
        jmp     goto_linnum
:       lda     TXTAB
        bne     :+
        jmp     bereit
:       lda     #TXTAB
        sta     curptr
        lda     TXTAB+2
        sta     curlin
        lda     #TXTAB+4
        sta     tp
        jmp     ausfuehren

; a line number at tp (a number token) into linnum
zeilennr_lesen:
        jsr     chrgot
        cmp     #T_NUM
        beq     :+
        jmp     syntax
:       jsr     zahl_holen
        jsr     fac_uint16
        sta     linnum
        rts

; the number token at tp into FAC
zahl_holen:
        ldy     #1
        lda     (tp),y
        and     #$00FF
        sta     fe
        lda     (tp),y
        and     #$8000
        sta     fs
        ldy     #3
        lda     (tp),y
        sta     fm0
        ldy     #5
        lda     (tp),y
        sta     fm1
        ldy     #7
        lda     (tp),y
        sta     fm2
        stz     fg
        stz     ftyp
        lda     tp
        clc
        adc     #9
        sta     tp
        rts

st_goto:
        jsr     zeilennr_lesen
goto_linnum:
        ldx     #TXTAB
        lda     curlin
        cmp     #$FFFF
        beq     @such
        lda     linnum
        cmp     curlin
        bcc     @such
        ldx     curptr
@such:  lda     0,x
        beq     @fehlt
        lda     2,x
        cmp     linnum
        beq     @da
        bcs     @fehlt
        lda     0,x
        tax
        bra     @such
@fehlt: ldx     #E_ZEILE
        jmp     fehler
@da:    stx     curptr
        sta     curlin
        txa
        clc
        adc     #4
        sta     tp
        jmp     sprung

st_gosub:
        jsr     zeilennr_lesen
gosub_linnum:
        ldx     csp
        cpx     #CSTKEND-CSTK-8
        bcc     :+
        ldx     #E_VOLL
        jmp     fehler
:       lda     tp
        sta     CSTK,x
        lda     curlin
        sta     CSTK+2,x
        lda     curptr
        sta     CSTK+4,x
        lda     #1
        sta     CSTK+6,x
        txa
        clc
        adc     #8
        sta     csp
        jmp     goto_linnum

st_return:
@z:     ldx     csp
        bne     :+
        ldx     #E_RETURN
        jmp     fehler
:       lda     CSTK-2,x
        cmp     #1
        beq     @gosub
        txa                     ; a FOR inside the subroutine is dropped
        sec
        sbc     #FOR_GROESSE
        sta     csp
        bra     @z
@gosub: txa
        sec
        sbc     #8
        sta     csp
        tax
        lda     CSTK,x
        sta     tp
        lda     CSTK+2,x
        sta     curlin
        lda     CSTK+4,x
        sta     curptr
        jmp     sprung

st_on:  jsr     eval_byte
        sta     t6
        jsr     chrget
        cmp     #T_GOTO
        beq     :+
        cmp     #T_GOSUB
        beq     :+
        jmp     syntax
:       sta     t5
@z:     jsr     zeilennr_lesen
        dec     t6
        beq     @treffer
        jsr     chrgot
        cmp     #','
        bne     @aus
        inc     tp
        bra     @z
@aus:   rts                     ; no line for this value: go on
@treffer:
        ; the rest of the list
:       jsr     chrgot
        cmp     #','
        bne     :+
        inc     tp
        lda     linnum
        pha
        jsr     zeilennr_lesen
        pla
        sta     linnum
        bra     :-
:       lda     t5
        cmp     #T_GOSUB
        bne     :+
        jmp     gosub_linnum
:       jmp     goto_linnum

st_if:  jsr     eval
        lda     ftyp
        beq     :+
        jmp     typfehler
:       lda     fe
        beq     @falsch
        jsr     chrgot
        cmp     #T_GOTO
        beq     @goto
        cmp     #T_THEN
        beq     :+
        jmp     syntax
:       inc     tp
        jsr     chrgot
        cmp     #T_NUM
        bne     :+
@goto2: jsr     zeilennr_lesen
        jmp     goto_linnum
:       jmp     sprung
@goto:  inc     tp
        bra     @goto2
@falsch:
        ; the ELSE that belongs to this IF, or the end of the line
        stz     t6              ; depth of nested IFs
        stz     quote
@z:     lda     (tp)
        and     #$00FF
        beq     @weiter
        inc     tp
        cmp     #'"'
        bne     :+
        lda     quote
        eor     #1
        sta     quote
        bra     @z
:       ldx     quote
        bne     @z
        cmp     #T_NUM
        bne     :+
        lda     tp
        clc
        adc     #8
        sta     tp
        bra     @z
:       cmp     #T_REM
        bne     :+
        jsr     rest_ueberspringen
        bra     @weiter
:       cmp     #T_IF
        bne     :+
        inc     t6
        bra     @z
:       cmp     #T_ELSE
        bne     @z
        lda     t6
        beq     @else
        dec     t6
        bra     @z
@else:  jsr     chrgot
        cmp     #T_NUM
        beq     @goto2
@weiter:
        jmp     sprung

FOR_GROESSE = 28
; FOR entry on the control stack: vptr (4), limit (8), step (8), tp, curlin,
; curptr, type 2
st_for: jsr     variable
        lda     vtyp
        beq     :+
        jmp     typfehler
:       lda     vptr
        pha
        lda     vptr+2
        pha
        lda     #'='
        jsr     erwarte
        jsr     eval_num
        pla
        sta     vptr+2
        pla
        sta     vptr
        jsr     fac_speichern
        lda     vptr
        pha
        lda     vptr+2
        pha
        lda     #T_TO
        jsr     erwarte
        jsr     eval_num
        ldx     #pz2
        jsr     fac_nach_dp     ; limit
        jsr     chrgot
        cmp     #T_STEP
        bne     :+
        inc     tp
        jsr     eval_num
        bra     :++
:       ldx     #.loword(k_eins)
        jsr     fac_laden_rom
:       pla
        sta     vptr+2
        pla
        sta     vptr
        ; a loop of the same variable ends here, with everything inside it
        ldx     csp
@such:  cpx     #0
        beq     @neu
        lda     CSTK-2,x
        cmp     #2
        bne     @neu
        lda     CSTK-FOR_GROESSE,x
        cmp     vptr
        bne     :+
        lda     CSTK-FOR_GROESSE+2,x
        cmp     vptr+2
        bne     :+
        txa
        sec
        sbc     #FOR_GROESSE
        sta     csp
        bra     @neu
:       txa
        sec
        sbc     #FOR_GROESSE
        tax
        bra     @such
@neu:   ldx     csp
        cpx     #CSTKEND-CSTK-FOR_GROESSE
        bcc     :+
        ldx     #E_VOLL
        jmp     fehler
:       lda     vptr
        sta     CSTK,x
        lda     vptr+2
        sta     CSTK+2,x
        lda     pz2
        sta     CSTK+4,x
        lda     pz2+2
        sta     CSTK+6,x
        lda     pz2+4
        sta     CSTK+8,x
        lda     pz2+6
        sta     CSTK+10,x
        lda     fe
        ora     fs
        sta     CSTK+12,x
        lda     fm0
        sta     CSTK+14,x
        lda     fm1
        sta     CSTK+16,x
        lda     fm2
        sta     CSTK+18,x
        lda     tp
        sta     CSTK+20,x
        lda     curlin
        sta     CSTK+22,x
        lda     curptr
        sta     CSTK+24,x
        lda     #2
        sta     CSTK+26,x
        txa
        clc
        adc     #FOR_GROESSE
        sta     csp
        rts

st_next:
@var:   stz     t6              ; no variable named
        jsr     anw_ende
        bcs     :+
        jsr     variable
        inc     t6
:       ldx     csp
@such:  cpx     #0
        bne     :+
@fehlt: ldx     #E_NEXT
        jmp     fehler
:       lda     CSTK-2,x
        cmp     #2
        bne     @fehlt
        txa
        sec
        sbc     #FOR_GROESSE
        tax
        lda     t6
        beq     @da
        lda     CSTK,x
        cmp     vptr
        bne     @such
        lda     CSTK+2,x
        cmp     vptr+2
        bne     @such
@da:    stx     t5              ; entry
        txa
        clc
        adc     #FOR_GROESSE
        sta     csp
        lda     CSTK,x
        sta     vptr
        lda     CSTK+2,x
        sta     vptr+2
        ; variable += step
        jsr     fac_laden
        ldx     t5
        lda     CSTK+12,x
        jsr     arg_aus_cstk
        jsr     fadd
        jsr     fac_speichern
        ; compare with the limit
        jsr     fac_nach_arg
        ldx     t5
        lda     CSTK+4,x
        sta     t0
        and     #$00FF
        sta     fe
        lda     t0
        and     #$8000
        sta     fs
        lda     CSTK+6,x
        sta     fm0
        lda     CSTK+8,x
        sta     fm1
        lda     CSTK+10,x
        sta     fm2
        stz     fg
        jsr     fcmp            ; variable against limit
        ldx     t5
        ldy     CSTK+12,x       ; sign of the step
        bpl     :+
        eor     #$FFFF
        inc     a
:       cmp     #1
        beq     @fertig         ; past the limit
        lda     CSTK+20,x
        sta     tp
        lda     CSTK+22,x
        sta     curlin
        lda     CSTK+24,x
        sta     curptr
        jmp     sprung
@fertig:
        lda     t5
        sta     csp
        jsr     chrgot
        cmp     #','
        bne     :+
        inc     tp
        brl     @var
:       rts

; ARG = the float at CSTK+12,x (first word in A)
arg_aus_cstk:
        sta     t0
        and     #$00FF
        sta     ae
        lda     t0
        and     #$8000
        sta     as
        lda     CSTK+14,x
        sta     am0
        lda     CSTK+16,x
        sta     am1
        lda     CSTK+18,x
        sta     am2
        stz     ag
        rts

st_let: jsr     chrgot
        cmp     #T_TIS
        bne     :+
        jmp     tis_setzen
:       jsr     variable
        lda     vptr
        pha
        lda     vptr+2
        pha
        lda     vtyp
        pha
        lda     #'='
        jsr     erwarte
        jsr     eval
        pla
        sta     vtyp
        pla
        sta     vptr+2
        pla
        sta     vptr
        ; stores FAC into the variable at vptr (type vtyp)
zuweisen:
        lda     vtyp
        cmp     #1
        bne     :+
        lda     ftyp
        beq     typfehler
        jmp     str_zuweisen
:       lda     ftyp
        bne     typfehler
        lda     vtyp
        bne     :+
        jmp     fac_speichern
:       jsr     fac_int16
        sta     [vptr]
        rts

typfehler:
        ldx     #E_TYP
        jmp     fehler

st_print:
@z:     jsr     anw_ende
        bcc     :+
        jmp     crlf
:       cmp     #';'
        bne     :+
        inc     tp
        jsr     anw_ende
        bcc     @z
        rts
:       cmp     #','
        bne     @tab
        inc     tp
@zone:  lda     #' '
        jsr     chrout
        lda     ccol
@mod:   cmp     #10
        bcc     @m2
        sbc     #10
        bra     @mod
@m2:    cmp     #0
        bne     @zone
        jsr     anw_ende
        bcc     @z
        rts
@tab:   cmp     #T_TAB
        bne     @spc
        inc     tp
        jsr     eval_byte
        sta     t6
        jsr     klzu
:       lda     ccol
        cmp     t6
        bcs     @z
        lda     #' '
        jsr     chrout
        bra     :-
@spc:   cmp     #T_SPC
        bne     @wert
        inc     tp
        jsr     eval_byte
        sta     t6
        jsr     klzu
:       lda     t6
        beq     @z
        lda     #' '
        jsr     chrout
        dec     t6
        bra     :-
@wert:  jsr     eval
        lda     ftyp
        bne     @str
        jsr     fout
        ldx     #FBUF
        jsr     prtbank0
        lda     #' '
        jsr     chrout
        brl     @z
@str:   jsr     str_drucken
        jmp     @z

; prints the string in FAC
str_drucken:
        jsr     str_lesen
        ldy     #0
:       cpy     t4
        bcs     :+
        lda     [p0],y
        jsr     chrout
        iny
        bra     :-
:       rts

st_poke:
        jsr     eval_addr
        lda     p0
        pha
        lda     p0+2
        pha
        jsr     komma
        jsr     eval_byte
        tay
        pla
        sta     p0+2
        pla
        sta     p0
        tya
        sep     #$20
        sta     [p0]
        rep     #$20
        rts

st_sys: jsr     eval_addr
        php
        phb
        phd
        pea     SYSDP
        pld
        sep     #$30
        jsl     sys_ruf
        rep     #$30
        pld
        plb
        plp
        rts
sys_ruf:
        jml     [p0]

st_warte:
        jsr     eval_num
        jsr     fac_uint16
        clc
        adc     ticks
        sta     t6
:       jsr     tasten_pruefen
        lda     ticks
        cmp     t6
        bne     :-
        rts

st_leer:
        jmp     cls

st_get: jsr     variable
        jsr     taste
        sta     t6
        lda     vtyp
        cmp     #1
        beq     @str
        lda     t6
        sec
        sbc     #'0'
        bcc     :+
        cmp     #10
        bcc     :++
:       lda     #0
:       jsr     a_nach_fac
        jmp     zuweisen
@str:   lda     t6
        beq     :+
        sep     #$20
        sta     FBUF
        rep     #$20
        lda     #1
:       ldx     #FBUF
        jsr     str_aus_puffer
        jmp     zuweisen

st_restore:
        stz     datptr
        rts

st_read:
@z:     jsr     variable
        jsr     daten_suchen
        lda     datptr
        sta     t3
        jsr     element_lesen
        bcc     :+
        lda     datlin
        sta     curlin
        jmp     syntax
:       lda     t3
        sta     datptr
        jsr     zuweisen
        jsr     chrgot
        cmp     #','
        bne     :+
        inc     tp
        bra     @z
:       rts

; datptr at the next DATA element (searched when at the end of a list)
daten_suchen:
        lda     datptr
        bne     @pos
        ldx     #TXTAB
        stx     t2
        lda     0,x
        beq     @keine
        lda     2,x
        sta     datlin
        txa
        clc
        adc     #4
        sta     datptr
        bra     @scan
@pos:   tax
        lda     0,x
        and     #$00FF
        cmp     #','
        bne     :+
        inc     datptr
        rts
:       ; end of a DATA list: search on
@scan:  stz     quote
        ldx     datptr
@z:     lda     0,x
        and     #$00FF
        bne     @nicht_ende
        ; next line: find the line that holds X
        jsr     zeile_von_x
        lda     0,x
        tax
        lda     0,x
        beq     @keine
        lda     2,x
        sta     datlin
        inx
        inx
        inx
        inx
        bra     @z
@nicht_ende:
        inx
        cmp     #'"'
        bne     :+
        lda     quote
        eor     #1
        sta     quote
        bra     @z
:       ldy     quote
        bne     @z
        cmp     #T_NUM
        bne     :+
        txa
        clc
        adc     #8
        tax
        bra     @z
:       cmp     #T_REM
        bne     :+
        dex
        jsr     zeile_ende_suchen
        bra     @z
:       cmp     #T_DATA
        bne     @z
        stx     datptr
        rts
@keine: ldx     #E_DATEN
        jmp     fehler

; X = start of the program line that contains address X
zeile_von_x:
        stx     t0
        ldx     #TXTAB
:       lda     0,x
        beq     :+
        cmp     t0
        bcs     :+
        tax
        bra     :-
:       rts

; Reads one element (DATA or INPUT) at t3 (bank 0) for the variable type
; vtyp into FAC; t3 ends at the ',' or the end. Carry set when malformed.
element_lesen:
        ldx     t3
:       lda     0,x
        and     #$00FF
        cmp     #' '
        bne     :+
        inx
        bra     :-
:       stx     t3
        lda     vtyp
        cmp     #1
        beq     @str
        ; a number
        stx     p0
        stz     p0+2
        lda     t3
        pha
        jsr     fin
        pla
        sta     t3
        tya
        clc
        adc     t3
        tax
@nach:  lda     0,x
        and     #$00FF
        cmp     #' '
        bne     :+
        inx
        bra     @nach
:       stx     t3
        cmp     #0
        beq     @ok
        cmp     #','
        beq     @ok
        cmp     #':'
        beq     @ok
        sec
        rts
@ok:    clc
        rts
@str:   lda     0,x
        and     #$00FF
        cmp     #'"'
        bne     @roh
        inx
        stx     t4
:       lda     0,x
        and     #$00FF
        beq     :+
        cmp     #'"'
        beq     :+
        inx
        bra     :-
:       txa
        sec
        sbc     t4
        pha
        lda     0,x
        and     #$00FF
        beq     :+
        inx
:       stx     t3
        pla
        ldx     t4
        jsr     str_temp_bank0
        ldx     t3
        bra     @nach
@roh:   ; up to ',' or ':' or the end, without trailing spaces
        stx     t4
        stx     t5              ; after the last non-blank
:       lda     0,x
        and     #$00FF
        beq     :++
        cmp     #','
        beq     :++
        cmp     #':'
        beq     :++
        inx
        cmp     #' '
        beq     :+
        stx     t5
:       bra     :--
:       stx     t3
        lda     t5
        sec
        sbc     t4
        ldx     t4
        jsr     str_temp_bank0
        ldx     t3
        jmp     @nach

st_input:
        lda     curlin
        cmp     #$FFFF
        bne     :+
        ldx     #E_DIREKT
        jmp     fehler
:       jsr     chrgot
        cmp     #'"'
        bne     @frage
        jsr     eval
        jsr     str_drucken
        jsr     chrgot
        cmp     #','
        beq     :+
        lda     #';'
:       jsr     erwarte
@frage: lda     tp
        sta     t7+0            ; start of the variable list
        pha
@neu:   lda     #'?'
        jsr     chrout
        lda     #' '
        jsr     chrout
        jsr     eingabe
        lda     #LINBUF
        sta     t3
@var:   jsr     variable
        lda     t3
        pha
        jsr     element_lesen
        pla
        bcc     @gut
        ldx     #.loword(t_wiederholen)
        jsr     prts
        pla
        pha
        sta     tp
        bra     @neu
@gut:   lda     t3
        pha
        jsr     zuweisen
        pla
        sta     t3
        jsr     chrgot
        cmp     #','
        bne     @fertig
        inc     tp
        ; more variables: the next element, or a new line
        ldx     t3
        lda     0,x
        and     #$00FF
        cmp     #','
        bne     :+
        inc     t3
        bra     @var
:       lda     #'?'
        jsr     chrout
        lda     #'?'
        jsr     chrout
        lda     #' '
        jsr     chrout
        lda     tp
        pha
        jsr     eingabe
        pla
        sta     tp
        lda     #LINBUF
        sta     t3
        bra     @var
@fertig:
        pla
        ldx     t3
        lda     0,x
        and     #$00FF
        beq     :+
        ldx     #.loword(t_zuviel)
        jsr     prts
:       rts

st_list:
        stz     t5              ; from
        lda     #$FFFF
        sta     t6              ; to
        jsr     anw_ende
        bcs     @los
        cmp     #'-'
        beq     @bis
        jsr     zeilennr_lesen
        lda     linnum
        sta     t5
        sta     t6
        jsr     chrgot
        cmp     #'-'
        bne     @los
        lda     #$FFFF
        sta     t6
@bis:   inc     tp
        jsr     anw_ende
        bcs     @los
        jsr     zeilennr_lesen
        lda     linnum
        sta     t6
@los:   ldx     #TXTAB
@zeile: lda     0,x
        bne     :+
        rts
:       lda     2,x
        cmp     t5
        bcc     @weiter
        cmp     t6
        beq     :+
        bcs     @aus
:       phx
        jsr     zeile_zeigen
        jsr     tasten_pruefen
        plx
@weiter:
        lda     0,x
        tax
        bra     @zeile
@aus:   rts

; lists the line at X
zeile_zeigen:
        lda     2,x
        phx
        jsr     zahl_drucken
        lda     #' '
        jsr     chrout
        pla
        clc
        adc     #4
        tax
        stz     quote
        stz     datamd
@z:     lda     0,x
        and     #$00FF
        bne     :+
        jmp     crlf
:       inx
        ldy     quote
        bne     @roh
        ldy     datamd
        bne     @daten
        cmp     #T_NUM
        bne     :+
        phx
        jsr     dp_nach_fac
        jsr     fout
        ldx     #FBUF+1
        lda     fs
        beq     :++
        dex
        bra     :++
:       cmp     #$80
        bcc     @roh
        jsr     wort_drucken
        cmp     #T_REM
        bne     @nrem
        lda     #1
        sta     datamd          ; the rest as it stands
        sta     quote
        bra     @z
@nrem:  cmp     #T_DATA
        bne     @z
        lda     #1
        sta     datamd
        bra     @z
:       jsr     prtbank0
        pla
        clc
        adc     #8
        tax
        bra     @z
@daten: cmp     #':'
        bne     @roh
        stz     datamd
@roh:   cmp     #'"'
        bne     :+
        ldy     datamd
        bne     :+
        pha
        lda     quote
        eor     #1
        sta     quote
        pla
:       jsr     chrout
        bra     @z

; prints the keyword of token A (keeps A and X); a byte that is no token
; (from a damaged file) prints as '?'
wort_drucken:
        pha
        phx
        cmp     #T_LETZTE_FKT+1
        bcc     :+
        lda     #'?'
        jsr     chrout
        plx
        pla
        rts
:
        sec
        sbc     #$80
        sta     t0
        ldx     #0
:       lda     t0
        beq     :+
        lda     f:worte,x
        and     #$00FF
        sta     t1
        txa
        sec
        adc     t1
        tax
        dec     t0
        bra     :-
:       lda     f:worte,x
        and     #$00FF
        sta     t1
:       inx
        lda     f:worte,x
        jsr     chrout
        dec     t1
        bne     :-
        plx
        pla
        rts

st_dim: inc     dimfl
        jsr     variable
        stz     dimfl
        jsr     chrgot
        cmp     #','
        bne     :+
        inc     tp
        bra     st_dim
:       rts

st_def: lda     curlin
        cmp     #$FFFF
        bne     :+
        ldx     #E_DIREKT
        jmp     fehler
:       lda     #T_FN
        jsr     erwarte
        jsr     name_lesen
        lda     vtyp
        beq     :+
        jmp     typfehler
:       lda     vname
        ora     #$8080
        pha
        jsr     klauf
        jsr     name_lesen
        lda     vtyp
        beq     :+
        jmp     typfehler
:       jsr     einfach_suchen
        lda     vptr
        pha
        jsr     klzu
        lda     #'='
        jsr     erwarte
        pla
        sta     t6              ; the parameter
        pla
        sta     vname
        jsr     einfach_suchen
        ldy     #0
        lda     tp
        sta     [vptr],y
        ldy     #2
        lda     t6
        sta     [vptr],y
        jmp     anw_ueberspringen

; --- variables ---------------------------------------------------------------

; the name at tp into vname and vtyp
name_lesen:
        jsr     chrgot
        cmp     #'A'
        bcc     @syn
        cmp     #'Z'+1
        bcs     @syn
        sta     t0
        stz     t1
        inc     tp
@mehr:  lda     (tp)
        and     #$00FF
        cmp     #'0'
        bcc     @ende
        cmp     #'9'+1
        bcc     @zeichen
        cmp     #'A'
        bcc     @ende
        cmp     #'Z'+1
        bcs     @ende
@zeichen:
        ldx     t1
        bne     :+
        sta     t1
:       inc     tp
        bra     @mehr
@ende:  stz     vtyp
        cmp     #'$'
        bne     :+
        inc     tp
        lda     #1
        sta     vtyp
        lda     t0
        ora     #$80
        sta     t0
        bra     @fertig
:       cmp     #'%'
        bne     @fertig
        inc     tp
        lda     #2
        sta     vtyp
        lda     t1
        ora     #$80
        sta     t1
@fertig:
        lda     t1
        xba
        ora     t0
        sta     vname
        rts
@syn:   jmp     syntax

; A variable or array element at tp: vptr, vtyp.
variable:
        jsr     name_lesen
        lda     (tp)
        and     #$00FF
        cmp     #'('
        bne     einfach_suchen
        jmp     feld_element

; the simple variable vname (created with value 0 when new)
einfach_suchen:
        ldx     vartab
        lda     vname
@z:     cpx     vartop
        bcs     @neu
        cmp     0,x
        beq     @da
        txa
        clc
        adc     #10
        tax
        lda     vname
        bra     @z
@neu:   txa
        clc
        adc     #10
        cmp     #MEMTOP
        bcc     :+
        ldx     #E_VOLL
        jmp     fehler
:       sta     vartop
        lda     vname
        sta     0,x
        stz     2,x
        stz     4,x
        stz     6,x
        stz     8,x
@da:    inx
        inx
        stx     vptr
        stz     vptr+2
        rts

IDX     = $01C0         ; array indices being read (8 words)
IDX2    = $01D0         ; the indices kept while an array is created
; element of the array vname; dimfl set: DIM creates it with these bounds
feld_element:
        lda     vname
        pha
        lda     vtyp
        pha
        lda     dimfl
        pha
        stz     dimfl
        inc     tp
        ldx     #0
@idx:   phx
        jsr     eval_num
        jsr     fac_uint16
        plx
        cmp     #$8000
        bcc     :+
        jmp     index_fehler
:       pha
        inx
        cpx     #9
        bcc     :+
        jmp     syntax
:       phx
        jsr     chrgot
        plx
        cmp     #','
        bne     :+
        inc     tp
        bra     @idx
:       phx
        jsr     klzu
        plx
        stx     t6              ; number of indices
        txa
        asl     a
        tax
:       dex
        dex
        pla
        sta     IDX,x
        cpx     #0
        bne     :-
        pla
        sta     dimfl
        pla
        sta     vtyp
        pla
        sta     vname
        ; find the array
        lda     #ARYBANK
        sta     p1+2
        stz     p1
@such:  lda     p1
        cmp     arytop
        bcs     @nicht
        lda     [p1]
        cmp     vname
        beq     @da
        ldy     #2
        lda     [p1],y
        clc
        adc     p1
        sta     p1
        bra     @such
@nicht: lda     dimfl
        bne     :+
        ; not dimensioned: every bound 10 (the indices kept aside)
        ldx     #14
@retten:
        lda     IDX,x
        sta     IDX2,x
        dex
        dex
        bpl     @retten
        ldx     #0
@zehn:  cpx     t6
        bcs     @anlegen
        phx
        txa
        asl     a
        tax
        lda     #10
        sta     IDX,x
        plx
        inx
        bra     @zehn
:
@anlegen:
        lda     t6
        pha
        jsr     feld_anlegen
        pla
        sta     t6
        lda     dimfl
        bne     @dim_fertig
        ldx     #14
@zurueck:
        lda     IDX2,x
        sta     IDX,x
        dex
        dex
        bpl     @zurueck
        jmp     @such
@dim_fertig:
        rts
@da:    lda     dimfl
        beq     :+
        ldx     #E_DIM
        jmp     fehler
:       ldy     #4
        lda     [p1],y
        cmp     t6
        beq     :+
        jmp     index_fehler
:       ; offset = ((i1) * d2 + i2) * d3 + i3 ...
        stz     t5
        ldx     #0
        ldy     #6
@off:   lda     t5
        sta     r0
        lda     [p1],y          ; this dimension's size
        sta     r1
        lda     IDX,x
        cmp     r1
        bcc     :+
        jmp     index_fehler
:       sta     t4
        cpx     #0
        beq     :+
        phx
        phy
        jsr     mal16           ; A = r0 * r1
        ply
        plx
        clc
        adc     t4
        sta     t5
        bra     :++
:       lda     t4
        sta     t5
:       iny
        iny
        inx
        inx
        dec     t6
        bne     @off
        ; Y = header size; element size by type
        lda     t5
        ldx     vtyp
        beq     @f8
        cpx     #1
        beq     @f4
        asl     a               ; integer: 2 bytes
        bra     @plus
@f4:    asl     a
        asl     a
        bra     @plus
@f8:    asl     a
        asl     a
        asl     a
@plus:  sty     t4
        clc
        adc     t4
        adc     p1
        sta     vptr
        lda     #ARYBANK
        sta     vptr+2
        rts

index_fehler:
        ldx     #E_INDEX
        jmp     fehler

; A = r0 * r1 (16 bits)
mal16:  lda     #0
        ldx     #16
:       asl     a
        asl     r0
        bcc     :+
        clc
        adc     r1
:       dex
        bne     :--
        rts

; creates array vname with t6 dimensions of IDX+1 elements each at arytop
feld_anlegen:
        lda     #1
        sta     r2              ; element count (32 bits in r2:r3)
        stz     r3
        ldx     #0
@m:     lda     IDX,x
        inc     a
        sta     IDX,x
        ; r2:r3 *= A
        sta     r1
        lda     r2
        sta     r0
        jsr     mal16_32        ; t0:t1 = r0 * r1
        lda     r3
        beq     :+
        jmp     @zugross
:       lda     t0
        sta     r2
        lda     t1
        sta     r3
        beq     :+
        jmp     @zugross
:
        inx
        inx
        txa
        lsr     a
        cmp     t6
        bcc     @m
        ; bytes: count * size + header
        lda     r2
        ldx     vtyp
        beq     @f8
        cpx     #1
        beq     @f4
        asl     a
        bcs     @zugross
        bra     @kopf
@f4:    asl     a
        bcs     @zugross
        asl     a
        bcs     @zugross
        bra     @kopf
@f8:    asl     a
        bcs     @zugross
        asl     a
        bcs     @zugross
        asl     a
        bcs     @zugross
@kopf:  sta     t2              ; data bytes
        lda     t6
        asl     a
        adc     #6
        sta     t3              ; header bytes
        clc
        adc     t2
        bcs     @zugross
        sta     t4              ; total
        clc
        adc     arytop
        bcs     @zugross
        cmp     #$FFF0
        bcs     @zugross
        ; header
        lda     arytop
        sta     p1
        lda     #ARYBANK
        sta     p1+2
        lda     vname
        sta     [p1]
        ldy     #2
        lda     t4
        sta     [p1],y
        ldy     #4
        lda     t6
        sta     [p1],y
        ldx     #0
        ldy     #6
:       lda     IDX,x
        sta     [p1],y
        inx
        inx
        iny
        iny
        cpy     t3
        bcc     :-
        ; zero the elements
        lda     #0
:       cpy     t4
        bcs     :+
        sta     [p1],y
        iny
        iny
        bra     :-
:       lda     arytop
        clc
        adc     t4
        sta     arytop
        rts
@zugross:
        ldx     #E_VOLL
        jmp     fehler

; t0:t1 = r0 * r1 (32 bits); keeps X
mal16_32:
        phx
        stz     t0
        stz     t1
        ldx     #16
:       asl     t0
        rol     t1
        asl     r0
        bcc     :+
        lda     t0
        clc
        adc     r1
        sta     t0
        bcc     :+
        inc     t1
:       dex
        bne     :--
        plx
        rts

; --- expressions -------------------------------------------------------------

; operand stack: FAC pushed and popped as 12 bytes
fac_push:
        ldx     osp
        cpx     #OSTKEND-OSTK-12
        bcc     :+
        ldx     #E_KOMPLEX
        jmp     fehler
:       lda     fe
        sta     OSTK,x
        lda     fs
        sta     OSTK+2,x
        lda     fm0
        sta     OSTK+4,x
        lda     fm1
        sta     OSTK+6,x
        lda     fm2
        sta     OSTK+8,x
        lda     ftyp
        sta     OSTK+10,x
        txa
        clc
        adc     #12
        sta     osp
        rts

arg_pop:
        lda     osp
        sec
        sbc     #12
        sta     osp
        tax
        lda     OSTK,x
        sta     ae
        lda     OSTK+2,x
        sta     as
        lda     OSTK+4,x
        sta     am0
        lda     OSTK+6,x
        sta     am1
        lda     OSTK+8,x
        sta     am2
        lda     OSTK+10,x
        sta     ltyp
        stz     ag
        rts

eval_num:
        jsr     eval
        lda     ftyp
        beq     :+
        jmp     typfehler
:       rts

eval_str:
        jsr     eval
        lda     ftyp
        bne     :+
        jmp     typfehler
:       rts

eval_byte:
        jsr     eval_num
        jsr     fac_uint16
        cmp     #256
        bcc     :+
        jmp     wertfehler
:       rts

eval_int:
        jsr     eval_num
        jmp     fac_int16

; 24-bit address into p0
eval_addr:
        jsr     eval_num
        jsr     fac_i32
        lda     t1
        cmp     #$100
        bcc     :+
        jmp     wertfehler
:       sta     p0+2
        lda     t0
        sta     p0
        rts

; OR. Every nested expression passes here: the check keeps deep nesting
; (parentheses, FN calling itself) from running the stack over its end.
eval:   tsc
        cmp     #STACKTOP-$600
        bcs     :+
        ldx     #E_KOMPLEX
        jmp     fehler
:       jsr     e_and
@z:     jsr     chrgot
        cmp     #T_OR
        bne     @aus
        inc     tp
        jsr     fac_push
        jsr     e_and
        jsr     fac_int16
        sta     t6
        jsr     arg_pop
        jsr     arg_nach_fac
        jsr     fac_int16
        ora     t6
        jsr     a_nach_fac
        bra     @z
@aus:   rts

e_and:  jsr     e_not
@z:     jsr     chrgot
        cmp     #T_AND
        bne     @aus
        inc     tp
        jsr     fac_push
        jsr     e_not
        jsr     fac_int16
        sta     t6
        jsr     arg_pop
        jsr     arg_nach_fac
        jsr     fac_int16
        and     t6
        jsr     a_nach_fac
        bra     @z
@aus:   rts

e_not:  jsr     chrgot
        cmp     #T_NOT
        bne     e_cmp
        inc     tp
        jsr     e_not
        jsr     fac_int16
        eor     #$FFFF
        jmp     a_nach_fac

e_cmp:  jsr     e_add
@z:     stz     relop
@op:    jsr     chrgot
        ldx     #1
        cmp     #'<'
        beq     @bit
        ldx     #2
        cmp     #'='
        beq     @bit
        ldx     #4
        cmp     #'>'
        beq     @bit
        lda     relop
        bne     @rechnen
        rts
@bit:   inc     tp
        txa
        ora     relop
        sta     relop
        bra     @op
@rechnen:
        lda     relop
        pha
        jsr     fac_push
        jsr     e_add
        jsr     arg_pop
        pla
        sta     relop
        lda     ltyp
        cmp     ftyp
        beq     :+
        jmp     typfehler
:       lda     ftyp
        beq     @zahl
        jsr     str_vergleich
        bra     @ergebnis
@zahl:  jsr     fcmp
@ergebnis:
        ; A = -1, 0, 1 (left against right)
        ldx     #1
        cmp     #0
        beq     @gleich
        bmi     :+
        ldx     #4
        bra     :+
@gleich:
        ldx     #2
:       txa
        and     relop
        beq     :+
        lda     #$FFFF
:       jsr     a_nach_fac
        bra     @z

e_add:  jsr     e_mul
@z:     jsr     chrgot
        cmp     #'+'
        beq     @plus
        cmp     #'-'
        beq     @minus
        rts
@plus:  inc     tp
        jsr     fac_push
        jsr     e_mul
        jsr     arg_pop
        lda     ltyp
        cmp     ftyp
        beq     :+
        jmp     typfehler
:       lda     ftyp
        beq     :+
        jsr     str_verketten
        bra     @z
:       jsr     fadd
        bra     @z
@minus: inc     tp
        jsr     fac_push
        jsr     e_mul
        jsr     arg_pop
        lda     ltyp
        ora     ftyp
        beq     :+
        jmp     typfehler
:       jsr     fneg
        jsr     fadd
        bra     @z

e_mul:  jsr     e_neg
@z:     jsr     chrgot
        cmp     #'*'
        beq     @mal
        cmp     #'/'
        beq     @durch
        rts
@mal:   inc     tp
        jsr     fac_push
        jsr     e_neg
        jsr     arg_pop
        jsr     zwei_zahlen
        jsr     fmul
        bra     @z
@durch: inc     tp
        jsr     fac_push
        jsr     e_neg
        jsr     arg_pop
        jsr     zwei_zahlen
        jsr     fdiv
        bra     @z

zwei_zahlen:
        lda     ltyp
        ora     ftyp
        beq     :+
        jmp     typfehler
:       rts

e_neg:  jsr     chrgot
        cmp     #'-'
        bne     :+
        inc     tp
        jsr     e_neg
        lda     ftyp
        beq     fneg_j
        jmp     typfehler
fneg_j: jmp     fneg
:       cmp     #'+'
        bne     e_pow
        inc     tp
        bra     e_neg

e_pow:  jsr     e_prim
@z:     jsr     chrgot
        cmp     #'^'
        beq     :+
        rts
:       inc     tp
        jsr     fac_push
        jsr     e_potarg
        jsr     arg_pop
        jsr     zwei_zahlen
        jsr     fpot
        bra     @z

e_potarg:
        jsr     chrgot
        cmp     #'-'
        bne     e_prim
        inc     tp
        jsr     e_potarg
        jmp     fneg

e_prim: jsr     chrgot
        cmp     #T_NUM
        bne     :+
        jmp     zahl_holen
:       cmp     #'"'
        bne     @kein_str
        ; a string in the text
        inc     tp
        ldx     tp
:       lda     0,x
        and     #$00FF
        beq     :+
        cmp     #'"'
        beq     :+
        inx
        bra     :-
:       stx     t0
        txa
        sec
        sbc     tp
        ldx     tp
        pha
        lda     t0
        sta     tp
        lda     (tp)
        and     #$00FF
        beq     :+
        inc     tp
:       pla
        jmp     str_temp_bank0
@kein_str:
        cmp     #'('
        bne     :+
        inc     tp
        jsr     eval
        jmp     klzu
:       cmp     #'A'
        bcc     @token
        cmp     #'Z'+1
        bcs     @token
        jsr     variable
        lda     vtyp
        bne     :+
        stz     ftyp
        jmp     fac_laden
:       cmp     #1
        beq     :+
        lda     [vptr]
        jmp     a_nach_fac
:       lda     vptr
        sta     fm0
        lda     vptr+2
        sta     fm1
        lda     #1
        sta     ftyp
        rts
@token: cmp     #T_FN
        bne     :+
        inc     tp
        jmp     fn_aufruf
:       cmp     #T_ERSTE_FKT
        bcc     @syn
        cmp     #T_LETZTE_FKT+1
        bcs     @syn
        inc     tp
        sec
        sbc     #T_ERSTE_FKT
        asl     a
        tax
        jsr     (.loword(fkt_tab),x)
        rts
@syn:   jmp     syntax

; FN name(expression)
fn_aufruf:
        jsr     name_lesen
        lda     vname
        ora     #$8080
        sta     vname
        ; find it without creating it
        ldx     vartab
:       cpx     vartop
        bcs     @fehlt
        lda     0,x
        cmp     vname
        beq     :+
        txa
        clc
        adc     #10
        tax
        bra     :-
@fehlt: ldx     #E_FN
        jmp     fehler
:       lda     2,x
        pha                     ; expression
        lda     4,x
        pha                     ; parameter
        jsr     klauf
        jsr     eval_num
        jsr     klzu
        ; keep the parameter's value, give it the argument
        lda     1,s
        tax
        lda     0,x
        pha
        lda     2,x
        pha
        lda     4,x
        pha
        lda     6,x
        pha
        stx     vptr
        stz     vptr+2
        jsr     fac_speichern
        lda     tp
        pha
        lda     13,s
        sta     tp
        jsr     eval_num
        pla
        sta     tp
        lda     9,s
        tax
        pla
        sta     6,x
        pla
        sta     4,x
        pla
        sta     2,x
        pla
        sta     0,x
        pla
        pla
        rts

; --- strings ---------------------------------------------------------------

; X = a new temporary descriptor
td_neu: ldx     tdsp
        cpx     #TDMAX
        bcc     :+
        ldx     #E_KOMPLEX
        jmp     fehler
:       txa
        clc
        adc     #4
        sta     tdsp
        txa
        clc
        adc     #TDESC
        tax
        rts

; FAC = a temporary string of length A at X in bank 0 (not copied)
str_temp_bank0:
        pha
        phx
        jsr     td_neu
        pla
        sta     2,x
        pla
        sta     0,x             ; length, bank 0
        stx     fm0
        stz     fm1
        lda     #1
        sta     ftyp
        rts

; FAC = a copy in the heap of A bytes at X in bank 0
str_aus_puffer:
        sta     t4
        stx     t3
        jsr     td_neu
        stx     r0
        stz     r1
        lda     t4
        jsr     str_anlegen     ; A = address in bank 1
        sta     t5
        ldx     r0
        lda     t5
        sta     2,x
        lda     t4
        and     #$00FF
        ora     #STRBANK << 8
        sta     0,x
        ldx     t3
        ldy     t5
        lda     t4
        beq     :++
:       lda     0,x
        tyx
        sep     #$20
        sta     f:STRBANK*$10000,x
        rep     #$20
        ldx     t3
        inx
        stx     t3
        iny
        dec     t4
        bne     :-
:       ldx     r0
        stx     fm0
        stz     fm1
        lda     #1
        sta     ftyp
        rts

; p0 = data, t4 = length of the string whose descriptor FAC names
str_lesen:
        lda     fm0
        sta     p1
        lda     fm1
        sta     p1+2
        ; p1 = descriptor
desc_lesen:
        lda     [p1]
        and     #$00FF
        sta     t4
        lda     [p1]
        xba
        and     #$00FF
        sta     p0+2
        ldy     #2
        lda     [p1],y
        sta     p0
        rts

; Block of A bytes in the heap for the descriptor at r0 (bank r1);
; A = its address in bank 1. Collects the garbage when the heap is full.
str_anlegen:
        and     #$00FF
        sta     t2
        clc
        adc     strfree
        adc     #4
        bcs     @sammeln
        cmp     #HEAPEND
        bcc     @platz
@sammeln:
        jsr     sammeln
        lda     t2
        clc
        adc     strfree
        adc     #4
        bcs     @voll
        cmp     #HEAPEND
        bcc     @platz
@voll:  ldx     #E_VOLL
        jmp     fehler
@platz: ldx     strfree
        lda     r0
        sta     f:STRBANK*$10000,x
        lda     t2
        xba
        ora     r1
        sta     f:STRBANK*$10000+2,x
        txa
        clc
        adc     #4
        pha
        clc
        adc     t2
        sta     strfree
        pla
        rts

; The garbage collector: one pass over the heap; a block lives when its
; descriptor still points at it. Live blocks move down, their descriptors
; follow. The longest run is kept in gcmax (microseconds).
sammeln:
        phx
        phy
        lda     t0
        pha
        lda     t1
        pha
        lda     t2
        pha
        lda     t3
        pha
        lda     p1
        pha
        lda     p1+2
        pha
        sta     $C110           ; latch the microsecond counter
        lda     $C110
        sta     gcstart
        lda     $C112
        sta     gcstart+2
        stz     t0              ; source
        stz     t1              ; destination
@z:     lda     t0
        cmp     strfree
        bcs     @fertig
        tax
        lda     f:STRBANK*$10000,x
        sta     p1
        lda     f:STRBANK*$10000+2,x
        and     #$00FF
        sta     p1+2
        lda     f:STRBANK*$10000+3,x
        and     #$00FF
        clc
        adc     #4
        sta     t2              ; block size
        ; alive?
        lda     [p1]
        xba
        and     #$00FF
        cmp     #STRBANK
        bne     @tot
        ldy     #2
        lda     [p1],y
        sec
        sbc     #4
        cmp     t0
        bne     @tot
        lda     t1
        cmp     t0
        beq     @bleibt
        clc
        adc     #4
        ldy     #2
        sta     [p1],y
        phb
        ldx     t0
        ldy     t1
        lda     t2
        dec     a
        mvn     #STRBANK, #STRBANK
        plb
@bleibt:
        lda     t1
        clc
        adc     t2
        sta     t1
@tot:   lda     t0
        clc
        adc     t2
        sta     t0
        bra     @z
@fertig:
        lda     t1
        sta     strfree
        inc     gcanz
        sta     $C110
        lda     $C110
        sec
        sbc     gcstart
        sta     t0
        lda     $C112
        sbc     gcstart+2
        cmp     gcmax+2
        bcc     @kurz
        bne     :+
        lda     t0
        cmp     gcmax
        bcc     @kurz
        lda     gcmax+2
:       sta     gcmax+2
        lda     t0
        sta     gcmax
@kurz:  pla
        sta     p1+2
        pla
        sta     p1
        pla
        sta     t3
        pla
        sta     t2
        pla
        sta     t1
        pla
        sta     t0
        ply
        plx
        rts

; [vptr] = the string in FAC
str_zuweisen:
        jsr     str_lesen
        lda     t4
        beq     @leer
        ; a temporary in the heap: the block changes hands
        lda     fm1
        bne     @kopie
        lda     fm0
        cmp     #TDESC
        bcc     @prog
        cmp     #TDESC+TDMAX
        bcs     @prog
        lda     p0+2
        cmp     #STRBANK
        bne     @prog
        lda     p0
        sec
        sbc     #4
        tax
        lda     vptr
        sta     f:STRBANK*$10000,x
        lda     f:STRBANK*$10000+2,x
        and     #$FF00
        ora     vptr+2
        sta     f:STRBANK*$10000+2,x
        bra     @desc
@prog:  ; text of the program: the descriptor points at it
        lda     p0+2
        bne     @kopie
        lda     p0
        cmp     #TXTAB
        bcc     @kopie
        cmp     txtend
        bcs     @kopie
@desc:  lda     [p1]
        sta     [vptr]
        ldy     #2
        lda     [p1],y
        sta     [vptr],y
        rts
@leer:  lda     #0
        sta     [vptr]
        ldy     #2
        sta     [vptr],y
        rts
@kopie: lda     vptr
        sta     r0
        lda     vptr+2
        sta     r1
        lda     t4
        pha
        jsr     str_anlegen
        sta     t5
        jsr     str_lesen       ; again: the collector may have moved it
        pla
        sta     t4
        ldx     t5
        ldy     #0
        sep     #$20
:       lda     [p0],y
        sta     f:STRBANK*$10000,x
        inx
        iny
        cpy     t4
        bcc     :-
        rep     #$20
        lda     t4
        ora     #STRBANK << 8
        sta     [vptr]
        ldy     #2
        lda     t5
        sta     [vptr],y
        rts

; FAC = ARG + FAC (strings)
str_verketten:
        lda     am0
        sta     p1
        lda     am1
        sta     p1+2
        lda     [p1]
        and     #$00FF
        sta     t6
        jsr     str_lesen
        lda     t4
        clc
        adc     t6
        cmp     #256
        bcc     :+
        ldx     #E_LANG_STR
        jmp     fehler
:       sta     t7
        lda     fm0             ; the right operand's descriptor
        pha
        lda     fm1
        pha
        jsr     td_neu
        stx     r0
        stz     r1
        lda     t7
        jsr     str_anlegen
        sta     t5
        ; left part
        lda     am0
        sta     p1
        lda     am1
        sta     p1+2
        jsr     desc_lesen
        ldx     t5
        jsr     teil_kopieren
        ; right part
        pla
        sta     p1+2
        pla
        sta     p1
        jsr     desc_lesen
        jsr     teil_kopieren
        ldx     r0
        lda     t7
        ora     #STRBANK << 8
        sta     0,x
        lda     t5
        sta     2,x
        stx     fm0
        stz     fm1
        lda     #1
        sta     ftyp
        rts

; copies t4 bytes from [p0] to bank 1 at X; X ends after them
teil_kopieren:
        ldy     #0
        cpy     t4
        beq     @aus
        sep     #$20
:       lda     [p0],y
        sta     f:STRBANK*$10000,x
        inx
        iny
        cpy     t4
        bcc     :-
        rep     #$20
@aus:   rts

; A = -1, 0, 1: string ARG against string FAC
str_vergleich:
        jsr     str_lesen
        lda     p0
        sta     r2
        lda     p0+2
        sta     r3
        lda     t4
        sta     t6              ; right length
        lda     am0
        sta     p1
        lda     am1
        sta     p1+2
        jsr     desc_lesen      ; p0, t4: left
        ldy     #0
@z:     cpy     t4
        beq     @links_ende
        cpy     t6
        beq     @groesser
        lda     [p0],y
        and     #$00FF
        sta     t7
        lda     [r2],y
        and     #$00FF
        cmp     t7
        beq     :+
        bcc     @groesser       ; right < left
        bra     @kleiner
:       iny
        bra     @z
@links_ende:
        cpy     t6
        beq     @gleich
@kleiner:
        lda     #$FFFF
        rts
@groesser:
        lda     #1
        rts
@gleich:
        lda     #0
        rts

; a substring of the string in FAC: t6 = start (0-based), t7 = length
teilstring:
        lda     fm0
        pha
        lda     fm1
        pha
        jsr     td_neu
        stx     r0
        stz     r1
        lda     t7
        jsr     str_anlegen
        sta     t5
        pla
        sta     p1+2
        pla
        sta     p1
        jsr     desc_lesen
        lda     p0
        clc
        adc     t6
        sta     p0
        lda     t7
        sta     t4
        ldx     t5
        jsr     teil_kopieren
        ldx     r0
        lda     t7
        beq     :+
        ora     #STRBANK << 8
:       sta     0,x
        lda     t5
        sta     2,x
        stx     fm0
        stz     fm1
        lda     #1
        sta     ftyp
        rts

; --- functions -------------------------------------------------------------

; (number)
arg_zahl:
        jsr     klauf
        jsr     eval_num
        jmp     klzu

f_sgn:  jsr     arg_zahl
        lda     fe
        beq     :+
        lda     #1
        ldx     fs
        beq     :+
        lda     #$FFFF
:       jmp     a_nach_fac

f_int:  jsr     arg_zahl
        jmp     fint

f_abs:  jsr     arg_zahl
        stz     fs
        rts

f_fre:  jsr     arg_zahl
        jsr     sammeln
fre_rechnen:
        ; bank 0 + arrays + string heap
        lda     #MEMTOP
        sec
        sbc     vartop
        sta     t0
        stz     t1
        lda     #$FFF0
        sec
        sbc     arytop
        clc
        adc     t0
        sta     t0
        bcc     :+
        inc     t1
:       lda     #HEAPEND
        sec
        sbc     strfree
        clc
        adc     t0
        sta     t0
        bcc     :+
        inc     t1
:       jmp     i32fac

f_pos:  jsr     arg_zahl
        lda     ccol
        jmp     a_nach_fac

f_sqr:  jsr     arg_zahl
        jmp     fsqr
f_rnd:  jsr     arg_zahl
        jmp     frnd
f_log:  jsr     arg_zahl
        jmp     flog
f_exp:  jsr     arg_zahl
        jmp     fexp
f_cos:  jsr     arg_zahl
        jmp     fcos
f_sin:  jsr     arg_zahl
        jmp     fsin
f_tan:  jsr     arg_zahl
        jmp     ftan
f_atn:  jsr     arg_zahl
        jmp     fatn

f_peek: jsr     klauf
        jsr     eval_addr
        jsr     klzu
        lda     [p0]
        and     #$00FF
        jmp     a_nach_fac

; (string)
arg_str:
        jsr     klauf
        jsr     eval_str
        jmp     klzu

f_len:  jsr     arg_str
        jsr     str_lesen
        lda     t4
        jmp     a_nach_fac

f_asc:  jsr     arg_str
        jsr     str_lesen
        lda     t4
        bne     :+
        jmp     wertfehler
:       lda     [p0]
        and     #$00FF
        jmp     a_nach_fac

VALBUF  = $1C00
f_val:  jsr     arg_str
        jsr     str_lesen
        ldy     #0
        sep     #$20
:       cpy     t4
        bcs     :+
        lda     [p0],y
        sta     VALBUF,y
        iny
        bra     :-
:       lda     #0
        sta     VALBUF,y
        rep     #$20
        ldx     #VALBUF
:       lda     0,x
        and     #$00FF
        cmp     #' '
        bne     :+
        inx
        bra     :-
:       stx     p0
        stz     p0+2
        jmp     fin

f_str:  jsr     arg_zahl
        jsr     fout
        ldx     #FBUF
        jsr     pufferlaenge
        jmp     str_aus_puffer

; A = length of the zero-terminated text at X
pufferlaenge:
        phx
        ldy     #0
:       lda     0,x
        and     #$00FF
        beq     :+
        inx
        iny
        bra     :-
:       tya
        plx
        rts

f_chr:  jsr     klauf
        jsr     eval_byte
        sep     #$20
        sta     FBUF
        rep     #$20
        jsr     klzu
        lda     #1
        ldx     #FBUF
        jmp     str_aus_puffer

f_hex:  jsr     klauf
        jsr     eval_addr
        jsr     klzu
        ; 2, 4 or 6 digits, as many as the value needs
        ldx     #FBUF
        lda     p0+2
        beq     :+
        jsr     hex2
:       lda     p0+2
        bne     :+
        lda     p0+1
        and     #$00FF
        beq     :++
:       lda     p0+1
        jsr     hex2
:       lda     p0
        jsr     hex2
        stz     0,x
        txa
        sec
        sbc     #FBUF
        ldx     #FBUF
        jmp     str_aus_puffer

; two hex digits of the low byte of A at X, X += 2
hex2:   and     #$00FF
        pha
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        jsr     hex1
        pla
        and     #$000F
hex1:   cmp     #10
        bcc     :+
        adc     #6
:       adc     #'0'
        sep     #$20
        sta     0,x
        rep     #$20
        inx
        rts

; LEFT$(s, n)
f_left: jsr     str_und_zahl
        lda     t6
        cmp     t4
        bcc     :+
        lda     t4
:       sta     t7
        stz     t6
        jsr     klzu
        jmp     teilstring

; RIGHT$(s, n)
f_right:
        jsr     str_und_zahl
        lda     t6
        cmp     t4
        bcc     :+
        lda     t4
:       sta     t7
        lda     t4
        sec
        sbc     t7
        sta     t6
        jsr     klzu
        jmp     teilstring

; MID$(s, start[, n])
f_mid:  jsr     str_und_zahl
        lda     t6
        bne     :+
        jmp     wertfehler
:       dec     a
        sta     t6
        lda     #255
        sta     t7
        jsr     chrgot
        cmp     #','
        bne     :+
        inc     tp
        lda     t6
        pha
        jsr     fac_push
        jsr     eval_byte
        sta     t7
        jsr     arg_pop
        jsr     arg_nach_fac
        pla
        sta     t6
:       jsr     klzu
        jsr     str_lesen
        lda     t6
        cmp     t4
        bcc     :+
        lda     t4
        sta     t6
:       lda     t4
        sec
        sbc     t6
        cmp     t7
        bcs     :+
        sta     t7
:       jmp     teilstring

; "(string, byte": FAC = the string, t6 = the byte, t4 = the length
str_und_zahl:
        jsr     klauf
        jsr     eval_str
        jsr     komma
        jsr     fac_push
        jsr     eval_byte
        pha
        jsr     arg_pop
        jsr     arg_nach_fac
        pla
        sta     t6
        pha
        jsr     str_lesen
        pla
        sta     t6
        rts

; INSTR(a$, b$[, start]): position of b$ in a$ from 1, 0 when absent
f_instr:
        jsr     klauf
        jsr     eval_str
        jsr     komma
        jsr     fac_push
        jsr     eval_str
        lda     #1
        sta     t6
        jsr     chrgot
        cmp     #','
        bne     :+
        inc     tp
        jsr     fac_push
        jsr     eval_byte
        sta     t6
        jsr     arg_pop
        jsr     arg_nach_fac
:       jsr     klzu
        jsr     arg_pop         ; ARG = a$, FAC = b$
        jsr     str_lesen
        lda     p0
        sta     r2
        lda     p0+2
        sta     r3
        lda     t4
        sta     t7              ; length of b$
        lda     am0
        sta     p1
        lda     am1
        sta     p1+2
        jsr     desc_lesen      ; p0, t4 = a$
        lda     t6
        bne     :+
        inc     t6
:       dec     t6              ; 0-based start
@pos:   lda     t6
        clc
        adc     t7
        cmp     t4
        beq     :+
        bcs     @nein
:       ldy     #0
        lda     p0
        clc
        adc     t6
        sta     p1
        lda     p0+2
        sta     p1+2
@vgl:   cpy     t7
        beq     @ja
        lda     [p1],y
        eor     [r2],y
        and     #$00FF
        bne     @weiter
        iny
        bra     @vgl
@weiter:
        inc     t6
        bra     @pos
@ja:    lda     t6
        inc     a
        jmp     a_nach_fac
@nein:  lda     #0
        jmp     a_nach_fac

; TI: frames since the start
f_ti:   sei
        lda     ticks
        sta     t0
        lda     ticks+2
        sta     t1
        cli
        lsr     t1              ; keep it positive: 31 bits
        asl     t1
        jmp     i32fac

; TI$: "hhmmss" from the clock
f_tis:  sep     #$20
        sta     $C137
        rep     #$20
        ldx     #FBUF
        lda     $C132
        jsr     hex2
        lda     $C131
        jsr     hex2
        lda     $C130
        jsr     hex2
        lda     #6
        ldx     #FBUF
        jmp     str_aus_puffer

; TI$ = "hhmmss" sets the clock's time
tis_setzen:
        inc     tp
        lda     #'='
        jsr     erwarte
        jsr     eval_str
        jsr     str_lesen
        lda     t4
        cmp     #6
        beq     :+
        jmp     wertfehler
:       ldy     #0
        ldx     #4              ; hours first: $C132, $C131, $C130
@paar:  lda     [p0],y
        jsr     bcd_ziffer
        asl     a
        asl     a
        asl     a
        asl     a
        sta     t6
        iny
        lda     [p0],y
        jsr     bcd_ziffer
        ora     t6
        sta     FBUF,x
        iny
        dex
        dex
        bpl     @paar
        ; the date stays: latch it and write it back with the new time
        sep     #$20
        sta     $C137
        lda     $C133
        sta     $C133
        lda     $C134
        sta     $C134
        lda     $C135
        sta     $C135
        lda     $C136
        sta     $C136
        lda     FBUF+4
        sta     $C132
        lda     FBUF+2
        sta     $C131
        lda     FBUF
        sta     $C130
        rep     #$20
        rts

bcd_ziffer:
        and     #$00FF
        sec
        sbc     #'0'
        bcc     :+
        cmp     #10
        bcs     :+
        rts
:       jmp     wertfehler

; JOY(n): the joystick word of port 1 or 2
f_joy:  jsr     klauf
        jsr     eval_byte
        pha
        jsr     klzu
        pla
        dec     a
        cmp     #2
        bcc     :+
        jmp     wertfehler
:       asl     a
        tax
        lda     $C108,x
        jmp     ua_nach_fac

; MAUS(n): 0 x, 1 y, 2 buttons
f_maus: jsr     klauf
        jsr     eval_byte
        pha
        jsr     klzu
        pla
        cmp     #3
        bcc     :+
        jmp     wertfehler
:       pha
        sep     #$20
        sta     $C12A
        rep     #$20
        pla
        asl     a
        tax
        lda     $C120,x
        cpx     #4
        bne     :+
        and     #$00FF
:       jmp     ua_nach_fac

wertfehler:
        ldx     #E_WERT
        jmp     fehler

; --- floating point ------------------------------------------------------------
; FAC and ARG: exponent (biased 128; 0 means zero), sign ($8000 negative),
; 48-bit mantissa with its top bit set, a guard word below it. The value is
; 0.mantissa * 2^(exponent-128).

fac_laden:                      ; FAC = [vptr]
        lda     [vptr]
        tax
        and     #$00FF
        sta     fe
        txa
        and     #$8000
        sta     fs
        ldy     #2
        lda     [vptr],y
        sta     fm0
        ldy     #4
        lda     [vptr],y
        sta     fm1
        ldy     #6
        lda     [vptr],y
        sta     fm2
        stz     fg
        stz     ftyp
        rts

fac_speichern:                  ; [vptr] = FAC
        lda     fe
        ora     fs
        sta     [vptr]
        ldy     #2
        lda     fm0
        sta     [vptr],y
        ldy     #4
        lda     fm1
        sta     [vptr],y
        ldy     #6
        lda     fm2
        sta     [vptr],y
        rts

fac_nach_dp:                    ; 8 bytes at direct page X = FAC
        lda     fe
        ora     fs
        sta     0,x
        lda     fm0
        sta     2,x
        lda     fm1
        sta     4,x
        lda     fm2
        sta     6,x
        rts

dp_nach_arg:                    ; ARG = 8 bytes at direct page X
        lda     0,x
        and     #$00FF
        sta     ae
        lda     0,x
        and     #$8000
        sta     as
        lda     2,x
        sta     am0
        lda     4,x
        sta     am1
        lda     6,x
        sta     am2
        stz     ag
        rts

dp_nach_fac:
        lda     0,x
        and     #$00FF
        sta     fe
        lda     0,x
        and     #$8000
        sta     fs
        lda     2,x
        sta     fm0
        lda     4,x
        sta     fm1
        lda     6,x
        sta     fm2
        stz     fg
        stz     ftyp
        rts

fac_laden_rom:                  ; FAC = constant at X (bank $FF)
        lda     f:$FF0000,x
        and     #$00FF
        sta     fe
        lda     f:$FF0000,x
        and     #$8000
        sta     fs
        lda     f:$FF0002,x
        sta     fm0
        lda     f:$FF0004,x
        sta     fm1
        lda     f:$FF0006,x
        sta     fm2
        stz     fg
        stz     ftyp
        rts

arg_laden_rom:
        lda     f:$FF0000,x
        and     #$00FF
        sta     ae
        lda     f:$FF0000,x
        and     #$8000
        sta     as
        lda     f:$FF0002,x
        sta     am0
        lda     f:$FF0004,x
        sta     am1
        lda     f:$FF0006,x
        sta     am2
        stz     ag
        rts

fac_nach_arg:
        lda     fe
        sta     ae
        lda     fs
        sta     as
        lda     fm0
        sta     am0
        lda     fm1
        sta     am1
        lda     fm2
        sta     am2
        stz     ag
        rts

arg_nach_fac:
        lda     ae
        sta     fe
        lda     as
        sta     fs
        lda     am0
        sta     fm0
        lda     am1
        sta     fm1
        lda     am2
        sta     fm2
        stz     fg
        lda     ltyp
        sta     ftyp
        rts

fac_arg_tauschen:
        ldx     #10
:       lda     fe,x
        ldy     ae,x
        sta     ae,x
        sty     fe,x
        dex
        dex
        bpl     :-
        rts

fnull:  stz     fe
        stz     fs
        stz     fm0
        stz     fm1
        stz     fm2
        stz     fg
        stz     ftyp
        rts

fneg:   lda     fe
        beq     :+
        lda     fs
        eor     #$8000
        sta     fs
:       rts

; A (signed 16 bits) into FAC
a_nach_fac:
        sta     t0
        stz     t1
        cmp     #$8000
        bcc     i32fac
        dec     t1
        bra     i32fac
; A (unsigned 16 bits)
ua_nach_fac:
        sta     t0
        stz     t1
; t0:t1 (signed 32 bits) into FAC
i32fac: stz     fs
        stz     ftyp
        lda     t1
        bpl     :+
        lda     #$8000
        sta     fs
        lda     #0
        sec
        sbc     t0
        sta     t0
        lda     #0
        sbc     t1
        sta     t1
:       lda     t1
        sta     fm2
        lda     t0
        sta     fm1
        stz     fm0
        stz     fg
        lda     #128+32
        sta     fe
        jmp     fnorm

; FAC truncated towards zero into t0:t1 (signed 32 bits)
fac_i32:
        stz     t0
        stz     t1
        lda     fe
        cmp     #129
        bcc     @aus
        cmp     #128+32
        bcc     :+
        jmp     wertfehler
:       lda     fm1
        sta     t0
        lda     fm2
        sta     t1
        lda     #128+32
        sec
        sbc     fe
        tax
        cpx     #16
        bcc     @bits
        lda     t1
        sta     t0
        stz     t1
        txa
        sbc     #16
        tax
@bits:  cpx     #0
        beq     @vz
:       lsr     t1
        ror     t0
        dex
        bne     :-
@vz:    lda     fs
        bpl     @aus
        lda     #0
        sec
        sbc     t0
        sta     t0
        lda     #0
        sbc     t1
        sta     t1
@aus:   rts

; FAC into A: -32768..32767
fac_int16:
        lda     ftyp
        beq     :+
        jmp     typfehler
:       jsr     fac_i32
        lda     t0
        bmi     :+
        lda     t1
        bne     @falsch
        lda     t0
        rts
:       lda     t1
        inc     a
        bne     @falsch
        lda     t0
        rts
@falsch:
        jmp     wertfehler

; FAC into A: 0..65535
fac_uint16:
        jsr     fac_i32
        lda     t1
        bne     :+
        lda     t0
        rts
:       jmp     wertfehler

; Normalises FAC (mantissa and guard); zero when nothing is left.
fnorm:  lda     fm2
        bne     @bits
        ldx     #3
@wort:  lda     fm1
        sta     fm2
        lda     fm0
        sta     fm1
        lda     fg
        sta     fm0
        stz     fg
        lda     fe
        sec
        sbc     #16
        sta     fe
        lda     fm2
        bne     @bits
        dex
        bne     @wort
        jmp     fnull
@bits:  bmi     @pruef
:       asl     fg
        rol     fm0
        rol     fm1
        rol     fm2
        dec     fe
        lda     fm2
        bpl     :-
@pruef: lda     fe
        beq     :+
        bmi     :+
        rts
:       jmp     fnull

; Rounds the guard word into the mantissa; checks the exponent's range.
frund:  lda     fg
        bpl     @klar
        inc     fm0
        bne     @klar
        inc     fm1
        bne     @klar
        inc     fm2
        bne     @klar
        lda     #$8000
        sta     fm2
        inc     fe
@klar:  stz     fg
        lda     fe
        beq     @aus
        bmi     @null
        cmp     #256
        bcs     ueberlauf
@aus:   rts
@null:  jmp     fnull

ueberlauf:
        ldx     #E_UEBERLAUF
        jmp     fehler

; FAC = ARG + FAC
fadd:   lda     ae
        bne     :+
        rts
:       lda     fe
        bne     :+
        jmp     arg_nach_fac_zahl
:       sec
        sbc     ae
        bcs     @fgross
        ; ARG has the larger exponent: swap
        pha
        jsr     fac_arg_tauschen
        pla
        eor     #$FFFF
        inc     a
@fgross:
        cmp     #57
        bcc     :+
        rts
:       tax
        stz     ag
@w:     cpx     #16
        bcc     @b
        lda     am0
        sta     ag
        lda     am1
        sta     am0
        lda     am2
        sta     am1
        stz     am2
        txa
        sbc     #16
        tax
        bra     @w
@b:     cpx     #0
        beq     @rechnen
:       lsr     am2
        ror     am1
        ror     am0
        ror     ag
        dex
        bne     :-
@rechnen:
        lda     fs
        eor     as
        bmi     @sub
        clc
        lda     fg
        adc     ag
        sta     fg
        lda     fm0
        adc     am0
        sta     fm0
        lda     fm1
        adc     am1
        sta     fm1
        lda     fm2
        adc     am2
        sta     fm2
        bcc     @rund
        ror     fm2
        ror     fm1
        ror     fm0
        ror     fg
        inc     fe
@rund:  jmp     frund
@sub:   sec
        lda     fg
        sbc     ag
        sta     fg
        lda     fm0
        sbc     am0
        sta     fm0
        lda     fm1
        sbc     am1
        sta     fm1
        lda     fm2
        sbc     am2
        sta     fm2
        bcs     @norm
        lda     fs
        eor     #$8000
        sta     fs
        lda     #0
        sec
        sbc     fg
        sta     fg
        lda     #0
        sbc     fm0
        sta     fm0
        lda     #0
        sbc     fm1
        sta     fm1
        lda     #0
        sbc     fm2
        sta     fm2
@norm:  jsr     fnorm
        lda     fe
        beq     :+
        jmp     frund
:       rts

arg_nach_fac_zahl:
        stz     ltyp
        jmp     arg_nach_fac

; FAC = ARG * FAC
fmul:   lda     fe
        bne     :+
        rts
:       lda     ae
        bne     :+
        jmp     fnull
:       lda     fs
        eor     as
        sta     fs
        lda     fe
        clc
        adc     ae
        sec
        sbc     #128
        sta     fe
        ; the factor with a zero low word drives the loop
        lda     am0
        beq     :+
        lda     fm0
        bne     :+
        jsr     mant_tauschen
:       lda     fm0
        sta     r0
        lda     fm1
        sta     r1
        lda     fm2
        sta     r2
        stz     fm0
        stz     fm1
        stz     fm2
        stz     fg
        lda     am0
        jsr     @wort
        lda     am1
        jsr     @wort
        lda     am2
        jsr     @wort
        ; product in fm2:fm1:fm0:fg, top bit in 15 or 14
        lda     fm2
        bmi     :+
        asl     fg
        rol     fm0
        rol     fm1
        rol     fm2
        dec     fe
:       jmp     frund
@wort:  bne     :+
        ; a zero word of the multiplier: one word shift
        lda     fm0
        sta     fg
        lda     fm1
        sta     fm0
        lda     fm2
        sta     fm1
        stz     fm2
        rts
:       sta     r3
        ldy     #16
@bit:   lsr     r3
        bcc     @kein
        clc
        lda     fm0
        adc     r0
        sta     fm0
        lda     fm1
        adc     r1
        sta     fm1
        lda     fm2
        adc     r2
        sta     fm2
@kein:  ror     fm2
        ror     fm1
        ror     fm0
        ror     fg
        dey
        bne     @bit
        rts

mant_tauschen:
        lda     fm0
        ldx     am0
        sta     am0
        stx     fm0
        lda     fm1
        ldx     am1
        sta     am1
        stx     fm1
        lda     fm2
        ldx     am2
        sta     am2
        stx     fm2
        rts

; FAC = ARG / FAC
fdiv:   lda     fe
        bne     :+
        ldx     #E_DIV0
        jmp     fehler
:       lda     ae
        bne     :+
        jmp     fnull
:       lda     fs
        eor     as
        sta     fs
        lda     ae
        sec
        sbc     fe
        clc
        adc     #129
        sta     fe
        ; dividing by a power of two moves the exponent only
        lda     fm0
        ora     fm1
        bne     @lang
        lda     fm2
        cmp     #$8000
        bne     @lang
        lda     am0
        sta     fm0
        lda     am1
        sta     fm1
        lda     am2
        sta     fm2
        stz     fg
        jmp     frund
@lang:  ; restoring division: remainder r0..r2 (+ bit r3), divisor FAC
        lda     am0
        sta     r0
        lda     am1
        sta     r1
        lda     am2
        sta     r2
        stz     r3
        stz     am0             ; quotient am0..am2, ag
        stz     am1
        stz     am2
        stz     ag
        ldy     #50             ; 48 bits and two for rounding
@z:     sec
        lda     r0
        sbc     fm0
        sta     t0
        lda     r1
        sbc     fm1
        sta     t1
        lda     r2
        sbc     fm2
        tax
        lda     r3
        sbc     #0
        bcc     @nicht
        lda     t0
        sta     r0
        lda     t1
        sta     r1
        stx     r2
@nicht: rol     ag
        rol     am0
        rol     am1
        rol     am2
        asl     r0
        rol     r1
        rol     r2
        lda     #0
        rol     a
        sta     r3
        dey
        bne     @z
        ldy     #14             ; the 50 quotient bits to the top
:       asl     ag
        rol     am0
        rol     am1
        rol     am2
        dey
        bne     :-
        lda     ag
        sta     fg
        lda     am0
        sta     fm0
        lda     am1
        sta     fm1
        lda     am2
        sta     fm2
        bmi     :+
        asl     fg
        rol     fm0
        rol     fm1
        rol     fm2
        dec     fe
:       jmp     frund

; A = -1, 0, 1: ARG against FAC
fcmp:   lda     as
        eor     fs
        bpl     @gleiches
        lda     as              ; different signs (zero is positive)
        bmi     @kleiner
        bra     @groesser
@gleiches:
        lda     ae
        cmp     fe
        bne     @betrag
        lda     am2
        cmp     fm2
        bne     @betrag
        lda     am1
        cmp     fm1
        bne     @betrag
        lda     am0
        cmp     fm0
        bne     @betrag
        lda     #0
        rts
@betrag:                        ; carry set: |ARG| > |FAC|
        bcc     :+
        lda     as
        bmi     @kleiner
        bra     @groesser
:       lda     as
        bmi     @groesser
@kleiner:
        lda     #$FFFF
        rts
@groesser:
        lda     #1
        rts

; FAC = INT(FAC), the largest integer not above it
fint:   stz     lost
        lda     fe
        cmp     #129
        bcs     @gross
        ; |x| < 1
        lda     fe
        beq     @aus
        lda     fs
        bmi     :+
        jmp     fnull
:       jsr     fnull
        ldx     #.loword(k_eins)
        jsr     fac_laden_rom
        lda     #$8000
        sta     fs
@aus:   rts
@gross: cmp     #128+48
        bcs     @aus
        ; n = 176 - e fraction bits to clear
        lda     #128+48
        sec
        sbc     fe
        tax
        ldy     #fm0
@w:     cpx     #16
        bcc     @rest
        lda     0,y
        tsb     lost
        lda     #0
        sta     0,y
        iny
        iny
        txa
        sbc     #16
        tax
        bra     @w
@rest:  cpx     #0
        beq     @neg
        txa
        asl     a
        tax
        lda     f:masken,x
        eor     #$FFFF
        and     0,y
        tsb     lost
        lda     f:masken,x
        and     0,y
        sta     0,y
        ; Y word, X*2 = bit index: for a negative number with a fraction
        ; one more unit
@neg:   lda     fs
        bpl     @fertig
        lda     lost
        beq     @fertig
        lda     f:einsen,x
        clc
        adc     0,y
        sta     0,y
        bcc     @fertig
:       iny
        iny
        cpy     #fm2+2
        bcs     @ueber
        lda     0,y
        inc     a
        sta     0,y
        beq     :-
        bra     @fertig
@ueber: lda     #$8000
        sta     fm2
        inc     fe
@fertig:
        stz     fg
        rts

masken: .word   $FFFF, $FFFE, $FFFC, $FFF8, $FFF0, $FFE0, $FFC0, $FF80
        .word   $FF00, $FE00, $FC00, $F800, $F000, $E000, $C000, $8000
einsen: .word   $0001, $0002, $0004, $0008, $0010, $0020, $0040, $0080
        .word   $0100, $0200, $0400, $0800, $1000, $2000, $4000, $8000

; FAC * 10, quickly: x * 8 + x * 2 = (x + x / 4) * 8
mal10:  lda     fe
        beq     @aus
        lda     fm2
        sta     r2
        lda     fm1
        sta     r1
        lda     fm0
        sta     r0
        lda     #0
        lsr     r2
        ror     r1
        ror     r0
        ror     a
        lsr     r2
        ror     r1
        ror     r0
        ror     a
        clc
        adc     fg
        sta     fg
        lda     fm0
        adc     r0
        sta     fm0
        lda     fm1
        adc     r1
        sta     fm1
        lda     fm2
        adc     r2
        sta     fm2
        bcc     :+
        ror     fm2
        ror     fm1
        ror     fm0
        ror     fg
        inc     fe
:       lda     fe
        clc
        adc     #3
        sta     fe
        jmp     frund
@aus:   rts

durch10:
        jsr     fac_nach_arg
        ldx     #.loword(k_zehn)
        jsr     fac_laden_rom
        jmp     fdiv

; Reads a number at [p0]: digits, point, exponent. FAC = value,
; Y = characters used.
fin:    jsr     fnull
        stz     dexp
        stz     ndig
        stz     punkt
        stz     t6              ; sign
        stz     r3              ; integer part in fm2:fm1:fm0 as an integer
        ldy     #0
        lda     [p0]
        and     #$00FF
        cmp     #'-'
        bne     :+
        dec     t6
        iny
        bra     @z
:       cmp     #'+'
        bne     @z
        iny
@z:     lda     [p0],y
        and     #$00FF
        cmp     #'.'
        bne     :+
        lda     punkt
        bne     @ende
        inc     punkt
        iny
        bra     @z
:       sec
        sbc     #'0'
        bcc     @ende
        cmp     #10
        bcs     @ende
        iny
        ldx     ndig
        cpx     #14
        bcs     @zuviel
        sta     t5
        ora     fm0
        ora     fm1
        ora     fm2
        beq     :+              ; leading zeros do not count
        inc     ndig
:       jsr     int_mal10
        lda     fm0
        clc
        adc     t5
        sta     fm0
        bcc     :+
        inc     fm1
        bne     :+
        inc     fm2
:       lda     punkt
        beq     @z
        dec     dexp
        bra     @z
@zuviel:
        lda     punkt
        bne     @z
        inc     dexp
        bra     @z
@ende:  ; exponent
        lda     [p0],y
        and     #$00FF
        cmp     #'E'
        beq     :+
        cmp     #'e'
        bne     @wert
:       sty     t4              ; the E, in case no digits follow
        iny
        stz     t5              ; exponent sign
        lda     [p0],y
        and     #$00FF
        cmp     #'-'
        bne     :+
        dec     t5
        iny
        bra     :++
:       cmp     #'+'
        bne     :+
        iny
:       lda     [p0],y
        and     #$00FF
        sec
        sbc     #'0'
        bcc     @kein_exp
        cmp     #10
        bcs     @kein_exp
        stz     t3
@ez:    lda     [p0],y
        and     #$00FF
        sec
        sbc     #'0'
        bcc     @exp_fertig
        cmp     #10
        bcs     @exp_fertig
        sta     t2
        lda     t3
        cmp     #1000
        bcs     :+
        asl     a
        asl     a
        adc     t3
        asl     a
        adc     t2
        sta     t3
:       iny
        bra     @ez
@kein_exp:
        ldy     t4
        bra     @wert
@exp_fertig:
        lda     t3
        ldx     t5
        beq     :+
        eor     #$FFFF
        inc     a
:       clc
        adc     dexp
        sta     dexp
@wert:  phy
        lda     #128+48
        sta     fe
        stz     fs
        jsr     fnorm
        lda     fe
        beq     @fertig
@hoch:  lda     dexp
        beq     @fertig
        bmi     @runter
        cmp     #400
        bcc     :+
        jmp     ueberlauf
:       dec     dexp
        jsr     mal10
        bra     @hoch
@runter:
        cmp     #$FE70          ; below -400: zero
        bcs     :+
        jsr     fnull
        bra     @fertig
:       inc     dexp
        jsr     durch10
        lda     fe
        bne     @runter_weiter
        bra     @fertig
@runter_weiter:
        lda     dexp
        bra     @runter2
@runter2:
        bne     @runter
@fertig:
        lda     t6
        beq     :+
        jsr     fneg
:       stz     ftyp
        ply
        rts

; fm2:fm1:fm0 (an integer) * 10
int_mal10:
        lda     fm0
        asl     a
        sta     r0
        lda     fm1
        rol     a
        sta     r1
        lda     fm2
        rol     a
        sta     r2              ; x * 2
        asl     r0
        rol     r1
        rol     r2
        asl     r0
        rol     r1
        rol     r2              ; x * 8
        lda     fm0
        asl     a
        sta     fm0
        lda     fm1
        rol     a
        sta     fm1
        lda     fm2
        rol     a
        sta     fm2
; the mantissa words plus r0..r2
fm_plus_r:
        clc
        lda     fm0
        adc     r0
        sta     fm0
        lda     fm1
        adc     r1
        sta     fm1
        lda     fm2
        adc     r2
        sta     fm2
        rts

; FAC as text in FBUF: sign or space, then up to 10 digits, with a point
; or an exponent as needed.
fout:   ldx     #FBUF
        lda     #' '
        ldy     fs
        beq     :+
        lda     #'-'
:       sep     #$20
        sta     0,x
        rep     #$20
        inx
        stx     pidx
        lda     fe
        bne     :+
        lda     #'0'
        sta     0,x             ; "0" and the terminating zero
        rts
:       stz     fs
        stz     dexp
        ; scale into [1e9, 1e10)
@gross: jsr     fac_nach_arg
        ldx     #.loword(k_1e10)
        jsr     fac_laden_rom
        jsr     fcmp
        pha
        jsr     arg_nach_fac_zahl
        pla
        cmp     #$FFFF
        beq     @klein
        jsr     durch10
        inc     dexp
        bra     @gross
@klein: jsr     fac_nach_arg
        ldx     #.loword(k_1e9)
        jsr     fac_laden_rom
        jsr     fcmp
        pha
        jsr     arg_nach_fac_zahl
        pla
        cmp     #$FFFF
        bne     @runden
        jsr     mal10
        dec     dexp
        bra     @klein
@runden:
        ldx     #.loword(k_halb)
        jsr     arg_laden_rom
        jsr     fadd
        jsr     fint
        ; the integer: shift to the binary point
        lda     #128+48
        sec
        sbc     fe
        tax
        beq     @ziffern
:       lsr     fm2
        ror     fm1
        ror     fm0
        dex
        bne     :-
@ziffern:
        ; 10^10 after rounding: one digit more
        lda     fm2
        cmp     #$0002
        bne     :+
        lda     fm1
        cmp     #$540B
        bne     :+
        lda     fm0
        cmp     #$E400
        bne     :+
        lda     #$3B9A          ; 10^9
        sta     fm1
        lda     #$CA00
        sta     fm0
        stz     fm2
        inc     dexp
:       ; ten digits into FBUF+20..
        ldy     #0              ; digit index
        ldx     #0              ; table index
@stelle:
        stz     t0
@sub:   sec
        lda     fm0
        sbc     f:zehnerpot,x
        sta     t1
        lda     fm1
        sbc     f:zehnerpot+2,x
        sta     t2
        lda     fm2
        sbc     f:zehnerpot+4,x
        bcc     :+
        sta     fm2
        lda     t2
        sta     fm1
        lda     t1
        sta     fm0
        inc     t0
        bra     @sub
:       lda     t0
        ora     #'0'
        sep     #$20
        sta     FBUF+20,y
        rep     #$20
        iny
        txa
        clc
        adc     #6
        tax
        cpy     #10
        bcc     @stelle
        ; drop trailing zeros
        ldy     #10
:       lda     FBUF+19,y
        and     #$00FF
        cmp     #'0'
        bne     :+
        dey
        cpy     #1
        bne     :-
:       sty     ndig
        ; exponent of the first digit
        lda     dexp
        clc
        adc     #9
        sta     dexp
        ldx     pidx
        cmp     #10
        bpl     @exp_form
        cmp     #$FFFE          ; -2
        bmi     @exp_form
        cmp     #0
        bmi     @bruch
        ; digits, the point after dexp+1 of them
        ldy     #0
:       cpy     ndig
        bcs     @nullen
        lda     FBUF+20,y
        jsr     fzeichen
        tya
        cmp     dexp
        bne     :+
        iny
        cpy     ndig
        bcs     @ende
        lda     #'.'
        jsr     fzeichen
        bra     :-
:       iny
        bra     :--
@nullen:
        ; integer with fewer digits than places: zeros
        tya
        dec     a
        cmp     dexp
        bcs     @ende
        lda     #'0'
        jsr     fzeichen
        iny
        bra     @nullen
@bruch: lda     #'.'
        jsr     fzeichen
        lda     dexp
:       inc     a
        beq     :+
        pha
        lda     #'0'
        jsr     fzeichen
        pla
        bra     :-
:       ldy     #0
:       lda     FBUF+20,y
        jsr     fzeichen
        iny
        cpy     ndig
        bcc     :-
@ende:  stz     0,x
        rts
@exp_form:
        lda     FBUF+20
        jsr     fzeichen
        ldy     #1
        cpy     ndig
        bcs     :++
        lda     #'.'
        jsr     fzeichen
:       lda     FBUF+20,y
        jsr     fzeichen
        iny
        cpy     ndig
        bcc     :-
:       lda     #'E'
        jsr     fzeichen
        lda     #'+'
        ldy     dexp
        bpl     :+
        lda     dexp
        eor     #$FFFF
        inc     a
        sta     dexp
        lda     #'-'
:       jsr     fzeichen
        lda     dexp
        ldy     #0
:       cmp     #10
        bcc     :+
        sbc     #10
        iny
        bra     :-
:       pha
        tya
        ora     #'0'
        jsr     fzeichen
        pla
        ora     #'0'
        jsr     fzeichen
        bra     @ende

fzeichen:
        sep     #$20
        sta     0,x
        rep     #$20
        inx
        rts

zehnerpot:
        .word   $CA00, $3B9A, 0     ; 10^9
        .word   $E100, $05F5, 0
        .word   $9680, $0098, 0
        .word   $4240, $000F, 0
        .word   $86A0, $0001, 0
        .word   $2710, 0, 0
        .word   $03E8, 0, 0
        .word   $0064, 0, 0
        .word   $000A, 0, 0
        .word   $0001, 0, 0

; --- functions of numbers ----------------------------------------------------

; FAC = polynomial at X (count, coefficients from the highest) in FAC
polynom:
        stx     pidx
        ldx     #pz
        jsr     fac_nach_dp
        ldx     pidx
        lda     f:$FF0000,x
        dec     a
        sta     pcnt
        inx
        inx
        jsr     fac_laden_rom
@z:     lda     pidx
        clc
        adc     #8
        sta     pidx
        ldx     #pz
        jsr     dp_nach_arg
        jsr     fmul
        ldx     pidx
        inx
        inx
        jsr     arg_laden_rom
        jsr     fadd
        dec     pcnt
        bne     @z
        rts

fsqr:   lda     fe
        bne     :+
        rts
:       lda     fs
        bpl     :+
        jmp     wertfehler
:       ldx     #pz2
        jsr     fac_nach_dp     ; x
        ; first guess: half the exponent, mantissa 0.75
        lda     fe
        sec
        sbc     #128
        cmp     #$8000
        ror     a
        clc
        adc     #128
        sta     fe
        lda     #$C000
        sta     fm2
        stz     fm1
        stz     fm0
        lda     #6
        sta     quad
@z:     ldx     #pz3
        jsr     fac_nach_dp     ; y
        ldx     #pz2
        jsr     dp_nach_arg
        jsr     fdiv            ; x / y
        ldx     #pz3
        jsr     dp_nach_arg
        jsr     fadd
        dec     fe              ; / 2
        dec     quad
        bne     @z
        rts

frnd:   lda     fs
        bpl     :+
        ; negative: a new start from the number
        lda     fm2
        eor     fm1
        eor     #$9E37
        sta     seed
        lda     fm1
        eor     fm0
        ora     #1
        sta     seed+2
        bra     @neu
:       lda     fe
        bne     @neu
        ldx     #rndl
        jmp     dp_nach_fac     ; the last one again
@neu:   jsr     xorshift
        lda     seed
        sta     fm2
        lda     seed+2
        sta     fm1
        jsr     xorshift
        lda     seed
        sta     fm0
        stz     fg
        stz     fs
        stz     ftyp
        lda     #128
        sta     fe
        jsr     fnorm
        ldx     #rndl
        jmp     fac_nach_dp

; 32-bit xorshift (13, 17, 5) on seed
xorshift:
        lda     seed
        sta     r0
        lda     seed+2
        sta     r1
        ldx     #13
:       asl     r0
        rol     r1
        dex
        bne     :-
        jsr     @mischen
        lda     seed+2          ; >> 17: high word >> 1
        lsr     a
        sta     r0
        stz     r1
        jsr     @mischen
        lda     seed
        sta     r0
        lda     seed+2
        sta     r1
        ldx     #5
:       asl     r0
        rol     r1
        dex
        bne     :-
@mischen:
        lda     seed
        eor     r0
        sta     seed
        lda     seed+2
        eor     r1
        sta     seed+2
        rts

flog:   lda     fe
        beq     :+
        lda     fs
        bpl     :++
:       jmp     wertfehler
:       lda     fe
        sec
        sbc     #128
        sta     quad            ; binary exponent
        lda     #128
        sta     fe
        ; m below sqrt(1/2): take 2m
        jsr     fac_nach_arg
        ldx     #.loword(k_wurzelhalb)
        jsr     fac_laden_rom
        jsr     fcmp
        pha
        jsr     arg_nach_fac_zahl
        pla
        cmp     #$FFFF
        bne     :+
        inc     fe
        dec     quad
:       ; s = (m - 1) / (m + 1)
        ldx     #pz2
        jsr     fac_nach_dp
        ldx     #.loword(k_eins)
        jsr     arg_laden_rom
        jsr     fadd            ; m + 1
        ldx     #pz3
        jsr     fac_nach_dp
        ldx     #pz2
        jsr     dp_nach_fac
        ldx     #.loword(k_eins)
        jsr     arg_laden_rom
        lda     #$8000
        sta     as
        jsr     fadd            ; m - 1
        jsr     fac_nach_arg
        ldx     #pz3
        jsr     dp_nach_fac
        jsr     fdiv            ; s
        ldx     #pz2
        jsr     fac_nach_dp
        jsr     fac_nach_arg
        jsr     fmul            ; s^2
        ldx     #.loword(p_log)
        jsr     polynom
        ldx     #pz2
        jsr     dp_nach_arg
        jsr     fmul            ; ln m
        ldx     #pz2
        jsr     fac_nach_dp
        lda     quad
        jsr     a_nach_fac
        ldx     #.loword(k_ln2)
        jsr     arg_laden_rom
        jsr     fmul
        ldx     #pz2
        jsr     dp_nach_arg
        jmp     fadd

fexp:   ldx     #.loword(k_log2e)
        jsr     arg_laden_rom
        jsr     fmul            ; t = x / ln 2
        ldx     #pz2
        jsr     fac_nach_dp
        ldx     #.loword(k_halb)
        jsr     arg_laden_rom
        jsr     fadd
        jsr     fint            ; n = round(t)
        lda     fe
        cmp     #128+9
        bcc     :+
        lda     fs              ; |n| >= 256
        bpl     @gross
        jmp     fnull
@gross: jmp     ueberlauf
:       jsr     fac_i32
        lda     t0
        sta     quad
        jsr     fneg
        ldx     #pz2
        jsr     dp_nach_arg
        jsr     fadd            ; t - n
        ldx     #.loword(k_ln2)
        jsr     arg_laden_rom
        jsr     fmul            ; r
        ldx     #.loword(p_exp)
        jsr     polynom
        lda     fe
        clc
        adc     quad
        sta     fe
        beq     :+
        bmi     :+
        cmp     #256
        bcc     @aus
        jmp     ueberlauf
:       jmp     fnull
@aus:   rts

; SIN and COS: x * 2/pi, the nearest integer q gives the quadrant,
; r = (x * 2/pi - q) * pi/2 lies in [-pi/4, pi/4].
fcos:   lda     #1
        bra     fsinus
fsin:   lda     #0
fsinus: sta     quad
        ldx     #.loword(k_zweidpi)
        jsr     arg_laden_rom
        jsr     fmul
        ldx     #pz2
        jsr     fac_nach_dp
        ldx     #.loword(k_halb)
        jsr     arg_laden_rom
        jsr     fadd
        jsr     fint
        lda     fe
        cmp     #128+31
        bcc     :+
        jmp     wertfehler
:       jsr     fac_i32
        lda     t0
        clc
        adc     quad
        sta     quad
        jsr     fneg
        ldx     #pz2
        jsr     dp_nach_arg
        jsr     fadd
        ldx     #.loword(k_pihalb)
        jsr     arg_laden_rom
        jsr     fmul            ; r
        lda     quad
        and     #1
        bne     @cos
        ldx     #pz2
        jsr     fac_nach_dp
        jsr     fac_nach_arg
        jsr     fmul
        ldx     #.loword(p_sin)
        jsr     polynom
        ldx     #pz2
        jsr     dp_nach_arg
        jsr     fmul
        bra     @vz
@cos:   jsr     fac_nach_arg
        jsr     fmul
        ldx     #.loword(p_cos)
        jsr     polynom
@vz:    lda     quad
        and     #2
        beq     :+
        jsr     fneg
:       rts

ftan:   ldx     #pz
        jsr     fac_nach_dp
        lda     pz
        sta     pz3
        lda     pz+2
        sta     pz3+2
        lda     pz+4
        sta     pz3+4
        lda     pz+6
        sta     pz3+6
        jsr     fcos
        ldx     #t_tanbuf
        jsr     fac_nach_dp_abs
        ldx     #pz3
        jsr     dp_nach_fac
        jsr     fsin
        jsr     fac_nach_arg
        ldx     #t_tanbuf
        jsr     abs_nach_fac
        jmp     fdiv

TANBUF  = $01E0
t_tanbuf = TANBUF
fac_nach_dp_abs = fac_nach_dp   ; TANBUF lies in bank 0: the same code
abs_nach_fac = dp_nach_fac

; ATN: |x| > 1 uses pi/2 - atn(1/x); above tan 15 degrees the argument is
; turned by 30 degrees: atn x = pi/6 + atn((x*sqrt3 - 1) / (x + sqrt3)).
fatn:   lda     fs
        sta     lost            ; sign of the result
        stz     fs
        stz     quad            ; bit 0: 1/x taken, bit 1: 30 degrees turned
        lda     fe
        cmp     #129
        bcc     @klein
        ; |x| >= 1
        jsr     fac_nach_arg
        ldx     #.loword(k_eins)
        jsr     fac_laden_rom
        jsr     fac_arg_tauschen
        jsr     fdiv
        lda     #1
        sta     quad
@klein: jsr     fac_nach_arg
        ldx     #.loword(k_tan15)
        jsr     fac_laden_rom
        jsr     fcmp
        pha
        jsr     arg_nach_fac_zahl
        pla
        cmp     #1
        bne     @reihe
        ; turn by 30 degrees
        ldx     #pz2
        jsr     fac_nach_dp
        ldx     #.loword(k_wurzel3)
        jsr     arg_laden_rom
        jsr     fadd            ; x + sqrt3
        ldx     #pz3
        jsr     fac_nach_dp
        ldx     #pz2
        jsr     dp_nach_fac
        ldx     #.loword(k_wurzel3)
        jsr     arg_laden_rom
        jsr     fmul
        ldx     #.loword(k_eins)
        jsr     arg_laden_rom
        lda     #$8000
        sta     as
        jsr     fadd            ; x*sqrt3 - 1
        jsr     fac_nach_arg
        ldx     #pz3
        jsr     dp_nach_fac
        jsr     fdiv
        lda     quad
        ora     #2
        sta     quad
@reihe: ldx     #pz2
        jsr     fac_nach_dp
        jsr     fac_nach_arg
        jsr     fmul
        ldx     #.loword(p_atn)
        jsr     polynom
        ldx     #pz2
        jsr     dp_nach_arg
        jsr     fmul
        lda     quad
        and     #2
        beq     :+
        ldx     #.loword(k_pisechstel)
        jsr     arg_laden_rom
        jsr     fadd
:       lda     quad
        and     #1
        beq     :+
        jsr     fneg
        ldx     #.loword(k_pihalb)
        jsr     arg_laden_rom
        jsr     fadd
:       lda     fe
        beq     :+
        lda     lost
        sta     fs
:       rts

; FAC = ARG ^ FAC
fpot:   ; whole exponents up to 1023 by multiplying
        lda     fe
        bne     :+
        ldx     #.loword(k_eins)
        jmp     fac_laden_rom   ; x^0 = 1
:       cmp     #128+11
        bcc     :+
        jmp     @allg
:
        ldx     #pz
        jsr     fac_nach_dp
        jsr     fint
        ldx     #pz
        jsr     fcmp_dp
        bne     @allg_zurueck
        jsr     fac_i32
        lda     t0
        bpl     :+
        eor     #$FFFF
        inc     a
:       sta     quad            ; |n|
        ldx     #pz2
        lda     ae
        ora     as
        sta     pz2
        lda     am0
        sta     pz2+2
        lda     am1
        sta     pz2+4
        lda     am2
        sta     pz2+6           ; base
        ldx     #.loword(k_eins)
        jsr     fac_laden_rom
@quad:  lsr     quad
        bcc     :+
        ldx     #pz2
        jsr     dp_nach_arg
        jsr     fmul
:       lda     quad
        beq     @fertig
        ldx     #pz3
        jsr     fac_nach_dp
        ldx     #pz2
        jsr     dp_nach_fac
        jsr     fac_nach_arg
        jsr     fmul
        ldx     #pz2
        jsr     fac_nach_dp
        ldx     #pz3
        jsr     dp_nach_fac
        bra     @quad
@fertig:
        lda     pz              ; negative exponent: 1 / x^n
        bpl     :+
        jsr     fac_nach_arg
        ldx     #.loword(k_eins)
        jsr     fac_laden_rom
        jsr     fac_arg_tauschen
        jmp     fdiv
:       rts
@allg_zurueck:
        ldx     #pz
        jsr     dp_nach_fac
@allg:  ; exp(y * log(x)) for x > 0
        lda     ae
        bne     :+
        jmp     fnull           ; 0^y
:       lda     as
        bpl     :+
        jmp     wertfehler
:       ldx     #py
        jsr     fac_nach_dp     ; y
        jsr     arg_nach_fac_zahl
        jsr     flog
        ldx     #py
        jsr     dp_nach_arg
        jsr     fmul
        jmp     fexp

; compares FAC with the 8 bytes at direct page X: Z set when equal
fcmp_dp:
        lda     0,x
        and     #$00FF
        cmp     fe
        bne     :+
        lda     0,x
        and     #$8000
        cmp     fs
        bne     :+
        lda     2,x
        cmp     fm0
        bne     :+
        lda     4,x
        cmp     fm1
        bne     :+
        lda     6,x
        cmp     fm2
:       rts

; --- files on disks 0-2 ----------------------------------------------------------
; Sector 0 of a disk is the directory: 32 bytes of identification, then 15
; entries of 32 bytes: name (16 bytes, zero-padded), first sector (4), length
; in bytes (4), 8 bytes reserved. A disk whose sector 0 is all zeros counts as
; empty; any other sector 0 without the identification is refused, so that
; SAVE never writes over a disk in another format. A file is the tokenised
; program as it lies in memory (lines and the end marker).
DIRBUF  = $1D00
NAMEBUF = VALBUF        ; 64 bytes (VAL needs it only while it runs)
DOSBLK  = $1F10
VERBUF  = OSTK          ; one sector while VERIFY compares (no expression runs)
ldrive  = $FC
dateinr = $FE
namelen = $F4
dateiop = $F6

; "name"[, drive]: NAMEBUF (up to 64 characters, zero-filled), namelen and
; ldrive. Drive 3 goes on in the service's handler for dateiop (0 SAVE,
; 1 LOAD, 2 VERIFY); disks 0-2 take names of up to 16 characters and have
; their directory read and checked (carry set: the disk is empty).
datei_args:
        jsr     eval_str
        jsr     str_lesen
        lda     t4
        beq     @falsch
        cmp     #65
        bcs     @falsch
        sta     namelen
        ldx     #62
:       stz     NAMEBUF,x
        dex
        dex
        bpl     :-
        ldy     #0
        sep     #$20
:       lda     [p0],y
        sta     NAMEBUF,y
        iny
        cpy     t4
        bcc     :-
        rep     #$20
        stz     ldrive
        jsr     chrgot
        cmp     #','
        bne     @platte
        inc     tp
        jsr     eval_byte
        cmp     #3
        beq     @d3
        bcs     @falsch
        sta     ldrive
@platte:
        lda     namelen
        cmp     #17
        bcs     @falsch
        bra     verz_lesen
@d3:    pla                     ; not back to the disk's code
        ldx     dateiop
        jmp     (.loword(d3_tab),x)
@falsch:
        jmp     wertfehler

d3_tab: .word   .loword(d3_save), .loword(d3_load), .loword(d3_verify)

; reads sector 0 into DIRBUF; carry set when it is empty (all zero)
verz_lesen:
        stz     t0
        lda     #1
        sta     t1
        lda     #DIRBUF
        sta     t2
        lda     #0
        jsr     dos_ruf
        ldx     #0
        lda     #0
:       ora     DIRBUF,x
        inx
        inx
        cpx     #32
        bcc     :-
        cmp     #0
        bne     :+
        sec
        rts
:       ldx     #14
:       lda     DIRBUF,x
        cmp     f:verz_kennung,x
        bne     @fremd
        dex
        dex
        bpl     :-
        clc
        rts
@fremd: ldx     #E_GERAET
        jmp     fehler

verz_kennung:
        .byte   "TALVIREN BASIC", 1, 0

; t1 sectors from sector t0 at address t2 (bank 0); A = 0 read, 1 write
dos_ruf:
        sta     t3
        sep     #$20
        lda     ldrive
        sta     DOSBLK
        lda     t1
        sta     DOSBLK+5
        rep     #$20
        lda     t0
        sta     DOSBLK+1
        stz     DOSBLK+3
        lda     t2
        sta     DOSBLK+6
        stz     DOSBLK+8
        lda     #0
        ldx     #DOSBLK
        ldy     #.hibyte(DOSBLK)
        pha
        lda     t3
        bne     :+
        pla
        jsl     DOS_LESEN
        bra     :++
:       pla
        jsl     DOS_SCHREIBEN
:       bcc     :+
        ldx     #E_GERAET
        jmp     fehler
:       rts

; X = the entry named NAMEBUF (carry set), or carry clear
verz_suchen:
        ldx     #32
@e:     ldy     #0
:       lda     DIRBUF,x
        cmp     NAMEBUF,y
        bne     @naechster
        inx
        inx
        iny
        iny
        cpy     #16
        bcc     :-
        txa
        sec
        sbc     #16
        tax
        sec
        rts
@naechster:
        txa
        and     #$FFE0
        clc
        adc     #32
        tax
        cpx     #512
        bcc     @e
        clc
        rts

; moves the file of entry X between disk and memory from TXTAB; A = 0 read,
; 1 write, 2 compare
datei_sektoren:
        sta     t5
        lda     DIRBUF+16,x
        sta     t0              ; first sector
        lda     DIRBUF+20,x
        clc
        adc     #511
        xba
        lsr     a
        and     #$007F
        sta     t6              ; sectors
        lda     #TXTAB
        sta     t2
@z:     lda     t6
        beq     @aus
        cmp     #16
        bcc     :+
        lda     #16
:       sta     t1
        lda     t5
        cmp     #2
        beq     @pruefen
        jsr     dos_ruf
        lda     t1
        xba
        asl     a
        clc
        adc     t2
        sta     t2
        bra     @weiter
@pruefen:
        lda     #1
        sta     t1
        lda     t2
        pha
        lda     #VERBUF
        sta     t2
        lda     #0
        jsr     dos_ruf
        pla
        sta     t2
        ldy     #0
        ldx     t2
:       cpx     t7              ; only the file's bytes count
        bcs     :+
        lda     VERBUF,y
        eor     0,x
        and     #$00FF
        bne     @anders
        inx
        iny
        cpy     #512
        bcc     :-
:       stx     t2
@weiter:
        lda     t0
        clc
        adc     t1
        sta     t0
        lda     t6
        sec
        sbc     t1
        sta     t6
        bra     @z
@anders:
        ldx     #E_PRUEF
        jmp     fehler
@aus:   rts

st_save:
        stz     dateiop
        jsr     datei_args
        bcc     @verz_da
        ldx     #14             ; an empty disk gets its identification
:       lda     f:verz_kennung,x
        sta     DIRBUF,x
        dex
        dex
        bpl     :-
        lda     #0
        ldx     #16
:       sta     DIRBUF,x
        inx
        inx
        cpx     #512
        bcc     :-
@verz_da:
        jsr     verz_suchen
        bcs     @platz
        ; a free entry
        ldx     #32
:       lda     DIRBUF,x
        and     #$00FF
        beq     @neu
        txa
        clc
        adc     #32
        tax
        cpx     #512
        bcc     :-
        ldx     #E_VOLL
        jmp     fehler
@neu:   ldy     #0
:       lda     NAMEBUF,y
        sta     DIRBUF,x
        inx
        inx
        iny
        iny
        cpy     #16
        bcc     :-
        txa
        sec
        sbc     #16
        tax
@platz: ; after the last sector any other file uses
        stx     t7
        lda     #1
        sta     t4
        ldx     #32
@ende:  lda     DIRBUF,x
        and     #$00FF
        beq     :+
        cpx     t7
        beq     :+
        lda     DIRBUF+20,x
        clc
        adc     #511
        xba
        lsr     a
        and     #$007F
        clc
        adc     DIRBUF+16,x
        cmp     t4
        bcc     :+
        sta     t4
:       txa
        clc
        adc     #32
        tax
        cpx     #512
        bcc     @ende
        ldx     t7
        lda     t4
        sta     DIRBUF+16,x
        stz     DIRBUF+18,x
        lda     txtend
        clc
        adc     #2
        sec
        sbc     #TXTAB
        sta     DIRBUF+20,x
        stz     DIRBUF+22,x
        lda     #1
        jsr     datei_sektoren
        stz     t0
        lda     #1
        sta     t1
        lda     #DIRBUF
        sta     t2
        lda     #1
        jmp     dos_ruf

st_load:
        lda     #2
        sta     dateiop
        jsr     datei_args
        jsr     datei_finden
        lda     DIRBUF+20,x
        cmp     #MEMTOP-TXTAB-$1000
        bcs     @defekt
        lda     DIRBUF+22,x
        bne     @defekt
        phx
        jsr     prog_neu
        plx
        lda     #0
        jsr     datei_sektoren
        ; the lines must end exactly at the file's end with the end marker
        ldx     t7
        lda     DIRBUF+20,x
        clc
        adc     #TXTAB-2
        sta     t6
        jsr     prog_pruefen
        bcs     @defekt_neu
        jmp     bereit
@defekt_neu:
        jsr     prog_neu
@defekt:
        ldx     #E_DEFEKT
        jmp     fehler

; Checks the program from TXTAB whose end marker must lie at t6: every
; line's tokens end before it, and the marker is a zero word. Carry clear:
; taken over (links, end, variables cleared).
prog_pruefen:
        ldx     #TXTAB
@zeile: cpx     t6
        beq     @ende
        bcs     @falsch
        txa
        clc
        adc     #4
        tax
@tok:   cpx     t6
        bcs     @falsch
        lda     0,x
        and     #$00FF
        beq     @zeilenende
        cmp     #T_NUM
        bne     :+
        txa
        clc
        adc     #8
        tax
:       inx
        bra     @tok
@zeilenende:
        inx
        bra     @zeile
@ende:  lda     0,x
        bne     @falsch
        stx     txtend
        jsr     verketten
        jsr     loeschen_clr
        clc
        rts
@falsch:
        sec
        rts

; A program the loader put at $00:2000 without the start flag is taken
; over when it is a sound tokenised program. A = 1: at the start (any load
; counts), A = 0: only a load that is not yet acknowledged. Carry set when
; one was taken over.
lader_pruefen:
        tax
        sep     #$20
        lda     $C200
        and     #$01
        bne     @neu
        cpx     #0
        beq     @nichts
        lda     $C20B
        and     #$01
        beq     @nichts
@neu:   lda     #$01
        sta     $C200           ; acknowledged
        rep     #$20
        lda     $C201
        cmp     #TXTAB
        bne     @nichts16
        lda     $C203
        and     #$00FF
        bne     @nichts16
        lda     $C20A
        and     #$00FF
        bne     @falsch
        lda     $C208
        cmp     #2
        bcc     @falsch
        cmp     #MEMTOP-TXTAB-$1000
        bcs     @falsch
        clc
        adc     #TXTAB-2
        sta     t6
        jsr     prog_pruefen
        bcs     @falsch
        ldx     #.loword(t_uebernommen)
        jsr     prts
        sec
        rts
@falsch:
        jsr     prog_neu
        ldx     #.loword(t_e21)
        jsr     prts
        jsr     crlf
@nichts16:
        clc
        rts
@nichts:
        rep     #$20
        clc
        rts

; X = the entry of NAMEBUF (in t7 too), or "DATEI NICHT GEFUNDEN"
datei_finden:
        bcs     @fehlt
        jsr     verz_suchen
        bcc     @fehlt
        stx     t7
        rts
@fehlt: ldx     #E_DATEI
        jmp     fehler

st_verify:
        lda     #4
        sta     dateiop
        jsr     datei_args
        jsr     datei_finden
        lda     DIRBUF+20,x
        clc
        adc     #TXTAB
        sta     t7              ; end of the file's bytes in memory
        lda     txtend
        clc
        adc     #2
        cmp     t7
        beq     :+
        ldx     #E_PRUEF
        jmp     fehler
:       lda     #2
        jsr     datei_sektoren
        ldx     #.loword(t_ok)
        jmp     prts

; KATALOG [drive]: the files and their lengths
st_katalog:
        lda     #0
        sta     ldrive
        jsr     anw_ende
        bcs     @platte
        jsr     eval_byte
        sta     ldrive
        cmp     #3
        bcc     @platte
        beq     :+
        jmp     wertfehler
:       jmp     d3_katalog
@platte:
        jsr     verz_lesen
        bcs     @aus
        ldx     #32
@e:     lda     DIRBUF,x
        and     #$00FF
        beq     @weiter
        phx
        ldy     #0
:       lda     DIRBUF,x
        and     #$00FF
        beq     :+
        jsr     chrout
        inx
        iny
        cpy     #16
        bcc     :-
:       lda     #18
        sta     t6
:       lda     ccol
        cmp     t6
        bcs     :+
        lda     #' '
        jsr     chrout
        bra     :-
:       lda     1,s
        tax
        lda     DIRBUF+20,x
        jsr     zahl_drucken
        ldx     #.loword(t_bytes)
        jsr     prts
        plx
@weiter:
        txa
        clc
        adc     #32
        tax
        cpx     #512
        bcc     @e
@aus:   rts
; --- drive 3: files in the DAZUD service's folder, through the window ---------
; Every request follows the window protocol (roms/fenster.inc); a request
; that is not answered within 3 s of machine time is withdrawn.
W       = FENSTER

; Posts request A (code) with parameter t5; the text is the name in NAMEBUF
; when t6 is not 0. Carry set on failure, A = the status then.
dienst: sta     t3
        sep     #$20
        lda     f:W+PROTOKOLL
        cmp     #PROTOKOLL_VERSION
        beq     :+
        rep     #$20
        ldx     #E_KEIN_DIENST
        jmp     fehler
        .a8
:       lda     t3
        sta     f:W+ANFRAGE_CODE
        lda     t5
        sta     f:W+ANFRAGE_PARAM
        lda     #0
        ldx     t6
        beq     :+
        lda     namelen
:       sta     f:W+ANFRAGE_LAENGE
        ldx     #0
:       lda     NAMEBUF,x
        sta     f:W+ANFRAGE_TEXT,x
        inx
        cpx     #64
        bcc     :-
        lda     f:W+ANFRAGE_NR  ; the next number: the last one plus one
        bne     :+
        lda     f:W+ANTWORT_NR
:       inc     a
        bne     :+
        inc     a
:       sta     t3
        sta     f:W+ANFRAGE_NR  ; written last
        rep     #$20
        lda     ticks
        clc
        adc     #180
        sta     t4
        lda     t3
        and     #$00FF
        sta     t3
@warten:
        lda     f:W+ANTWORT_NR
        and     #$00FF
        cmp     t3
        beq     @da
        lda     ticks
        cmp     t4
        bne     @warten
        sep     #$20
        lda     #0
        sta     f:W+ANFRAGE_NR  ; withdrawn
        rep     #$20
        ldx     #E_KEINE_ANTWORT
        jmp     fehler
@da:    lda     f:W+ANTWORT_STATUS
        cmp     #1
        rts

; reports the service's failure (status A); a file left open is dropped first
dienst_fehler:
        pha
        ldx     dateinr
        beq     @text
        stx     t5
        stz     dateinr
        stz     t6
        lda     #CODE_VERWIRF
        jsr     dienst
@text:  pla
        cmp     #ST_NICHT_GEFUNDEN & $FFFF
        bne     :+
        ldx     #E_DATEI
        jmp     fehler
:       ldx     #E_GERAET
        jmp     fehler

; opens NAMEBUF in mode A; dateinr = its number, t0:t1 = its size
d3_oeffnen:
        sta     t5
        lda     #1
        sta     t6
        lda     #CODE_OEFFNE
        jsr     dienst
        bcc     :+
        jmp     dienst_fehler
:
        lda     f:W+ANTWORT_NUMMER
        and     #$00FF
        sta     dateinr
        lda     f:W+ANTWORT_GROESSE
        sta     t0
        lda     f:W+ANTWORT_GROESSE+2
        sta     t1
        rts

; LIES or SCHREIBE (A) of t2 bytes at position t7 of the open file
d3_block:
        pha
        lda     t7
        sta     f:W+ANFRAGE_POSITION
        lda     #0
        sta     f:W+ANFRAGE_POSITION+2
        lda     t2
        sta     f:W+ANFRAGE_MENGE
        lda     dateinr
        sta     t5
        stz     t6
        pla
        jsr     dienst
        bcc     :+
        jmp     dienst_fehler
:
        lda     f:W+ANTWORT_MENGE
        cmp     t2
        bne     @kurz
        rts
@kurz:  lda     #0              ; fewer bytes than asked: damaged
        jsr     dienst_schliessen
        jsr     prog_neu
        ldx     #E_DEFEKT
        jmp     fehler

dienst_schliessen:
        lda     dateinr
        sta     t5
        stz     t6
        stz     dateinr
        lda     #CODE_SCHLIESSE
        jsr     dienst
        bcc     :+
        jmp     dienst_fehler
:
        rts

; t2 = the next block's length: the rest from t7 up to t0, at most 32 KB
d3_menge:
        lda     t0
        sec
        sbc     t7
        cmp     #DATEN_GROESSE+1
        bcc     :+
        lda     #DATEN_GROESSE
:       sta     t2
        cmp     #0              ; Z set when nothing is left
        rts

d3_save:
        lda     #OEFFNE_SCHREIBEN
        jsr     d3_oeffnen
        lda     txtend
        clc
        adc     #2
        sec
        sbc     #TXTAB
        sta     t0              ; bytes to write
        stz     t7
@z:     jsr     d3_menge
        bne     :+
        jmp     dienst_schliessen
:
        phb
        lda     t7
        clc
        adc     #TXTAB
        tax
        ldy     #DATEN
        lda     t2
        dec     a
        mvn     #0, #FENSTER_BANK
        plb
        lda     #CODE_SCHREIBE
        jsr     d3_block
        lda     t7
        clc
        adc     t2
        sta     t7
        bra     @z

; reads the open file (t0 bytes) to TXTAB; A = 2 compares instead
d3_lesen:
        sta     pcnt
        stz     t7
@z:     jsr     d3_menge
        beq     @aus
        lda     #CODE_LIES
        jsr     d3_block
        lda     pcnt
        bne     @vergleich
        phb
        lda     t7
        clc
        adc     #TXTAB
        tay
        ldx     #DATEN
        lda     t2
        dec     a
        mvn     #FENSTER_BANK, #0
        plb
        bra     @weiter
@vergleich:
        lda     t7
        clc
        adc     #TXTAB
        sta     p1
        ldy     #0
@v:     tya
        clc
        adc     #DATEN
        tax
        lda     f:W,x
        eor     (p1),y
        and     #$00FF
        bne     @anders
        iny
        cpy     t2
        bcc     @v
@weiter:
        lda     t7
        clc
        adc     t2
        sta     t7
        bra     @z
@anders:
        jsr     dienst_schliessen
        ldx     #E_PRUEF
        jmp     fehler
@aus:   jmp     dienst_schliessen

d3_load:
        lda     #OEFFNE_LESEN
        jsr     d3_oeffnen
        lda     t1
        bne     @defekt
        lda     t0
        cmp     #2
        bcc     @defekt
        cmp     #MEMTOP-TXTAB-$1000
        bcs     @defekt
        jsr     prog_neu
        lda     #0
        jsr     d3_lesen
        lda     t0
        clc
        adc     #TXTAB-2
        sta     t6
        jsr     prog_pruefen
        bcs     @defekt_neu
        jmp     bereit
@defekt:
        jsr     dienst_schliessen
@defekt_neu:
        jsr     prog_neu
        ldx     #E_DEFEKT
        jmp     fehler

d3_verify:
        lda     #OEFFNE_LESEN
        jsr     d3_oeffnen
        lda     t1
        bne     @anders
        lda     txtend
        clc
        adc     #2
        sec
        sbc     #TXTAB
        cmp     t0
        bne     @anders
        lda     #2
        jsr     d3_lesen
        ldx     #.loword(t_ok)
        jmp     prts
@anders:
        jsr     dienst_schliessen
        ldx     #E_PRUEF
        jmp     fehler

; KATALOG 3: the first page of the folder
d3_katalog:
        lda     #0
        sta     f:W+ANFRAGE_POSITION
        sta     f:W+ANFRAGE_POSITION+2
        sta     f:W+ANFRAGE_MENGE
        stz     t5
        stz     t6
        lda     #CODE_LISTE
        jsr     dienst
        bcc     :+
        jmp     dienst_fehler
:       lda     f:W+ANTWORT_MENGE
        sta     t7
        ldx     #DATEN
@e:     lda     t7
        beq     @aus
        phx
        lda     f:W+EINTRAG_NAMENLAENGE,x
        and     #$00FF
        sta     t6
:       lda     t6
        beq     :+
        lda     f:W+EINTRAG_NAME,x
        jsr     chrout
        inx
        dec     t6
        bra     :-
:       lda     1,s
        tax
        lda     f:W+EINTRAG_ART,x
        and     #$00FF
        beq     :+
        lda     #'/'
        jsr     chrout
        bra     @neu
:       lda     #' '
        jsr     chrout
        lda     1,s
        tax
        lda     f:W+EINTRAG_GROESSE_FELD,x
        sta     t0
        lda     f:W+EINTRAG_GROESSE_FELD+2,x
        sta     t1
        jsr     i32fac
        jsr     fout
        ldx     #FBUF+1
        jsr     prtbank0
        ldx     #.loword(t_bytes)
        jsr     prts
        bra     :+
@neu:   jsr     crlf
:       pla
        clc
        adc     #EINTRAG_GROESSE
        tax
        dec     t7
        bra     @e
@aus:   rts

; --- the machine's statements --------------------------------------------------

; A = number after a comma
komma_int:
        jsr     komma
        jmp     eval_int

; MODUS 0: text only. MODUS 1: the 320 x 240 bitmap (16 colours) on layer 1
; over the text, cleared; colour 0 lets the text show through.
st_modus:
        jsr     eval_byte
        sta     gmodus
        sep     #$20
        stz     $C020
        rep     #$20
        lda     gmodus
        bne     :+
        rts
:       cmp     #2
        bcc     :+
        jmp     wertfehler
:       lda     #0              ; clear the bitmap
        ldx     #0
:       sta     f:BITMAP,x
        inx
        inx
        cpx     #160*240
        bcc     :-
        sep     #$20
        lda     #.lobyte(BITMAP)
        sta     $C022
        lda     #.hibyte(BITMAP)
        sta     $C023
        lda     #.bankbyte(BITMAP)
        sta     $C024
        stz     $C021           ; palette entries 0-15
        stz     $C030           ; no scrolling
        stz     $C031
        stz     $C032
        lda     #3              ; bitmap, 4 bits per pixel
        sta     $C020
        rep     #$20
        rts

; FARBE i, r, g, b: palette entry i (0-255) from red, green, blue (0-15)
st_farbe:
        jsr     eval_byte
        pha
        jsr     komma_int
        and     #15
        pha
        jsr     komma_int
        and     #15
        asl     a
        asl     a
        asl     a
        asl     a
        pha
        jsr     komma_int
        and     #15
        ora     1,s
        sta     1,s
        sep     #$20
        lda     5,s
        sta     $C008
        lda     1,s
        sta     $C009
        lda     3,s
        sta     $C00A
        rep     #$20
        pla
        pla
        pla
        rts

; x, y, colour into gx0, gy0, gfarbe
punkt_args:
        jsr     eval_int
        sta     gx0
        jsr     komma_int
        sta     gy0
        jsr     komma_int
        and     #15
        sta     gfarbe
        rts

; PUNKT x, y, c
st_punkt:
        jsr     punkt_args
        lda     gx0
        ldy     gy0
        ; sets the pixel A, Y in gfarbe (outside the picture: nothing)
punkt_setzen:
        cmp     #320
        bcs     @aus
        cpy     #240
        bcs     @aus
        pha
        tya
        asl     a
        asl     a
        asl     a
        asl     a
        asl     a
        sta     gerr+2
        asl     a
        asl     a
        adc     gerr+2          ; y * 160
        sta     gerr+2
        lda     1,s
        lsr     a
        clc
        adc     gerr+2
        tax
        pla
        lsr     a
        sep     #$20
        lda     gfarbe
        bcs     @rechts
        asl     a
        asl     a
        asl     a
        asl     a
        sta     gerr+2
        lda     f:BITMAP,x
        and     #$0F
        bra     @setzen
@rechts:
        sta     gerr+2
        lda     f:BITMAP,x
        and     #$F0
@setzen:
        ora     gerr+2
        sta     f:BITMAP,x
        rep     #$20
@aus:   rts

; LINIE x0, y0, x1, y1, c
st_linie:
        jsr     zwei_punkte
linie_ziehen:
        ; Bresenham: gdx = |x1-x0|, gdy = -|y1-y0|, err = gdx + gdy
        lda     #1
        sta     gsx
        lda     gx1
        sec
        sbc     gx0
        bpl     :+
        eor     #$FFFF
        inc     a
        dec     gsx
        dec     gsx
:       sta     gdx
        lda     #1
        sta     gsy
        lda     gy1
        sec
        sbc     gy0
        bpl     :+
        eor     #$FFFF
        inc     a
        dec     gsy
        dec     gsy
:       eor     #$FFFF
        inc     a
        sta     gdy
        clc
        adc     gdx
        sta     gerr
@z:     lda     gx0
        ldy     gy0
        jsr     punkt_setzen
        lda     gx0
        cmp     gx1
        bne     :+
        lda     gy0
        cmp     gy1
        beq     @aus
:       lda     gerr
        asl     a
        sta     t6              ; 2 * err
        sec
        sbc     gdy
        bvc     :+
        eor     #$8000
:       bmi     :+              ; 2err >= dy: step in x
        lda     gerr
        clc
        adc     gdy
        sta     gerr
        lda     gx0
        clc
        adc     gsx
        sta     gx0
:       lda     gdx
        sec
        sbc     t6
        bvc     :+
        eor     #$8000
:       bmi     @z              ; 2err <= dx: step in y
        lda     gerr
        clc
        adc     gdx
        sta     gerr
        lda     gy0
        clc
        adc     gsy
        sta     gy0
        bra     @z
@aus:   rts

; x0, y0, x1, y1, c
zwei_punkte:
        jsr     eval_int
        sta     gx0
        jsr     komma_int
        sta     gy0
        jsr     komma_int
        sta     gx1
        jsr     komma_int
        sta     gy1
        jsr     komma_int
        and     #15
        sta     gfarbe
        rts

; RECHTECK x0, y0, x1, y1, c: a filled rectangle
st_rechteck:
        jsr     zwei_punkte
        lda     gx0             ; sorted corners
        cmp     gx1
        bmi     :+
        ldx     gx1
        sta     gx1
        stx     gx0
:       lda     gy0
        cmp     gy1
        bmi     :+
        ldx     gy1
        sta     gy1
        stx     gy0
:
@zeile: lda     gx0
        sta     gdx
@spalte:
        lda     gdx
        ldy     gy0
        jsr     punkt_setzen
        lda     gdx
        cmp     gx1
        bpl     :+
        inc     gdx
        bra     @spalte
:       lda     gy0
        cmp     gy1
        bpl     @aus
        inc     gy0
        bra     @zeile
@aus:   rts

; KREIS x, y, r, c
st_kreis:
        jsr     eval_int
        sta     gx0
        jsr     komma_int
        sta     gy0
        jsr     komma_int
        sta     gdx             ; x = r
        jsr     komma_int
        and     #15
        sta     gfarbe
        stz     gdy             ; y = 0
        lda     #1
        sec
        sbc     gdx
        sta     gerr            ; 1 - r
@z:     lda     gdx
        cmp     gdy
        bpl     :+
        rts
:       ; the eight points (+-x, +-y) and (+-y, +-x)
        lda     gdx
        ldx     gdy
        jsr     @vier
        lda     gdy
        ldx     gdx
        jsr     @vier
        inc     gdy
        lda     gerr
        bpl     :+
        lda     gdy             ; err += 2y + 1
        asl     a
        inc     a
        clc
        adc     gerr
        sta     gerr
        bra     @z
:       dec     gdx             ; err += 2(y - x) + 1
        lda     gdy
        sec
        sbc     gdx
        asl     a
        inc     a
        clc
        adc     gerr
        sta     gerr
        bra     @z
@vier:  sta     gsx
        stx     gsy
        lda     gx0
        clc
        adc     gsx
        pha
        lda     gy0
        clc
        adc     gsy
        tay
        pla
        jsr     punkt_setzen
        lda     gx0
        sec
        sbc     gsx
        pha
        lda     gy0
        clc
        adc     gsy
        tay
        pla
        jsr     punkt_setzen
        lda     gx0
        clc
        adc     gsx
        pha
        lda     gy0
        sec
        sbc     gsy
        tay
        pla
        jsr     punkt_setzen
        lda     gx0
        sec
        sbc     gsx
        pha
        lda     gy0
        sec
        sbc     gsy
        tay
        pla
        jmp     punkt_setzen

; MUSTER p, adresse: sprite pattern p (0-127) from 128 bytes in memory
st_muster:
        jsr     eval_byte
        cmp     #128
        bcc     :+
        jmp     wertfehler
:       pha
        jsr     komma
        jsr     eval_addr
        pla
        xba
        lsr     a               ; p * 128
        sep     #$20
        sta     $C400
        xba
        sta     $C401
        ldy     #0
:       lda     [p0],y
        sta     $C402
        iny
        cpy     #128
        bcc     :-
        rep     #$20
        rts

; FIGUR n, x, y, muster, farbbank: shows sprite n (0-31); FIGUR n, -1 hides it
st_figur:
        jsr     eval_byte
        cmp     #32
        bcc     :+
        jmp     wertfehler
:       asl     a
        asl     a
        asl     a
        tax
        phx
        jsr     komma_int
        plx
        cmp     #$FFFF
        bne     :+
        sep     #$20
        stz     $C306,x
        rep     #$20
        rts
:       sta     $C300,x         ; x (9 bits)
        phx
        jsr     komma_int
        plx
        sta     $C302,x
        phx
        jsr     komma
        jsr     eval_byte
        plx
        cmp     #128
        bcc     :+
        jmp     wertfehler
:       sep     #$20
        sta     $C304,x
        rep     #$20
        phx
        jsr     komma
        jsr     eval_byte
        plx
        and     #15
        sep     #$20
        sta     $C305,x
        lda     #1
        sta     $C306,x
        sta     $C403           ; sprites on
        rep     #$20
        rts

; TON stimme, frequenz, welle[, dauer[, ad, sr]]: voice 0-3 sounds at the
; frequency (Hz) with waveform 1 triangle, 2 sawtooth, 3 pulse, 4 noise, for
; dauer frames (0: until the next TON), with the envelope bytes ad and sr.
st_ton: jsr     eval_byte
        cmp     #4
        bcc     :+
        jmp     wertfehler
:       asl     a
        pha                     ; voice * 2
        jsr     komma
        jsr     eval_num
        ldx     #.loword(k_ton)
        jsr     arg_laden_rom
        jsr     fmul
        jsr     fac_uint16
        pha                     ; frequency register
        jsr     komma
        jsr     eval_byte
        dec     a
        cmp     #4
        bcc     :+
        jmp     wertfehler
:       tax
        lda     #$10
:       cpx     #0
        beq     :+
        asl     a
        dex
        bra     :-
:       ora     #1
        pha                     ; control with the gate
        stz     t5              ; length
        lda     #$09
        sta     t3              ; attack 0, decay 9
        lda     #$F0
        sta     t4              ; sustain 15, release 0
        jsr     chrgot
        cmp     #','
        bne     @setzen
        inc     tp
        jsr     eval_num
        jsr     fac_uint16
        sta     t5
        jsr     chrgot
        cmp     #','
        bne     @setzen
        inc     tp
        jsr     eval_byte
        sta     t3
        jsr     komma
        jsr     eval_byte
        sta     t4
@setzen:
        lda     5,s             ; voice * 2
        asl     a
        asl     a
        asl     a
        tax                     ; voice * 16
        lda     3,s
        sta     $C500,x         ; frequency
        lda     #$0800
        sta     $C502,x         ; pulse width
        sep     #$20
        stz     $C504,x         ; gate off: the envelope starts again
        lda     t3
        sta     $C505,x
        lda     t4
        sta     $C506,x
        lda     #15
        sta     $C507,x
        lda     #$FF
        sta     $C508,x
        lda     #$0F
        sta     $C543           ; master volume
        lda     1,s
        sta     $C504,x
        rep     #$20
        pla                     ; control
        ply                     ; frequency
        plx                     ; voice * 2
        sei
        sta     tonctl,x
        lda     t5
        sta     tonz,x
        cli
        rts

; PCM kanal, adresse, laenge, rate[, schleife]: channel 0-7 plays signed
; 8-bit samples at rate samples per second; laenge 0 stops it.
st_pcm: jsr     eval_byte
        cmp     #8
        bcc     :+
        jmp     wertfehler
:       ldx     #$C580
        cmp     #4
        bcc     :+
        ldx     #$CC80-$40
:       asl     a
        asl     a
        asl     a
        asl     a
        stx     t6
        clc
        adc     t6
        pha                     ; channel base
        jsr     komma
        jsr     eval_addr
        lda     p0
        pha
        lda     p0+2
        pha
        jsr     komma
        jsr     eval_addr       ; length in p0
        lda     p0
        sta     t3
        lda     p0+2
        sta     t4
        jsr     komma
        jsr     eval_num
        ldx     #.loword(k_pcm)
        jsr     arg_laden_rom
        jsr     fmul
        jsr     fac_uint16
        sta     t5              ; rate
        lda     #1
        sta     t7              ; start
        jsr     chrgot
        cmp     #','
        bne     :+
        inc     tp
        jsr     eval_byte
        beq     :+
        lda     #3              ; start with the loop
        sta     t7
:       pla
        sta     p0+2
        pla
        sta     p0
        plx
        sep     #$20
        stz     $000B,x         ; stopped while set up
        lda     p0
        sta     $0000,x
        lda     p0+1
        sta     $0001,x
        lda     p0+2
        sta     $0002,x
        lda     t3
        sta     $0003,x         ; length: +3 first clears the upper bytes
        lda     t3+1
        sta     $0004,x
        lda     t4
        sta     $000E,x
        stz     $0005,x         ; loop from the start
        stz     $0006,x
        stz     $000F,x
        lda     t5
        sta     $0007,x
        lda     t5+1
        sta     $0008,x
        lda     #63
        sta     $0009,x
        lda     #$FF
        sta     $000A,x
        lda     #15
        sta     $C544           ; PCM level
        lda     t3
        ora     t3+1
        ora     t4
        beq     :+
        lda     t7
        sta     $000B,x
:       rep     #$20
        rts

; RASTER zeile, eintrag, r, g, b: from this line on the palette entry has
; this colour (the Copper sets it every frame). RASTER -1 clears the list.
COPLISTE = $03D000
COPMAX  = 240
st_raster:
        jsr     eval_int
        cmp     #$FFFF
        bne     :+
        stz     copanz
        brl     @programm
:       cmp     #240
        bcc     :+
        jmp     wertfehler
:       pha
        jsr     komma
        jsr     eval_byte
        pha
        jsr     komma_int
        and     #15
        pha
        jsr     komma_int
        and     #15
        asl     a
        asl     a
        asl     a
        asl     a
        pha
        jsr     komma_int
        and     #15
        ora     1,s
        sta     1,s
        lda     copanz
        cmp     #COPMAX
        bcc     :+
        ldx     #E_VOLL
        jmp     fehler
:       ; insertion in line order: entries of 8 bytes (WAIT, PALETTE)
        asl     a
        asl     a
        asl     a
        tax                     ; end of the list
@such:  cpx     #0
        beq     @rein
        lda     f:COPLISTE-7,x  ; line of the entry before
        and     #$00FF
        cmp     7,s
        beq     @rein
        bcc     @rein
        lda     f:COPLISTE-8,x  ; move it up
        sta     f:COPLISTE,x
        lda     f:COPLISTE-6,x
        sta     f:COPLISTE+2,x
        lda     f:COPLISTE-4,x
        sta     f:COPLISTE+4,x
        lda     f:COPLISTE-2,x
        sta     f:COPLISTE+6,x
        txa
        sec
        sbc     #8
        tax
        bra     @such
@rein:  lda     7,s             ; WAIT line, at the start of the line
        xba
        ora     #$0001
        sta     f:COPLISTE,x
        lda     #$FF02
        sta     f:COPLISTE+2,x
        lda     5,s             ; PALETTE entry, green-blue, red
        xba
        ora     #$0006
        sta     f:COPLISTE+4,x
        lda     1,s
        and     #$00FF
        xba
        ora     3,s
        xba
        sta     f:COPLISTE+6,x
        inc     copanz
        pla
        pla
        pla
        pla
@programm:
        ; HALT after the list; the Copper runs it from the next frame on
        lda     copanz
        asl     a
        asl     a
        asl     a
        tax
        lda     #0
        sta     f:COPLISTE,x
        sta     f:COPLISTE+2,x
        sep     #$20
        lda     #.lobyte(COPLISTE)
        sta     $C700
        lda     #.hibyte(COPLISTE)
        sta     $C701
        lda     #.bankbyte(COPLISTE)
        sta     $C702
        lda     copanz
        beq     :+
        lda     #1
:       sta     $C703
        rep     #$20
        rts

; --- tables ------------------------------------------------------------------

T_END       = $80
T_FOR       = $81
T_NEXT      = $82
T_DATA      = $83
T_INPUT     = $84
T_DIM       = $85
T_READ      = $86
T_LET       = $87
T_GOTO      = $88
T_RUN       = $89
T_IF        = $8A
T_RESTORE   = $8B
T_GOSUB     = $8C
T_RETURN    = $8D
T_REM       = $8E
T_STOP      = $8F
T_ON        = $90
T_DEF       = $91
T_POKE      = $92
T_PRINT     = $93
T_CONT      = $94
T_LIST      = $95
T_CLR       = $96
T_NEW       = $97
T_GET       = $98
T_SYS       = $99
T_ELSE      = $9A
T_MONITOR   = $9B
T_LOAD      = $9C
T_SAVE      = $9D
T_VERIFY    = $9E
T_KATALOG   = $9F
T_MODUS     = $A0
T_FARBE     = $A1
T_PUNKT     = $A2
T_LINIE     = $A3
T_RECHTECK  = $A4
T_KREIS     = $A5
T_FIGUR     = $A6
T_TON       = $A7
T_PCM       = $A8
T_RASTER    = $A9
T_LEER      = $AA
T_WARTE     = $AB
T_MUSTER    = $AC
T_TAB       = $AD
T_TO        = $AE
T_FN        = $AF
T_SPC       = $B0
T_THEN      = $B1
T_NOT       = $B2
T_STEP      = $B3
T_AND       = $B4
T_OR        = $B5
T_SGN       = $B6
T_INT       = $B7
T_ABS       = $B8
T_FRE       = $B9
T_POS       = $BA
T_SQR       = $BB
T_RND       = $BC
T_LOG       = $BD
T_EXP       = $BE
T_COS       = $BF
T_SIN       = $C0
T_TAN       = $C1
T_ATN       = $C2
T_PEEK      = $C3
T_LEN       = $C4
T_STRS      = $C5
T_VAL       = $C6
T_ASC       = $C7
T_CHRS      = $C8
T_LEFTS     = $C9
T_RIGHTS    = $CA
T_MIDS      = $CB
T_HEXS      = $CC
T_INSTR     = $CD
T_TIS       = $CE
T_TI        = $CF
T_JOY       = $D0
T_MAUS      = $D1
T_LETZTE    = $AC
T_ERSTE_FKT = $B6
T_LETZTE_FKT = $D1

; keywords in token order: length, letters
worte:
        .byte   3, "END"
        .byte   3, "FOR"
        .byte   4, "NEXT"
        .byte   4, "DATA"
        .byte   5, "INPUT"
        .byte   3, "DIM"
        .byte   4, "READ"
        .byte   3, "LET"
        .byte   4, "GOTO"
        .byte   3, "RUN"
        .byte   2, "IF"
        .byte   7, "RESTORE"
        .byte   5, "GOSUB"
        .byte   6, "RETURN"
        .byte   3, "REM"
        .byte   4, "STOP"
        .byte   2, "ON"
        .byte   3, "DEF"
        .byte   4, "POKE"
        .byte   5, "PRINT"
        .byte   4, "CONT"
        .byte   4, "LIST"
        .byte   3, "CLR"
        .byte   3, "NEW"
        .byte   3, "GET"
        .byte   3, "SYS"
        .byte   4, "ELSE"
        .byte   7, "MONITOR"
        .byte   4, "LOAD"
        .byte   4, "SAVE"
        .byte   6, "VERIFY"
        .byte   7, "KATALOG"
        .byte   5, "MODUS"
        .byte   5, "FARBE"
        .byte   5, "PUNKT"
        .byte   5, "LINIE"
        .byte   8, "RECHTECK"
        .byte   5, "KREIS"
        .byte   5, "FIGUR"
        .byte   3, "TON"
        .byte   3, "PCM"
        .byte   6, "RASTER"
        .byte   4, "LEER"
        .byte   5, "WARTE"
        .byte   6, "MUSTER"
        .byte   4, "TAB("
        .byte   2, "TO"
        .byte   2, "FN"
        .byte   4, "SPC("
        .byte   4, "THEN"
        .byte   3, "NOT"
        .byte   4, "STEP"
        .byte   3, "AND"
        .byte   2, "OR"
        .byte   3, "SGN"
        .byte   3, "INT"
        .byte   3, "ABS"
        .byte   3, "FRE"
        .byte   3, "POS"
        .byte   3, "SQR"
        .byte   3, "RND"
        .byte   3, "LOG"
        .byte   3, "EXP"
        .byte   3, "COS"
        .byte   3, "SIN"
        .byte   3, "TAN"
        .byte   3, "ATN"
        .byte   4, "PEEK"
        .byte   3, "LEN"
        .byte   4, "STR$"
        .byte   3, "VAL"
        .byte   3, "ASC"
        .byte   4, "CHR$"
        .byte   5, "LEFT$"
        .byte   6, "RIGHT$"
        .byte   4, "MID$"
        .byte   4, "HEX$"
        .byte   5, "INSTR"
        .byte   3, "TI$"
        .byte   2, "TI"
        .byte   3, "JOY"
        .byte   4, "MAUS"
        .byte   0

anw_tab:
        .word   .loword(st_end)
        .word   .loword(st_for)
        .word   .loword(st_next)
        .word   .loword(st_data)
        .word   .loword(st_input)
        .word   .loword(st_dim)
        .word   .loword(st_read)
        .word   .loword(st_let)
        .word   .loword(st_goto)
        .word   .loword(st_run)
        .word   .loword(st_if)
        .word   .loword(st_restore)
        .word   .loword(st_gosub)
        .word   .loword(st_return)
        .word   .loword(st_rem)
        .word   .loword(st_stop)
        .word   .loword(st_on)
        .word   .loword(st_def)
        .word   .loword(st_poke)
        .word   .loword(st_print)
        .word   .loword(st_cont)
        .word   .loword(st_list)
        .word   .loword(st_clr)
        .word   .loword(st_new)
        .word   .loword(st_get)
        .word   .loword(st_sys)
        .word   .loword(st_else)
        .word   .loword(st_monitor)
        .word   .loword(st_load)
        .word   .loword(st_save)
        .word   .loword(st_verify)
        .word   .loword(st_katalog)
        .word   .loword(st_modus)
        .word   .loword(st_farbe)
        .word   .loword(st_punkt)
        .word   .loword(st_linie)
        .word   .loword(st_rechteck)
        .word   .loword(st_kreis)
        .word   .loword(st_figur)
        .word   .loword(st_ton)
        .word   .loword(st_pcm)
        .word   .loword(st_raster)
        .word   .loword(st_leer)
        .word   .loword(st_warte)
        .word   .loword(st_muster)
fkt_tab:
        .word   .loword(f_sgn)
        .word   .loword(f_int)
        .word   .loword(f_abs)
        .word   .loword(f_fre)
        .word   .loword(f_pos)
        .word   .loword(f_sqr)
        .word   .loword(f_rnd)
        .word   .loword(f_log)
        .word   .loword(f_exp)
        .word   .loword(f_cos)
        .word   .loword(f_sin)
        .word   .loword(f_tan)
        .word   .loword(f_atn)
        .word   .loword(f_peek)
        .word   .loword(f_len)
        .word   .loword(f_str)
        .word   .loword(f_val)
        .word   .loword(f_asc)
        .word   .loword(f_chr)
        .word   .loword(f_left)
        .word   .loword(f_right)
        .word   .loword(f_mid)
        .word   .loword(f_hex)
        .word   .loword(f_instr)
        .word   .loword(f_tis)
        .word   .loword(f_ti)
        .word   .loword(f_joy)
        .word   .loword(f_maus)

; error numbers: offsets into fehlertexte
E_SYNTAX    = 0
E_DIV0      = 2
E_UEBERLAUF = 4
E_VOLL      = 6
E_ZEILE     = 8
E_RETURN    = 10
E_NEXT      = 12
E_DATEN     = 14
E_WERT      = 16
E_TYP       = 18
E_LANG_STR  = 20
E_KOMPLEX   = 22
E_INDEX     = 24
E_DIM       = 26
E_CONT      = 28
E_FN        = 30
E_DIREKT    = 32
E_LANG      = 34
E_GERAET    = 36
E_DATEI     = 38
E_PRUEF     = 40
E_DEFEKT    = 42
E_KEIN_DIENST = 44
E_KEINE_ANTWORT = 46
E_BRK       = 48

fehlertexte:
        .word   .loword(t_e0), .loword(t_e1), .loword(t_e2), .loword(t_e3), .loword(t_e4), .loword(t_e5), .loword(t_e6), .loword(t_e7), .loword(t_e8), .loword(t_e9)
        .word   .loword(t_e10), .loword(t_e11), .loword(t_e12), .loword(t_e13), .loword(t_e14), .loword(t_e15), .loword(t_e16), .loword(t_e17), .loword(t_e18)
        .word   .loword(t_e19), .loword(t_e20), .loword(t_e21)
        .word   .loword(t_e22), .loword(t_e23), .loword(t_e24)
t_e0:   .byte   "SYNTAXFEHLER", 0
t_e1:   .byte   "DIVISION DURCH NULL", 0
t_e2:   .byte   $DC, "BERLAUF", 0
t_e3:   .byte   "SPEICHER VOLL", 0
t_e4:   .byte   "ZEILE NICHT GEFUNDEN", 0
t_e5:   .byte   "RETURN OHNE GOSUB", 0
t_e6:   .byte   "NEXT OHNE FOR", 0
t_e7:   .byte   "KEINE DATEN MEHR", 0
t_e8:   .byte   "UNZUL", $C4, "SSIGER WERT", 0
t_e9:   .byte   "FALSCHER TYP", 0
t_e10:  .byte   "STRING ZU LANG", 0
t_e11:  .byte   "AUSDRUCK ZU KOMPLEX", 0
t_e12:  .byte   "INDEX AUSSERHALB", 0
t_e13:  .byte   "FELD SCHON DIMENSIONIERT", 0
t_e14:  .byte   "CONT NICHT M", $D6, "GLICH", 0
t_e15:  .byte   "FUNKTION NICHT DEFINIERT", 0
t_e16:  .byte   "NUR IM PROGRAMM", 0
t_e17:  .byte   "ZEILE ZU LANG", 0
t_e18:  .byte   "GER", $C4, "TEFEHLER", 0
t_e19:  .byte   "DATEI NICHT GEFUNDEN", 0
t_e20:  .byte   "PR", $DC, "FFEHLER", 0
t_e21:  .byte   "DATEI BESCH", $C4, "DIGT", 0
t_e22:  .byte   "KEIN DIENST", 0
t_e23:  .byte   "DIENST ANTWORTET NICHT", 0
t_e24:  .byte   "BRK", 0
t_ok:   .byte   "OK", 13, 0
t_uebernommen:
        .byte   "PROGRAMM ", $DC, "BERNOMMEN.", 13, 0
t_bytes: .byte  " BYTES", 13, 0

t_titel:
        .byte   "TALVIREN 816 BASIC 1.0", 13, 0
t_frei: .byte   " BYTES FREI", 13, 0
t_bereit:
        .byte   "BEREIT.", 13, 0
t_in:   .byte   " IN ", 0
t_abbruch:
        .byte   "ABBRUCH", 0
t_wiederholen:
        .byte   "?EINGABE WIEDERHOLEN", 13, 0
t_zuviel:
        .byte   "?ZUVIEL EINGEGEBEN", 13, 0

; The prompt's command (see roms/README.md): BASIC starts the interpreter;
; it takes the machine over as a started program does.
befehle_basic:
        .byte   "BASIC", 0
        .word   .loword(einstieg)
        .byte   "BASIC             BASIC starten (MONITOR zur", $FC, "ck)", 0
        .byte   0

; constants: exponent | sign << 8, mantissa low, middle, high
k_halb:        .word $0080, $0000, $0000, $8000
k_eins:        .word $0081, $0000, $0000, $8000
k_zehn:        .word $0084, $0000, $0000, $A000
k_1e9:         .word $009E, $0000, $2800, $EE6B
k_1e10:        .word $00A2, $0000, $F900, $9502
k_zweidpi:     .word $0080, $4E44, $836E, $A2F9
k_pihalb:      .word $0081, $2169, $DAA2, $C90F
k_ln2:         .word $0080, $D1CF, $17F7, $B172
k_log2e:       .word $0081, $5C18, $3B29, $B8AA
k_wurzelhalb:  .word $0080, $F9DE, $F333, $B504
k_wurzel3:     .word $0081, $C265, $D742, $DDB3
k_pisechstel:  .word $0080, $6B9B, $91C1, $860A
k_tan15:       .word $007F, $F66B, $A2F4, $8930
k_ton:         .word $0085, $AF6C, $BD05, $8637   ; Hz to the voice register: 2^24 / 10^6
k_pcm:         .word $007D, $AF6C, $BD05, $8637   ; samples/s to the PCM rate: 2^16 / 10^6

; Series (count, then the coefficients from the highest power):
; sine r * P(r^2) with (-1)^k / (2k+1)!, cosine with (-1)^k / (2k)!,
; arc tangent x * P(x^2) with (-1)^k / (2k+1), logarithm
; 2s * P(s^2) with 1 / (2k+1), exponential with 1 / k!.
p_sin:
        .word 6
        .word $8067, $AA27, $2B3F, $D732
        .word $006E, $B63A, $1D2A, $B8EF
        .word $8074, $0D01, $00D0, $D00D
        .word $007A, $8889, $8888, $8888
        .word $807E, $AAAB, $AAAA, $AAAA
        .word $0081, $0000, $0000, $8000
p_cos:
        .word 7
        .word $0064, $C6C5, $C77F, $8F76
        .word $806B, $C4FB, $7DBB, $93F2
        .word $0071, $0D01, $00D0, $D00D
        .word $8077, $0B61, $60B6, $B60B
        .word $007C, $AAAB, $AAAA, $AAAA
        .word $8080, $0000, $0000, $8000
        .word $0081, $0000, $0000, $8000
p_atn:
        .word 9
        .word $007C, $F0F1, $F0F0, $F0F0
        .word $807D, $8889, $8888, $8888
        .word $007D, $89D9, $D89D, $9D89
        .word $807D, $E8BA, $8BA2, $BA2E
        .word $007D, $8E39, $38E3, $E38E
        .word $807E, $4925, $2492, $9249
        .word $007E, $CCCD, $CCCC, $CCCC
        .word $807F, $AAAB, $AAAA, $AAAA
        .word $0081, $0000, $0000, $8000
p_log:
        .word 7
        .word $007E, $89D9, $D89D, $9D89
        .word $007E, $E8BA, $8BA2, $BA2E
        .word $007E, $8E39, $38E3, $E38E
        .word $007F, $4925, $2492, $9249
        .word $007F, $CCCD, $CCCC, $CCCC
        .word $0080, $AAAB, $AAAA, $AAAA
        .word $0082, $0000, $0000, $8000
p_exp:
        .word 11
        .word $006B, $C4FB, $7DBB, $93F2
        .word $006E, $B63A, $1D2A, $B8EF
        .word $0071, $0D01, $00D0, $D00D
        .word $0074, $0D01, $00D0, $D00D
        .word $0077, $0B61, $60B6, $B60B
        .word $007A, $8889, $8888, $8888
        .word $007C, $AAAB, $AAAA, $AAAA
        .word $007E, $AAAB, $AAAA, $AAAA
        .word $0080, $0000, $0000, $8000
        .word $0081, $0000, $0000, $8000
        .word $0081, $0000, $0000, $8000
