; Writes 16 sectors to drive 1 in one command and then waits forever, so
; that the test can kill the machine right after the write. Byte i of the
; n-th written sector is (n * $1D + i) & $FF; they start at sector 3.
; The command's error bit goes to $00:7000 (0 = written).
.p816
.smart +
.segment "CODE"
        sei                     ; nothing may run between the write and the kill
        rep     #$10
        lda     #0
        sta     f:$00C90C
        sta     f:$007001       ; first byte of the running buffer
puffer: lda     f:$007001
        ldx     #0
:       sta     f:$00CA00,x
        inc     a
        inx
        cpx     #512
        bcc     :-
        lda     f:$007001
        clc
        adc     #$1D
        sta     f:$007001
        lda     f:$00C90C
        inc     a
        sta     f:$00C90C
        cmp     #16
        bcc     puffer
        sep     #$10
        lda     #1
        sta     f:$00C901       ; drive 1
        lda     #3
        sta     f:$00C902       ; from sector 3
        lda     #0
        sta     f:$00C903
        sta     f:$00C904
        sta     f:$00C905
        sta     f:$00C90C       ; from buffer 0
        lda     #16
        sta     f:$00C90D       ; 16 sectors
        lda     #2
        sta     f:$00C900       ; write
        lda     f:$00C900
        and     #2
        sta     f:$007000
warte:  bra     warte
