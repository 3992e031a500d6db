; dos.rom ($FF:4000-$FF:7FFF): sector helpers over the disk controller, the
; drive-3 file calls over the service window, and the prompt commands for
; drive 3 (VERZEICHNIS, LADE, SPEICHERE, LOESCHE, UMBENENNE).
;
; Every call takes the 24-bit address of a parameter block in A (bank),
; Y (high byte) and X (low byte), is called with JSL in native mode and
; returns with RTL, carry clear on success and set on failure. Registers, D,
; DBR and the other status bits are preserved. Sector calls use
; $0480-$0488 as scratch, drive-3 calls $0480-$04FF and $05A0-$05FF.
;
; Sector parameter block (9 bytes):
;   +0  drive (0-2)
;   +1  first sector, 32-bit, low byte first
;   +5  number of sectors (1-16)
;   +6  memory address, 24-bit, low byte first
;
; The drive-3 file block (DB_..., 30 bytes) and the calls are described in
; roms/README.md; the window protocol is in fenster.inc.

.p816
.smart +
.include "kopf.inc"
.include "kern.inc"
.include "fenster.inc"

SDP   = $0480           ; scratch direct page
blk   = $00             ; 24-bit parameter block address
mem   = $03             ; 24-bit memory address
anz   = $06             ; sector count
puf   = $07             ; buffer number
richt = $08             ; 1 = buffers to memory

; --- the drive-3 file block ------------------------------------------------
DB_STATUS   = 0         ; 1 out: 0 or a status ST_... (negative)
DB_ART      = 1         ; 1 in: open mode; SCHLIESSEN: 0 keep, $FF drop; out (LISTE): ART_...
DB_NAME     = 2         ; 3 in: address of the zero-terminated name
DB_NAME2    = 5         ; 3 in: UMBENENNEN the new name; LISTE the pattern (0 = all)
DB_SPEICHER = 8         ; 3 in: memory address; LISTE: buffer for the name (65 bytes)
DB_MENGE    = 11        ; 3 in: bytes wanted; out: bytes moved (LISTE: 1 entry, 0 at the end)
DB_POSITION = 14        ; 4 in/out: file position; LISTE: entry index
DB_GROESSE  = 18        ; 4 out: file size (OEFFNEN), entry size (LISTE)
DB_NUMMER   = 22        ; 1 the service's file number, set by OEFFNEN
DB_DATUM    = 23        ; 7 out (LISTE): year (2), month, day, hour, minute, second
DB_LAENGE   = 30

; The service has 3 s of machine time to answer, measured on the
; microsecond counter (it runs with the machine, also with interrupts off).
; The emulator runs the machine in real time; the headless runner does not
; run the machine on while a request waits for its answer (up to the same
; 3 s of host time), so an answer the service gives in time is always seen.
FRIST       = 3000000   ; microseconds
VORFRIST    = 1000000   ; for an earlier request that is still open

; --- drive-3 scratch (direct page SDP) --------------------------------------
fb      = blk           ; the caller's file block
nr      = $10           ; number of the posted request
status  = $13           ; status of the last request
rest    = $14           ; 32-bit bytes still to move
zeiger  = $18           ; 24-bit memory address of the next block
pos     = $1C           ; 32-bit file position
stueck  = $20           ; 16-bit length of this block
bewegt  = $22           ; 32-bit bytes moved
q       = $26           ; 24-bit source pointer (names)
lok     = $29           ; 1 while the list page in the data area is current
lvon    = $2A           ; 16-bit first entry of that page
lanz    = $2C           ; 16-bit entries on it
lidx    = $2E           ; 16-bit wanted entry
tmp     = $30
ZEILE_TMP = tmp        ; scratch of name_lesen (zeile.inc)
tmp2    = $32           ; 16-bit
eptr    = $34           ; 24-bit pointer into the data area
lges    = $38           ; 16-bit entries that match

; --- command scratch (direct page SDP) ---------------------------------------
name1   = $3A           ; 16-bit address (bank 0) of the first name
name2   = $3C           ; of the second name
von     = $3E           ; 32-bit first address
bis     = $42           ; 32-bit last address
laenge  = $46           ; 32-bit byte count
ziel    = $4A           ; 32-bit target address
hat_adr = $4E           ; 1 when an address was given
ist_tal = $4F           ; 1 for a TAL file
starten = $50           ; 1 when the TAL file has the start flag
zeilen  = $51           ; lines shown since the last page break
anzahl  = $52           ; 32-bit entries shown
zahl    = $56           ; 32-bit number for K_DEZIMAL
cpos    = $5A           ; 32-bit read position of LADE
beginn  = $5E           ; 32-bit microsecond counter at the start of a wait
jetzt   = $62           ; 32-bit counter now
grenze  = $66           ; 32-bit limit of the wait
richtung = $6A           ; uebertragen: 0 read, 1 write
punkte  = $6B           ; 1 when uebertragen shows progress
offen   = $6C           ; 32-bit bytes still to move
stueck_c = $70          ; 32-bit bytes of this step
.assert stueck_c + 4 <= $80, error, "dos scratch beyond its page"

CDB     = $0680         ; the commands' file block (DB_LAENGE bytes, bank 0)
CDB_ADR = CDB

KOPF    = $05A0         ; 16-byte TAL header of LADE and SPEICHERE
LNAME   = $05B0         ; entry name of VERZEICHNIS (65 bytes)

.segment "KOPF"
        rom_kopf "dos", "Sektorhilfen, Laufwerk 3", befehle

.segment "CODE"
        jml     dos_lesen       ; $FF:4040
        jml     dos_schreiben   ; $FF:4044
        jml     d3_oeffnen      ; $FF:4048
        jml     d3_lesen        ; $FF:404C
        jml     d3_schreiben    ; $FF:4050
        jml     d3_schliessen   ; $FF:4054
        jml     d3_liste        ; $FF:4058
        jml     d3_loeschen     ; $FF:405C
        jml     d3_umbenennen   ; $FF:4060
        jml     d3_meldung      ; $FF:4064
        jml     lw3_zeigen      ; $FF:4068
        jml     d3_neustart     ; $FF:406C
        jml     d3_anfrage      ; $FF:4070

        fenster_statustexte

; Saves the caller's registers, D and P; D = SDP, 8-bit registers.
.macro sichern
        php
        rep     #$30
        pha
        phx
        phy
        phd
        pea     SDP
        pld
        sep     #$30
.endmacro

; Restores what sichern saved and returns.
.macro zurueck
        rep     #$30
        pld
        ply
        plx
        pla
        plp
        rtl
.endmacro

.macro eintritt
        sichern
        sta     blk+2
        stx     blk
        sty     blk+1
.endmacro

; Restores the caller's state; carry from the command result in A
; (0 = success) goes into the saved status byte.
.macro austritt
        cmp     #1              ; carry set when A != 0
        lda     9,s             ; saved P (D 2, Y 2, X 2, A 2 lie above it)
        and     #$FE
        adc     #0
        sta     9,s
        zurueck
.endmacro

; Copies between the sector buffers and memory; carry set = to memory.
        .a8
        .i8
kopieren:
        stz     puf
        lda     #0
        rol     a
        sta     richt
