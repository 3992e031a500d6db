; An Orgel piece: a sawtooth melody through the resonant low-pass filter
; with a slowly moving cutoff, a pulse bass beside it, and a noise drum from a
; PCM sample in RAM that is sent into the echo (delay line in SD-RAM).
; One step every 8 frames, 16 steps to the bar, repeated until a key is typed.
.include "beispiel.inc"

TROMMEL = $010000       ; the drum sample, signed 8-bit
LAENGE  = 3000

V0 = $C500              ; melody voice
V1 = $C510              ; bass voice
P0 = $C580              ; PCM channel 0
E0 = $C5C0              ; its effects

SAEGE = $20
PULS  = $40

.segment "CODE"
        jsr     trommel_bauen

        ; melody: sawtooth, attack 0, decay 9, sustain 10, release 8, filtered
        lda     #$09
        sta     V0+5
        lda     #$A8
        sta     V0+6
        ; bass: pulse of half width, decay 10, sustain 6, release 4, not filtered
        lda     #$00
        sta     V1+2
        lda     #$08
        sta     V1+3
        lda     #$0A
        sta     V1+5
        lda     #$64
        sta     V1+6
        lda     #12
        sta     V1+7            ; a little softer
        ; filter: voice 0 routed, resonance 10; low-pass output, volume 15
        lda     #$A1
        sta     $C542
        lda     #$1F
        sta     $C543
        lda     #8
        sta     $C544           ; PCM level

        ; drum: start, length, rate 1/32 sample per tick (31.25 kHz), volume 48
        lda     #<TROMMEL
        sta     P0+0
        lda     #>TROMMEL
        sta     P0+1
        lda     #^TROMMEL
        sta     P0+2
        lda     #<LAENGE
        sta     P0+3            ; the low byte first: it clears the upper bytes
        lda     #>LAENGE
        sta     P0+4
        lda     #$00
        sta     P0+7
        lda     #$08
        sta     P0+8
        lda     #48
        sta     P0+9
        lda     #10
        sta     E0+3            ; echo send

        ; echo: 6000 steps (192 ms), feedback 6, return level 10, SD-RAM bank $20
        lda     #<6000
        sta     $C550
        lda     #>6000
        sta     $C551
        lda     #6
        sta     $C552
        lda     #10
        sta     $C553
        lda     #$20
        sta     $C554

        stz     bild
lauf:   bild_warten
        jsr     schritt
        inc     bild
        ende_bei_taste
        bra     lauf

; Called once per frame.
schritt:
        ; cutoff follows a slow triangle: 300 + 4 * (frame & 127) up and down
        lda     bild
        and     #$80
        beq     :+
        lda     bild
        eor     #$7F
        bra     :++
:       lda     bild
:       and     #$7F
        rep     #$20
        and     #$00FF
        asl     a
        asl     a
        clc
        adc     #300
        sep     #$20
        sta     $C540
        xba
        sta     $C541
        xba

        lda     bild
        and     #$07
        beq     @anschlag
        cmp     #6
        bne     @aus
        lda     #SAEGE          ; gates off: release
        sta     V0+4
        lda     #PULS
        sta     V1+4
@aus:   rts
@anschlag:
        lda     bild
        lsr     a
        lsr     a
        lsr     a
        and     #$0F            ; step 0-15
        asl     a
        tax
        lda     melodie,x
        sta     V0+0
        lda     melodie+1,x
        sta     V0+1
        txa
        and     #$18            ; the bass changes every 4 steps
        lsr     a
        lsr     a
        tay
        lda     bass,y
        sta     V1+0
        lda     bass+1,y
        sta     V1+1
        lda     #SAEGE | 1
        sta     V0+4
        lda     #PULS | 1
        sta     V1+4
        txa
        and     #$07            ; the drum on every fourth step
        bne     :+
        lda     #$01
        sta     P0+$B
:       rts

; Noise that fades: the shift grows by one every 500 samples.
trommel_bauen:
        rep     #$10
        ldx     #0
        stz     schieb
        ldy     #500
@s:     jsr     zufall
        phx
        ldx     schieb
        beq     @ohne
@shift: cmp     #$80            ; arithmetic shift right
        ror     a
        dex
        bne     @shift
@ohne:  plx
        sta     f:TROMMEL,x
        dey
        bne     :+
        inc     schieb
        ldy     #500
:       inx
        cpx     #LAENGE
        bcc     @s
        sep     #$10
        rts

; 16-bit Galois shift register; returns its low byte in A.
zufall:
        rep     #$20
        lda     lfsr
        lsr     a
        bcc     :+
        eor     #$B400
:       sta     lfsr
        sep     #$20
        rts

bild:   .byte   0
schieb: .word   0
lfsr:   .word   $ACE1

; Note values: frequency in Hz * 16777216 / 1000000.
C4 = 4389
D4 = 4927
E4 = 5530
F4 = 5859
G4 = 6577
A4 = 7382
C5 = 8779
melodie:
        .word   C4, E4, G4, C5, A4, G4, E4, G4
        .word   F4, A4, C5, A4, G4, E4, D4, E4
bass:
        .word   1097, 1465, 1846, 1644   ; C2, F2, A2, G2
