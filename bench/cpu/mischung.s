; Instruction mix for the core benchmark: the kind of work a program on the
; machine does all the time, in an endless loop. Native mode, mostly 16-bit
; accumulator and index registers with 8-bit stretches.
.p816
.smart

.segment "CODE"
start:
    clc
    xce
    rep #$30
    .a16
    .i16
    ldx #$1FFF
    txs
    lda #$0000
    tcd

runde:
    ; copy 128 words with indexed addressing
    ldx #0
    ldy #0
:   lda $2000,x
    sta $4000,y
    inx
    inx
    iny
    iny
    cpx #256
    bne :-

    ; sum and compare, direct page arithmetic
    lda #0
    ldx #64
:   clc
    adc $10
    sta $12
    sec
    sbc $14
    cmp #$8000
    bcc :+
    lsr a
:   dex
    bne :--

    ; subroutine calls with stack traffic
    ldy #32
:   jsr unterprogramm
    dey
    bne :-

    ; 8-bit text scan through a pointer
    sep #$20
    .a8
    ldx #$2000
    stx $20
    ldy #0
:   lda ($20),y
    cmp #$0D
    beq :+
    eor #$20
    sta $6000,y
:   iny
    cpy #200
    bne :--
    rep #$20
    .a16

    ; long data access in another bank
    lda #$0000
    sta $30
    lda #$007E
    sta $32
    ldy #0
:   lda [$30],y
    sta f:$7F0000,x
    iny
    iny
    cpy #64
    bne :-

    ; block move of 256 bytes
    lda #255
    ldx #$2000
    ldy #$8000
    mvn #$00, #$7E
    phk
    plb

    ; read-modify-write on memory
    ldx #32
:   inc $40
    asl $42
    dex
    bne :-

    jmp runde

unterprogramm:
    pha
    phx
    lda $10
    asl a
    adc #3
    sta $16
    plx
    pla
    rts

.segment "VEKTOREN"
    .res 28, 0
    .word start, 0
