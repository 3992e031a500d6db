; Native mode with 16-bit accumulator and index registers, and the mixed
; widths: every instruction that depends on M or X.
.include "pruefung.inc"

.segment "CODE"
.a8
.i8

start:
    clc
    xce
    cld
    zeiger_aufbau
    rep #$30
    .a16
    .i16
    ldx #$01F0
    txs
    ldx #2
    ldy #2

    ; ---- accumulator operations in every addressing mode, 16 bits
    alu_alle lda, $0000, $8001, $8001, $80, clc
    alu_alle lda, $FFFF, $0000, $0000, $02, clc
    alu_alle ora, $0F0F, $F0F0, $FFFF, $80, clc
    alu_alle and, $FF00, $0FF0, $0F00, $00, clc
    alu_alle and, $F0F0, $0F0F, $0000, $03, sec
    alu_alle eor, $FFFF, $0F0F, $F0F0, $80, clc
    alu_alle adc, $7FFF, $0001, $8000, $C0, clc
    alu_alle adc, $FFFF, $0001, $0001, $01, sec
    alu_alle adc, $00FF, $0001, $0100, $00, clc
    alu_alle sbc, $1000, $2000, $F000, $80, sec
    alu_alle sbc, $8000, $0001, $7FFF, $41, sec
    alu_alle sbc, $0100, $0001, $00FF, $01, sec
    alu_alle sbc, $0100, $0000, $00FF, $01, clc  ; borrow in
    alu_alle cmp, $1234, $1234, $1234, $03, clc
    alu_alle cmp, $1234, $1235, $1234, $80, sec
    alu_alle cmp, $0100, $00FF, $0100, $01, clc
    sta_alle $A55A

    ; ---- read-modify-write, 16 bits
    rmw_alle asl, $8001, $0002, $01, clc
    rmw_alle asl, $4080, $8100, $80, clc
    rmw_alle rol, $8000, $0001, $01, sec
    rmw_alle rol, $0080, $0100, $00, clc
    rmw_alle lsr, $0001, $0000, $03, clc
    rmw_alle lsr, $8100, $4080, $00, sec
    rmw_alle ror, $0002, $8001, $80, sec
    rmw_alle ror, $0100, $0080, $00, clc
    rmw_alle inc, $00FF, $0100, $00, clc
    rmw_alle inc, $FFFF, $0000, $02, clc
    rmw_alle dec, $0000, $FFFF, $80, clc
    rmw_alle dec, $0100, $00FF, $01, sec   ; C kept

    ; ---- index registers, 16 bits
    teil
    operand $8123
    ldx #$8123
    ist_f $80, $82
    ist_x $8123
    ldx #0
    ldx DPOP
    ist_x $8123
    ldx #0
    ldx DPOP-2,y
    ist_x $8123
    ldx #0
    ldx OP
    ist_x $8123
    ldx #0
    ldx OP-2,y
    ist_x $8123
    ldx #2
    ldy #$0100
    ist_f $00, $82
    ldy DPOP
    ist_y $8123
    ldy #0
    ldy DPOP-2,x
    ist_y $8123
    ldy #0
    ldy OP
    ist_y $8123
    ldy #0
    ldy OP-2,x
    ist_y $8123

    teil
    ldx #$1357
    ldy #2
    stx $40
    ist_m $40, $1357
    stx $40,y
    ist_m $42, $1357
    stx $0340
    ist_m $0340, $1357
    ldx #2
    ldy #$2468
    sty $48
    ist_m $48, $2468
    sty $48,x
    ist_m $4A, $2468
    sty $0348
    ist_m $0348, $2468

    teil
    operand $0100
    ldx #$0100
    cpx #$0100
    ist_f $03, $83
    cpx DPOP
    ist_f $03, $83
    cpx OP
    ist_f $03, $83
    ldx #$00FF
    cpx OP
    ist_f $80, $83
    ldy #$0101
    cpy #$0100
    ist_f $01, $83
    cpy DPOP
    ist_f $01, $83
    cpy OP
    ist_f $01, $83
    ldy #$8000
    cpy #$0001
    ist_f $01, $83          ; $7FFF: positive, no borrow

    teil
    ldx #$00FF
    inx
    ist_f $00, $82
    ist_x $0100
    ldx #$0000
    dex
    ist_f $80, $82
    ist_x $FFFF
    inx
    ist_f $02, $82
    ldy #$7FFF
    iny
    ist_f $80, $82
    ist_y $8000
    dey
    ist_y $7FFF
    ldy #$0100
    dey
    ist_y $00FF

    ; ---- STZ, BIT, TSB, TRB with 16 bits
    teil
    ldx #2
    operand $FFFF
    stz DPOP
    ist_m DPOP, $0000
    operand $FFFF
    stz DPOP-2,x
    ist_m DPOP, $0000
    operand $FFFF
    stz OP
    ist_m OP, $0000
    operand $FFFF
    stz OP-2,x
    ist_m OP, $0000

    teil
    operand $C000
    lda #$0001
    clv
    bit #$C000
    ist_f $02, $C2
    lda #$8000
    bit #$8000
    ist_f $80, $C2          ; N unchanged (from LDA)
    lda #$4001
    bit DPOP
    ist_f $C0, $C2
    lda #$0001
    bit DPOP-2,x
    ist_f $C2, $C2
    bit OP
    ist_f $C2, $C2
    lda #$8000
    bit OP-2,x
    ist_f $C0, $C2
    operand $0080
    lda #$0080
    bit OP                  ; bit 7 is not N at 16 bits
    ist_f $00, $C2

    teil
    operand $3333
    lda #$0F0F
    tsb DPOP
    ist_f $00, $02
    ist_m DPOP, $3F3F
    tsb OP
    ist_m OP, $3F3F
    lda #$C0C0
    tsb OP
    ist_f $02, $02
    ist_m OP, $FFFF
    operand $3333
    lda #$0F0F
    trb DPOP
    ist_m DPOP, $3030
    trb OP
    ist_f $00, $02
    ist_m OP, $3030
    lda #$0300
    trb OP
    ist_f $02, $02

    ; ---- accumulator shifts and steps at 16 bits
    teil
    lda #$FFFF
    inc a
    ist_f $02, $82
    ist_a $0000
    dec a
    ist_a $FFFF
    lda #$8000
    asl a
    ist_f $03, $83
    lda #$0001
    lsr a
    ist_f $03, $83
    lda #$0001
    sec
    ror a
    ist_f $81, $83
    ist_a $8000
    lda #$8000
    clc
    rol a
    ist_f $03, $83

    ; ---- 16-bit data crosses bank ends; direct page words wrap into bank 1
    teil
    sep #$20
    .a8
    lda #$34
    sta f:$7EFFFF
    lda #$12
    sta f:$7F0000
    lda #$7E
    pha
    plb
    rep #$20
    .a16
    lda $FFFF
    ist_a $1234
    lda #$ABCD
    sta $FFFF
    ist_m $7EFFFF, $ABCD
    ist_m $7F0000, $00AB
    sep #$20
    .a8
    lda #0
    pha
    plb
    rep #$20
    .a16
    lda #$5678
    sta f:$00FFFF           ; low byte at $00FFFF, high byte at $010000
    lda #$FF00
    tcd
    lda $FF                 ; dp word at $00FFFF
    ist_a $5678
    ist_m $010000, $0056
    lda #0
    tcd
    ldx #$FFF0
    txs
    lda $0F,s               ; stack-relative word at $00FFFF
    ist_a $5678
    ldx #$01F0
    txs

    ; ---- 16-bit stack instructions
    teil
    lda #$A1A2
    ldx #$B1B2
    ldy #$C1C2
    pha
    phx
    phy
    ist_s $01EA
    ist_m $01EF, $A1A2      ; high byte pushed first, at the higher address
    ist_m $01ED, $B1B2
    ist_m $01EB, $C1C2
    lda #0
    pla
    ist_a $C1C2
    plx
    ist_x $B1B2
    ply
    ist_y $A1A2
    ist_s $01F0
    lda #$8000
    pha
    lda #0
    pla
    ist_f $80, $82
    pea $0000
    plx
    ist_f $02, $82

    ; ---- transfers with mixed widths
    teil
    sep #$10                ; 16-bit A, 8-bit index
    .i8
    lda #$1234
    tax
    ist_x $34
    tay
    ist_y $34
    ldx #$F0
    txa
    ist_f $00, $82          ; $00F0 is positive at 16 bits
    ist_a $00F0
    ldy #$80
    tya
    ist_a $0080
    tsx
    ist_x $F0
    rep #$10
    sep #$20                ; 8-bit A, 16-bit index
    .a8
    .i16
    lda #$AB
    xba
    lda #$CD
    tax                     ; the whole of B:A
    ist_x $ABCD
    tay
    ist_y $ABCD
    ldx #$1280
    lda #$77
    xba
    lda #0
    txa                     ; only the low byte, B is kept
    ist_f $80, $82
    ist_c $7780
    ldx #$5566
    txy
    ist_y $5566
    ldy #$7788
    tyx
    ist_x $7788
    tsx
    ist_x $01F0
    rep #$20
    .a16
    lda #$1234
    xba
    ist_a $3412
    lda #$00FF
    xba                     ; flags from the new low byte
    ist_f $02, $82
    xba
    ist_f $80, $82
    lda #$8000
    tcd
    ist_f $80, $82
    lda #0
    tdc
    ist_a $8000
    lda #0
    tcd
    tsc
    ist_a $01F0
    ldx #$1FF0
    txs
    ist_s $1FF0
    lda #$01F0
    tcs
    ist_s $01F0

    ; ---- block moves with 16-bit index registers
    teil
    sep #$20
    .a8
    lda #$E1
    sta f:$7FFFFE
    lda #$E2
    sta f:$7FFFFF
    lda #$E3
    sta f:$7F0000
    lda #$E4
    sta f:$7F0001
    rep #$20
    .a16
    lda #3
    ldx #$FFFE
    ldy #$1000
    .byte $54, $7E, $7F     ; the source index wraps within its bank
    ist_a $FFFF
    ist_x $0002
    ist_y $1004
    ist_m $7E1000, $E2E1
    ist_m $7E1002, $E4E3
    lda #1
    ldx #$0000
    ldy #$2001
    .byte $44, $7E, $7F     ; MVP: $7F0000, then $7FFFFF
    ist_x $FFFE
    ist_y $1FFF
    ist_m $7E2000, $E3E2
    sep #$20
    .a8
    lda #0
    pha
    plb
    rep #$20
    .a16

    ; ---- decimal at 16 bits (more in the decimal program)
    teil
    sed
    lda #$0999
    clc
    adc #$0001
    ist_a $1000
    lda #$1000
    sec
    sbc #$0001
    ist_a $0999
    cld

    ; ---- status loads keep the index high bytes only while X is clear
    teil
    ldx #$1234
    ldy #$5678
    php
    sep #$10
    .i8
    plp                     ; X clear again, high bytes stay 0
    .i16
    ist_x $0034
    ist_y $0078
    ldx #$1234
    pea $1010
    plp                     ; P = $10: X set, M clear
    plp
    .a16
    .i8
    rep #$10
    .i16
    ist_x $0034

    jmp erfolg

leer:
    rti

    programmende

.segment "VEKTOREN"
    .res 28, 0
    .word start, leer
