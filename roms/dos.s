; dos.rom ($FF:4000-$FF:7FFF): sector helpers over the disk controller.
;
; Both calls take the 24-bit address of a parameter block in A (bank),
; Y (high byte) and X (low byte), are called with JSL in native mode and
; return with RTL, carry clear on success and set on failure. Registers, D,
; DBR and the other status bits are preserved; $0480-$0487 serve as scratch.
;
; Parameter block (9 bytes):
;   +0  drive (0-2)
;   +1  first sector, 32-bit, low byte first
;   +5  number of sectors (1-16)
;   +6  memory address, 24-bit, low byte first
;
;   $FF:4040  DOS_LESEN    read the sectors into memory
;   $FF:4044  DOS_SCHREIBEN write the sectors from memory

.p816
.smart +
.include "kopf.inc"

SDP   = $0480           ; scratch direct page
blk   = $00             ; 24-bit parameter block address
mem   = $03             ; 24-bit memory address
anz   = $06             ; sector count
puf   = $07             ; buffer number
richt = $08             ; 1 = buffers to memory

.segment "KOPF"
        rom_kopf "dos", "Sektorhilfen"

.segment "CODE"
        jml     dos_lesen       ; $FF:4040
        jml     dos_schreiben   ; $FF:4044

.macro eintritt
        php
        rep     #$30
        pha
        phx
        phy
        phd
        pea     SDP
        pld
        sep     #$30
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
        rep     #$30
        pld
        ply
        plx
        pla
        plp
        rtl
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
