; TALVIREN 816 system kernel.
;
; Brings the machine up into an 80-column text screen with a German keyboard
; layout and a small command prompt, handles the keyboard and vertical-blank
; interrupts, starts programs that the loader hands over (NMI with the start
; flag in $C200) and starts an inserted module from bank $40.
;
; The conventions for programs (entry state, return, RAM vectors, the call
; table at $D000) are described in roms/README.md.

.p816
.smart +

.include "kern.inc"

; --- memory ---------------------------------------------------------------

; Kernel direct page ($0400-$04FF). All kernel code runs with D = KDP.
KDP        = $0400
ptr        = $00        ; 24-bit general pointer
ptr2       = $03        ; 24-bit second pointer
zrow       = $06        ; cursor row 0-29
zcol       = $07        ; cursor column 0-79
soff       = $08        ; 16-bit screen offset of the cursor cell
attr       = $0A        ; current colour attribute
cshown     = $0B        ; cursor drawn (attribute swapped)
takt       = $0C        ; vertical-blank counter
mods       = $0D        ; bit 0 shift, bit 1 AltGr, bit 2 ctrl
rkopf      = $0E        ; key ring: read index
rende      = $0F        ; key ring: write index
zlen       = $10        ; input line length
zpos       = $11        ; input cursor position
dumpa      = $12        ; 24-bit next dump address
tmp        = $15
tmp2       = $16
num        = $18        ; 32-bit number for decimal output
pidx       = $1C        ; parse index into the input line
wert       = $1E        ; 24-bit parsed number (+ one spare byte)
blink      = $22        ; takt value of the last cursor toggle
cnt        = $23
sdram      = $24        ; 1 when SD-RAM answers
kzeile     = $25        ; row of the prompt line
hlen       = $26        ; history length
digits     = $27        ; parse: number of digits read
tabnr      = $28        ; command search: 0 = kernel table, 1-4 = bank $FF images
oben       = $29        ; first row the text uses (K_OBEN): 1 while song.rom shows its status line

ZEILE      = $0500      ; input line (80 bytes)
HIST       = $0550      ; previous input line (80 bytes)
RING       = $0600      ; key ring: 64 entries of (code, flags)

SCREEN     = $03E000    ; 80 x 30 cells of (character, attribute)
FONT       = $03F800    ; 256 glyphs of 8 bytes
COLS       = 80
ROWS       = 30
ZMAX       = 76         ; longest input line

ATTR_TEXT  = $1F        ; white on navy
ATTR_HELL  = $1E        ; yellow on navy
ATTR_FEHL  = $1C        ; light red on navy

STACK_TOP  = $01FF

.segment "HIDDEN"
; Image offsets $0000-$0FFF are not visible to the processor: they hold only
; the identification of the image.
        .byte "TALVIREN-ROM", 0
        .byte 1                 ; header version
        .byte "kern", 0
        .byte "Systemkern: Textbildschirm, Tastatur, Eingabezeile, Lader", 0

; D = the kernel's direct page, 8-bit registers, DBR = 0 (with a 16-bit
; accumulator on entry).
.macro kern_stand
        lda     #KDP
        tcd
        sep     #$30
        lda     #0
        pha
        plb
.endmacro

.segment "CODE"

; --- call table for programs ($00D000) ------------------------------------
; Each entry is called with JSL and returns with RTL; see roms/README.md.
        .a8
        .i8
tabelle:
        jml     k_zeichen       ; $D000: print the character in A
        jml     k_text          ; $D004: print the string at A:Y:X (bank:high:low)
        jml     k_taste         ; $D008: next typed character in A (0 = none)
        jml     k_hex           ; $D00C: print A as two hex digits
        jml     k_warmstart     ; $D010: end the program, back to the prompt
        jml     k_zeile_neu     ; $D014: start a new line
        jml     k_dezimal       ; $D018: print the 32-bit number at A:Y:X in decimal
        jml     k_zahl          ; $D01C: read a hex address from the input line
        jml     k_farbe         ; $D020: colour attribute for the following output
        jml     k_starte        ; $D024: start the program at A:Y:X (does not return)

; --- reset ----------------------------------------------------------------

        .a8
        .i8
reset:
        sei
        cld
        clc
        xce                     ; native mode
        rep     #$30
        ldx     #STACK_TOP
        txs
        lda     #KDP
        tcd
        sep     #$30
        lda     #0
        pha
        plb                     ; DBR = 0
        ; clear the kernel direct page
        ldx     #0
:       stz     $00,x
        inx
        bne     :-
        jsr     vektoren_setzen
        jsr     sdram_pruefen
        jsr     video_init
        jsr     bild_leeren
        lda     #ATTR_HELL
        sta     attr
        ldx     #<t_banner
        ldy     #>t_banner
        jsr     text0
        lda     #ATTR_TEXT
        sta     attr
        jsr     info_speicher
        jsr     laufwerke_zeigen
        ldx     #<t_hilfe_kurz
        ldy     #>t_hilfe_kurz
        jsr     text0
        jsr     irq_an
        jsr     dos_neustart
        jsr     song_neustart
        ; an inserted module starts unless the front end asked not to
        lda     $C200
        and     #$0C
        cmp     #$04
        bne     prompt
        ldx     #<t_modul_start
        ldy     #>t_modul_start
        jsr     text0
        stz     ptr
        stz     ptr+1
        lda     #$40
        sta     ptr+2
        jmp     prog_start

; --- the prompt -----------------------------------------------------------

        .a8
        .i8
prompt:
        rep     #$30
        ldx     #STACK_TOP
        txs
        kern_stand
        cli
        jsr     zeile_beginnen
        .a8
        .i8
