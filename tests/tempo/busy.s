; A busy program for the frame checks: it runs from RAM $1000 under the
; machine tests' kernel (reset jumps through $0010) in native mode with
; 8-bit registers. It shows an 8-bit bitmap at $2000, plays all four voices
; and eight PCM channels with effects and the echo, runs timer A as an IRQ
; source, and then loops forever writing the bitmap, the palette, voice
; frequencies and gates, and reading the microsecond counter.
.setcpu "65816"
.smart -
.a8
.i8

.segment "CODE"
start:  sep     #$30
        lda     #4                      ; layer 0: 8-bit bitmap at $002000
        sta     $C000
        stz     $C002
        lda     #$20
        sta     $C003
        stz     $C004
        ldx     #0
@v:     lda     voices,x                ; $C500-$C53F
        sta     $C500,x
        inx
        cpx     #$40
        bne     @v
        ldx     #0
@g:     lda     globals,x               ; $C540-$C554
        sta     $C540,x
        inx
        cpx     #$15
        bne     @g
        ldx     #0
@p:     lda     chans,x                 ; $C580-$C5FF and $CC80-$CCFF
        sta     $C580,x
        lda     chans+$80,x
        sta     $CC80,x
        inx
        cpx     #$80
        bne     @p
        lda     #$23                    ; timer A: reload $0123, running
        sta     $C114
        lda     #$01
        sta     $C115
        lda     #1
        sta     $C116
        lda     #$02                    ; timer A raises the IRQ
        sta     $C105
        cli
loop:   ldx     #0
@l:     txa
        clc
        adc     a:$0304                 ; IRQs seen so far
        sta     $2000,x
        sta     $C009                   ; palette port A: green and blue,
        sta     $C00A                   ; then red and commit mid-line
        lda     $C110                   ; microsecond counter
        sta     $2100,x
        inx
        bne     @l
        inc     a:$0400
        lda     a:$0400
        sta     $C501                   ; voice 0 frequency
        and     #$08                    ; voice 1: pulse, gate from bit 3
        lsr     a
        lsr     a
        lsr     a
        ora     #$40
        sta     $C514
        bra     loop

.segment "RODATA"
; Voice k: freq, pw, ctrl, ad, sr, level, pan, then padding to 16 bytes.
voices: .byte $34, $10, $00, $08, $11, $22, $84, $0F, $9C, 0, 0, 0, 0, 0, 0, 0
        .byte $34, $30, $00, $08, $41, $22, $84, $0F, $C9, 0, 0, 0, 0, 0, 0, 0
        .byte $34, $50, $00, $08, $23, $12, $A4, $0C, $FF, 0, 0, 0, 0, 0, 0, 0
        .byte $34, $70, $00, $08, $85, $22, $84, $0F, $5A, 0, 0, 0, 0, 0, 0, 0
; Filter, levels, drive, echo (1024 samples in SD-RAM bank $20).
globals: .byte $00, $03, $85, $7F, $0A, $05, $03, 0, 0, 0, 0, 0, 0, 0, 0, 0
        .byte $00, $04, $09, $08, $20
; Channel j: start (3), length low, length mid, loop start low, mid, rate
; (2), volume, pan, play + loop, -, -, length high, loop start high; the
; effects of channels 0-3 follow them, then the same for channels 4-7.
chans:  .byte $00, $20, $00, $00, $01, $00, $00, $00, $20, 40, $1F, 3, 0, 0, 0, 0
        .byte $00, $00, $02, $00, $20, $00, $04, $00, $30, 40, $3F, 3, 0, 0, 0, 0
        .byte $00, $01, $FD, $00, $20, $00, $04, $00, $40, 40, $5F, 3, 0, 0, 0, 0
        .byte $00, $00, $10, $00, $20, $00, $04, $00, $50, 40, $7F, 3, 0, 0, 0, 0
        .byte 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        .byte 1, 1, 2, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        .byte 2, 2, 4, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        .byte 3, 3, 6, 7, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        .byte $00, $40, $03, $00, $20, $00, $04, $00, $60, 40, $9F, 3, 0, 0, 0, 0
        .byte $00, $80, $FD, $00, $20, $00, $04, $00, $70, 40, $BF, 3, 0, 0, 0, 0
        .byte $00, $00, $80, $00, $20, $00, $04, $00, $80, 40, $DF, 3, 0, 0, 0, 0
        .byte $00, $30, $00, $00, $01, $00, $00, $00, $90, 40, $FF, 1, 0, 0, 0, 0
        .byte 4, 0, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        .byte 5, 1, 10, 9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        .byte 6, 2, 12, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        .byte 7, 3, 14, 11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
