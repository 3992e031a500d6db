; Test program for the runner's service waits: posts three requests ($70,
; $71, $70) and waits for each answer a counted time of about 24 ms of
; machine time, shorter than the 50 ms the stand-in service takes for $70
; ($71 it never answers). Prints ANTWORT or ZEITLIMIT for each. Requests
; carry a running number; one that times out is withdrawn.
.p816
.smart +
.include "kern.inc"
FENSTER = $FD0000
.segment "CODE"
        lda     #$70
        jsr     anfrage
        lda     #$71
        jsr     anfrage
        lda     #$70
        jsr     anfrage
        rtl

; Posts request code A and reports its outcome; 8-bit registers.
anfrage:
        sta     f:FENSTER+2
        lda     #0
        sta     f:FENSTER+3
        sta     f:FENSTER+4
        inc     nummer
        lda     nummer
        sta     f:FENSTER
        rep     #$10
        ldx     #12000
@warte: lda     f:FENSTER+1
        cmp     nummer
        beq     @da
        dex
        bne     @warte
        sep     #$10
        lda     #0
        sta     f:FENSTER
        lda     #TAL_BANK
        ldx     #<zeitlimit
        ldy     #>zeitlimit
        jsl     K_TEXT
        rts
@da:    sep     #$10
        lda     #TAL_BANK
        ldx     #<antwort
        ldy     #>antwort
        jsl     K_TEXT
        rts

nummer:    .byte 0
antwort:   .byte "ANTWORT", 13, 0
zeitlimit: .byte "ZEITLIMIT", 13, 0