haupt:
        jsr     lader_pruefen
        jsr     cursor_blinken
        jsr     taste_holen
        bne     @taste
        ; Nothing to do until the next interrupt: a key, the vertical blank
        ; (the cursor, the loader's report) or the loader's NMI.
        wai
        bra     haupt
@taste: jsr     taste_bearbeiten
        bra     haupt

; Starts a fresh input line with the prompt sign.
        .a8
        .i8
zeile_beginnen:
        jsr     cur_weg
        lda     zcol
        beq     :+
        jsr     neue_zeile
:       lda     #'>'
        jsr     zeichen
        lda     #' '
        jsr     zeichen
        lda     zrow
        sta     kzeile
        stz     zlen
        stz     zpos
        jsr     cur_an
        rts

; Edits the input line with the character in A.
        .a8
        .i8
taste_bearbeiten:
        ldx     #0
@such:  ldy     edit_tab,x
        beq     @zeichen        ; end of table: a character to insert
        cmp     edit_tab,x
        beq     @treffer
        inx
        inx
        inx
        bra     @such
@treffer:
        rep     #$20
        lda     edit_tab+1,x
        sta     ptr2
        sep     #$20
        jmp     (ptr2+KDP)
@zeichen:
        cmp     #$20
        bcc     @aus            ; other control codes are not typed
        cmp     #$7F
        beq     @aus
        ldx     zlen
        cpx     #ZMAX
        bcs     @aus
        pha                     ; insert at zpos
@schieben:
        cpx     zpos
        beq     @rein
        lda     ZEILE-1,x
        sta     ZEILE,x
        dex
        bra     @schieben
@rein:  pla
        sta     ZEILE,x
        inc     zlen
        inc     zpos
        jmp     zeile_zeigen
@aus:   rts

        .a8
        .i8
edit_tab:
        .byte   $0D
        .word   zeile_fertig
        .byte   $08
        .word   ed_rueck
        .byte   $04
        .word   ed_entf
        .byte   $1C
        .word   ed_links
        .byte   $1D
        .word   ed_rechts
        .byte   $01
        .word   ed_anfang
        .byte   $05
        .word   ed_ende_zeile
        .byte   $1B
        .word   ed_leeren
        .byte   $1E
        .word   ed_vorige
        .byte   0

        .a8
        .i8
ed_rueck:
        lda     zpos
        beq     ed_ende
        dec     zpos
        .a8
        .i8
ed_entf:
        lda     zpos
        cmp     zlen
        bcs     ed_ende
        tax
@z:     lda     ZEILE+1,x
        sta     ZEILE,x
        inx
        cpx     zlen
        bcc     @z
        dec     zlen
        jmp     zeile_zeigen
        .a8
        .i8
ed_links:
        lda     zpos
        beq     ed_ende
        dec     zpos
        jmp     zeile_zeigen
        .a8
        .i8
ed_rechts:
        lda     zpos
        cmp     zlen
        bcs     ed_ende
        inc     zpos
        jmp     zeile_zeigen
        .a8
        .i8
ed_anfang:
        stz     zpos
        jmp     zeile_zeigen
        .a8
        .i8
ed_ende_zeile:
        lda     zlen
        sta     zpos
        jmp     zeile_zeigen
        .a8
        .i8
ed_leeren:
        stz     zlen
        stz     zpos
        jmp     zeile_zeigen
        .a8
        .i8
ed_vorige:
        ldx     #0
@h:     cpx     hlen
        bcs     @f
        lda     HIST,x
        sta     ZEILE,x
        inx
        bra     @h
@f:     stx     zlen
        stx     zpos
        jmp     zeile_zeigen
        .a8
        .i8
ed_ende:
        rts

; Redraws the input line and puts the cursor at zpos.
        .a8
        .i8
zeile_zeigen:
        jsr     cur_weg
        lda     kzeile
        sta     zrow
        lda     #2
        sta     zcol
        jsr     soff_rechnen
        ldx     #0
:       cpx     zlen
        bcs     :+
        lda     ZEILE,x
        jsr     zelle_setzen
        inx
        bra     :-
:       lda     #' '            ; erase what a longer line left
        jsr     zelle_setzen
        lda     zpos
        clc
        adc     #2
        sta     zcol
        jsr     soff_rechnen
        jsr     cur_an
        rts

; Writes A with the current attribute at soff and advances soff (no wrap).
        .a8
        .i8
zelle_setzen:
        phx
        rep     #$10
        ldx     soff
        sta     f:SCREEN,x
        lda     attr
        sta     f:SCREEN+1,x
        inx
        inx
        stx     soff
        sep     #$10
        plx
        rts

; Return pressed: run the line.
        .a8
        .i8
zeile_fertig:
        jsr     cur_weg
        ldx     #0              ; keep it for the up key
:       cpx     zlen
        bcs     :+
        lda     ZEILE,x
        sta     HIST,x
        inx
        bra     :-
:       stx     hlen
        ldx     zlen
        stz     ZEILE,x         ; terminate
        jsr     neue_zeile
        jsr     befehl_ausfuehren
        jmp     zeile_beginnen

; --- commands -------------------------------------------------------------

        .a8
        .i8
befehl_ausfuehren:
        stz     pidx
        jsr     leer_ueberspringen
        ldx     pidx
        lda     ZEILE,x
        bne     :+
        rts                     ; empty line
:       stz     tabnr
@tabelle:
        jsr     tabelle_holen
        bcc     @weiter
        jsr     tabelle_suchen
        bcs     @treffer
@weiter:
        inc     tabnr
        lda     tabnr
        cmp     #5
        bcc     @tabelle
        ldx     #<t_unbekannt
        ldy     #>t_unbekannt
        lda     #ATTR_FEHL
        jmp     text_farbig
@treffer:
        lda     tabnr
        bne     @rom
        jmp     (ptr2+KDP)      ; a kernel command, it ends with RTS
@rom:   lda     #$FF            ; a command of a bank-$FF image: JSL ... RTL
        sta     ptr2+2
        jsl     fern_rufen
        rep     #$30
        kern_stand
        lda     #ATTR_TEXT
        sta     attr
        rts

        .a8
        .i8
fern_rufen:
        jml     [KDP+ptr2]

; ptr = the command table tabnr (0 the kernel's, 1-4 those of the bank-$FF
; images at $FF:0000, $4000, $8000, $C000). An image has a table when its
; header carries "BF" and the table's address at image offsets $3C-$3F.
; Carry set when there is one.
        .a8
        .i8
tabelle_holen:
        lda     tabnr
        bne     :+
        lda     #<befehle
        sta     ptr
        lda     #>befehle
        sta     ptr+1
        stz     ptr+2
        sec
        rts
:       dec     a
        lsr     a
        ror     a
        ror     a               ; (n - 1) * $40 as the high byte
        sta     ptr+1
        lda     #$3C
        sta     ptr
        lda     #$FF
        sta     ptr+2
        ldy     #0
        lda     [ptr],y
        cmp     #'B'
        bne     @keine
        iny
        lda     [ptr],y
        cmp     #'F'
        bne     @keine
        iny
        lda     [ptr],y
        tax
        iny
        lda     [ptr],y
        sta     ptr+1
        stx     ptr
        sec
        rts
@keine: clc
        rts

; Looks for the word at pidx in the table at ptr. Entries: name (upper
; case), 0, handler address (16-bit, in the table's bank), help line, 0; a 0
; byte ends the table. On a hit: carry set, ptr2 = handler, pidx after the
; word.
        .a8
        .i8
tabelle_suchen:
@eintrag:
        lda     [ptr]
        beq     @keiner
        ldx     pidx
        ldy     #0
@vergleich:
        lda     [ptr],y
        beq     @wortende
        lda     ZEILE,x
        jsr     gross
        cmp     [ptr],y
        bne     @anders
        inx
        iny
        bra     @vergleich
@wortende:
        lda     ZEILE,x         ; the word must end here
        beq     @treffer
        cmp     #' '
        beq     @treffer
@anders:
        jsr     eintrag_weiter
        bra     @eintrag
@treffer:
        stx     pidx
        iny
        lda     [ptr],y
        sta     ptr2
        iny
        lda     [ptr],y
        sta     ptr2+1
        sec
        rts
@keiner:
        clc
        rts

; ptr to the next entry; Y = offset of the help line in the current one.
        .a8
        .i8
eintrag_weiter:
        jsr     eintrag_hilfe
:       lda     [ptr],y
        beq     :+
        iny
        bra     :-
:       iny
        tya
        rep     #$21
        and     #$00FF
        adc     ptr
        sta     ptr
        sep     #$20
        rts

; Y = offset of the help line of the entry at ptr.
        .a8
        .i8
eintrag_hilfe:
        ldy     #0
:       lda     [ptr],y
        beq     :+
        iny
        bra     :-
:       iny
        iny
        iny
        rts

; Command table: name (upper case), 0, handler address, help line, 0.
; The images in bank $FF add their own tables (see roms/README.md).
        .a8
        .i8
befehle:
        .byte   "HILFE", 0
        .word   cmd_hilfe
        .byte   "HILFE             diese Liste", 0
        .byte   "INFO", 0
        .word   cmd_info
        .byte   "INFO              Rechner, Speicher, Modul und Uhr", 0
        .byte   "ZEIGE", 0
        .word   cmd_zeige
        .byte   "ZEIGE [adresse]   128 Bytes ab der Adresse zeigen (hex, z.B. 01:2000)", 0
        .byte   "START", 0
        .word   cmd_start
        .byte   "START adresse     Programm ab der Adresse starten (hex)", 0
        .byte   "LAUFWERK", 0
        .word   cmd_laufwerk
        .byte   "LAUFWERK          Zustand der Laufwerke 0 bis 3", 0
        .byte   "UHR", 0
        .word   cmd_uhr
        .byte   "UHR               Datum und Uhrzeit", 0
        .byte   "LEER", 0
        .word   cmd_leer
        .byte   "LEER              Bildschirm leeren", 0
        .byte   0

        .a8
        .i8
cmd_hilfe:
        ldx     #<t_befehle
        ldy     #>t_befehle
        jsr     text0
        stz     tabnr
@tabelle:
        jsr     tabelle_holen
        bcc     @weiter
@eintrag:
        lda     [ptr]
        beq     @weiter
        lda     #' '
        jsr     zeichen
        lda     #' '
        jsr     zeichen
        jsr     eintrag_hilfe
:       lda     [ptr],y
        beq     :+
        jsr     zeichen
        iny
        bra     :-
:       jsr     neue_zeile
        jsr     eintrag_weiter
        bra     @eintrag
@weiter:
        inc     tabnr
        lda     tabnr
        cmp     #5
        bcc     @tabelle
        rts

        .a8
        .i8
cmd_info:
        ldx     #<t_info1
        ldy     #>t_info1
        jsr     text0
        jsr     info_speicher
        ldx     #<t_modul
        ldy     #>t_modul
        jsr     text0
        lda     $C200
        and     #$04
        beq     :+
        ldx     #<t_eingesteckt
        ldy     #>t_eingesteckt
        bra     :++
:       ldx     #<t_keines
        ldy     #>t_keines
:       jsr     text0
        jsr     neue_zeile
        jmp     cmd_uhr

        .a8
        .i8
cmd_leer:
        jsr     bild_leeren
        rts

        .a8
        .i8
cmd_laufwerk:
        jsr     laufwerke_zeigen
        lda     f:DOS_LW3       ; drive 3 when dos.rom has its entry
        cmp     #$5C            ; JML
        bne     :+
        jsl     DOS_LW3
:       rts

        .a8
        .i8
cmd_zeige:
        jsr     zahl_lesen
        bcc     :+
        lda     wert
        sta     dumpa
        lda     wert+1
        sta     dumpa+1
        lda     wert+2
        sta     dumpa+2
:       lda     #8
        sta     cnt
@zeile: lda     dumpa+2
        jsr     hex8
        lda     #':'
        jsr     zeichen
        lda     dumpa+1
        jsr     hex8
        lda     dumpa
        jsr     hex8
        lda     #' '
        jsr     zeichen
        ldy     #0
:       lda     #' '
        jsr     zeichen
        lda     [dumpa],y
        jsr     hex8
        iny
        cpy     #16
        bcc     :-
        lda     #' '
        jsr     zeichen
        lda     #' '
        jsr     zeichen
        ldy     #0
:       lda     [dumpa],y
        cmp     #$20
        bcc     @punkt
        cmp     #$7F
        bcc     @zei
@punkt: lda     #'.'
@zei:   jsr     zeichen
        iny
        cpy     #16
        bcc     :-
        jsr     neue_zeile
        rep     #$21
        lda     dumpa
        adc     #16
        sta     dumpa
        sep     #$20
        bcc     :+
        inc     dumpa+2
:       dec     cnt
        bne     @zeile
        rts

        .a8
        .i8
cmd_start:
        jsr     zahl_lesen
        bcs     :+
        ldx     #<t_adresse_fehlt
        ldy     #>t_adresse_fehlt
        lda     #ATTR_FEHL
        jmp     text_farbig
:       lda     wert
        sta     ptr
        lda     wert+1
        sta     ptr+1
        lda     wert+2
        sta     ptr+2
        jmp     prog_start

        .a8
        .i8
cmd_uhr:
        ldx     #<t_uhr
        ldy     #>t_uhr
        jsr     text0
        sta     $C137           ; latch the clock into the read buffer
        lda     #$20
        jsr     hex8
        lda     $C135           ; year
        jsr     hex8
        lda     #'-'
        jsr     zeichen
        lda     $C134           ; month
        jsr     hex8
        lda     #'-'
        jsr     zeichen
        lda     $C133           ; day
        jsr     hex8
        lda     #' '
        jsr     zeichen
        lda     $C132           ; hours
        jsr     hex8
        lda     #':'
        jsr     zeichen
        lda     $C131
        jsr     hex8
        lda     #':'
        jsr     zeichen
        lda     $C130
        jsr     hex8
        jmp     neue_zeile

; Reads a hex number (1-6 digits, ':' ignored) at pidx into wert.
; Carry set when digits were found.
        .a8
        .i8
zahl_lesen:
        jsr     leer_ueberspringen
        stz     wert
        stz     wert+1
        stz     wert+2
        stz     digits
        ldx     pidx
@z:     lda     ZEILE,x
        cmp     #':'
        beq     @weiter
        jsr     gross
        sec
        sbc     #'0'
        bcc     @aus
        cmp     #10
        bcc     @ziffer
        sbc     #'A'-'0'
        bcc     @aus
        cmp     #6
        bcs     @aus
        adc     #10
@ziffer:
        sta     tmp
        ldy     #4
:       asl     wert
        rol     wert+1
        rol     wert+2
        dey
        bne     :-
        lda     wert
        ora     tmp
        sta     wert
        inc     digits
@weiter:
        inx
        bra     @z
@aus:   stx     pidx
        lda     digits
        cmp     #1
        rts

        .a8
        .i8
leer_ueberspringen:
        ldx     pidx
:       lda     ZEILE,x
        cmp     #' '
        bne     :+
        inx
        bra     :-
:       stx     pidx
        rts

; Upper-cases a-z in A.
        .a8
        .i8
gross:
        cmp     #'a'
        bcc     :+
        cmp     #'z'+1
        bcs     :+
        and     #$DF
:       rts

; --- machine state reports ------------------------------------------------

        .a8
        .i8
info_speicher:
        ldx     #<t_speicher
        ldy     #>t_speicher
        jsr     text0
        lda     sdram
        beq     :+
        ldx     #<t_sdram_ja
        ldy     #>t_sdram_ja
        jmp     text0
:       ldx     #<t_sdram_nein
        ldy     #>t_sdram_nein
        jmp     text0

; One line per drive: empty, or sector count and write protection.
        .a8
        .i8
laufwerke_zeigen:
        lda     #0
        sta     cnt
@lw:    ldx     #<t_laufwerk
        ldy     #>t_laufwerk
        jsr     text0
        lda     cnt
        ora     #'0'
        jsr     zeichen
        lda     #':'
        jsr     zeichen
        lda     #' '
        jsr     zeichen
        ldx     cnt
        lda     bit_tab,x
        and     $C906
        bne     :+
        ldx     #<t_leer
        ldy     #>t_leer
        jsr     text0
        bra     @naechstes
:       lda     cnt
        sta     $C901
        ldx     #3
:       lda     $C908,x
        sta     num,x
        dex
        bpl     :-
        jsr     dez32
        ldx     #<t_sektoren
        ldy     #>t_sektoren
        jsr     text0
        ldx     cnt
        lda     bit_tab+4,x
        and     $C906
        beq     @naechstes
        ldx     #<t_schutz
        ldy     #>t_schutz
        jsr     text0
@naechstes:
        jsr     neue_zeile
        inc     cnt
        lda     cnt
        cmp     #3
        bcc     @lw
        rts

        .a8
        .i8
bit_tab: .byte $01, $02, $04, $08, $10, $20, $40, $80

; SD-RAM answers when a byte written to $04:0000 reads back.
        .a8
        .i8
sdram_pruefen:
        lda     f:$040000
        pha
        lda     #$5A
        sta     f:$040000
        lda     f:$040000
        cmp     #$5A
        bne     :+
        lda     #$A5
        sta     f:$040000
        lda     f:$040000
        cmp     #$A5
        bne     :+
        lda     #1
        sta     sdram
:       pla
        sta     f:$040000
        rts

; Reports a program that was loaded without the start flag.
        .a8
        .i8
lader_pruefen:
        lda     $C200
        and     #$03
        cmp     #$01
        beq     :+
        rts
:       jsr     cur_weg
        lda     zcol
        beq     :+
        jsr     neue_zeile
:       ldx     #<t_geladen
        ldy     #>t_geladen
        jsr     text0
        jsr     ladeadresse_zeigen
        ldx     #<t_bytes_vor
        ldy     #>t_bytes_vor
        jsr     text0
        ldx     #2
:       lda     $C208,x
        sta     num,x
        dex
        bpl     :-
        stz     num+3
        jsr     dez32
        ldx     #<t_ohne_start
        ldy     #>t_ohne_start
        jsr     text0
        lda     #$01
        sta     $C200           ; acknowledge
        jmp     zeile_beginnen

        .a8
        .i8
ladeadresse_zeigen:
        lda     #'$'
        jsr     zeichen
        lda     $C203
        jsr     hex8
        lda     #':'
        jsr     zeichen
        lda     $C202
        jsr     hex8
        lda     $C201
        jmp     hex8

; --- starting and ending programs ----------------------------------------

; Starts the program at ptr (24-bit) with the documented entry state. The
; kernel's own context is given up: the program runs on a fresh stack and
; returns with RTL to prog_ende.
        .a8
        .i8
prog_start:
        jsr     song_neustart   ; a program starts with a silent Orgel
        sei
        rep     #$30
        ldx     #STACK_TOP
        txs
        sep     #$30
        jsr     cur_weg
        lda     #.bankbyte(prog_ende)
        pha
        pea     prog_ende-1     ; RTL returns to prog_ende
        lda     ptr+2
        pha
        plb                     ; DBR = program bank
        pea     $0000
        pld                     ; D = 0
        lda     #0
        tax
        tay
        cli
        jml     [KDP+ptr]

; The program returned (RTL) or called the warm start.
        .a8
        .i8
prog_ende:
        sei
        cld
        clc
        xce
        rep     #$30
        ldx     #STACK_TOP
        txs
        kern_stand
        jsr     vektoren_setzen
        jsr     video_init
        jsr     ton_aus
        jsr     irq_an
        jsr     dos_neustart
        jsr     song_neustart
        lda     #ATTR_TEXT
        sta     attr
        lda     zcol
        beq     :+
        jsr     neue_zeile
:       ldx     #<t_beendet
        ldy     #>t_beendet
        jsr     text0
        jmp     prompt

; Drive-3 files a program left open are closed (dos.rom, when present).
        .a8
        .i8
dos_neustart:
        lda     f:D3_NEUSTART
        cmp     #$5C            ; JML
        bne     :+
        jsl     D3_NEUSTART
:       rts

; Music that plays stops and the service is told (song.rom, when present).
        .a8
        .i8
song_neustart:
        lda     f:SONG_NEUSTART
        cmp     #$5C            ; JML
        bne     :+
        jsl     SONG_NEUSTART
:       rts

; Silences the Orgel: voices gated off, PCM channels stopped, echo off.
        .a8
        .i8
ton_aus:
        stz     $C504           ; voice control bytes: gates off
        stz     $C514
        stz     $C524
        stz     $C534
        stz     $C58B           ; PCM channels 0-3 stopped
        stz     $C59B
        stz     $C5AB
        stz     $C5BB
        stz     $CC8B           ; PCM channels 4-7 stopped
        stz     $CC9B
        stz     $CCAB
        stz     $CCBB
        stz     $C554           ; echo off
        rts

; --- interrupts -----------------------------------------------------------

        .a8
        .i8
vektoren_setzen:
        rep     #$20
        lda     #.loword(kern_irq)
        sta     VEK_IRQ
        lda     #.loword(kern_nmi)
        sta     VEK_NMI
        lda     #.loword(kern_brk)
        sta     VEK_BRK
        sep     #$20
        lda     #.bankbyte(kern_irq)
        sta     VEK_IRQ+2
        sta     VEK_NMI+2
        sta     VEK_BRK+2
        rts

; Enables the key and vertical-blank interrupts.
        .a8
        .i8
irq_an:
        lda     #$FF
        sta     $C104           ; drop stale flags
        sta     $C00C
        lda     #$01
        sta     $C105           ; key events
        lda     #$01
        sta     $C00B           ; vertical blank
        cli
        rts

; Interrupt entries. Handlers always run in native mode with 8-bit
; registers, D = KDP and DBR = 0; an emulation-mode entry switches to native
; mode around the handler. The RAM vector is called with JSL and returns with
; RTL; all registers are saved at full width.
.macro isr_rumpf ruf
        rep     #$30
        pha
        phx
        phy
        phb
        phd
        kern_stand
        jsl     ruf
        rep     #$30
        pld
        plb
        ply
        plx
        pla
        rts
.endmacro

        .a8
        .i8
irq_sub: isr_rumpf ruf_irq
        .a8
        .i8
nmi_sub: isr_rumpf ruf_nmi
        .a8
        .i8
brk_sub: isr_rumpf ruf_brk

        .a8
        .i8
irq_nativ:
        jsr     irq_sub
        rti
        .a8
        .i8
nmi_nativ:
        jsr     nmi_sub
        rti
        .a8
        .i8
brk_nativ:
        jsr     brk_sub
        rti

        .a8
        .i8
irq_emu:
        pha
        lda     2,s             ; pushed P: the B flag tells BRK from IRQ
        and     #$10
        bne     @brk
        pla
        clc
        xce
        jsr     irq_sub
        sec
        xce
        rti
@brk:   pla
        clc
        xce
        jsr     brk_sub
        sec
        xce
        rti

        .a8
        .i8
nmi_emu:
        clc
        xce
        jsr     nmi_sub
        sec
        xce
        rti

        .a8
        .i8
cop_entry:
        rti

        .a8
        .i8
ruf_irq: jml    [VEK_IRQ]
        .a8
        .i8
ruf_nmi: jml    [VEK_NMI]
        .a8
        .i8
ruf_brk: jml    [VEK_BRK]

; Default IRQ handler: keyboard queue into the key ring, vertical-blank
; counter, and every other source acknowledged so that a program that
; enabled one without a handler does not hang the machine.
        .a8
        .i8
kern_irq:
        lda     $C104
        and     #$01
        beq     @kein_key
@key:   lda     $C101
        beq     @key_fertig     ; queue empty (flags bit 7 is set otherwise)
        lda     rende
        clc
        adc     #2
        and     #$7F
        cmp     rkopf
        beq     @voll           ; ring full: drop the event
        ldx     rende
        sta     rende
        lda     $C100
        sta     RING,x
        lda     $C101
        sta     RING+1,x
@voll:  sta     $C102
        bra     @key
@key_fertig:
        lda     #$01
        sta     $C104
@kein_key:
        lda     $C00C
        and     #$01
        beq     :+
        inc     takt
        lda     #$01
        sta     $C00C
:       lda     #$06            ; timers
        sta     $C104
        lda     #$02            ; raster compare
        sta     $C00C
        lda     #$01            ; Copper
        sta     $C704
        lda     #$08            ; Kran done
        sta     $C610
        rtl

; Default NMI handler: the loader's start request starts the program.
        .a8
        .i8
kern_nmi:
        lda     $C200
        and     #$02
        bne     :+
        rtl
:       lda     #$03
        sta     $C200           ; acknowledge loaded and start
        rep     #$30
        ldx     #STACK_TOP
        txs
        sep     #$30
        jsr     vektoren_setzen
        jsr     video_init
        jsr     irq_an
        lda     #ATTR_TEXT
        sta     attr
        jsr     cur_weg
        lda     zcol
        beq     :+
        jsr     neue_zeile
:       ldx     #<t_gestartet
        ldy     #>t_gestartet
        jsr     text0
        jsr     ladeadresse_zeigen
        jsr     neue_zeile
        lda     $C201           ; after printing: the texts use ptr
        sta     ptr
        lda     $C202
        sta     ptr+1
        lda     $C203
        sta     ptr+2
        jmp     prog_start

; Default BRK handler: report and return to the prompt.
        .a8
        .i8
kern_brk:
        lda     #ATTR_FEHL
        sta     attr
        jsr     cur_weg
        lda     zcol
        beq     :+
        jsr     neue_zeile
:       ldx     #<t_brk
        ldy     #>t_brk
        jsr     text0
        jmp     prog_ende

; --- keyboard -------------------------------------------------------------

; Takes key events from the ring until one gives a character.
; Returns it in A (Z clear), or 0 (Z set) when the ring is empty.
        .a8
        .i8
taste_holen:
@nochmal:
        ldx     rkopf
        cpx     rende
        bne     :+
        lda     #0
        rts
:       lda     RING,x
        sta     tmp
        lda     RING+1,x
        sta     tmp2
        txa
        clc
        adc     #2
        and     #$7F
        sta     rkopf
        jsr     taste_uebersetzen
        beq     @nochmal
        rts

; tmp = scan code, tmp2 = flags (bit 1 extended, bit 0 released).
; Updates the modifier state; returns the character or 0.
        .a8
        .i8
taste_uebersetzen:
        lda     tmp
        ldx     tmp2
        cmp     #$12            ; left shift
        beq     @shift
        cmp     #$59            ; right shift
        beq     @shift
        cmp     #$14            ; ctrl (either)
        beq     @ctrl
        cmp     #$11
        bne     @kein_alt
        txa
        and     #$02
        beq     @nichts         ; left Alt does nothing
        lda     #$02            ; AltGr
        bra     @mod
@shift: lda     #$01
        bra     @mod
@ctrl:  lda     #$04
@mod:   sta     tmp
        txa
        lsr     a
        bcs     @los
        lda     mods
        ora     tmp
        sta     mods
        bra     @nichts
@los:   lda     tmp
        eor     #$FF
        and     mods
        sta     mods
@nichts:
        lda     #0
        rts
@kein_alt:
        txa
        lsr     a
        bcs     @nichts         ; other releases give nothing
        lsr     a
        bcc     @normal
        ; extended keys
        ldx     #0
:       lda     ext_tab,x
        beq     @nichts
        cmp     tmp
        beq     :+
        inx
        inx
        bra     :-
:       lda     ext_tab+1,x
        rts
@normal:
        ldx     #0
:       lda     tasten,x
        beq     @nichts
        cmp     tmp
        beq     :+
        inx
        inx
        inx
        inx
        bra     :-
:       lda     mods
        and     #$02
        beq     :+
        lda     tasten+3,x      ; AltGr
        rts
:       lda     mods
        and     #$01
        beq     :+
        lda     tasten+2,x      ; shift
        rts
:       lda     tasten+1,x
        rts

; Extended keys: scan code, character.
        .a8
        .i8
ext_tab:
        .byte   $6B, $1C        ; left
        .byte   $74, $1D        ; right
        .byte   $75, $1E        ; up
        .byte   $72, $1F        ; down
        .byte   $6C, $01        ; home
        .byte   $69, $05        ; end
        .byte   $71, $04        ; delete
        .byte   $5A, $0D        ; keypad enter
        .byte   $4A, '/'        ; keypad /
        .byte   0

; German layout: scan code (set 2), plain, shift, AltGr (0 = nothing).
        .a8
        .i8
tasten:
        .byte   $0E, '^', $B0, 0
        .byte   $16, '1', '!', 0
        .byte   $1E, '2', '"', $B2
        .byte   $26, '3', $A7, $B3
        .byte   $25, '4', '$', 0
        .byte   $2E, '5', '%', 0
        .byte   $36, '6', '&', 0
        .byte   $3D, '7', '/', '{'
        .byte   $3E, '8', '(', '['
        .byte   $46, '9', ')', ']'
        .byte   $45, '0', '=', '}'
        .byte   $4E, $DF, '?', '\'
        .byte   $55, $B4, '`', 0
        .byte   $15, 'q', 'Q', '@'
        .byte   $1D, 'w', 'W', 0
        .byte   $24, 'e', 'E', 0
        .byte   $2D, 'r', 'R', 0
        .byte   $2C, 't', 'T', 0
        .byte   $35, 'z', 'Z', 0
        .byte   $3C, 'u', 'U', 0
        .byte   $43, 'i', 'I', 0
        .byte   $44, 'o', 'O', 0
        .byte   $4D, 'p', 'P', 0
        .byte   $54, $FC, $DC, 0
        .byte   $5B, '+', '*', '~'
        .byte   $1C, 'a', 'A', 0
        .byte   $1B, 's', 'S', 0
        .byte   $23, 'd', 'D', 0
        .byte   $2B, 'f', 'F', 0
        .byte   $34, 'g', 'G', 0
        .byte   $33, 'h', 'H', 0
        .byte   $3B, 'j', 'J', 0
        .byte   $42, 'k', 'K', 0
        .byte   $4B, 'l', 'L', 0
        .byte   $4C, $F6, $D6, 0
        .byte   $52, $E4, $C4, 0
        .byte   $5D, '#', $27, 0
        .byte   $61, '<', '>', '|'
        .byte   $1A, 'y', 'Y', 0
        .byte   $22, 'x', 'X', 0
        .byte   $21, 'c', 'C', 0
        .byte   $2A, 'v', 'V', 0
        .byte   $32, 'b', 'B', 0
        .byte   $31, 'n', 'N', 0
        .byte   $3A, 'm', 'M', $B5
        .byte   $41, ',', ';', 0
        .byte   $49, '.', ':', 0
        .byte   $4A, '-', '_', 0
        .byte   $29, ' ', ' ', ' '
        .byte   $5A, $0D, $0D, $0D  ; return
        .byte   $66, $08, $08, $08  ; backspace
        .byte   $76, $1B, $1B, $1B  ; escape
        .byte   $0D, ' ', ' ', ' '  ; tab
        .byte   $70, '0', '0', 0    ; keypad
        .byte   $69, '1', '1', 0
        .byte   $72, '2', '2', 0
        .byte   $7A, '3', '3', 0
        .byte   $6B, '4', '4', 0
        .byte   $73, '5', '5', 0
        .byte   $74, '6', '6', 0
        .byte   $6C, '7', '7', 0
        .byte   $75, '8', '8', 0
        .byte   $7D, '9', '9', 0
        .byte   $71, ',', ',', 0
        .byte   $79, '+', '+', 0
        .byte   $7B, '-', '-', 0
        .byte   $7C, '*', '*', 0
        .byte   0

; --- screen ---------------------------------------------------------------

; Text layer 0 in 80-column mode, layer 1 and effects off, the palette.
        .a8
        .i8
video_init:
        lda     #$01
        sta     $C000           ; layer 0: text
        sta     $C001           ; 80 columns
        lda     #.lobyte(SCREEN)
        sta     $C002
        lda     #.hibyte(SCREEN)
        sta     $C003
        lda     #.bankbyte(SCREEN)
        sta     $C004
        lda     #.lobyte(FONT)
        sta     $C005
        lda     #.hibyte(FONT)
        sta     $C006
        lda     #.bankbyte(FONT)
        sta     $C007
        stz     $C020           ; layer 1 off
        stz     $C034           ; no outlines or shadows
        stz     $C052           ; no glow
        stz     $C04D           ; no colour ramps
        stz     $C04E
        stz     $C403           ; no sprites
        stz     $C703           ; Copper off
        ; palette entries 0-15
        stz     $C008
        ldx     #0
:       lda     palette+1,x
        sta     $C009
        lda     palette,x
        sta     $C00A
        inx
        inx
        cpx     #32
        bcc     :-
        ; copy the font into video memory
        rep     #$30
        ldx     #0
:       lda     f:font_daten,x
        sta     f:FONT,x
        inx
        inx
        cpx     #2048
        bcc     :-
        sep     #$30
        rts

; 16 colours: red nibble, (green << 4 | blue).
        .a8
        .i8
palette:
        .byte   $0, $00         ; 0 black
        .byte   $1, $25         ; 1 navy
        .byte   $0, $A0         ; 2 green
        .byte   $0, $AA         ; 3 cyan
        .byte   $A, $00         ; 4 red
        .byte   $A, $0A         ; 5 magenta
        .byte   $A, $50         ; 6 brown
        .byte   $A, $AA         ; 7 light grey
        .byte   $5, $55         ; 8 dark grey
        .byte   $5, $5F         ; 9 light blue
        .byte   $5, $F5         ; 10 light green
        .byte   $5, $FF         ; 11 light cyan
        .byte   $F, $55         ; 12 light red
        .byte   $F, $5F         ; 13 light magenta
        .byte   $F, $F5         ; 14 yellow
        .byte   $F, $FF         ; 15 white

        .a8
        .i8
bild_leeren:
        jsr     cur_weg
        lda     oben            ; rows above it belong to song.rom's status line
        sta     zrow
        stz     zcol
        jsr     soff_rechnen
        rep     #$30
        lda     #(ATTR_TEXT << 8) | ' '
        ldx     soff
:       sta     f:SCREEN,x
        inx
        inx
        cpx     #COLS*ROWS*2
        bcc     :-
        sep     #$30
        rts

; soff = (zrow * 80 + zcol) * 2
        .a8
        .i8
soff_rechnen:
        rep     #$20
        lda     zrow
        and     #$00FF
        asl     a
        asl     a
        asl     a
        asl     a
        asl     a               ; row * 32
        sta     soff
        asl     a
        asl     a               ; row * 128
        clc
        adc     soff            ; row * 160
        sta     soff
        lda     zcol
        and     #$00FF
        asl     a
        clc
        adc     soff
        sta     soff
        sep     #$20
        rts

; Prints the character in A at the cursor (CR starts a new line).
        .a8
        .i8
zeichen:
        phx
        phy
        cmp     #$0D
        bne     :+
        jsr     neue_zeile
        bra     @aus
:       pha
        jsr     soff_rechnen
        pla
        jsr     zelle_setzen
        inc     zcol
        lda     zcol
        cmp     #COLS
        bcc     @aus
        jsr     neue_zeile
@aus:   ply
        plx
        rts

        .a8
        .i8
neue_zeile:
        stz     zcol
        inc     zrow
        lda     zrow
        cmp     #ROWS
        bcc     :+
        dec     zrow
        jsr     rollen
:       jsr     soff_rechnen
        rts

; Moves rows oben+1 to 29 up by one and clears the last row.
        .a8
        .i8
rollen:
        phb
        lda     zrow
        pha
        lda     oben
        sta     zrow
        stz     zcol
        jsr     soff_rechnen    ; soff = the first row's offset
        pla
        sta     zrow
        rep     #$30
        lda     #(ROWS-1)*COLS*2-1
        sec
        sbc     soff
        pha
        lda     soff
        clc
        adc     #.loword(SCREEN)
        tay
        adc     #COLS*2
        tax
        pla
        mvn     #.bankbyte(SCREEN), #.bankbyte(SCREEN)
        lda     #(ATTR_TEXT << 8) | ' '
        ldx     #(ROWS-1)*COLS*2
:       sta     f:SCREEN,x
        inx
        inx
        cpx     #ROWS*COLS*2
        bcc     :-
        sep     #$30
        plb
        lda     kzeile          ; the prompt line moved up too
        beq     :+
        dec     kzeile
:       rts

; Prints the zero-terminated kernel string at Y:X (bank 0).
        .a8
        .i8
text0:
        stx     ptr
        sty     ptr+1
        stz     ptr+2
        .a8
        .i8
text_ptr:
        lda     [ptr]
        beq     :+
        jsr     zeichen
        rep     #$20
        inc     ptr
        sep     #$20
        bra     text_ptr
:       rts

; Prints the kernel string at Y:X in the attribute in A.
        .a8
        .i8
text_farbig:
        pha
        lda     attr
        sta     tmp2
        pla
        sta     attr
        jsr     text0
        lda     tmp2
        sta     attr
        rts

        .a8
        .i8
hex8:
        pha
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        jsr     hex4
        pla
        and     #$0F
        .a8
        .i8
hex4:
        cmp     #10
        bcc     :+
        adc     #'A'-'0'-10-1
:       adc     #'0'
        jmp     zeichen

; Prints the 32-bit number in num as a decimal number without leading zeros.
        .a8
        .i8
dez32:
        stz     digits
        ldx     #36             ; index into zehner (10 entries of 4 bytes)
@stelle:
        stz     tmp
@sub:   rep     #$20
        lda     num
        sec
        sbc     zehner,x
        sta     wert
        lda     num+2
        sbc     zehner+2,x
        bcc     @zu_klein
        sta     num+2
        lda     wert
        sta     num
        sep     #$20
        inc     tmp
        bra     @sub
@zu_klein:
        sep     #$20
        lda     tmp
        bne     @zeigen
        lda     digits
        bne     @zeigen
        cpx     #0
        bne     @naechste       ; leading zero
@zeigen:
        lda     tmp
        ora     #'0'
        jsr     zeichen
        inc     digits
@naechste:
        txa
        sec
        sbc     #4
        tax
        bcs     @stelle
        rts

        .a8
        .i8
zehner:
        .dword  1, 10, 100, 1000, 10000, 100000, 1000000, 10000000
        .dword  100000000, 1000000000

; --- cursor ---------------------------------------------------------------

        .a8
        .i8
cur_an:
        lda     cshown
        bne     :+
        jsr     cur_tauschen
        lda     #1
        sta     cshown
        lda     takt
        sta     blink
:       rts

        .a8
        .i8
cur_weg:
        lda     cshown
        beq     :+
        jsr     cur_tauschen
        stz     cshown
:       rts

; Swaps the colour nibbles of the cell under the cursor.
        .a8
        .i8
cur_tauschen:
        jsr     soff_rechnen
        rep     #$10
        ldx     soff
        lda     f:SCREEN+1,x
        asl     a
        adc     #$80
        rol     a
        asl     a
        adc     #$80
        rol     a
        sta     f:SCREEN+1,x
        sep     #$10
        rts

; Toggles the cursor every 16 frames.
        .a8
        .i8
cursor_blinken:
        lda     takt
        sec
        sbc     blink
        cmp     #16
        bcc     :+
        lda     takt
        sta     blink
        jsr     cur_tauschen
        lda     cshown
        eor     #1
        sta     cshown
:       rts

; --- calls for programs (JSL, RTL) ----------------------------------------
; Each saves the caller's registers, direct page, data bank and status and
; runs the kernel routine with the kernel's own settings.

.macro kern_eintritt
        php
        rep     #$30
        pha
        phx
        phy
        phb
        phd
        pea     KDP
        pld
        sep     #$30
        lda     #0
        pha
        plb
.endmacro

.macro kern_austritt
        rep     #$30
        pld
        plb
        ply
        plx
        pla
        plp
        rtl
.endmacro

; Offset of the caller's saved A (low byte) on the stack after kern_eintritt:
; D (2), B (1), Y (2), X (2) lie above it.
SA_A = 8

        .a8
        .i8
k_zeichen:
        kern_eintritt
        jsr     cur_weg
        lda     SA_A,s
        jsr     zeichen
        kern_austritt

        .a8
        .i8
k_hex:
        kern_eintritt
        jsr     cur_weg
        lda     SA_A,s
        jsr     hex8
        kern_austritt

        .a8
        .i8
k_zeile_neu:
        kern_eintritt
        jsr     cur_weg
        jsr     neue_zeile
        kern_austritt

; A = bank, Y = high byte, X = low byte of a zero-terminated string.
        .a8
        .i8
k_text:
        kern_eintritt
        jsr     cur_weg
        lda     SA_A,s
        sta     ptr+2
        lda     SA_A-2,s        ; saved X low byte
        sta     ptr
        lda     SA_A-4,s        ; saved Y low byte
        sta     ptr+1
        jsr     text_ptr
        kern_austritt

; Returns the next typed character in A (0 = none); carry set when one came.
SA_P = 10
        .a8
        .i8
k_taste:
        kern_eintritt
        jsr     taste_holen
        sta     SA_A,s
        cmp     #1              ; carry = a character came
        lda     SA_P,s
        and     #$FE
        adc     #0
        sta     SA_P,s
        kern_austritt

        .a8
        .i8
k_warmstart:
        jmp     prog_ende

; Prints the unsigned 32-bit number at A:Y:X in decimal.
        .a8
        .i8
k_dezimal:
        kern_eintritt
        jsr     cur_weg
        lda     SA_A,s
        sta     ptr+2
        lda     SA_A-2,s
        sta     ptr
        lda     SA_A-4,s
        sta     ptr+1
        ldy     #0
        ldx     #0
:       lda     [ptr],y
        sta     num,x
        iny
        inx
        cpx     #4
        bcc     :-
        jsr     dez32
        kern_austritt

; For command handlers: reads a hex address as ZEIGE takes it from the input
; line at the index in pidx ($041C) into wert ($041E-$0420) and moves pidx
; past it; carry set when digits were found.
        .a8
        .i8
k_zahl:
        kern_eintritt
        jsr     zahl_lesen
        lda     SA_P,s
        and     #$FE
        adc     #0
        sta     SA_P,s
        kern_austritt

; Sets the colour attribute (background << 4 | foreground) for what follows.
        .a8
        .i8
k_farbe:
        kern_eintritt
        lda     SA_A,s
        sta     attr
        kern_austritt

; Starts the program at A:Y:X (bank, high, low) as START does; its RTL
; leads back to the prompt.
k_starte:
        sep     #$30
        .a8
        .i8
        pea     KDP
        pld
        sta     ptr+2
        stx     ptr
        sty     ptr+1
        lda     #0
        pha
        plb
        jmp     prog_start

; --- texts ----------------------------------------------------------------

        .a8
        .i8
t_banner:
        .byte   "TALVIREN 816  -  Systemkern 1.0", $0D, 0
        .a8
        .i8
t_speicher:
        .byte   "65C816 mit 8 MHz, 256 KB RAM, ", 0
        .a8
        .i8
t_sdram_ja:
        .byte   "16 MB SD-RAM", $0D, 0
        .a8
        .i8
t_sdram_nein:
        .byte   "kein SD-RAM", $0D, 0
        .a8
        .i8
t_hilfe_kurz:
        .byte   "HILFE zeigt die Befehle.", $0D, 0
        .a8
        .i8
t_befehle:
        .byte   "Befehle:", $0D, 0
        .a8
        .i8
t_info1:
        .byte   "TALVIREN 816, 640 x 240 Bildpunkte, Orgel-Klang", $0D, 0
        .a8
        .i8
t_modul:
        .byte   "Modul: ", 0
        .a8
        .i8
t_eingesteckt:
        .byte   "eingesteckt", 0
        .a8
        .i8
t_keines:
        .byte   "keines", 0
        .a8
        .i8
t_uhr:
        .byte   "Uhr: ", 0
        .a8
        .i8
t_laufwerk:
        .byte   "Laufwerk ", 0
        .a8
        .i8
t_leer:
        .byte   "leer", 0
        .a8
        .i8
t_sektoren:
        .byte   " Sektoren", 0
        .a8
        .i8
t_schutz:
        .byte   ", schreibgesch", $FC, "tzt", 0
        .a8
        .i8
t_unbekannt:
        .byte   "Unbekannter Befehl. HILFE zeigt die Befehle.", $0D, 0
        .a8
        .i8
t_adresse_fehlt:
        .byte   "Adresse fehlt.", $0D, 0
        .a8
        .i8
t_geladen:
        .byte   "Programm geladen nach ", 0
        .a8
        .i8
t_bytes_vor:
        .byte   ", ", 0
        .a8
        .i8
t_ohne_start:
        .byte   " Bytes, ohne Startmarke.", $0D, 0
        .a8
        .i8
t_gestartet:
        .byte   "Programm gestartet bei ", 0
        .a8
        .i8
t_beendet:
        .byte   "Programm beendet.", $0D, 0
        .a8
        .i8
t_brk:
        .byte   "BRK: Programm abgebrochen.", $0D, 0
        .a8
        .i8
t_modul_start:
        .byte   "Modul wird gestartet.", $0D, 0

        .a8
        .i8
font_daten:
        .include "schrift.inc"

; --- vectors --------------------------------------------------------------

.segment "VECTORS"
        .word   0, 0            ; $FFE0-$FFE3
        .word   cop_entry       ; $FFE4 native COP
        .word   brk_nativ       ; $FFE6 native BRK
        .word   cop_entry       ; $FFE8 native ABORT (no input)
        .word   nmi_nativ       ; $FFEA native NMI
        .word   0               ; $FFEC
        .word   irq_nativ       ; $FFEE native IRQ
        .word   0, 0            ; $FFF0-$FFF3
        .word   cop_entry       ; $FFF4 emulation COP
        .word   0               ; $FFF6
        .word   cop_entry       ; $FFF8 emulation ABORT
        .word   nmi_emu         ; $FFFA emulation NMI
        .word   reset           ; $FFFC reset
        .word   irq_emu         ; $FFFE emulation IRQ and BRK
