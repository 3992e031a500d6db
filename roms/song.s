; song.rom ($FF:8000-$FF:BFFF): tunes and internet radio through the
; service. The prompt's commands LIED, SUCHE, RADIO and STILLE, the calls
; for programs, and the player that the vertical-blank interrupt runs: it
; plays the window's audio ring with two looped PCM channels, tells the
; service how far it has played and keeps the status line in the text
; screen's top row up to date.
;
; The ring (fenster.inc): one mono stream at RING_HZ as two halves of
; RING_HALB bytes, the coarse part of every sample in $FD:C000, the fine
; rest in $FD:E000. PCM channel 0 plays the coarse half at volume 63,
; channel 1 the fine half at volume 1, so the Orgel adds them up to the
; sample * 63 with about 14 bits; both at rate RING_RATE, which is exactly
; RING_HZ at the Orgel's 1,000,000 ticks per second, so the machine never
; drifts against the service.
;
; Calls for programs (JSL, native mode; A:Y:X = bank, high, low of the
; music block; registers, D, DBR and P preserved except the carry, clear on
; success and set on failure):
;   $FF8040 SONG_LIED     block: name, song, seconds; status out
;   $FF8044 SONG_RADIO    block: the stream's address (in MB_NAME); status out
;   $FF8048 SONG_STILLE   no block
;   $FF804C SONG_ABFRAGE  block: state, source, song, songs, seconds out
;   $FF8050 SONG_NEUSTART the kernel's: music ends (reset, program start, end)
; The music block is described in roms/README.md.

.p816
.smart +
.include "kopf.inc"
.include "kern.inc"
.include "fenster.inc"