@puffer:
        lda     puf
        sta     f:$00C90C
        rep     #$10
        ldx     #0
        ldy     #0
        lda     richt
        beq     @hin
@her:   lda     f:$00CA00,x
        sta     [mem],y
        inx
        iny
        cpx     #512
        bcc     @her
        bra     @weiter
@hin:   lda     [mem],y
        sta     f:$00CA00,x
        inx
        iny
        cpx     #512
        bcc     @hin
@weiter:
        sep     #$10
        rep     #$21
        lda     mem             ; mem += 512 (24-bit)
        adc     #512
        sta     mem
        sep     #$20
        bcc     :+
        inc     mem+2
:       inc     puf
        lda     puf
        cmp     anz
        bcc     @puffer
        lda     #0
        sta     f:$00C90C
        rts

        .a8
        .i8
dos_lesen:
        eintritt
        jsr     vorbereiten_x
        bne     @aus
        lda     #1
        sta     f:$00C900
        lda     f:$00C900
        and     #$02
        bne     @aus
        sec
        jsr     kopieren
@aus:   austritt

        .a8
        .i8
dos_schreiben:
        eintritt
        jsr     vorbereiten_x
        bne     @aus
        clc
        jsr     kopieren
        lda     #2
        sta     f:$00C900
        lda     f:$00C900
        and     #$02
@aus:   austritt

; vorbereiten with x counting the sector bytes.
        .a8
        .i8
vorbereiten_x:
        ldx     #1
        ldy     #0
        lda     [blk],y
        sta     f:$00C901
        iny
:       lda     [blk],y
        sta     f:$00C901,x
        inx
        iny
        cpy     #5
        bcc     :-
        lda     [blk],y
        beq     @falsch
        cmp     #17
        bcs     @falsch
        sta     anz
        sta     f:$00C90D
        lda     #0
        sta     f:$00C90C
        ldy     #6
        lda     [blk],y
        sta     mem
        iny
        lda     [blk],y
        sta     mem+1
        iny
        lda     [blk],y
        sta     mem+2
        lda     #0
        rts
@falsch:
        lda     #1
        rts

; === drive 3: the window round trip ========================================

; Posts the request with the code in A (parameter, text and fields are in
; place) and waits for its answer. status = the answer's status, or
; ST_KEIN_DIENST when no service has set up the window, or ST_KEINE_ANTWORT
; when the answer stays out. Returns with status in A (Z set on success).
        .a8
        .i8
anfrage:
        jsr     posten
        bcc     :+
        lda     #<ST_KEIN_DIENST
        bra     @fertig
:
        frist   FRIST
        jsr     warten
        bcc     :+
        lda     #<ST_KEINE_ANTWORT
        bra     @fertig
        ; a status beyond one byte is no status the machine knows
:       lda     f:FENSTER+ANTWORT_STATUS+1
        beq     @positiv
        cmp     #$FF
        bne     @fremd
        lda     f:FENSTER+ANTWORT_STATUS
        bmi     @fertig
@fremd: lda     #<ST_UNBEKANNT
        bra     @fertig
@positiv:
        lda     f:FENSTER+ANTWORT_STATUS
        bpl     @fertig
        lda     #<ST_UNBEKANNT
@fertig:
        sta     status
        rts

; Posts the request with the code in A: after a short wait for one that is
; still open, under the next number (never the one still posted nor the
; last answered). Carry set when no service has set up the window.
        .a8
        .i8
posten:
        sta     f:FENSTER+ANFRAGE_CODE
        stz     lok             ; the data area is about to change
        lda     f:FENSTER+PROTOKOLL
        cmp     #PROTOKOLL_VERSION
        beq     :+
        sec
        rts
:       lda     f:FENSTER+ANFRAGE_NR
        beq     @nummer
        cmp     f:FENSTER+ANTWORT_NR
        beq     @nummer
        sta     nr              ; an earlier request is still open
        frist   VORFRIST
        jsr     warten
@nummer:
        jsr     nummer_posten
        clc
        rts

; Copies the zero-terminated name at q to the request text at offset X;
; X after it. Carry set when it is empty or does not fit.
        .a8
        .i8
name_setzen:
        ldy     #0
        lda     [q],y
        beq     @falsch
:       lda     [q],y
        sta     f:FENSTER+ANFRAGE_TEXT,x
        beq     @ende
        inx
        beq     @falsch         ; past 255 bytes
        iny
        bne     :-
@falsch:
        sec
        rts
@ende:  clc
        rts

; q = the 24-bit pointer at offset Y of the file block.
        .a8
        .i8
zeiger_holen:
        lda     [fb],y
        sta     q
        iny
        lda     [fb],y
        sta     q+1
        iny
        lda     [fb],y
        sta     q+2
        rts

; The name of the file block as the whole request text; carry on a bad name.
        .a8
        .i8
nur_name:
        ldy     #DB_NAME
        jsr     zeiger_holen
        ldx     #0
        jsr     name_setzen
        bcs     :+
        txa
        sta     f:FENSTER+ANFRAGE_LAENGE
:       rts

; Ends a drive-3 call: the status into the block, carry from it.
        .a8
        .i8
d3_ende:
        lda     status
        sta     [fb]
        rts

; Copies stueck bytes between the data area and zeiger with the Kran (it
; takes no processor time); carry set = into memory.
        .a8
        .i8
kran_kopie:
        bcc     @hin
        lda     #.lobyte(FENSTER+DATEN)
        sta     f:$00C600
        lda     #.hibyte(FENSTER+DATEN)
        sta     f:$00C601
        lda     #.bankbyte(FENSTER+DATEN)
        sta     f:$00C602
        lda     zeiger
        sta     f:$00C603
        lda     zeiger+1
        sta     f:$00C604
        lda     zeiger+2
        sta     f:$00C605
        bra     @los
@hin:   lda     zeiger
        sta     f:$00C600
        lda     zeiger+1
        sta     f:$00C601
        lda     zeiger+2
        sta     f:$00C602
        lda     #.lobyte(FENSTER+DATEN)
        sta     f:$00C603
        lda     #.hibyte(FENSTER+DATEN)
        sta     f:$00C604
        lda     #.bankbyte(FENSTER+DATEN)
        sta     f:$00C605
@los:   lda     stueck
        sta     f:$00C606
        lda     stueck+1
        sta     f:$00C607
        lda     #1              ; one row
        sta     f:$00C608
        lda     #0
        sta     f:$00C609
        ldx     #$0A            ; strides, value, mode 0 = copy
:       sta     f:$00C600,x
        inx
        cpx     #$10
        bcc     :-
        lda     #$09            ; clear done, run the job
        sta     f:$00C610
        rts

; stueck = the smaller of rest and the data area; Z set when rest is 0.
        .a8
        .i8
stueck_rechnen:
        rep     #$20
        lda     rest+2
        bne     @voll
        lda     rest
        cmp     #DATEN_GROESSE
        bcc     @klein
@voll:  lda     #DATEN_GROESSE
@klein: sta     stueck
        sep     #$20
        lda     stueck
        ora     stueck+1
        rts

; Block fields: position from pos, length from stueck; parameter = number.
        .a8
        .i8
