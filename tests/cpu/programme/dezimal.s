; Decimal mode: ADC and SBC at 8 bits (emulation) and 16 bits (native),
; results, C, Z and N from the decimal result, V from the binary sum.
.include "pruefung.inc"

; A = av, carry from `vorher`, then `op #bv`: NVZC and A are checked.
.macro dez op, av, bv, vorher, erg, pw
    lda #av
    vorher
    op #bv
    ist_f pw, $C3
    ist_a erg
.endmacro

.segment "CODE"
.a8
.i8

start:
    sed

    teil                    ; ADC, 8 bits
    dez adc, $09, $05, clc, $14, $00
    dez adc, $99, $01, clc, $00, $03
    dez adc, $0F, $0F, clc, $14, $00    ; digits above 9
    dez adc, $0A, $00, clc, $10, $00
    dez adc, $FF, $FF, sec, $55, $01
    dez adc, $50, $50, clc, $00, $43    ; V from the binary $A0
    dez adc, $58, $46, sec, $05, $41
    dez adc, $79, $00, sec, $80, $80
    dez adc, $12, $34, clc, $46, $00
    dez adc, $99, $99, clc, $98, $C1
    dez adc, $00, $00, sec, $01, $00
    dez adc, $49, $51, clc, $00, $43

    teil                    ; SBC, 8 bits
    dez sbc, $00, $01, sec, $99, $80
    dez sbc, $46, $12, sec, $34, $01
    dez sbc, $40, $13, sec, $27, $01
    dez sbc, $21, $34, sec, $87, $80
    dez sbc, $00, $00, clc, $99, $80    ; borrow in
    dez sbc, $50, $50, sec, $00, $03
    dez sbc, $80, $01, sec, $79, $41
    dez sbc, $10, $01, sec, $09, $01
    dez sbc, $99, $99, clc, $99, $80
    dez sbc, $0A, $05, sec, $05, $01
    dez sbc, $0F, $01, sec, $0E, $01    ; no borrow: the digit stays above 9

    teil                    ; memory operands, B untouched
    lda #$77
    xba
    lda #$45
    sta $10
    lda #$38
    clc
    adc $10
    ist_a $83
    xba
    ist_a $77
    lda #$45
    sec
    sbc $10
    ist_a $00
    ist_f $03, $83

    teil                    ; only ADC and SBC are decimal
    lda #$09
    inc a
    ist_a $0A
    lda #$10
    dec a
    ist_a $0F
    lda #$09
    asl a
    ist_a $12
    ldx #$09
    inx
    ist_x $0A
    lda #$10
    cmp #$09
    ist_f $01, $83

    teil                    ; native 8-bit: the same digits
    clc
    xce
    dez adc, $58, $46, sec, $05, $41
    dez sbc, $21, $34, sec, $87, $80

    rep #$30
    .a16
    .i16

    teil                    ; ADC, 16 bits
    dez adc, $0999, $0001, clc, $1000, $00
    dez adc, $9999, $0001, clc, $0000, $03
    dez adc, $1234, $5678, sec, $6913, $00
    dez adc, $5000, $5000, clc, $0000, $43
    dez adc, $4999, $0001, clc, $5000, $00
    dez adc, $0099, $0001, clc, $0100, $00
    dez adc, $7999, $0001, clc, $8000, $80
    dez adc, $9999, $9999, sec, $9999, $C1

    teil                    ; SBC, 16 bits
    dez sbc, $1000, $0001, sec, $0999, $01
    dez sbc, $0000, $0001, sec, $9999, $80
    dez sbc, $4321, $1234, clc, $3086, $01
    dez sbc, $0100, $0001, sec, $0099, $01
    dez sbc, $8000, $0001, sec, $7999, $41
    dez sbc, $5000, $5000, sec, $0000, $03
    dez sbc, $00FA, $0000, sec, $00FA, $01

    teil                    ; interrupt entry clears D, RTI restores it
    sep #$30
    .a8
    .i8
    .byte $00, $00          ; BRK
    ist_f $08, $08
    cld
    ist_f $00, $08
    lda $0280               ; P inside the handler
    and #$08
    ist_a $00
    jmp erfolg

h_brk:
    php
    pla
    sta $0280
    rti

leer:
    rti

    programmende

.segment "VEKTOREN"
    .word leer, leer
    .word leer, h_brk       ; COP, BRK (native)
    .res 20, 0
    .word start, leer