; --- the music block ------------------------------------------------------
MB_STATUS   = 0         ; 1 out: 0 or a status ST_...
MB_ZUSTAND  = 1         ; 1 out (ABFRAGE): ZUSTAND_... as the machine plays it
MB_LIED     = 2         ; 1 in: song (0 = the tune's start song); out: the song that plays
MB_LIEDER   = 3         ; 1 out: songs of the tune
MB_SEKUNDEN = 4         ; 2 in: seconds to play (0 = the index length, else 180);
                        ;   out: seconds played
MB_NAME     = 6         ; 3 in: address of the zero-terminated name (tune) or address (radio)
MB_LAENGE   = 9         ; 2 out: seconds the run lasts (0 = endless)
MB_QUELLE   = 11        ; 1 out: QUELLE_LIED or QUELLE_RADIO
MB_GROESSE  = 12

; --- memory: $0220-$02FF of bank 0 ------------------------------------------
SDP     = $0220         ; the player's direct page ($0220-$026F)
; the player (the vertical blank; others touch them only with interrupts off)
mz      = $00           ; what the machine does: MZ_...
lauf    = $01           ; the run (SP_LAUF) it follows
zeile   = $02           ; 1 while the status line shows
hook    = $03           ; 1 while song_irq is in the IRQ chain
altirq  = $04           ; 24-bit: the handler before it
altpos  = $07           ; 16-bit: channel 0's position at the last frame
gespielt = $09          ; 32-bit: samples played in this run
sekrest = $0D           ; 16-bit: samples towards the next second
sek     = $0F           ; seconds 0-59
minuten = $10           ; 16-bit minutes
vor     = $12           ; 32-bit: samples written but not played
spalte  = $16           ; status line: next column
iq      = $17           ; 24-bit source pointer
izahl   = $1A           ; 16-bit number to show
itmp    = $1C           ; 16-bit
igrenze = $1E           ; last column for a text
pos     = $1F           ; 16-bit channel position
imin    = $21           ; 16-bit minutes of the length
isek    = $23           ; seconds of the length
; the commands and calls
wert    = $30           ; 16-bit parsed number
ziff    = $32           ; 16-bit digit
lied    = $34           ; song asked for
sekunden = $35          ; 16-bit seconds asked for
nr      = $37           ; 16-bit hit number (LIED nr), 0 = a name
name    = $39           ; 16-bit address (bank 0) of the name, 0 = none
status  = $3B
trpos   = $3C           ; 16-bit: first hit of the page (SUCHE)
trges   = $3E           ; 16-bit: hits in all
trzeilen = $40          ; lines since the last page break
trseite = $41           ; 16-bit: hits on this page
zeiger  = $43           ; 24-bit into the data area
rest    = $46           ; 16-bit bytes of the page left
blk     = $48           ; 24-bit: the caller's music block
cq      = $4B           ; 24-bit source pointer
ctmp    = $4E
ZEILE_TMP = ctmp       ; scratch of name_lesen (zeile.inc)
.assert SDP + ctmp < ZB, error, "player scratch runs into the status line"
.assert ZB + 80 <= $0300, error, "status line beyond the player's memory"
ZB      = $02A0         ; the status line being built (80 bytes)

MZ_AUS      = 0         ; nothing plays
MZ_WARTET   = 1         ; a run started, the channels wait for the ring
MZ_SPIELT   = 2         ; the channels play
MZ_PAUSE    = 3         ; the ring ran dry: the channels hold (rate 0)
MZ_FEHLER   = 4         ; the run failed: its message stays on the status line

BILD_PROBEN = 522       ; samples per frame (31,250 / 59.94, rounded up)
ZEILE_FARBE = $30       ; black on cyan
FEHLER_FARBE = $4F      ; white on red
SCHIRM      = $03E000   ; the kernel's text screen (80 x 30 cells)

; PCM channel registers (channel 0 coarse, channel 1 fine).
K0      = $00C580
K1      = $00C590
E0      = $00C5C0       ; their effect registers
E1      = $00C5D0

.segment "KOPF"
        rom_kopf "song", "Lieder und Radio", befehle

.segment "CODE"
        jml     song_lied       ; $FF:8040
        jml     song_radio      ; $FF:8044
        jml     song_stille     ; $FF:8048
        jml     song_abfrage    ; $FF:804C
        jml     song_neustart   ; $FF:8050

; Saves the caller's registers, D and P; D = SDP, 8-bit registers.
.macro sichern
        php
        rep     #$30
        pha
        phx
        phy
        phd
        phb
        pea     SDP
        pld
        sep     #$30
        lda     #0
        pha
        plb
.endmacro

; Restores what sichern saved; the carry from A (0 = success).
.macro austritt
        cmp     #1
        lda     10,s            ; saved P (B 1, D 2, Y 2, X 2, A 2 lie above it)
        and     #$FE
        adc     #0
        sta     10,s
        plb
        rep     #$30
        pld
        ply
        plx
        pla
        plp
        rtl
.endmacro

; === the player ==============================================================

; Puts song_irq into the IRQ chain, once.
        .a8
        .i8
einhaengen:
        lda     hook
        bne     :+
        php
        sei
        lda     VEK_IRQ
        sta     altirq
        lda     VEK_IRQ+1
        sta     altirq+1
        lda     VEK_IRQ+2
        sta     altirq+2
        lda     #<song_irq
        sta     VEK_IRQ
        lda     #>song_irq
        sta     VEK_IRQ+1
        lda     #.bankbyte(song_irq)
        sta     VEK_IRQ+2
        lda     #1
        sta     hook
        plp
:       rts

; The vertical-blank part of the IRQ chain: the player's frame, then the
; handler before it. Entered with D = $0400, DBR = 0, 8-bit registers.
        .a8
        .i8
song_irq:
        lda     $C00C
        and     #$01
        beq     @weiter
        pea     SDP
        pld
        jsr     bild
        pea     $0400
        pld
@weiter:
        jml     [SDP+altirq]

; Once per frame: follow the service's run, start, hold and stop the
; channels, count what they played, draw the status line.
        .a8
        .i8
bild:
        lda     f:FENSTER+SP_LAUF
        cmp     lauf
        beq     @gleich
        sta     lauf            ; a new run: what played belongs to the old one
        jsr     kanaele_aus
        rep     #$20
        stz     gespielt
        stz     gespielt+2
        stz     altpos
        stz     sekrest
        stz     minuten
        sep     #$20
        stz     sek
        jsr     position_melden
        lda     f:FENSTER+SP_ZUSTAND
        beq     :+
        lda     #MZ_WARTET
:       sta     mz
@gleich:
        lda     mz
        asl     a
        tax
        jsr     (.loword(@tab),x)
        lda     zeile
        beq     @aus
        lda     mz
        beq     @weg
        jmp     zeile_zeigen
@weg:   jmp     zeile_weg
@aus:   rts
@tab:   .word   .loword(nichts), .loword(warten), .loword(spielen), .loword(spielen)
        .word   .loword(nichts)

        .a8
        .i8
nichts: rts

; The channels start once the ring holds enough (or all there is).
        .a8
        .i8
warten:
        lda     f:FENSTER+SP_ZUSTAND
        cmp     #ZUSTAND_SPIELT
        beq     kanaele_an
        cmp     #ZUSTAND_ENDE
        beq     @schluss
        cmp     #ZUSTAND_FEHLER
        beq     @schluss
        cmp     #ZUSTAND_STARTET
        beq     @weiter
        stz     mz              ; still: nothing to play
@weiter:
        rts
@schluss:
        rep     #$20
        lda     f:FENSTER+SP_GESCHRIEBEN
        ora     f:FENSTER+SP_GESCHRIEBEN+2
        sep     #$20
        bne     kanaele_an
        jmp     zu_ende

; Both channels from the start of their halves, the fine one first so that
; the coarse one never leads it.
        .a8
        .i8
kanaele_an:
        php
        sei
        ldx     #0
@kanal:
        lda     #0
        sta     K0+0,x          ; start $FD:C000 or $FD:E000
        lda     f:kanal_hoch,x
        sta     K0+1,x
        lda     #FENSTER_BANK
        sta     K0+2,x
        lda     #<RING_HALB
        sta     K0+3,x          ; length (the low byte clears the upper ones)
        lda     #>RING_HALB
        sta     K0+4,x
        lda     #0
        sta     K0+5,x          ; loop start 0
        jsr     rate_setzen
        lda     f:kanal_laut,x
        sta     K0+9,x
        lda     #$FF
        sta     K0+10,x         ; both sides
        lda     #0
        sta     E0+0,x          ; no crush, hold, drive, echo or filter
        sta     E0+1,x
        sta     E0+2,x
        sta     E0+3,x
        sta     E0+4,x
        txa
        clc
        adc     #$10
        tax
        cpx     #$20
        bcc     @kanal
        lda     #15
        sta     $C544           ; PCM level
        lda     #$0F
        sta     $C543           ; master volume, no filter output
        lda     #$03            ; loop, start
        sta     K1+11
        sta     K0+11
        plp
        lda     #MZ_SPIELT
        sta     mz
        rep     #$20
        stz     altpos
        sep     #$20
        rts
kanal_hoch:
        .byte   >RING_GROB
        .res    15, 0
        .byte   >RING_FEIN
kanal_laut:
        .byte   63
        .res    15, 0
        .byte   1

; The rate of the channel at X: SP_RATE, or RING_RATE when it says 0.
        .a8
        .i8
rate_setzen:
        rep     #$20
        lda     f:FENSTER+SP_RATE
        bne     :+
        lda     #RING_RATE
:       sep     #$20
        sta     K0+7,x
        xba
        sta     K0+8,x
        rts

        .a8
        .i8
kanaele_aus:
        lda     #0
        sta     K0+11
        sta     K1+11
        rts

; While the channels play: count, report, hold on an empty ring, stop at
; the end.
        .a8
        .i8
spielen:
        jsr     position_lesen
        jsr     position_melden
        ; vor = written - played (signed)
        rep     #$20
        lda     f:FENSTER+SP_GESCHRIEBEN
        sec
        sbc     gespielt
        sta     vor
        lda     f:FENSTER+SP_GESCHRIEBEN+2
        sbc     gespielt+2
        sta     vor+2
        sep     #$20
        lda     f:FENSTER+SP_ZUSTAND
        cmp     #ZUSTAND_SPIELT
        beq     @laeuft
        cmp     #ZUSTAND_ENDE
        beq     @ende
        cmp     #ZUSTAND_FEHLER
        beq     @ende
        jsr     kanaele_aus     ; still (or a state that is no playing one)
        jmp     zu_ende
@ende:  ; play what is written, then stop
        lda     mz
        cmp     #MZ_PAUSE
        bne     :+
        jsr     weiter_spielen
:       jsr     vor_klein
        bcs     :+
        rts
:       jsr     kanaele_aus
        jmp     zu_ende
@laeuft:
        lda     mz
        cmp     #MZ_PAUSE
        beq     @pause
        jsr     vor_klein
        bcc     :+
        lda     #0              ; less than a frame ahead: hold
        sta     K0+7
        sta     K0+8
        sta     K1+7
        sta     K1+8
        lda     #MZ_PAUSE
        sta     mz
:       rts
@pause: lda     vor+3
        bmi     :+
        ora     vor+2
        bne     weiter_spielen
        rep     #$20
        lda     vor
        cmp     #RING_START
        sep     #$20
        bcs     weiter_spielen
:       rts

        .a8
        .i8
weiter_spielen:
        php
        sei
        ldx     #$10
        jsr     rate_setzen
        ldx     #0
        jsr     rate_setzen
        plp
        lda     #MZ_SPIELT
        sta     mz
        rts

; Carry set when fewer than a frame's samples are ahead.
        .a8
        .i8
vor_klein:
        lda     vor+3
        bmi     @ja
        ora     vor+2
        bne     @nein
        rep     #$20
        lda     vor
        cmp     #BILD_PROBEN
        sep     #$20
        bcc     @ja
@nein:  clc
        rts
@ja:    sec
        rts

; The run is over: a failure keeps its message on the status line, else
; the line goes.
        .a8
        .i8
zu_ende:
        lda     f:FENSTER+SP_ZUSTAND
        cmp     #ZUSTAND_FEHLER
        bne     :+
        lda     #MZ_FEHLER
        sta     mz
        rts
:       stz     mz
        jmp     zeile_weg

; gespielt += the samples channel 0 moved on since the last frame, and the
; seconds with them. The position is read high, low, high, so that a carry
; between the two reads cannot give a wrong value.
        .a8
        .i8
position_lesen:
@nochmal:
        lda     K0+13
        sta     pos+1
        lda     K0+12
        sta     pos
        lda     K0+13
        cmp     pos+1
        bne     @nochmal
        rep     #$20
        lda     pos
        sec
        sbc     altpos
        and     #RING_HALB-1    ; the ring loops
        sta     itmp
        lda     pos
        sta     altpos
        lda     itmp
        clc
        adc     gespielt
        sta     gespielt
        lda     gespielt+2
        adc     #0
        sta     gespielt+2
        lda     itmp
        clc
        adc     sekrest
        sta     sekrest
@sekunde:
        lda     sekrest
        cmp     #RING_HZ
        bcc     @fertig
        sbc     #RING_HZ
        sta     sekrest
        sep     #$20
        inc     sek
        lda     sek
        cmp     #60
        bcc     :+
        stz     sek
        rep     #$20
        inc     minuten
:       rep     #$20
        bra     @sekunde
@fertig:
        sep     #$20
        rts

; SP_GESPIELT (low word first), then SP_GESPIELT_LAUF = the run it counts.
        .a8
        .i8
position_melden:
        rep     #$20
        lda     gespielt
        sta     f:FENSTER+SP_GESPIELT
        lda     gespielt+2
        sta     f:FENSTER+SP_GESPIELT+2
        sep     #$20
        lda     lauf
        sta     f:FENSTER+SP_GESPIELT_LAUF
        rts

; --- the status line -------------------------------------------------------

; Builds the status line in ZB and copies it into row 0:
; " title - author  Lied n/m  m:ss / m:ss", " Radio: stream title  m:ss",
; or a failure's message.
        .a8
        .i8
zeile_zeigen:
        stz     spalte
        lda     #' '
        jsr     zz
        lda     mz
        cmp     #MZ_FEHLER
        bne     :+
        jmp     @fehler
:       lda     f:FENSTER+SP_QUELLE
        cmp     #QUELLE_RADIO
        beq     @radio
        lda     #<SP_TITEL
        ldx     #>SP_TITEL
        ldy     #36
        jsr     zt_fenster
        lda     f:FENSTER+SP_AUTOR
        beq     :+
        ldx     #<t_strich
        ldy     #>t_strich
        jsr     zt_rom
        lda     #<SP_AUTOR
        ldx     #>SP_AUTOR
        ldy     #56
        jsr     zt_fenster
:       ldx     #<t_lied
        ldy     #>t_lied
        jsr     zt_rom
        lda     f:FENSTER+SP_LIED
        jsr     zz_zahl8
        lda     #'/'
        jsr     zz
        lda     f:FENSTER+SP_LIEDER
        jsr     zz_zahl8
        bra     @zeit
@radio: ldx     #<t_radio
        ldy     #>t_radio
        jsr     zt_rom
        lda     f:FENSTER+SP_MELDUNG
        beq     @name
        lda     #<SP_MELDUNG
        ldx     #>SP_MELDUNG
        bra     :+
@name:  lda     #<SP_TITEL
        ldx     #>SP_TITEL
:       ldy     #64
        jsr     zt_fenster
@zeit:  lda     #' '
        jsr     zz
        jsr     zz
        lda     mz
        cmp     #MZ_WARTET
        bne     :+
        ldx     #<t_startet
        ldy     #>t_startet
        jsr     zt_rom
        bra     @fertig
:       rep     #$20
        lda     minuten
        sta     izahl
        sep     #$20
        jsr     zz_zahl
        lda     #':'
        jsr     zz
        lda     sek
        jsr     zz_zwei
        rep     #$20
        lda     f:FENSTER+SP_LAENGE
        sta     izahl
        sep     #$20
        ora     izahl+1
        beq     @fertig
        ldx     #<t_von
        ldy     #>t_von
        jsr     zt_rom
        jsr     zz_dauer
@fertig:
        lda     #ZEILE_FARBE
        jmp     zeile_kopieren
@fehler:
        lda     #<SP_MELDUNG
        ldx     #>SP_MELDUNG
        ldy     #79
        jsr     zt_fenster
        lda     #FEHLER_FARBE
        jmp     zeile_kopieren

; Appends the character in A (up to column 80); changes X.
        .a8
        .i8
zz:
        ldx     spalte
        cpx     #80
        bcs     :+
        sta     ZB,x
        inc     spalte
:       rts

; Appends the window's text at offset X:A (at most MELDUNG_MAX bytes) up to
; column Y; control codes as blanks.
        .a8
        .i8
zt_fenster:
        sta     iq
        stx     iq+1
        lda     #FENSTER_BANK
        sta     iq+2
        sty     igrenze
        ldy     #0
@zeichen:
        lda     spalte
        cmp     igrenze
        bcs     @aus
        lda     [iq],y
        beq     @aus
        cmp     #$20
        bcs     :+
        lda     #' '
:       jsr     zz
        iny
        cpy     #MELDUNG_MAX
        bcc     @zeichen
@aus:   rts

; Appends the string at Y:X of this bank.
        .a8
        .i8
zt_rom:
        stx     iq
        sty     iq+1
        lda     #.bankbyte(*)
        sta     iq+2
        ldy     #0
:       lda     [iq],y
        beq     :+
        jsr     zz
        iny
        bra     :-
:       rts

; Appends A in decimal.
        .a8
        .i8
zz_zahl8:
        sta     izahl
        stz     izahl+1
        ; fall through
; Appends izahl (16-bit) in decimal, without leading zeros.
        .a8
        .i8
zz_zahl:
        ldy     #0              ; digits shown yet
        ldx     #0
@stelle:
        lda     #'0'
        sta     itmp
        rep     #$20
@zaehlen:
        lda     izahl
        cmp     f:zehner,x
        bcc     @aus
        sbc     f:zehner,x
        sta     izahl
        sep     #$20
        inc     itmp
        rep     #$20
        bra     @zaehlen
@aus:   sep     #$20
        lda     itmp
        cmp     #'0'
        bne     :+
        cpy     #0
        beq     @leer
:       phx
        jsr     zz
        plx
        iny
@leer:  inx
        inx
        cpx     #8
        bcc     @stelle
        lda     izahl
        clc
        adc     #'0'
        jmp     zz
zehner: .word   10000, 1000, 100, 10

; Appends A (0-59) with two digits.
        .a8
        .i8
zz_zwei:
        ldy     #'0'
:       cmp     #10
        bcc     :+
        sbc     #10
        iny
        bra     :-
:       pha
        tya
        jsr     zz
        pla
        clc
        adc     #'0'
        jmp     zz

; Appends izahl seconds as m:ss.
        .a8
        .i8
zz_dauer:
        rep     #$20
        stz     imin
        lda     izahl
:       cmp     #60
        bcc     :+
        sbc     #60
        inc     imin
        bra     :-
:       sep     #$20
        sta     isek
        rep     #$20
        lda     imin
        sta     izahl
        sep     #$20
        jsr     zz_zahl
        lda     #':'
        jsr     zz
        lda     isek
        jmp     zz_zwei

; Fills ZB up with blanks and copies it into row 0 in the colour in A.
        .a8
        .i8
zeile_kopieren:
        sta     itmp
        lda     #' '
:       ldx     spalte
        cpx     #80
        bcs     :+
        jsr     zz
        bra     :-
:       ldx     #0
        ldy     #0
:       lda     ZB,x
        phx
        tyx
        sta     f:SCHIRM,x
        lda     itmp
        sta     f:SCHIRM+1,x
        plx
        iny
        iny
        inx
        cpx     #80
        bcc     :-
        rts

; Shows the status line from the next frame on: the kernel keeps its text
; below row 0 (the cursor moves to row 1 when it is in row 0).
        .a8
        .i8
zeile_an:
        lda     zeile
        bne     :+
        lda     K_ZEILE_NR
        bne     @platz
        jsl     K_ZEILE_NEU
@platz: lda     #1
        sta     K_OBEN
        sta     zeile
:       rts

; Removes the status line: row 0 blank, the kernel's text may use it again.
        .a8
        .i8
zeile_weg:
        lda     zeile
        beq     :+
        stz     zeile
        stz     spalte
        lda     #FARBE_TEXT
        jsr     zeile_kopieren
        stz     K_OBEN
:       rts

; === the calls ===============================================================

; Stops what plays: the channels at once, the service told. A = the status.
        .a8
        .i8
anhalten:
        php
        sei
        jsr     kanaele_aus
        stz     mz
        jsr     zeile_weg
        plp
        lda     #0
        sta     f:FENSTER+ANFRAGE_LAENGE
        lda     #CODE_STILLE
        jsl     D3_ANFRAGE
        sta     status
        cmp     #0
        rts

; SONG_STILLE: stops the music.
        .a8
        .i8
song_stille:
        sichern
        jsr     anhalten
        austritt

; SONG_NEUSTART: the kernel after a reset, before a program starts and when
; it ended. The Orgel is silent then; the service stops too, and song_irq
; leaves the chain (the kernel has set its vectors again, or is about to).
        .a8
        .i8
song_neustart:
        sichern
        php
        sei
        jsr     kanaele_aus
        stz     mz
        jsr     zeile_weg
        stz     K_OBEN
        lda     hook
        beq     @ab
        lda     VEK_IRQ+2
        cmp     #.bankbyte(song_irq)
        bne     @ab
        rep     #$20
        lda     VEK_IRQ
        cmp     #.loword(song_irq)
        bne     :+
        lda     altirq
        sta     VEK_IRQ
        sep     #$20
        lda     altirq+2
        sta     VEK_IRQ+2
:       sep     #$20
@ab:    stz     hook
        lda     f:FENSTER+SP_LAUF
        sta     lauf
        plp
        lda     f:FENSTER+SP_ZUSTAND
        beq     :+
        jsr     anhalten
:       lda     #0
        austritt

; blk = the caller's A:Y:X (saved on the stack by sichern).
        .a8
        .i8
block_holen:
        lda     8,s             ; return address 2, B 1, D 2, Y 2 above X
        sta     blk
        lda     6,s
        sta     blk+1
        lda     10,s
        sta     blk+2
        rts

; SONG_LIED: starts the tune MB_NAME, song MB_LIED, MB_SEKUNDEN seconds.
        .a8
        .i8
song_lied:
        sichern
        jsr     block_holen
        ldy     #MB_LIED
        lda     [blk],y
        sta     lied
        ldy     #MB_SEKUNDEN
        lda     [blk],y
        sta     sekunden
        iny
        lda     [blk],y
        sta     sekunden+1
        stz     nr
        stz     nr+1
        jsr     name_holen
        bcs     @falsch
        lda     #CODE_LIED
        jsr     starten
        bra     @aus
@falsch:
        lda     #<ST_NAME
@aus:   sta     [blk]
        austritt

; SONG_RADIO: starts the stream at the address MB_NAME.
        .a8
        .i8
song_radio:
        sichern
        jsr     block_holen
        jsr     name_holen
        bcs     @falsch
        lda     #0
        sta     f:FENSTER+ANFRAGE_PARAM
        lda     #CODE_RADIO
        jsr     anfrage
        bra     @aus
@falsch:
        lda     #<ST_NAME
@aus:   sta     [blk]
        austritt

; The block's name as the request text; carry set when it is empty or
; longer than the text.
        .a8
        .i8
name_holen:
        ldy     #MB_NAME
        lda     [blk],y
        sta     cq
        iny
        lda     [blk],y
        sta     cq+1
        iny
        lda     [blk],y
        sta     cq+2
        ldy     #0
        lda     [cq],y
        beq     @falsch
:       lda     [cq],y
        beq     @ende
        tyx
        sta     f:FENSTER+ANFRAGE_TEXT,x
        iny
        cpy     #TEXT_MAX
        bcc     :-
@falsch:
        sec
        rts
@ende:  tya
        sta     f:FENSTER+ANFRAGE_LAENGE
        clc
        rts

; Starts a tune with the code in A (CODE_LIED with the text in place, or
; CODE_LIED_NR with nr): song lied, sekunden. A = the status.
        .a8
        .i8
starten:
        pha
        lda     lied
        sta     f:FENSTER+ANFRAGE_PARAM
        rep     #$20
        lda     sekunden
        sta     f:FENSTER+ANFRAGE_MENGE
        lda     nr
        sta     f:FENSTER+ANFRAGE_POSITION
        lda     #0
        sta     f:FENSTER+ANFRAGE_POSITION+2
        sep     #$20
        pla
        cmp     #CODE_LIED_NR
        bne     anfrage
        lda     #0
        sta     f:FENSTER+ANFRAGE_LAENGE
        lda     #CODE_LIED_NR
        ; fall through
; Posts a start request with the code in A, the player in the IRQ chain.
; A = the status (Z set on success); on success the player waits for the
; new run.
        .a8
        .i8
anfrage:
        pha
        jsr     einhaengen
        pla
        jsl     D3_ANFRAGE
        sta     status
        cmp     #0
        bne     @aus
        php
        sei
        lda     mz              ; the run may already be there
        bne     :+
        lda     #MZ_WARTET
        sta     mz
:       plp
@aus:   lda     status
        rts

; SONG_ABFRAGE: what plays.
        .a8
        .i8
song_abfrage:
        sichern
        jsr     block_holen
        php
        sei
        ldx     mz
        lda     f:mz_zustand,x
        ldy     #MB_ZUSTAND
        sta     [blk],y
        lda     f:FENSTER+SP_LIED
        ldy     #MB_LIED
        sta     [blk],y
        lda     f:FENSTER+SP_LIEDER
        iny
        sta     [blk],y
        rep     #$20
        lda     minuten         ; seconds = minutes * 60 + sek
        asl     a
        asl     a
        sta     wert
        asl     a
        asl     a
        asl     a
        asl     a
        sec
        sbc     wert
        sta     wert
        lda     sek
        and     #$00FF
        clc
        adc     wert
        ldy     #MB_SEKUNDEN
        sta     [blk],y
        lda     f:FENSTER+SP_LAENGE
        ldy     #MB_LAENGE
        sta     [blk],y
        sep     #$20
        lda     f:FENSTER+SP_QUELLE
        ldy     #MB_QUELLE
        sta     [blk],y
        plp
        lda     #0
        sta     [blk]
        austritt
mz_zustand:
        .byte   ZUSTAND_STILL, ZUSTAND_STARTET, ZUSTAND_SPIELT, ZUSTAND_SPIELT, ZUSTAND_FEHLER

; === the prompt's commands ===================================================
; Called by the kernel with JSL (native mode, 8-bit registers, D = $0400,
; DBR = 0); K_ZINDEX points after the command word. They end with RTL.

befehle:
        .byte   "LIED", 0
        .word   .loword(cmd_lied)
        .byte   "LIED ", $22, "name", $22, " [lied [sek]]    Lied spielen (LIED nr: Treffer nr)", 0
        .byte   "SUCHE", 0
        .word   .loword(cmd_suche)
        .byte   "SUCHE ", $22, "worte", $22, "               Lieder nach Titel und Autor suchen", 0
        .byte   "RADIO", 0
        .word   .loword(cmd_radio)
        .byte   "RADIO ", $22, "adresse", $22, "             Internetradio (MP3-Strom) spielen", 0
        .byte   "STILLE", 0
        .word   .loword(cmd_stille)
        .byte   "STILLE                      Musik anhalten", 0
        .byte   0

.macro befehl_eintritt
        pea     SDP
        pld
        stz     name
        stz     name+1
.endmacro

; Reads a name (name_lesen) into name; carry set when there is none.
        .a8
        .i8
name_nehmen:
        jsr     name_lesen
        bcs     :+
        stx     name
        sty     name+1
:       rts

.macro fehler t
        ldx     #<t
        ldy     #>t
        jsr     fehler_text
.endmacro

; Reads a decimal number into wert; carry set when there is none, it does
; not fit 16 bits or it does not end at a blank or the line's end.
        .a8
        .i8
zahl_lesen:
        jsr     leer_weg
        stz     wert
        stz     wert+1
        ldy     #0
@ziffer:
        lda     K_ZEILE,x
        sec
        sbc     #'0'
        cmp     #10
        bcs     @ende
        sta     ziff
        stz     ziff+1
        rep     #$20
        lda     wert            ; wert * 10 + digit, every carry an overflow
        asl     a
        bcs     @gross
        sta     wert
        asl     a
        bcs     @gross
        asl     a
        bcs     @gross
        adc     wert
        bcs     @gross
        adc     ziff
        bcs     @gross
        sta     wert
        sep     #$20
        iny
        inx
        bra     @ziffer
@gross: sep     #$20
        sec
        rts
@ende:  lda     K_ZEILE,x
        beq     :+
        cmp     #' '
        bne     @nein
:       cpy     #0
        beq     @nein
        stx     K_ZINDEX
        clc
        rts
@nein:  sec
        rts

; The name at name into the request text; carry set when it is too long.
        .a8
        .i8
text_setzen:
        ldy     #0
:       lda     (name),y
        beq     :+
        tyx
        sta     f:FENSTER+ANFRAGE_TEXT,x
        iny
        cpy     #TEXT_MAX
        bcc     :-
        sec
        rts
:       tya
        sta     f:FENSTER+ANFRAGE_LAENGE
        clc
        rts

; The answer of a start: "Spielt: text" (the answer text, the title) and
; the status line from now on; or the failure, "name": text, in the error
; colour (without the name when there is none).
        .a8
        .i8
start_ergebnis:
        lda     status
        bne     fehler_zeigen
        ldx     #<t_spielt
        ldy     #>t_spielt
        jsr     text
        jsr     antwort_zeigen
        jsl     K_ZEILE_NEU
        php
        sei
        jsr     zeile_an
        plp
        rts

; The failure in status: "name": text in the error colour, a new line.
        .a8
        .i8
fehler_zeigen:
        lda     #FARBE_FEHLER
        jsl     K_FARBE
        lda     name+1
        beq     :+
        lda     #$22
        jsl     K_ZEICHEN
        lda     #0
        ldx     name
        ldy     name+1
        jsl     K_TEXT
        lda     #$22
        jsl     K_ZEICHEN
        lda     #':'
        jsl     K_ZEICHEN
        lda     #' '
        jsl     K_ZEICHEN
:       jsr     meldung_zeigen
        lda     #FARBE_TEXT
        jsl     K_FARBE
        jsl     K_ZEILE_NEU
        rts

; The answer text (ANTWORT_LAENGE bytes), control codes as blanks.
        .a8
        .i8
antwort_zeigen:
        ldx     #0
@zeichen:
        txa
        cmp     f:FENSTER+ANTWORT_LAENGE
        bcs     @aus
        lda     f:FENSTER+ANTWORT_TEXT,x
        cmp     #$20
        bcs     :+
        lda     #' '
:       jsl     K_ZEICHEN
        inx
        bne     @zeichen
@aus:   rts

; The failure's text: the service's answer text, or the status's own when
; the machine's side gave the status or the answer has no text.
        .a8
        .i8
meldung_zeigen:
        lda     status
        cmp     #<ST_NAME
        beq     @eigen
        cmp     #<ST_KEINE_ANTWORT
        beq     @eigen
        cmp     #<ST_KEIN_DIENST
        beq     @eigen
        lda     f:FENSTER+ANTWORT_LAENGE
        beq     @eigen
        jmp     antwort_zeigen
@eigen: lda     status
        jsl     D3_MELDUNG
        rts

; --- LIED "name" [lied [sekunden]]  /  LIED nr [lied [sekunden]] ------------
cmd_lied:
        befehl_eintritt
        stz     lied
        rep     #$20
        stz     sekunden
        stz     nr
        sep     #$20
        jsr     leer_weg
        cmp     #$22
        beq     @name
        jsr     zahl_lesen      ; a number: a hit of the last search
        bcs     @name
        rep     #$20
        lda     wert
        sta     nr
        sep     #$20
        ora     nr+1
        bne     @weiter
        fehler  t_kein_treffer
        rtl
@name:  jsr     name_nehmen
        bcc     @weiter
        fehler  t_name_fehlt
        rtl
@weiter:
        jsr     leer_weg
        beq     @los
        jsr     zahl_lesen
        bcs     @falsch
        lda     wert+1
        bne     @falsch
        lda     wert
        sta     lied
        jsr     leer_weg
        beq     @los
        jsr     zahl_lesen
        bcs     @falsch
        rep     #$20
        lda     wert
        sta     sekunden
        sep     #$20
        jsr     ende_pruefen
        bcc     @los
        rtl
@falsch:
        fehler  t_zahl
        rtl
@los:   lda     name+1
        beq     @treffer
        jsr     text_setzen
        bcc     :+
        lda     #<ST_NAME
        sta     status
        bra     @zeigen
:       lda     #CODE_LIED
        bra     :+
@treffer:
        lda     #CODE_LIED_NR
:       jsr     starten
@zeigen:
        jsr     start_ergebnis
        rtl

; --- RADIO "adresse" -----------------------------------------------------------
cmd_radio:
        befehl_eintritt
        jsr     name_nehmen
        bcc     :+
        fehler  t_adresse_fehlt
        rtl
:       jsr     ende_pruefen
        bcc     :+
        rtl
:       jsr     text_setzen
        bcc     :+
        lda     #<ST_NAME
        sta     status
        bra     @zeigen
:       lda     #0
        sta     f:FENSTER+ANFRAGE_PARAM
        lda     #CODE_RADIO
        jsr     anfrage
@zeigen:
        jsr     start_ergebnis
        rtl

; --- STILLE --------------------------------------------------------------------
cmd_stille:
        befehl_eintritt
        jsr     ende_pruefen
        bcc     :+
        rtl
:       jsr     anhalten
        beq     :+
        jsr     fehler_zeigen
        rtl
:       ldx     #<t_still
        ldy     #>t_still
        jsr     text
        jsl     K_ZEILE_NEU
        rtl

; --- SUCHE "worte" ---------------------------------------------------------------
; The hits come as lines in the data area, a page per request; a full
; screen waits for a key (Escape ends the list).
cmd_suche:
        befehl_eintritt
        jsr     name_nehmen
        bcc     :+
        fehler  t_worte_fehlen
        rtl
:       jsr     ende_pruefen
        bcc     :+
        rtl
:       jsr     text_setzen
        bcc     :+
        lda     #<ST_NAME
        sta     status
        jmp     @fehler
:       stz     name+1          ; failures without the words before them
        stz     trzeilen
        rep     #$20
        stz     trpos
@seite: lda     trpos
        sta     f:FENSTER+ANFRAGE_POSITION
        lda     #0
        sta     f:FENSTER+ANFRAGE_POSITION+2
        sta     f:FENSTER+ANFRAGE_MENGE   ; as many as fit
        sep     #$20
        lda     #CODE_SUCHE
        jsl     D3_ANFRAGE
        sta     status
        cmp     #0
        beq     :+
        jmp     @fehler
:       rep     #$20
        lda     f:FENSTER+ANTWORT_GESAMT
        sta     trges
        lda     f:FENSTER+ANTWORT_MENGE
        cmp     #DATEN_GROESSE+1
        bcc     :+
        lda     #DATEN_GROESSE
:       sta     rest
        stz     trseite
        lda     #.loword(FENSTER+DATEN)
        sta     zeiger
        sep     #$20
        lda     #.bankbyte(FENSTER+DATEN)
        sta     zeiger+2
        ; the lines of this page
@zeile: rep     #$20
        lda     rest
        sep     #$20
        bne     :+
        jmp     @seite_aus
:       ldy     #0
@zeichen:
        rep     #$20
        tya
        cmp     rest
        sep     #$20
        bcs     @zeile_ende
        cpy     #255            ; a line longer than that ends here
        bcs     @zeile_ende
        lda     [zeiger],y
        iny
        cmp     #$0A
        beq     @zeile_ende
        cmp     #$20
        bcs     :+
        lda     #' '
:       cpy     #79             ; one screen row at most
        bcs     @zeichen
        jsl     K_ZEICHEN
        bra     @zeichen
@zeile_ende:
        rep     #$21
        tya
        and     #$00FF
        sta     wert
        adc     zeiger
        sta     zeiger
        lda     rest
        sec
        sbc     wert
        sta     rest
        inc     trseite
        sep     #$20
        jsl     K_ZEILE_NEU
        inc     trzeilen
        lda     trzeilen
        cmp     #26
        bcc     @zeile
        stz     trzeilen
        jsr     weiter_fragen
        bne     @zeile
        rtl
@seite_aus:
        ; the next page, while there are hits beyond this one
        rep     #$20
        lda     trseite
        beq     @schluss16
        clc
        adc     trpos
        sta     trpos
        cmp     trges
        bcs     @schluss16
        jmp     @seite
@schluss16:
        sep     #$20
        jsr     antwort_zeigen  ; "N Treffer"
        jsl     K_ZEILE_NEU
        rtl
@fehler:
        jsr     fehler_zeigen
        rtl

; --- texts ---------------------------------------------------------------------
t_strich:       .byte   " - ", 0
t_lied:         .byte   "  Lied ", 0
t_radio:        .byte   "Radio: ", 0
t_startet:      .byte   "startet", 0
t_von:          .byte   " / ", 0
t_spielt:       .byte   "Spielt: ", 0
t_still:        .byte   "Musik angehalten.", 0
t_name_fehlt:   .byte   "Name fehlt (in Anf", $FC, "hrungszeichen).", 0
t_adresse_fehlt: .byte  "Adresse fehlt (in Anf", $FC, "hrungszeichen).", 0
t_worte_fehlen: .byte   "Suchworte fehlen (in Anf", $FC, "hrungszeichen).", 0
t_zahl:         .byte   "Lied und Sekunden als Dezimalzahlen angeben.", 0
t_kein_treffer: .byte   "Treffer werden ab 1 gez", $E4, "hlt.", 0

.include "zeile.inc"