block_felder:
        ldy     #DB_NUMMER
        lda     [fb],y
        sta     f:FENSTER+ANFRAGE_PARAM
        rep     #$20
        lda     pos
        sta     f:FENSTER+ANFRAGE_POSITION
        lda     pos+2
        sta     f:FENSTER+ANFRAGE_POSITION+2
        lda     stueck
        sta     f:FENSTER+ANFRAGE_MENGE
        sep     #$20
        lda     #0
        sta     f:FENSTER+ANFRAGE_LAENGE
        rts

; Takes zeiger, rest and pos from the file block, bewegt = 0.
        .a8
        .i8
block_holen:
        ldy     #DB_SPEICHER
        lda     [fb],y
        sta     zeiger
        iny
        lda     [fb],y
        sta     zeiger+1
        iny
        lda     [fb],y
        sta     zeiger+2
        iny
        lda     [fb],y          ; DB_MENGE
        sta     rest
        iny
        lda     [fb],y
        sta     rest+1
        iny
        lda     [fb],y
        sta     rest+2
        stz     rest+3
        iny
        ldx     #0
:       lda     [fb],y          ; DB_POSITION
        sta     pos,x
        iny
        inx
        cpx     #4
        bcc     :-
        rep     #$20
        stz     bewegt
        stz     bewegt+2
        sep     #$20
        rts

; Puts bewegt and pos back into the file block.
        .a8
        .i8
block_zurueck:
        ldy     #DB_MENGE
        lda     bewegt
        sta     [fb],y
        iny
        lda     bewegt+1
        sta     [fb],y
        iny
        lda     bewegt+2
        sta     [fb],y
        ldy     #DB_POSITION
        ldx     #0
:       lda     pos,x
        sta     [fb],y
        iny
        inx
        cpx     #4
        bcc     :-
        rts

; After a block of n = tmp2 bytes: zeiger, pos and bewegt forward, rest back.
        .a8
        .i8
weiter_um:
        rep     #$21
        lda     zeiger
        adc     tmp2
        sta     zeiger
        sep     #$20
        bcc     :+
        inc     zeiger+2
:       rep     #$21
        lda     pos
        adc     tmp2
        sta     pos
        lda     pos+2
        adc     #0
        sta     pos+2
        clc
        lda     bewegt
        adc     tmp2
        sta     bewegt
        lda     bewegt+2
        adc     #0
        sta     bewegt+2
        sec
        lda     rest
        sbc     tmp2
        sta     rest
        lda     rest+2
        sbc     #0
        sta     rest+2
        sep     #$20
        rts

; === drive 3: the calls for programs ======================================

; D3_OEFFNEN: opens the file DB_NAME in mode DB_ART (OEFFNE_LESEN,
; OEFFNE_SCHREIBEN, OEFFNE_NEU). Sets DB_NUMMER, DB_GROESSE (the size when
; reading, else 0) and DB_POSITION = 0.
        .a8
        .i8
d3_oeffnen:
        eintritt
        jsr     nur_name
        bcc     :+
        lda     #<ST_NAME
        sta     status
        bra     @aus
:       ldy     #DB_ART
        lda     [fb],y
        sta     f:FENSTER+ANFRAGE_PARAM
        lda     #CODE_OEFFNE
        jsr     anfrage
        bne     @aus
        lda     f:FENSTER+ANTWORT_NUMMER
        ldy     #DB_NUMMER
        sta     [fb],y
        ldx     #0
        ldy     #DB_GROESSE
:       lda     f:FENSTER+ANTWORT_GROESSE,x
        sta     [fb],y
        inx
        iny
        cpx     #4
        bcc     :-
        ldy     #DB_POSITION
        lda     #0
:       sta     [fb],y
        iny
        cpy     #DB_POSITION+4
        bcc     :-
@aus:   jsr     d3_ende
        austritt

; D3_LESEN: reads up to DB_MENGE bytes from DB_POSITION of the open file
; DB_NUMMER to DB_SPEICHER, in blocks of the data area. DB_MENGE becomes the
; bytes read (fewer at the end of the file), DB_POSITION moves on.
        .a8
        .i8
d3_lesen:
        eintritt
        jsr     block_holen
        stz     status
@block: jsr     stueck_rechnen
        beq     @fertig
        jsr     block_felder
        lda     #CODE_LIES
        jsr     anfrage
        bne     @fertig
        ; never more than asked for, whatever the answer says
        rep     #$20
        lda     f:FENSTER+ANTWORT_MENGE
        cmp     stueck
        bcc     :+
        lda     stueck
:       sta     tmp2
        sta     stueck
        sep     #$20
        ora     tmp2+1
        beq     @fertig         ; end of the file
        sec
        jsr     kran_kopie
        jsr     weiter_um
        rep     #$20
        lda     tmp2
        cmp     #DATEN_GROESSE
        sep     #$20
        bcs     @block          ; a full block: there may be more
@fertig:
        jsr     block_zurueck
        jsr     d3_ende
        austritt

; D3_SCHREIBEN: writes DB_MENGE bytes from DB_SPEICHER at DB_POSITION of the
; file DB_NUMMER opened for writing. DB_MENGE becomes the bytes written.
        .a8
        .i8
d3_schreiben:
        eintritt
        jsr     block_holen
        stz     status
@block: jsr     stueck_rechnen
        beq     @fertig
        clc
        jsr     kran_kopie
        jsr     block_felder
        lda     #CODE_SCHREIBE
        jsr     anfrage
        bne     @fertig
        rep     #$20
        lda     f:FENSTER+ANTWORT_MENGE
        cmp     stueck
        sep     #$20
        beq     :+
        lda     #<ST_EA_FEHLER   ; a short write loses data: never success
        sta     status
        bra     @fertig
:       rep     #$20
        lda     stueck
        sta     tmp2
        sep     #$20
        jsr     weiter_um
        bra     @block
@fertig:
        jsr     block_zurueck
        jsr     d3_ende
        austritt

; D3_SCHLIESSEN: closes DB_NUMMER; a file written gets its name now
; (DB_ART = 0) or is dropped (DB_ART = $FF).
        .a8
        .i8
d3_schliessen:
        eintritt
        ldy     #DB_NUMMER
        lda     [fb],y
        sta     f:FENSTER+ANFRAGE_PARAM
        lda     #0
        sta     f:FENSTER+ANFRAGE_LAENGE
        ldy     #DB_ART
        lda     [fb],y
        cmp     #$FF
        lda     #CODE_SCHLIESSE
        bcc     :+
        lda     #CODE_VERWIRF
:       jsr     anfrage
        jsr     d3_ende
        austritt

; D3_LOESCHEN: deletes DB_NAME.
        .a8
        .i8
d3_loeschen:
        eintritt
        jsr     nur_name
        lda     #<ST_NAME
        bcs     :+
        lda     #CODE_LOESCHE
        jsr     anfrage
        lda     status
:       sta     status
        jsr     d3_ende
        austritt

; D3_UMBENENNEN: renames DB_NAME to DB_NAME2.
        .a8
        .i8
d3_umbenennen:
        eintritt
        ldy     #DB_NAME
        jsr     zeiger_holen
        ldx     #0
        jsr     name_setzen
        bcs     @falsch
        inx                     ; keep the 0 between the names
        beq     @falsch
        phx
        ldy     #DB_NAME2
        jsr     zeiger_holen
        plx
        jsr     name_setzen
        bcs     @falsch
        txa
        sta     f:FENSTER+ANFRAGE_LAENGE
        lda     #CODE_UMBENENNE
        jsr     anfrage
        bra     @aus
