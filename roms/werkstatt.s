; werkstatt.rom ($FF:C000-$FF:FFFF): pictures, printing and network texts
; through the DAZUD service. The prompt commands BILD, DRUCKE, WETTER and
; NACHRICHTEN, and the same work as calls for programs:
;
;   $FF:C040  W_BILD         shows a picture of drive 3 until a key
;   $FF:C044  W_DRUCKE       prints text into a PDF file on drive 3
;   $FF:C048  W_WETTER       shows the weather at a place, paged
;   $FF:C04C  W_NACHRICHTEN  shows the news, paged
;
; Each call takes the 24-bit address of a parameter block in A (bank),
; Y (high) and X (low byte), is called with JSL in native mode and returns
; with RTL, carry clear on success, set on failure with the status in the
; block. Registers, D, DBR and the other status bits are preserved. The
; parameter block (W_..., in kern.inc) is described in roms/README.md.
;
; Scratch: $0300-$037F (direct page of this image). A picture uses
; $02:0000-$03:2BFF as its bitmap; with SD-RAM that memory is kept in
; $FB:0000-$FC:2BFF meanwhile and put back afterwards. The picture's colours
; take the palette slots 16-255; the text screen's 0-15 stay.

.p816
.smart +
.include "kopf.inc"
.include "kern.inc"
.include "fenster.inc"

; --- scratch (direct page WDP) ---------------------------------------------
WDP     = $0300
nr      = $00           ; number of the posted request
status  = $01           ; status of the last request
beginn  = $02           ; 32-bit microsecond counter at the start of a wait
jetzt   = $06           ; 32-bit counter now
grenze  = $0A           ; 32-bit limit of the wait
blk     = $0E           ; 24-bit parameter block of a call
q       = $11           ; 24-bit pointer
zeilen  = $14           ; lines shown since the last wait for a key
farben  = $15           ; colours for BILD
still   = $16           ; 1 for a program's call: no dots while waiting
tmp     = $17           ; 16-bit
anz     = $19           ; 16-bit count
punkt   = $1B           ; 32-bit time of the next dot while waiting
gepunktet = $1F         ; 1 when dots were printed
regs    = $20           ; REGISTER bytes: the video set-up kept during a picture
aus     = $38           ; 24-bit answer buffer of a call
ende    = $3B           ; 16-bit offset of the next screen row (DRUCKE)
rende   = $3D           ; 16-bit end of a row's text (DRUCKE)
kq      = $40           ; Kran job: 24-bit source,
kz      = $43           ;   24-bit destination,
kb      = $46           ;   16-bit width,
kr      = $48           ;   16-bit rows
bpos    = $4A           ; 24-bit position in the converted frame
beantwortet = $4D       ; 1 when the service answered the last request
erste   = $4E           ; the picture's first palette slot and
anzahl  = $4F           ;   its number of slots, as checked
.assert anzahl + 1 <= $80, error, "werkstatt scratch beyond its half page"

KDP_SDRAM = $000424     ; the kernel's flag: 1 when SD-RAM answers
SCHIRM  = $03E000       ; the kernel's text screen: 80 x 30 cells of 2 bytes
BILDSPEICHER = $020000  ; the picture, 320 x 240 bytes
RETTUNG = $FB0000       ; where the picture memory is kept meanwhile (SD-RAM)

; Time limits of a request, in microseconds of machine time: the service
; fetches from the network and runs bildwandler, which takes longer than
; drive 3's work; the blocks of a converted picture come at once.
FRIST_LANG  = 20000000
FRIST_KURZ  = 3000000
VORFRIST    = 1000000
SEKUNDE     = 1000000
WARTEN_PUNKTE = 1        ; a dot a second while waiting (anfrage.inc)

.segment "KOPF"
        rom_kopf "werkstatt", "Bilder, Druck, Wetter, Nachrichten", befehle

.segment "CODE"
        jml     w_bild          ; $FF:C040
        jml     w_drucke        ; $FF:C044
        jml     w_wetter        ; $FF:C048
        jml     w_nachrichten   ; $FF:C04C

        fenster_statustexte

