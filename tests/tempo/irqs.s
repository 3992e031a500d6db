; Interrupt sources for the frame checks: runs from RAM $1000 under the
; machine tests' kernel in native mode with 8-bit registers and interrupts
; disabled, so that WAI wakes on the level of the IRQ input itself. Each pass
; raises every source once in turn (raster compare, vertical blank, timer A
; one-shot, Copper IRQ instruction, Kran done, key from the test) and logs
; the microsecond counter at every wake-up, so that the instruction at which
; the level changed shows in RAM.
.setcpu "65816"
.smart -
.a8
.i8

pass    = $20                           ; pass counter
ziel    = $21                           ; next log slot
COPPER  = $3000                         ; Copper program
FELD    = $3800                         ; Kran fill target
LOG     = $4000                         ; log: counter low bytes, then high at +$100

.segment "CODE"
start:  sep     #$30
        sei
        stz     pass
        stz     ziel
runde:  lda     pass                    ; raster compare at line 17 + 8 * pass
        asl     a
        asl     a
        asl     a
        clc
        adc     #17
        sta     $C00D
        stz     $C00E
        lda     #2
        sta     $C00B
        wai
        jsr     notiz
        lda     #3
        sta     $C00C
        lda     #1                      ; vertical blank
        sta     $C00B
        wai
        jsr     notiz
        lda     #3
        sta     $C00C
        stz     $C00B
        lda     pass                    ; timer A one-shot, reload $100 + pass
        sta     $C114
        lda     #1
        sta     $C115
        lda     #3
        sta     $C116
        lda     #2
        sta     $C105
        wai
        jsr     notiz
        lda     #2
        sta     $C104
        stz     $C105
        lda     pass                    ; Copper: WAIT line 9 * pass + 10, X 37 * pass
        asl     a
        asl     a
        asl     a
        adc     pass
        adc     #10
        sta     COPPER+1
        lda     #1
        sta     COPPER
        stz     COPPER+2
        lda     pass
        asl     a
        asl     a
        asl     a
        asl     a
        asl     a
        adc     pass
        adc     pass
        adc     pass
        adc     pass
        adc     pass
        sta     COPPER+3
        lda     #4                      ; IRQ, then HALT
        sta     COPPER+4
        stz     COPPER+8
        stz     $C700
        lda     #>COPPER
        sta     $C701
        stz     $C702
        lda     #3
        sta     $C703
        wai
        jsr     notiz
        lda     #1
        sta     $C704
        stz     $C703
        ldx     #0                      ; Kran: fill one byte at FELD + pass
@k:     lda     job,x
        sta     $C600,x
        inx
        cpx     #16
        bne     @k
        lda     pass
        sta     $C603
        sta     $C60E
        lda     #1
        sta     $C614
        sta     $C610
        wai
        jsr     notiz
        lda     #8
        sta     $C610
        stz     $C614
        lda     #1                      ; a key from the test
        sta     $C105
        wai
        jsr     notiz
        sta     $C102
        lda     #1
        sta     $C104
        stz     $C105
        inc     pass
        jmp     runde

notiz:  ldy     ziel
        lda     $C110
        sta     LOG,y
        lda     $C111
        sta     LOG+$100,y
        iny
        sty     ziel
        rts

.segment "RODATA"
; Fill (mode 1) of 1 x 1 byte at FELD; the low byte and the value are set per pass.
job:    .byte   0, 0, 0, <FELD, >FELD, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1