@falsch:
        lda     #<ST_NAME
        sta     status
@aus:   jsr     d3_ende
        austritt

; D3_LISTE: the entry DB_POSITION of the folder listing (pattern DB_NAME2,
; all entries when it is 0): name to DB_SPEICHER, DB_ART,
; DB_GROESSE, DB_DATUM, DB_MENGE = 1 and DB_POSITION + 1; DB_MENGE = 0 past
; the last entry. A page of entries stays in the data area until the next
; request, so a listing costs one round trip per page.
        .a8
        .i8
d3_liste:
        eintritt
        stz     status
        ldy     #DB_POSITION
        lda     [fb],y
        sta     lidx
        iny
        lda     [fb],y
        sta     lidx+1
        iny
        lda     [fb],y
        iny
        ora     [fb],y
        beq     :+
        jmp     @ende           ; no listing has that many entries
:       ; the pattern as request text
        ldx     #0
        ldy     #DB_NAME2
        jsr     zeiger_holen
        lda     q
        ora     q+1
        ora     q+2
        beq     @muster_da
        ldy     #0
:       lda     [q],y
        beq     @muster_da
        cpx     #TEXT_MAX
        bcs     @zu_lang
        cmp     f:FENSTER+ANFRAGE_TEXT,x
        beq     @gleich
        stz     lok             ; another pattern: the page does not count
@gleich:
        sta     f:FENSTER+ANFRAGE_TEXT,x
        inx
        iny
        bra     :-
@zu_lang:
        lda     #<ST_NAME
        sta     status
        jmp     @aus
@muster_da:
        txa
        cmp     f:FENSTER+ANFRAGE_LAENGE
        beq     :+
        stz     lok
:       sta     f:FENSTER+ANFRAGE_LAENGE
        lda     lok
        beq     @holen
        rep     #$20
        lda     lidx
        cmp     lges
        bcs     @ende8          ; past the last entry
        sec
        sbc     lvon
        bcc     @holen8
        cmp     lanz
        bcc     @auf_seite8
@holen8:
        sep     #$20
@holen: rep     #$20
        lda     lidx
        sta     f:FENSTER+ANFRAGE_POSITION
        sta     lvon
        lda     #0
        sta     f:FENSTER+ANFRAGE_POSITION+2
        sta     f:FENSTER+ANFRAGE_MENGE   ; as many as fit
        sep     #$20
        lda     #CODE_LISTE
        jsr     anfrage
        beq     :+
        jmp     @aus
:       rep     #$20
        lda     f:FENSTER+ANTWORT_GESAMT
        sta     lges
        lda     f:FENSTER+ANTWORT_MENGE
        cmp     #EINTRAEGE_MAX+1
        bcc     :+
        lda     #EINTRAEGE_MAX  ; never beyond the data area
:       sta     lanz
        sep     #$20
        lda     #1
        sta     lok
        rep     #$20
        lda     lidx
        sec
        sbc     lvon
        cmp     lanz
        bcs     @ende8
@auf_seite8:
        sep     #$20
        jmp     @eintrag
@ende8: sep     #$20
@ende:  ldy     #DB_MENGE
        lda     #0
        sta     [fb],y
        iny
        sta     [fb],y
        iny
        sta     [fb],y
        jmp     @aus
        ; entry (lidx - lvon) * EINTRAG_GROESSE of the page
@eintrag:
        rep     #$20
        lda     lidx
        sec
        sbc     lvon
        asl     a
        asl     a
        asl     a
        asl     a               ; * 16
        sta     tmp2
        asl     a
        asl     a               ; * 64
        clc
        adc     tmp2            ; * 80
        clc
        adc     #.loword(FENSTER+DATEN)
        sta     eptr
        sep     #$20
        lda     #.bankbyte(FENSTER+DATEN)
        sta     eptr+2
        ldy     #EINTRAG_ART
        lda     [eptr],y
        ldy     #DB_ART
        sta     [fb],y
        lda     #EINTRAG_GROESSE_FELD
        ldx     #DB_GROESSE
        ldy     #4
        jsr     eintrag_kopie
        lda     #EINTRAG_DATUM
        ldx     #DB_DATUM
        ldy     #7
        jsr     eintrag_kopie
        ; the name, at most NAME_MAX bytes, zero-terminated
        ldy     #DB_SPEICHER
        jsr     zeiger_holen
        ldy     #EINTRAG_NAMENLAENGE
        lda     [eptr],y
        cmp     #NAME_MAX+1
        bcc     :+
        lda     #NAME_MAX
:       sta     tmp
        rep     #$21
        lda     eptr
        adc     #EINTRAG_NAME
        sta     eptr
        sep     #$20
        ldy     #0
:       cpy     tmp
        bcs     :+
        lda     [eptr],y
        sta     [q],y
        iny
        bra     :-
:       lda     #0
        sta     [q],y
        ldy     #DB_MENGE
        lda     #1
        sta     [fb],y
        iny
        lda     #0
        sta     [fb],y
        iny
        sta     [fb],y
        ; the next entry
        ldy     #DB_POSITION
        rep     #$21
        lda     lidx
        adc     #1
        sta     [fb],y
        sep     #$20
@aus:   jsr     d3_ende
        austritt

; Copies Y bytes from offset A of the entry at eptr to offset X of the
; file block.
        .a8
        .i8
eintrag_kopie:
        sta     tmp
        stx     tmp+1
        sty     tmp2
@byte:  ldy     tmp
        lda     [eptr],y
        ldy     tmp+1
        sta     [fb],y
        inc     tmp
        inc     tmp+1
        dec     tmp2
        bne     @byte
        rts

; D3_ANFRAGE: posts the request with the code in A (the caller has put the
; parameter, text, its length and the request fields into the window) and
; waits for its answer. A (8 bits) = the status, carry set on failure.
        .a8
        .i8
d3_anfrage:
        sichern
        jsr     anfrage
        sta     7,s             ; into the saved A (D, Y, X lie above it)
        austritt

; D3_MELDUNG: prints the German text of the status in A (no new line).
        .a8
        .i8
d3_meldung:
        sichern
        jsr     meldung
        zurueck

        .a8
        .i8
meldung:
        sta     tmp
        jsr     status_text
        bcs     @zahl
        jmp     text
@zahl:  ldx     #<t_status
        ldy     #>t_status
        jsr     text
        lda     tmp
        bpl     :+
        lda     #'-'
        jsl     K_ZEICHEN
        lda     tmp
        eor     #$FF
        inc     a
:       sta     zahl
        stz     zahl+1
        stz     zahl+2
        stz     zahl+3
        jmp     zahl_zeigen

; === drive 3: the prompt's commands ========================================
; Called by the kernel with JSL (native mode, 8-bit registers, D = $0400,
; DBR = 0); K_ZINDEX points after the command word. They end with RTL.

