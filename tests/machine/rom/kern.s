; Test kernel for the machine tests.
;
; Reset enters native mode (unless RAM $0012 is non-zero) and jumps through
; the word at RAM $0010, or idles in a tight loop when that word is 0. Tests
; put their code in RAM and its address at $0010 after the cold reset of
; m_new, before the first frame.
;
; Counters in RAM: $0300 runs of the routine at $DE82, $0301 passes through
; $E489, $0302 NMIs ($0303 = $C200 seen by the last one), $0304 IRQs ($0305 =
; $C104 seen by the last one, then acknowledged).
;
; $DDBB/$DE82 carry the bytes by which the machine recognises the kernel of
; the module start fix; with OHNE_SIGNATUR the jump at $DDBB is spelt as JML
; so the kernel is not recognised but behaves the same.
.setcpu "65816"
.smart -

.segment "SPRUNG"                       ; $DDBB
.ifdef OHNE_SIGNATUR
        jml     $00E489
.else
        jmp     $E489
.endif

.segment "UNTER"                        ; $DE82
        sep     #$20
        stz     $C703
        inc     a:$0300
        rts

.segment "CODE"                         ; $E000
reset:  lda     a:$0012
        bne     emu
        clc
        xce
emu:    lda     a:$0010
        ora     a:$0011
        beq     idle
        jmp     ($0010)
idle:   bra     idle

nmi:    inc     a:$0302
        lda     $C200
        sta     a:$0303
        rti

irq:    inc     a:$0304
        lda     $C104
        sta     a:$0305
        sta     $C104
        rti

.segment "ZIEL"                         ; $E489
        inc     a:$0301
        jmp     ($0010)

.segment "VEKTOR"                       ; $FFE4
        .word   idle, idle, idle, nmi, idle, irq    ; native COP BRK ABORT NMI - IRQ
        .word   idle, idle                          ; $FFF0-$FFF3
        .word   idle, idle, idle, nmi, reset, irq   ; emulation COP - ABORT NMI RESET IRQ