; Saves the caller's registers, D, DBR and P; D = WDP, DBR = 0, 8-bit.
.macro sichern
        php
        rep     #$30
        pha
        phx
        phy
        phd
        phb
        pea     WDP
        pld
        pea     $0000
        plb
        plb
        sep     #$30
.endmacro

.macro zurueck
        rep     #$30
        plb
        pld
        ply
        plx
        pla
        plp
        rtl
.endmacro

; The call's entry: the block address kept, the answer buffer taken.
.macro eintritt
        sichern
        sta     blk+2
        stx     blk
        sty     blk+1
        lda     #1
        sta     still
        stz     gepunktet
        stz     beantwortet
        ldy     #W_ANTWORT
        lda     [blk],y
        sta     aus
        iny
        lda     [blk],y
        sta     aus+1
        iny
        lda     [blk],y
        sta     aus+2
.endmacro

; The status into the block, the answer text into the caller's buffer,
; carry from the status into the saved P.
.macro austritt
        jsr     antwort_ablegen
        lda     status
        sta     [blk]
        cmp     #1              ; carry set when the status is not 0
        lda     10,s            ; saved P (B 1, D 2, Y 2, X 2, A 2 above it)
        and     #$FE
        adc     #0
        sta     10,s
        zurueck
.endmacro

; === calls for programs ===================================================

        .a8
        .i8
w_bild:
        eintritt
        ldy     #W_FARBEN
        lda     [blk],y
        sta     farben
        jsr     name_aus_block
        bcs     :+
        jsr     bild_zeigen
:       austritt

        .a8
        .i8
w_drucke:
        eintritt
        ldy     #W_TEXT
        jsr     zeiger_aus_block
        ldy     #W_LAENGE
        lda     [blk],y
        sta     anz
        iny
        lda     [blk],y
        sta     anz+1
        rep     #$20
        lda     anz
        cmp     #DATEN_GROESSE+1
        sep     #$20
        bcc     :+
        lda     #<ST_ZU_GROSS
        sta     status
        bra     @aus
:       jsr     frei_warten
        ; the text into the data area
        rep     #$10
        .i16
        ldy     #0
@kopie: cpy     anz
        beq     @fertig
        lda     [q],y
        tyx
        sta     f:FENSTER+DATEN,x
        iny
        bra     @kopie
@fertig:
        sep     #$10
        .i8
        jsr     drucken
@aus:   austritt

        .a8
        .i8
w_wetter:
        eintritt
        jsr     name_aus_block
        bcs     :+
        lda     #CODE_WETTER
        jsr     seiten_holen
:       austritt

        .a8
        .i8
w_nachrichten:
        eintritt
        jsr     frei_warten
        lda     #0
        sta     f:FENSTER+ANFRAGE_LAENGE
        lda     #CODE_NACHRICHTEN
        jsr     seiten_holen
        austritt

; q = the 24-bit address at offset Y of the block.
        .a8
        .i8
zeiger_aus_block:
        lda     [blk],y
        sta     q
        iny
        lda     [blk],y
        sta     q+1
        iny
        lda     [blk],y
        sta     q+2
        rts

; The zero-terminated name at W_TEXT as the request text; carry set (and
; ST_NAME) when it is empty or longer than a request text.
        .a8
        .i8
name_aus_block:
        jsr     frei_warten
        ldy     #W_TEXT
        jsr     zeiger_aus_block
        ldy     #0
:       lda     [q],y
        beq     :+
        tyx
        sta     f:FENSTER+ANFRAGE_TEXT,x
        iny
        bne     :-
        bra     @falsch         ; 256 bytes or more
:       tya
        beq     @falsch
        sta     f:FENSTER+ANFRAGE_LAENGE
        clc
        rts
@falsch:
        lda     #<ST_NAME
        sta     status
        sec
        rts

; The answer text into the caller's buffer (when it gave one): the
; service's text, or the status's own text when the machine made the status
; or the service sent none; zero-terminated.
        .a8
        .i8
antwort_ablegen:
        lda     aus
        ora     aus+1
        ora     aus+2
        bne     :+
        rts