befehle:
        .byte   "VERZEICHNIS", 0
        .word   .loword(cmd_verzeichnis)
        .byte   "VERZEICHNIS [muster]        Dateien auf Laufwerk 3 (Muster mit * und ?)", 0
        .byte   "LADE", 0
        .word   .loword(cmd_lade)
        .byte   "LADE ", $22, "name", $22, " [adresse]       Datei von Laufwerk 3 laden", 0
        .byte   "SPEICHERE", 0
        .word   .loword(cmd_speichere)
        .byte   "SPEICHERE ", $22, "name", $22, " von bis    Speicher als TAL-Datei sichern", 0
        .byte   "LOESCHE", 0
        .word   .loword(cmd_loesche)
        .byte   "LOESCHE ", $22, "name", $22, "               Datei auf Laufwerk 3 l", $F6, "schen", 0
        .byte   "UMBENENNE", 0
        .word   .loword(cmd_umbenenne)
        .byte   "UMBENENNE ", $22, "alt", $22, " ", $22, "neu", $22, "       Datei umbenennen", 0
        .byte   0

; Prints the 32-bit number in zahl in decimal.
        .a8
        .i8
zahl_zeigen:
        lda     #0
        ldy     #>(SDP+zahl)
        ldx     #<(SDP+zahl)
        jsl     K_DEZIMAL
        rts

; Prints the 24-bit address at X (direct page) as $bb:aaaa.
        .a8
        .i8
adresse_zeigen:
        lda     #'$'
        jsl     K_ZEICHEN
        lda     2,x
        jsl     K_HEX
        lda     #':'
        jsl     K_ZEICHEN
        lda     1,x
        jsl     K_HEX
        lda     0,x
        jsl     K_HEX
        rts

; The failure of the command's file block: "name": text, in the error
; colour (the name is left out when name1 is 0).
        .a8
        .i8
cmd_fehler:
        lda     #FARBE_FEHLER
        jsl     K_FARBE
        lda     name1+1
        beq     :+
        lda     #$22
        jsl     K_ZEICHEN
        lda     #0
        ldx     name1
        ldy     name1+1
        jsl     K_TEXT
        lda     #$22
        jsl     K_ZEICHEN
        lda     #':'
        jsl     K_ZEICHEN
        lda     #' '
        jsl     K_ZEICHEN
:       lda     CDB+DB_STATUS
        jsr     meldung
        lda     #FARBE_TEXT
        jsl     K_FARBE
        jsl     K_ZEILE_NEU
        rts

; Switches to the dos direct page for a command.
.macro befehl_eintritt
        pea     SDP
        pld
        stz     name1
        stz     name1+1
        stz     name2
        stz     name2+1
.endmacro

; name1 = the first name of the command; carry set (and a message shown)
; when there is none.
        .a8
        .i8
erster_name:
        jsr     name_lesen
        bcc     :+
        ldx     #<t_name_fehlt
        ldy     #>t_name_fehlt
        jsr     fehler_text
        sec
        rts
:       stx     name1
        sty     name1+1
        rts

; Reads a hex address into the 32-bit field at X (direct page); carry set
; when one was there.
        .a8
        .i8
adresse_lesen:
        phx
        jsl     K_ZAHL
        plx
        bcc     :+
        lda     K_WERT
        sta     0,x
        lda     K_WERT+1
        sta     1,x
        lda     K_WERT+2
        sta     2,x
        stz     3,x
        sec
:       rts

; Fills the command's file block: name1, name2, mode A; memory zeiger
; fields from ziel, count from laenge, position from cpos.
        .a8
        .i8
cdb_fuellen:
        sta     CDB+DB_ART
        lda     name1
        sta     CDB+DB_NAME
        lda     name1+1
        sta     CDB+DB_NAME+1
        stz     CDB+DB_NAME+2
        lda     name2
        sta     CDB+DB_NAME2
        lda     name2+1
        sta     CDB+DB_NAME2+1
        stz     CDB+DB_NAME2+2
        rep     #$20
        lda     ziel
        sta     CDB+DB_SPEICHER
        lda     ziel+2
        sta     CDB+DB_SPEICHER+2       ; and the low byte of DB_MENGE
        lda     laenge
        sta     CDB+DB_MENGE
        lda     laenge+2
        sta     CDB+DB_MENGE+2          ; and a byte of DB_POSITION
        lda     cpos
        sta     CDB+DB_POSITION
        lda     cpos+2
        sta     CDB+DB_POSITION+2
        sep     #$20
        rts

; Calls a drive-3 routine with the commands' file block.
.macro ruf ziel_
        lda     #0
        ldy     #>CDB_ADR
        ldx     #<CDB_ADR
        jsl     ziel_
.endmacro

; Carry set when [ziel, ziel + laenge - 1] (laenge > 0) touches memory that
; cannot take a file: the kernel's page, stack and work area, the I/O page,
; the kernel ROM, the window, bank $FF, SD-RAM that is missing, a module's
; banks. For reading memory (SPEICHERE) A = 1: then only the I/O page and
; the window are refused.
        .a8
        .i8
bereich_pruefen:
        sta     tmp
        ; end = ziel + laenge - 1, beyond $FFFFFF refused
        rep     #$20
        lda     ziel
        clc
        adc     laenge
        sta     bis
        lda     ziel+2
        adc     laenge+2
        sta     bis+2
        lda     bis
        sec
        sbc     #1
        sta     bis
        lda     bis+2
        sbc     #0
        sta     bis+2
        cmp     #$0100
        bcs     @nein16
        sep     #$20
        ldx     #0
@sperre:
        lda     f:sperren,x
        cmp     #$FF
        beq     @ja
        lda     tmp
        beq     :+
        lda     f:sperren+6,x     ; for reading: only marked ranges count
        beq     @naechste
:       lda     f:sperren+7,x   ; conditions
        beq     @gilt
        cmp     #1
        bne     :+
        lda     f:$000424       ; the kernel's SD-RAM flag
        bne     @naechste
        bra     @gilt
:       lda     f:$00C200       ; module present
        and     #$04
        beq     @naechste
@gilt:  ; overlap: ziel <= range end and bis >= range start
        rep     #$20
        lda     f:sperren+5,x
        and     #$00FF
        cmp     ziel+2
        bne     :+
        lda     f:sperren+3,x
        cmp     ziel
:       bcc     @naechste16     ; range end < ziel
        lda     bis+2
        sta     tmp2
        lda     f:sperren+2,x
        and     #$00FF
        cmp     tmp2
        bne     :+
        lda     f:sperren,x
        cmp     bis
        beq     @nein16
:       bcc     @nein16         ; range start < bis
@naechste16:
        sep     #$20
@naechste:
        txa
        clc
        adc     #8
        tax
        bra     @sperre
@ja:    clc
        rts
@nein16:
        sep     #$20
        sec
        rts

; Refused ranges: first (3), last (3), refused for reading too (1),
; condition (1: 0 always, 1 without SD-RAM, 2 with a module).
sperren:
        .faraddr $000100, $0006FF
        .byte   0, 0
        .faraddr $00C000, $00CFFF
        .byte   1, 0
        .faraddr $00D000, $00FFFF
        .byte   0, 0
        .faraddr $FD0000, $FDFFFF
        .byte   1, 0
        .faraddr $FF0000, $FFFFFF
        .byte   0, 0
        .faraddr $040000, $FEFFFF
        .byte   0, 1
        .faraddr $400000, $7FFFFF
        .byte   0, 2
        .byte   $FF

; --- VERZEICHNIS [muster] ---------------------------------------------------
cmd_verzeichnis:
        befehl_eintritt
        jsr     leer_weg
        beq     @alle
        jsr     name_lesen
        stx     name2
        sty     name2+1
        jsr     ende_pruefen
        bcc     @los
        rtl
@alle:
@los:   lda     #<LNAME
        sta     ziel
        lda     #>LNAME
        sta     ziel+1
        stz     ziel+2
        stz     ziel+3
        rep     #$20
        stz     laenge
        stz     laenge+2
        stz     cpos
        stz     cpos+2
        stz     anzahl
        stz     anzahl+2
        sep     #$20
        stz     zeilen
        lda     #0
        jsr     cdb_fuellen
@eintrag:
        ruf     D3_LISTE
        bcc     :+
        jmp     @fehler
:       lda     CDB+DB_MENGE
        bne     :+
        jmp     @schluss
:       ; one line: size (or <Ordner>) right-aligned in 10 columns, the name
        lda     CDB+DB_ART
        cmp     #ART_ORDNER
        bne     @datei
        ldx     #<t_ordner
        ldy     #>t_ordner
        jsr     text
        bra     @name
@datei: rep     #$20
        lda     CDB+DB_GROESSE
        sta     zahl
        lda     CDB+DB_GROESSE+2
        sta     zahl+2
        sep     #$20
        jsr     stellen         ; blanks up to 10 columns
        jsr     zahl_zeigen
@name:  lda     #' '
        jsl     K_ZEICHEN
        jsl     K_ZEICHEN
        lda     #0
        ldx     #<LNAME
        ldy     #>LNAME
        jsl     K_TEXT
        jsl     K_ZEILE_NEU
        rep     #$20
        inc     anzahl
        sep     #$20
        ; a full screen: wait for a key
        inc     zeilen
        lda     zeilen
        cmp     #27
        bcc     @eintrag
        stz     zeilen
        jsr     weiter_fragen
        beq     @schluss
        jmp     @eintrag
@fehler:
        stz     name1+1
        jsr     cmd_fehler
        rtl
@schluss:
        rep     #$20
        lda     anzahl
        sta     zahl
        stz     zahl+2
        sep     #$20
        jsr     zahl_zeigen
        ldx     #<t_dateien
        ldy     #>t_dateien
        lda     anzahl
        cmp     #1
        bne     :+
        lda     anzahl+1
        bne     :+
        ldx     #<t_datei
        ldy     #>t_datei
:       jsr     text
        ; names the machine cannot show were left out: say how many
        rep     #$20
        lda     f:FENSTER+ANTWORT_AUSGELASSEN
        sta     zahl
        sep     #$20
        ora     zahl+1
        beq     :+
        ldx     #<t_ausgelassen1
        ldy     #>t_ausgelassen1
        jsr     text
        jsr     zahl_zeigen
        ldx     #<t_ausgelassen2
        ldy     #>t_ausgelassen2
        jsr     text
:       jsl     K_ZEILE_NEU
        rtl

; Blanks so that the number in zahl ends in column 10 of its field: as
; many as the first power of ten (10^9 down to 10) it reaches stands for.
        .a8
        .i8
stellen:
        stz     tmp
        ldx     #0
@vgl:   rep     #$20
        lda     zahl+2
        cmp     f:zehn_hoch+2,x
        bne     :+
        lda     zahl
        cmp     f:zehn_hoch,x
:       sep     #$20
        bcs     @da
        inc     tmp
        inx
        inx
        inx
        inx
        cpx     #36
        bcc     @vgl
@da:    ldx     tmp
        beq     :++
:       lda     #' '
        jsl     K_ZEICHEN
        dex
        bne     :-
:       rts

zehn_hoch:
        .dword  1000000000, 100000000, 10000000, 1000000, 100000, 10000
        .dword  1000, 100, 10

; --- LADE "name" [adresse] -------------------------------------------------
cmd_lade:
        befehl_eintritt
        jsr     erster_name
        bcc     :+
        rtl
:
        stz     hat_adr
        ldx     #ziel
        jsr     adresse_lesen
        bcc     :+
        inc     hat_adr
:       jsr     ende_pruefen
        bcc     :+
        rtl
:       stz     ist_tal
        stz     starten
        ; open it; then a first look at the header
        lda     ziel
        pha
        lda     ziel+1
        pha
        lda     ziel+2
        pha
        lda     #<KOPF
        sta     ziel
        lda     #>KOPF
        sta     ziel+1
        stz     ziel+2
        rep     #$20
        lda     #16
        sta     laenge
        stz     laenge+2
        stz     cpos
        stz     cpos+2
        sep     #$20
        lda     #OEFFNE_LESEN
        jsr     cdb_fuellen
        ruf     D3_OEFFNEN
        pla
        sta     ziel+2
        pla
        sta     ziel+1
        pla
        sta     ziel
        bcc     :+
        jmp     @fehler
:       ; the file's size; 16 MB and more do not fit anywhere
        lda     CDB+DB_GROESSE+3
        beq     :+
        lda     #<ST_ZU_GROSS
        sta     CDB+DB_STATUS
        jmp     @fehler_zu
:       rep     #$20
        lda     CDB+DB_GROESSE
        sta     laenge
        lda     CDB+DB_GROESSE+2
        sta     laenge+2
        sep     #$20
        ; a TAL header?
        lda     laenge+2
        ora     laenge+1
        bne     :+
        lda     laenge
        cmp     #16
        bcc     @kein_tal
:       ruf     D3_LESEN        ; 16 bytes from 0 to KOPF (fields set above)
        bcc     :+
        jmp     @fehler_zu
:       lda     KOPF
        cmp     #'T'
        bne     @kein_tal
        lda     KOPF+1
        cmp     #'A'
        bne     @kein_tal
        lda     KOPF+2
        cmp     #'L'
        bne     @kein_tal
        lda     KOPF+3
        cmp     #1
        bne     @kein_tal
        inc     ist_tal
        ; data length: the smaller of the field and what the file holds
        rep     #$20
        lda     laenge
        sec
        sbc     #16
        sta     laenge
        lda     laenge+2
        sbc     #0
        sta     laenge+2
        cmp     KOPF+14
        bne     :+
        lda     laenge
        cmp     KOPF+12
:       bcc     :+
        lda     KOPF+12
        sta     laenge
        lda     KOPF+14
        sta     laenge+2
:       lda     #16
        sta     cpos
        sep     #$20
        lda     hat_adr
        bne     @ziel_da        ; an address given: the data go there, no start
        lda     KOPF+4
        sta     ziel
        lda     KOPF+5
        sta     ziel+1
        lda     KOPF+6
        sta     ziel+2
        stz     ziel+3
        lda     KOPF+7
        and     #1
        sta     starten
        bra     @ziel_da
@kein_tal:
        rep     #$20
        stz     cpos
        sep     #$20
        lda     hat_adr
        bne     @ziel_da
        ldx     #<t_adresse_fehlt
        ldy     #>t_adresse_fehlt
        jsr     fehler_text
        jmp     @zu