:       jsr     meldung_von_tabelle
        bcs     @fenster
        ; the table's text at Y:X of this bank
        stx     q
        sty     q+1
        lda     #.bankbyte(*)
        sta     q+2
        ldy     #0
:       lda     [q],y
        sta     [aus],y
        beq     :+
        iny
        bne     :-
:       rts
@fenster:
        lda     f:FENSTER+ANTWORT_LAENGE
        sta     tmp
        ldy     #0
:       cpy     tmp
        beq     :+
        tyx
        lda     f:FENSTER+ANTWORT_TEXT,x
        sta     [aus],y
        iny
        bne     :-
        dey                     ; 255 bytes: the last one gives way to the 0
:       lda     #0
        sta     [aus],y
        rts

; Whether the message of status comes from the status table: carry clear
; with its text at Y:X, carry set when the window's answer text is the
; message (the service's answer: success, or a failure it explained).
        .a8
        .i8
meldung_von_tabelle:
        lda     beantwortet     ; refused here, or no answer: the table
        beq     @tabelle
        lda     status
        beq     @fenster
        lda     f:FENSTER+ANTWORT_LAENGE
        bne     @fenster
@tabelle:
        lda     status
        bne     :+
        ldx     #<t_leer        ; success without an answer of the service
        ldy     #>t_leer
        clc
        rts
:
        lda     status
        jsr     status_text
        bcc     :+
        ldx     #<fenster_st::t1 ; beyond the table: "unbekannte Anfrage"
        ldy     #>fenster_st::t1
        clc
:       rts
@fenster:
        sec
        rts

; === the work ===============================================================

; The video set-up that a picture changes, kept and put back: layer 0,
; layer 1's mode, effects, glow, colour ramps, sprites, Copper.
video_regs:
        .word   $C000, $C001, $C002, $C003, $C004, $C005, $C006, $C007
        .word   $C010, $C011, $C012, $C020, $C034, $C052, $C04D, $C04E
        .word   $C403, $C703
REGISTER = (* - video_regs) / 2
.assert regs + REGISTER <= aus, error, "video registers overlap the scratch"
; The values the picture needs in them.
bild_regs:
        .byte   4, 0, .lobyte(BILDSPEICHER), .hibyte(BILDSPEICHER), .bankbyte(BILDSPEICHER)
        .byte   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

; Converts the picture named by the request text with farben colours and
; shows it until a key; then the screen is as before. status set.
        .a8
        .i8
bild_zeigen:
        lda     farben
        sta     f:FENSTER+ANFRAGE_PARAM
        lda     #CODE_BILD
        jsr     anfrage_lang
        beq     :+
        rts
        ; the palette slots must lie above the text screen's colours; they
        ; are kept, as the window may change until they are used
:       lda     f:FENSTER+BILD_ERSTE
        sta     erste
        lda     f:FENSTER+BILD_ANZAHL
        sta     anzahl
        lda     erste
        cmp     #BILD_ERSTE_FARBE
        bcc     :+
        clc
        adc     anzahl
        bcc     @slots_gut
        beq     @slots_gut      ; up to slot 255 exactly
:       jmp     @falsch
@slots_gut:
        ; with SD-RAM the picture memory is kept there meanwhile
        lda     f:KDP_SDRAM
        beq     :+
        clc
        jsr     retten
:       jsr     bild_holen
        beq     :+
        jmp     @zurueck
:       ldx     #0
:       jsr     register_lesen
        sta     regs,x
        inx
        cpx     #REGISTER
        bcc     :-
        ; the picture's palette slots
        lda     erste
        sta     f:$00C008
        rep     #$30
        .a16
        .i16
        and     #$00FF
        asl     a
        tax
        lda     anzahl
        and     #$00FF
        sta     anz
        sep     #$20
        .a8
        beq     @schicht
:       lda     f:FENSTER+BILD_PALETTE,x
        sta     f:$00C009
        lda     f:FENSTER+BILD_PALETTE+1,x
        sta     f:$00C00A
        inx
        inx
        rep     #$20
        dec     anz
        sep     #$20
        bne     :-
@schicht:
        sep     #$10
        .i8
        ; keys typed while the picture came do not end it
:       jsl     K_TASTE
        bcs     :-
        ; layer 0 as an 8-bit bitmap of the picture memory, the rest off
        ldx     #0
:       lda     f:bild_regs,x
        jsr     register_schreiben
        inx
        cpx     #REGISTER
        bcc     :-
:       jsl     K_TASTE
        bcc     :-
        ; the text screen back
        ldx     #0
:       lda     regs,x
        jsr     register_schreiben
        inx
        cpx     #REGISTER
        bcc     :-
@zurueck:
        lda     f:KDP_SDRAM
        beq     :+
        sec
        jsr     retten
:       rts
@falsch:
        lda     #<ST_FELD
        sta     status
        rts

; A = the video register X of video_regs.
        .a8
        .i8
register_lesen:
        jsr     register_adresse
        lda     (tmp)
        rts

; Writes A into the video register X of video_regs.
        .a8
        .i8
register_schreiben:
        pha
        jsr     register_adresse
        pla
        sta     (tmp)
        rts

        .a8
        .i8
register_adresse:
        phx
        txa
        asl     a
        tax
        lda     f:video_regs,x
        sta     tmp
        lda     f:video_regs+1,x
        sta     tmp+1
        plx
        rts

; Copies the picture memory to SD-RAM (carry clear) or back (carry set),
; with the Kran: 240 rows of 320 bytes.
        .a8
        .i8
retten:
        rep     #$20
        .a16
        lda     #.loword(BILDSPEICHER)
        ldx     #.bankbyte(BILDSPEICHER)
        bcc     :+
        lda     #.loword(RETTUNG)
        ldx     #.bankbyte(RETTUNG)
:       sta     kq
        stx     kq+2
        lda     #.loword(RETTUNG)
        ldx     #.bankbyte(RETTUNG)
        bcc     :+
        lda     #.loword(BILDSPEICHER)
        ldx     #.bankbyte(BILDSPEICHER)
:       sta     kz
        stx     kz+2
        lda     #BILDSCHIRM_BREITE
        sta     kb
        lda     #BILDSCHIRM_HOEHE
        sta     kr
        sep     #$20
        .a8
        jmp     kran

; Runs one Kran copy: kr rows of kb bytes from kq to kz, rows one after
; another. It takes no processor time and crosses banks.
        .a8
        .i8
kran:
        ldx     #0
:       lda     kq,x            ; source, destination, width, rows
        sta     f:$00C600,x
        inx
        cpx     #10
        bcc     :-
        lda     kb              ; strides: the width
        sta     f:$00C60A
        sta     f:$00C60C
        lda     kb+1
        sta     f:$00C60B
        sta     f:$00C60D
        lda     #0
        sta     f:$00C60E       ; value
        sta     f:$00C60F       ; mode 0: copy
        lda     #$09            ; clear done, run the job
        sta     f:$00C610
        rts

; Fetches the converted frame into the picture memory, a block of the data
; area at a time. status set; Z set on success.
        .a8
        .i8
bild_holen:
        stz     bpos
        stz     bpos+1
        stz     bpos+2
@block: ; this block: the smaller of the rest and the data area
        rep     #$20
        .a16
        lda     #.loword(BILD_GROESSE)
        sec
        sbc     bpos
        sta     tmp
        lda     #.hiword(BILD_GROESSE)
        sbc     bpos+2
        and     #$00FF
        bne     @voll
        lda     tmp
        cmp     #DATEN_GROESSE
        bcc     @teil
@voll:  lda     #DATEN_GROESSE
@teil:  sta     kb
        lda     bpos
        sta     f:FENSTER+ANFRAGE_POSITION
        lda     bpos+2
        and     #$00FF
        sta     f:FENSTER+ANFRAGE_POSITION+2
        lda     kb
        jsr     block_holen
        beq     :+
        rts
        ; into the picture memory with the Kran
:       rep     #$20
        .a16
        lda     #.loword(FENSTER+DATEN)
        sta     kq
        lda     bpos
        clc
        adc     #.loword(BILDSPEICHER)
        sta     kz
        lda     #1
        sta     kr
        sep     #$20
        .a8
        lda     #.bankbyte(FENSTER+DATEN)
        sta     kq+2
        lda     bpos+2
        adc     #.bankbyte(BILDSPEICHER)
        sta     kz+2
        jsr     kran
        ; on to the next block
        rep     #$21
        .a16
        lda     bpos
        adc     kb
        sta     bpos
        sep     #$20
        .a8
        lda     bpos+2
        adc     #0
        sta     bpos+2
        cmp     #.bankbyte(BILD_GROESSE)
        bne     :+
        rep     #$20
        .a16
        lda     bpos
        cmp     #.loword(BILD_GROESSE)
        sep     #$20
        .a8
:       bcs     :+
        jmp     @block
:       stz     status
        lda     #0
        rts

; Asks for A (16-bit) bytes of the frame from the position in the window;
; returns with 8-bit A, status set, Z set when they all came.
        .a16
        .i8
block_holen:
        sta     f:FENSTER+ANFRAGE_MENGE
        sta     anz
        sep     #$20
        .a8
        lda     #0
        sta     f:FENSTER+ANFRAGE_LAENGE
        sta     f:FENSTER+ANFRAGE_PARAM
        lda     #CODE_BILD_DATEN
        jsr     anfrage_kurz
        bne     @aus
        rep     #$20
        .a16
        lda     f:FENSTER+ANTWORT_MENGE
        cmp     anz
        sep     #$20
        .a8
        beq     @aus
        lda     #<ST_FELD       ; a short block: no whole picture
        sta     status
@aus:   rts

; Prints the anz bytes in the data area into a PDF on drive 3. status set.
        .a8
        .i8
drucken:
        rep     #$20
        .a16
        lda     anz
        sta     f:FENSTER+ANFRAGE_MENGE
        lda     #0
        sta     f:FENSTER+ANFRAGE_POSITION
        sta     f:FENSTER+ANFRAGE_POSITION+2
        sep     #$20
        .a8
        lda     #0
        sta     f:FENSTER+ANFRAGE_LAENGE
        sta     f:FENSTER+ANFRAGE_PARAM
        lda     #CODE_DRUCKE
        jmp     anfrage_lang

; Posts the request with the code in A and shows the text the service puts
; into the data area, a screen at a time: after 27 lines a key, Escape
; ends. Control characters from outside are shown as blanks. status set.
        .a8
        .i8
seiten_holen:
        jsr     anfrage_lang
        beq     :+
        rts
:       rep     #$20
        .a16
        lda     f:FENSTER+ANTWORT_MENGE
        cmp     #DATEN_GROESSE+1
        bcc     :+
        lda     #DATEN_GROESSE  ; never beyond the data area
:       sta     anz
        lda     #.loword(FENSTER+DATEN)
        sta     q
        sep     #$20
        .a8
        lda     #.bankbyte(FENSTER+DATEN)
        sta     q+2
        stz     zeilen
@zeichen:
        lda     anz
        ora     anz+1
        beq     @ende
        rep     #$20
        .a16
        dec     anz
        sep     #$20
        .a8
        lda     [q]
        rep     #$20
        .a16
        inc     q
        sep     #$20
        .a8
        cmp     #$0A
        beq     @zeile
        jsr     zeigbar
        jsl     K_ZEICHEN
        bra     @zeichen
@zeile: jsl     K_ZEILE_NEU
        inc     zeilen
        lda     zeilen
        cmp     #27
        bcc     @zeichen
        ; a full screen: wait for a key when more follows
        stz     zeilen
        lda     anz
        ora     anz+1
        beq     @ende
        jsr     weiter_fragen
        bne     @zeichen
@ende:  stz     status
        rts

; A as the screen shows it: control characters (C0, DEL, C1) as a blank.
        .a8
zeigbar:
        cmp     #' '
        bcc     @leer
        cmp     #$7F
        bcc     @gut
        cmp     #$A0
        bcs     @gut
@leer:  lda     #' '
@gut:   rts

; === the window round trip ==================================================

; Before the fields of a new request are written: a request that is still
; open gets a moment, as its late answer would overwrite them.
        .a8
        .i8
frei_warten:
        lda     f:FENSTER+PROTOKOLL
        cmp     #PROTOKOLL_VERSION
        bne     @aus
        lda     f:FENSTER+ANFRAGE_NR
        beq     @aus
        cmp     f:FENSTER+ANTWORT_NR
        beq     @aus
        sta     nr
        lda     still
        pha
        lda     #1
        sta     still
        frist   VORFRIST
        jsr     warten
        pla
        sta     still
@aus:   rts

; Post the request with the code in A (its fields in place) and wait for the
; answer at most 3 s (kurz) or 20 s (lang) of machine time. status and A
; hold its status (or ST_KEIN_DIENST, ST_KEINE_ANTWORT); Z set on success.
; A request that stays unanswered stays posted: the service drops an answer
; to a request that is no longer the current one.
        .a8
        .i8
anfrage_kurz:
        jsr     posten
        bcs     kein_dienst
        frist   FRIST_KURZ
        bra     auf_antwort
anfrage_lang:
        jsr     posten
        bcs     kein_dienst
        frist   FRIST_LANG
auf_antwort:
        jsr     warten
        php
        lda     gepunktet       ; the dots of a long wait end their line
        beq     :+
        stz     gepunktet
        jsl     K_ZEILE_NEU
:       plp
        bcc     :+
        lda     #<ST_KEINE_ANTWORT
        bra     @fertig
        ; a status beyond one byte is no status the machine knows
:       lda     #1
        sta     beantwortet
        lda     f:FENSTER+ANTWORT_STATUS+1
        beq     @positiv
        cmp     #$FF
        bne     @fremd
        lda     f:FENSTER+ANTWORT_STATUS
        bmi     @fertig
@fremd: lda     #<ST_UNBEKANNT
        bra     @fertig
@positiv:
        lda     f:FENSTER+ANTWORT_STATUS
        beq     @fertig
        lda     #<ST_UNBEKANNT
@fertig:
        sta     status
        cmp     #0
        rts
kein_dienst:
        lda     #<ST_KEIN_DIENST
        sta     status
        rts

; Writes the code in A and the next request number: the one in byte $00
; plus one (when $00 is 0: the one in byte $01 plus one), never the last
; answered. Carry set when no service has set up the window.
        .a8
        .i8
posten:
        sta     f:FENSTER+ANFRAGE_CODE
        lda     f:FENSTER+PROTOKOLL
        cmp     #PROTOKOLL_VERSION
        beq     :+
        sec
        rts
:       jsr     nummer_posten
        clc
        rts

; === the prompt's commands ==================================================
; Called by the kernel with JSL (native mode, 8-bit registers, D = $0400,
; DBR = 0); K_ZINDEX points after the command word. They end with RTL.

befehle:
        .byte   "BILD", 0
        .word   .loword(cmd_bild)
        .byte   "BILD ", $22, "name", $22, " [farben]        Bild von Laufwerk 3 zeigen (bis eine Taste)", 0
        .byte   "DRUCKE", 0
        .word   .loword(cmd_drucke)
        .byte   "DRUCKE                      Bildschirm als PDF auf Laufwerk 3 drucken", 0
        .byte   "WETTER", 0
        .word   .loword(cmd_wetter)
        .byte   "WETTER ", $22, "ort", $22, "                Wetter am Ort (aus dem Netz)", 0
        .byte   "NACHRICHTEN", 0
        .word   .loword(cmd_nachrichten)
        .byte   "NACHRICHTEN                 Nachrichten (aus dem Netz)", 0
        .byte   0

.macro befehl_eintritt
        pea     WDP
        pld
        stz     still
        stz     gepunktet
        stz     beantwortet
        stz     aus
        stz     aus+1
        stz     aus+2
.endmacro

; --- BILD "name" [farben] -----------------------------------------------------
        .a8
        .i8
cmd_bild:
        befehl_eintritt
        jsr     frei_warten
        jsr     name_anfrage
        bcc     :+
        ldx     #<t_bild_name
        ldy     #>t_bild_name
        jmp     fehler_zeile
:       stz     farben
        jsr     leer_weg
        beq     @los
@ziffer:
        lda     K_ZEILE,x
        beq     @los
        cmp     #' '
        beq     @rest
        sec
        sbc     #'0'
        cmp     #10
        bcs     @falsch
        sta     tmp
        lda     farben          ; farben * 10 + digit, at most 255
        cmp     #26
        bcs     @falsch
        asl     a
        sta     tmp+1
        asl     a
        asl     a
        clc
        adc     tmp+1
        bcs     @falsch
        adc     tmp
        bcs     @falsch
        sta     farben
        inx
        bra     @ziffer
@rest:  stx     K_ZINDEX
        jsr     leer_weg
        beq     @los
        jmp     zu_viel
@falsch:
        ldx     #<t_farben
        ldy     #>t_farben
        jmp     fehler_zeile
@los:   lda     farben          ; 0 = all slots, else 2-240
        beq     :+
        cmp     #2
        bcc     @falsch
        cmp     #BILD_FARBEN_MAX+1
        bcs     @falsch
:       jsr     bild_zeigen
        lda     status
        beq     :+
        jmp     fehler_zeigen
:       rtl

; --- DRUCKE ------------------------------------------------------------------
; The screen's rows without their trailing blanks, each ended by $0A, go to
; the service; empty rows at the bottom are left out.
        .a8
        .i8
cmd_drucke:
        befehl_eintritt
        jsr     leer_weg
        beq     :+
        jmp     zu_viel
:       jsr     frei_warten
        rep     #$30
        .a16
        .i16
        ldy     #0              ; bytes in the data area
        sty     anz             ; bytes up to the last row with text
        ldx     #0
@zeile: stx     tmp             ; offset of the row's first cell
        txa
        clc
        adc     #2 * 80
        sta     ende            ; the next row's
        tax
@rueck: cpx     tmp
        beq     @leer
        dex
        dex
        sep     #$20
        .a8
        lda     f:SCHIRM,x
        cmp     #' '
        rep     #$20
        .a16
        beq     @rueck
        inx
        inx
        stx     rende           ; after the row's last character
        ldx     tmp
        sep     #$20
        .a8
@kopie: lda     f:SCHIRM,x
        jsr     zeigbar
        jsr     daten_dazu
        inx
        inx
        cpx     rende
        bne     @kopie
        lda     #$0A
        jsr     daten_dazu
        sty     anz
        bra     @weiter
@leer:  sep     #$20
        .a8
        lda     #$0A
        jsr     daten_dazu
@weiter:
        ldx     ende
        cpx     #2 * 80 * 30
        rep     #$20
        .a16
        bcc     @zeile
        sep     #$30
        .a8
        .i8
        jsr     drucken
        lda     status
        beq     :+
        jmp     fehler_zeigen
:       ldx     #<t_gedruckt
        ldy     #>t_gedruckt
        jsr     text
        jsr     antwort_text
        ldx     #<t_auf_lw3
        ldy     #>t_auf_lw3
        jsr     text
        jsl     K_ZEILE_NEU
        rtl

; Appends A to the data area at Y (16-bit index registers; Y += 1).
        .a8
        .i16
daten_dazu:
        phx
        tyx
        sta     f:FENSTER+DATEN,x
        plx
        iny
        rts
        .i8

; --- WETTER "ort" --------------------------------------------------------------
        .a8
        .i8
cmd_wetter:
        befehl_eintritt
        jsr     frei_warten
        jsr     ort_lesen
        bcc     :+
        ldx     #<t_ort
        ldy     #>t_ort
        jmp     fehler_zeile
:       lda     #CODE_WETTER
        jsr     seiten_holen
        lda     status
        beq     :+
        jmp     fehler_zeigen
:       rtl

; --- NACHRICHTEN -------------------------------------------------------------
        .a8
        .i8
cmd_nachrichten:
        befehl_eintritt
        jsr     leer_weg
        beq     :+
        jmp     zu_viel
:       jsr     frei_warten
        lda     #0
        sta     f:FENSTER+ANFRAGE_LAENGE
        lda     #CODE_NACHRICHTEN
        jsr     seiten_holen
        lda     status
        beq     :+
        jmp     fehler_zeigen
:       rtl

; --- helpers of the commands ------------------------------------------------

; A name "in quotes" or one word at K_ZINDEX as the request text; carry set
; when there is none.
        .a8
        .i8
name_anfrage:
        jsr     leer_weg
        beq     @keiner
        ldy     #0
        cmp     #$22
        beq     @zitat
@wort:  lda     K_ZEILE,x
        beq     @ende
        cmp     #' '
        beq     @ende
        jsr     zeichen_dazu
        inx
        bra     @wort
@zitat: inx
:       lda     K_ZEILE,x
        beq     @keiner         ; the closing quote is missing
        cmp     #$22
        beq     :+
        jsr     zeichen_dazu
        inx
        bra     :-
:       inx
@ende:  stx     K_ZINDEX
        tya
        beq     @keiner
        sta     f:FENSTER+ANFRAGE_LAENGE
        clc
        rts
@keiner:
        sec
        rts

; The place of WETTER: "in quotes", or the rest of the line.
        .a8
        .i8
ort_lesen:
        jsr     leer_weg
        beq     @keiner
        cmp     #$22
        bne     @rest
        jsr     name_anfrage
        bcs     @keiner
        jsr     leer_weg
        bne     @keiner
        clc
        rts
@rest:  ldy     #0
:       lda     K_ZEILE,x
        beq     :+
        jsr     zeichen_dazu
        inx
        bra     :-
        ; trailing blanks off
:       cpy     #0
        beq     @keiner
        tyx
        lda     f:FENSTER+ANFRAGE_TEXT-1,x
        cmp     #' '
        bne     :+
        dey
        bra     :-
:       tya
        sta     f:FENSTER+ANFRAGE_LAENGE
        clc
        rts
@keiner:
        sec
        rts

; Appends A to the request text at Y (Y += 1). The input line is shorter
; than a request text.
        .a8
        .i8
zeichen_dazu:
        phx
        tyx
        sta     f:FENSTER+ANFRAGE_TEXT,x
        plx
        iny
        rts

; Prints the answer text of the window.
        .a8
        .i8
antwort_text:
        lda     f:FENSTER+ANTWORT_LAENGE
        sta     tmp
        ldx     #0
:       cpx     tmp
        beq     :+
        lda     f:FENSTER+ANTWORT_TEXT,x
        jsr     zeigbar
        jsl     K_ZEICHEN
        inx
        bra     :-
:       rts

; The failure of the last request in the error colour and a new line: the
; service's own text, or the status's text when the machine made the status.
        .a8
        .i8
fehler_zeigen:
        lda     #FARBE_FEHLER
        jsl     K_FARBE
        jsr     meldung_von_tabelle
        bcs     :+
        jsr     text
        bra     @aus
:       jsr     antwort_text
@aus:   lda     #FARBE_TEXT
        jsl     K_FARBE
        jsl     K_ZEILE_NEU
        rtl

zu_viel:
        ldx     #<t_zu_viel
        ldy     #>t_zu_viel
; Prints the string at Y:X in the error colour, a new line, and returns
; from the command.
fehler_zeile:
        lda     #FARBE_FEHLER
        jsl     K_FARBE
        jsr     text
        lda     #FARBE_TEXT
        jsl     K_FARBE
        jsl     K_ZEILE_NEU
        rtl

t_leer:         .byte   0
t_gedruckt:     .byte   "Gedruckt: ", 0
t_auf_lw3:      .byte   " auf Laufwerk 3.", 0
t_bild_name:    .byte   "Name fehlt: BILD ", $22, "name", $22, " [farben]", 0
t_ort:          .byte   "Ort fehlt: WETTER ", $22, "ort", $22, 0
t_farben:       .byte   "Farben: eine Zahl von 2 bis 240", 0

.include "zeile.inc"
.include "anfrage.inc"