@ziel_da:
        lda     laenge
        ora     laenge+1
        ora     laenge+2
        ora     laenge+3
        beq     @laden
        lda     #0
        jsr     bereich_pruefen
        bcc     @laden
        ldx     #<t_bereich
        ldy     #>t_bereich
        jsr     fehler_text
        jmp     @zu
@laden: jsr     cdb_fuellen_block
        lda     #0
        jsr     uebertragen
        bcc     :+
        jmp     @fehler_zu
:       ruf     D3_SCHLIESSEN
        ; where and how many
        ldx     #<t_geladen
        ldy     #>t_geladen
        jsr     text
        ldx     #ziel
        jsr     adresse_zeigen
        ldx     #<t_komma
        ldy     #>t_komma
        jsr     text
        jsr     zahl_zeigen     ; the bytes uebertragen moved
        ldx     #<t_bytes
        ldy     #>t_bytes
        jsr     text
        jsl     K_ZEILE_NEU
        lda     starten
        beq     :+
        ldx     #<t_gestartet
        ldy     #>t_gestartet
        jsr     text
        ldx     #ziel
        jsr     adresse_zeigen
        jsl     K_ZEILE_NEU
        lda     ziel+2
        ldx     ziel
        ldy     ziel+1
        jsl     K_STARTE
:       rtl
@fehler_zu:
        lda     CDB+DB_STATUS
        pha
        ruf     D3_SCHLIESSEN
        pla
        sta     CDB+DB_STATUS
@fehler:
        jsr     cmd_fehler
        rtl
@zu:    ruf     D3_SCHLIESSEN
        rtl

; Moves laenge bytes between DB_SPEICHER and the open file at DB_POSITION
; (A = 0 read, 1 write) in steps of 256 KB, with a dot after each step
; when there is more than one, so that a long transfer shows progress.
; zahl = the bytes moved (fewer when a read reaches the end of the file);
; carry set on failure.
SCHRITT = $040000
        .a8
        .i8
uebertragen:
        sta     richtung
        stz     punkte
        rep     #$20
        lda     laenge
        sta     offen
        lda     laenge+2
        sta     offen+2
        stz     zahl
        stz     zahl+2
        cmp     #^SCHRITT       ; more than one step: dots
        bcc     @schritt
        bne     :+
        lda     laenge
        beq     @schritt
:       inc     punkte
@schritt:
        ; this step: the smaller of what is left and SCHRITT
        rep     #$20
        lda     offen+2
        cmp     #^SCHRITT
        bcc     @rest
        lda     #0
        sta     CDB+DB_MENGE
        lda     #^SCHRITT
        bra     @menge
@rest:  lda     offen
        sta     CDB+DB_MENGE
        lda     offen+2
@menge: sep     #$20
        sta     CDB+DB_MENGE+2
        sta     stueck_c+2
        stz     stueck_c+3
        rep     #$20
        lda     CDB+DB_MENGE
        sta     stueck_c
        ora     stueck_c+1      ; nothing left
        sep     #$20
        beq     @fertig
        lda     richtung
        bne     @schreiben
        ruf     D3_LESEN
        bra     @getan
@schreiben:
        ruf     D3_SCHREIBEN
@getan: bcs     @fehler
        ; counted, the memory address moved on, the rest down
        rep     #$21
        lda     CDB+DB_MENGE
        adc     zahl
        sta     zahl
        lda     CDB+DB_MENGE+2
        and     #$00FF
        adc     zahl+2
        sta     zahl+2
        clc
        lda     CDB+DB_MENGE
        adc     CDB+DB_SPEICHER
        sta     CDB+DB_SPEICHER
        sep     #$20
        lda     CDB+DB_MENGE+2
        adc     CDB+DB_SPEICHER+2
        sta     CDB+DB_SPEICHER+2
        rep     #$20
        sec
        lda     offen
        sbc     CDB+DB_MENGE
        sta     offen
        lda     CDB+DB_MENGE+2
        and     #$00FF
        sta     tmp2
        lda     offen+2
        sbc     tmp2
        sta     offen+2
        ; a short read: the end of the file
        lda     CDB+DB_MENGE
        cmp     stueck_c
        bne     @fertig16
        lda     CDB+DB_MENGE+2
        and     #$00FF
        cmp     stueck_c+2
        bne     @fertig16
        sep     #$20
        lda     punkte
        beq     :+
        lda     #'.'
        jsl     K_ZEICHEN
:       jmp     @schritt
@fertig16:
        sep     #$20
@fertig:
        lda     punkte
        beq     :+
        jsl     K_ZEILE_NEU
:       clc
        rts
@fehler:
        lda     punkte
        beq     :+
        jsl     K_ZEILE_NEU
:       sec
        rts

; The block fields of the command's file block from ziel, laenge, cpos
; (the number and the rest stay).
        .a8
        .i8
cdb_fuellen_block:
        rep     #$20
        lda     ziel
        sta     CDB+DB_SPEICHER
        sep     #$20
        lda     ziel+2
        sta     CDB+DB_SPEICHER+2
        rep     #$20
        lda     laenge
        sta     CDB+DB_MENGE
        sep     #$20
        lda     laenge+2
        sta     CDB+DB_MENGE+2
        rep     #$20
        lda     cpos
        sta     CDB+DB_POSITION
        lda     cpos+2
        sta     CDB+DB_POSITION+2
        sep     #$20
        rts

; --- SPEICHERE "name" von bis ----------------------------------------------
cmd_speichere:
        befehl_eintritt
        jsr     erster_name
        bcc     :+
        rtl
:
        ldx     #von
        jsr     adresse_lesen
        bcc     @fehlt
        ldx     #bis
        jsr     adresse_lesen
        bcs     :+
@fehlt: ldx     #<t_von_bis
        ldy     #>t_von_bis
        jsr     fehler_text
        rtl
:       jsr     ende_pruefen
        bcc     :+
        rtl
:       ; laenge = bis - von + 1; bis before von is refused
        rep     #$20
        lda     bis
        sec
        sbc     von
        sta     laenge
        lda     bis+2
        sbc     von+2
        sta     laenge+2
        sep     #$20
        bcs     :+
        ldx     #<t_vor
        ldy     #>t_vor
        jsr     fehler_text
        rtl
:       rep     #$20
        inc     laenge
        bne     :+
        inc     laenge+2
:       lda     von
        sta     ziel
        lda     von+2
        sta     ziel+2
        sep     #$20
        lda     #1
        jsr     bereich_pruefen
        bcc     :+
        ldx     #<t_bereich
        ldy     #>t_bereich
        jsr     fehler_text
        rtl
:       ; the header: "TAL", 1, load address and bank, no flags, length
        ldx     #15
        lda     #0
:       sta     KOPF,x
        dex
        bpl     :-
        lda     #'T'
        sta     KOPF
        lda     #'A'
        sta     KOPF+1
        lda     #'L'
        sta     KOPF+2
        lda     #1
        sta     KOPF+3
        lda     von
        sta     KOPF+4
        lda     von+1
        sta     KOPF+5
        lda     von+2
        sta     KOPF+6
        rep     #$20
        lda     laenge
        sta     KOPF+12
        lda     laenge+2
        sta     KOPF+14
        ; open, header, data
        lda     laenge
        pha
        lda     laenge+2
        pha
        lda     #.loword(KOPF)
        sta     ziel
        stz     ziel+2
        lda     #16
        sta     laenge
        stz     laenge+2
        stz     cpos
        stz     cpos+2
        sep     #$20
        lda     #OEFFNE_SCHREIBEN
        jsr     cdb_fuellen
        rep     #$20
        pla
        sta     laenge+2
        pla
        sta     laenge
        sep     #$20
        ruf     D3_OEFFNEN
        bcc     :+
        jmp     @fehler
:       jsr     cdb_kopf_block
        ruf     D3_SCHREIBEN
        bcs     @verwerfen
        rep     #$20
        lda     von
        sta     ziel
        lda     von+2
        sta     ziel+2
        lda     #16
        sta     cpos
        stz     cpos+2
        sep     #$20
        jsr     cdb_fuellen_block
        lda     #1
        jsr     uebertragen
        bcs     @verwerfen
        stz     CDB+DB_ART      ; keep it: the file takes its name now
        ruf     D3_SCHLIESSEN
        bcc     :+
        jmp     @fehler
:       ldx     #<t_gespeichert
        ldy     #>t_gespeichert
        jsr     text
        rep     #$20
        lda     laenge
        sta     zahl
        lda     laenge+2
        sta     zahl+2
        sep     #$20
        jsr     zahl_zeigen
        ldx     #<t_bytes_von
        ldy     #>t_bytes_von
        jsr     text
        ldx     #von
        jsr     adresse_zeigen
        ldx     #<t_bis
        ldy     #>t_bis
        jsr     text
        ldx     #bis
        jsr     adresse_zeigen
        lda     #'.'
        jsl     K_ZEICHEN
        jsl     K_ZEILE_NEU
        rtl
@verwerfen:
        lda     CDB+DB_STATUS
        pha
        lda     #$FF            ; drop the unfinished file
        sta     CDB+DB_ART
        ruf     D3_SCHLIESSEN
        pla
        sta     CDB+DB_STATUS
@fehler:
        jsr     cmd_fehler
        rtl

; The 16 header bytes at KOPF as the block to write at position 0.
        .a8
        .i8
cdb_kopf_block:
        lda     #<KOPF
        sta     CDB+DB_SPEICHER
        lda     #>KOPF
        sta     CDB+DB_SPEICHER+1
        stz     CDB+DB_SPEICHER+2
        lda     #16
        sta     CDB+DB_MENGE
        stz     CDB+DB_MENGE+1
        stz     CDB+DB_MENGE+2
        ldx     #3
:       stz     CDB+DB_POSITION,x
        dex
        bpl     :-
        rts

; --- LOESCHE "name" --------------------------------------------------------
cmd_loesche:
        befehl_eintritt
        jsr     erster_name
        bcc     :+
        rtl
:
        jsr     ende_pruefen
        bcc     :+
        rtl
:       lda     #0
        jsr     cdb_fuellen
        ruf     D3_LOESCHEN
        bcc     :+
        jsr     cmd_fehler
        rtl
:       ldx     #<t_geloescht
        ldy     #>t_geloescht
        jsr     text
        jsl     K_ZEILE_NEU
        rtl

; --- UMBENENNE "alt" "neu" -------------------------------------------------
cmd_umbenenne:
        befehl_eintritt
        jsr     name_lesen
        bcs     @fehlt
        stx     name1
        sty     name1+1
        jsr     name_lesen
        bcs     @fehlt
        stx     name2
        sty     name2+1
        jsr     ende_pruefen
        bcc     :+
        rtl
:       lda     #0
        jsr     cdb_fuellen
        ruf     D3_UMBENENNEN
        bcc     :+
        jsr     cmd_fehler
        rtl
:       ldx     #<t_umbenannt
        ldy     #>t_umbenannt
        jsr     text
        jsl     K_ZEILE_NEU
        rtl
@fehlt: ldx     #<t_zwei_namen
        ldy     #>t_zwei_namen
        jsr     fehler_text
        rtl

; --- LAUFWERK: the line of drive 3 -----------------------------------------
; "an" when the service answers the HELP request, else "aus" and why.
lw3_zeigen:
        sichern
        ldx     #<t_lw3
        ldy     #>t_lw3
        jsr     text
        ldx     #3
:       lda     f:t_help,x
        sta     f:FENSTER+ANFRAGE_TEXT,x
        dex
        bpl     :-
        lda     #4
        sta     f:FENSTER+ANFRAGE_LAENGE
        lda     #0
        sta     f:FENSTER+ANFRAGE_PARAM
        lda     #CODE_HILFE
        jsr     anfrage
        bne     @aus
        ldx     #<t_an
        ldy     #>t_an
        jsr     text
        bra     @ende
@aus:   ldx     #<t_aus
        ldy     #>t_aus
        jsr     text
        lda     status
        jsr     meldung
        lda     #')'
        jsl     K_ZEICHEN
@ende:  jsl     K_ZEILE_NEU
        zurueck

; --- after a reset or a program's end ----------------------------------------
; Asks the service to close every file a program left open, without waiting
; for the answer. All registers are preserved.
d3_neustart:
        sichern
        lda     #0
        sta     f:FENSTER+ANFRAGE_PARAM
        sta     f:FENSTER+ANFRAGE_LAENGE
        lda     #CODE_ALLE_SCHLIESSEN
        jsr     posten
        zurueck

; --- texts -----------------------------------------------------------------
t_help:         .byte   "HELP"
t_status:       .byte   "Status ", 0
t_lw3:          .byte   "Laufwerk 3: ", 0
t_an:           .byte   "an (Ordner files des Dienstes)", 0
t_aus:          .byte   "aus (", 0
t_ordner:       .byte   "  <Ordner>", 0
t_dateien:      .byte   " Eintr", $E4, "ge", 0
t_datei:        .byte   " Eintrag", 0
t_ausgelassen1: .byte   " (", 0
t_ausgelassen2: .byte   " mit Namen, die hier nicht darstellbar sind, ausgelassen)", 0
t_name_fehlt:   .byte   "Name fehlt (in Anf", $FC, "hrungszeichen).", 0
t_zwei_namen:   .byte   "Zwei Namen erwartet: UMBENENNE ", $22, "alt", $22, " ", $22, "neu", $22, 0
t_von_bis:      .byte   "Adressen fehlen: SPEICHERE ", $22, "name", $22, " von bis", 0
t_vor:          .byte   "Die Endadresse liegt vor der Anfangsadresse.", 0
t_adresse_fehlt: .byte  "Keine TAL-Datei: Adresse fehlt.", 0
t_bereich:      .byte   "Dieser Speicherbereich ist nicht erlaubt.", 0
t_geladen:      .byte   "Geladen nach ", 0
t_komma:        .byte   ", ", 0
t_bytes:        .byte   " Bytes.", 0
t_gespeichert:  .byte   "Gespeichert: ", 0
t_bytes_von:    .byte   " Bytes von ", 0
t_bis:          .byte   " bis ", 0
t_gestartet:    .byte   "Programm gestartet bei ", 0
t_geloescht:    .byte   "Gel", $F6, "scht.", 0
t_umbenannt:    .byte   "Umbenannt.", 0

.include "zeile.inc"
.include "anfrage.inc"
