; Every instruction in emulation mode (8-bit registers, stack in page 1).
.include "pruefung.inc"

.segment "CODE"
.a8
.i8

start:
    ; ---- state after reset
    teil
    ist_p $34
    ist_s $01FF
    ist_d $0000
    ist_dbr $00
    cld
    ldx #$F0
    txs                     ; S = $01F0 for the stack-relative forms
    ist_s $01F0

    ; ---- loads set N and Z
    teil
    lda #$00
    ist_f $02, $82
    lda #$80
    ist_f $80, $82
    ist_a $80
    ldx #$7F
    ist_f $00, $82
    ist_x $7F
    ldy #$FF
    ist_f $80, $82
    ist_y $FF

    ; ---- accumulator operations in every addressing mode
    zeiger_aufbau
    ldx #2
    ldy #2
    alu_alle lda, $00, $81, $81, $80, clc
    alu_alle ora, $0F, $F0, $FF, $80, clc
    alu_alle and, $F0, $0F, $00, $02, clc
    alu_alle and, $3C, $F3, $30, $01, sec   ; C untouched
    alu_alle eor, $FF, $0F, $F0, $80, clc
    alu_alle adc, $70, $10, $80, $C0, clc   ; signed overflow
    alu_alle adc, $FF, $01, $01, $01, sec         ; $FF + $01 + 1 = $101
    alu_alle sbc, $50, $70, $E0, $80, sec   ; borrow: C = 0
    alu_alle sbc, $80, $01, $7F, $41, sec   ; overflow, no borrow
    alu_alle cmp, $40, $40, $40, $03, clc
    alu_alle cmp, $40, $41, $40, $80, sec
    alu_alle cmp, $41, $40, $41, $01, clc
    sta_alle $A5

    ; ---- read-modify-write in every addressing mode and on A
    rmw_alle asl, $81, $02, $01, clc
    rmw_alle rol, $80, $01, $01, sec
    rmw_alle rol, $40, $80, $80, clc
    rmw_alle lsr, $01, $00, $03, clc
    rmw_alle ror, $02, $81, $80, sec
    rmw_alle ror, $01, $00, $03, clc
    rmw_alle inc, $FF, $00, $02, clc
    rmw_alle inc, $7F, $80, $81, sec        ; C kept
    rmw_alle dec, $00, $FF, $80, clc
    rmw_alle dec, $01, $00, $03, sec

    ; ---- index register loads, stores, compares, steps
    teil
    operand $C3
    ldx #0
    ldx DPOP
    ist_x $C3
    ldx #0
    ldy #2
    ldx DPOP-2,y
    ist_x $C3
    ldx #0
    ldx OP
    ist_x $C3
    ldx #0
    ldx OP-2,y
    ist_f $80, $82
    ist_x $C3
    ldx #2
    ldy #0
    ldy DPOP
    ist_y $C3
    ldy #0
    ldy DPOP-2,x
    ist_y $C3
    ldy #0
    ldy OP
    ist_y $C3
    ldy #0
    ldy OP-2,x
    ist_y $C3

    teil
    ldx #$5A
    ldy #2
    stx $40
    ist_m $40, $5A
    stx $40,y
    ist_m $42, $5A
    stx $0340
    ist_m $0340, $5A
    ldy #$6B
    ldx #1
    sty $44
    ist_m $44, $6B
    sty $44,x
    ist_m $45, $6B
    sty $0344
    ist_m $0344, $6B

    teil
    operand $40
    ldx #$40
    cpx #$40
    ist_f $03, $83
    cpx DPOP
    ist_f $03, $83
    cpx OP
    ist_f $03, $83
    ldx #$3F
    cpx OP
    ist_f $80, $83
    ldy #$41
    cpy #$40
    ist_f $01, $83
    cpy DPOP
    ist_f $01, $83
    cpy OP
    ist_f $01, $83
    ldy #$00
    cpy #$01
    ist_f $80, $83

    teil
    ldx #$FF
    inx
    ist_f $02, $82
    ist_x $00
    dex
    ist_f $80, $82
    ist_x $FF
    ldy #$7F
    iny
    ist_f $80, $82
    ist_y $80
    dey
    ist_y $7F

    ; ---- STZ, BIT, TSB, TRB
    teil
    ldx #2
    operand $FF
    stz DPOP
    ist_m DPOP, $00
    operand $FF
    stz DPOP-2,x
    ist_m DPOP, $00
    operand $FF
    stz OP
    ist_m OP, $00
    operand $FF
    stz OP-2,x
    ist_m OP, $00

    teil
    operand $C0
    lda #$01
    clv
    bit #$C0                ; immediate: only Z
    ist_f $02, $C2
    lda #$41
    bit DPOP
    ist_f $C0, $C2
    lda #$01
    bit DPOP-2,x
    ist_f $C2, $C2
    bit OP
    ist_f $C2, $C2
    lda #$80
    bit OP-2,x
    ist_f $C0, $C2
    ist_a $80

    teil
    operand $33
    lda #$0F
    tsb DPOP
    ist_f $00, $02
    ist_m DPOP, $3F
    tsb OP
    ist_m OP, $3F
    lda #$C0
    tsb OP
    ist_f $02, $02
    ist_m OP, $FF
    operand $33
    lda #$0F
    trb DPOP
    ist_f $00, $02
    ist_m DPOP, $30
    trb OP
    ist_m OP, $30
    trb OP
    ist_f $02, $02
    ist_m OP, $30

    ; ---- direct page and data bank rules in emulation mode
    teil
    lda #$33
    sta $01
    lda #$44
    sta $0101
    ldx #2
    lda $FF,x               ; D = 0: wraps within the page
    ist_a $33
    ldy #2
    ldx $FF,y               ; LDX dp,Y wraps too
    ist_x $33
    ldx #2
    pea $0400
    pld                     ; D = $0400, low byte 0: still wraps
    lda #$AA
    sta $0401
    lda #$BB
    sta $0501
    lda $FF,x
    ist_a $AA
    pea $0180
    pld                     ; D low byte not 0: no wrap
    lda #$88
    sta $0281
    lda $FF,x
    ist_a $88
    lda #$5C
    sta $0190
    lda $10                 ; plain dp: D + offset
    ist_a $5C
    pea $0000
    pld
    ist_d $0000

    teil
    ; (dp) pointer high byte comes from $0100, not $0000
    lda #$50
    sta $FF
    lda #$02
    sta $0100
    lda #$7E
    sta $00
    lda #$9D
    sta OP
    lda ($FF)
    ist_a $9D
    ; (dp,X): the pointer address wraps within the page
    ldx #3
    lda #$50
    sta $01
    lda #$02
    sta $02
    lda #$00
    sta $0101
    sta $0102
    lda ($FE,x)
    ist_a $9D
    ldx #1
    lda ($FE,x)             ; pointer at $FF and $0100
    ist_a $9D

    teil
    ; abs,X crosses into the next bank; long,X wraps at 24 bits
    lda #$55
    sta f:$7F0005
    lda #$66
    sta f:$000004
    lda #$7E
    pha
    plb
    ist_dbr $7E
    ldx #6
    lda $FFFF,x
    ist_a $55
    ldy #6
    lda $FFFF,y
    ist_a $55
    ldx #5
    lda f:$FFFFFF,x
    ist_a $66
    lda #$00
    pha
    plb
    ist_dbr $00

    ; ---- branches
    teil
    clc
    nimmt bcc
    nimmt_nicht bcs
    sec
    nimmt bcs
    nimmt_nicht bcc
    lda #0
    nimmt beq
    nimmt_nicht bne
    nimmt bpl
    nimmt_nicht bmi
    lda #$80
    nimmt bne
    nimmt_nicht beq
    nimmt bmi
    nimmt_nicht bpl
    clv
    nimmt bvc
    nimmt_nicht bvs
    lda #$7F
    adc #$01
    nimmt bvs
    nimmt_nicht bvc
    nimmt bra

    teil
    ldx #0
    bra @vor
@zurueck:
    inx
    brl @weiter
@vor:
    inx
    bra @zurueck            ; backwards
@weiter:
    ist_x 2
    brl @brl_vor
    fehlschlag
@brl_zurueck:
    inx
    bra @brl_ende
@brl_vor:
    brl @brl_zurueck        ; backwards
@brl_ende:
    ist_x 3

    ; ---- jumps and calls
    teil
    jmp @j1
    fehlschlag
@j1:
    lda #<@j2
    sta $02FF
    lda #>@j2
    sta $0300
    jmp ($02FF)             ; pointer crosses the page
    fehlschlag
@j2:
    ldx #2
    jmp (@tabelle,x)
    fehlschlag
@tabelle:
    .word @nein, @j3
@nein:
    fehlschlag
@j3:
    ldx #0
    jsr @up
    ist_x 1
    ldx #2
    jsr (@uptab,x)
    ist_x 5
    ist_s $01F0
    bra @j4
@up:
    inx
    ist_s $01EE
    ist_m $01F0, >(@j3 + 4)
    rts
@up2:
    inx
    inx
    inx
    rts
@uptab:
    .word 0, @up2
@j4:

    teil
    ; long jumps and calls into bank 1
    lda #0
    jsl fern_up
    ist_a $42
    ist_m $0260, $01        ; PBR inside the routine
    ist_s $01F0
    jml fern_sprung
zurueck_aus_bank1:
    ist_m $0261, $01
    lda #<fern_sprung2
    sta $0270
    lda #>fern_sprung2
    sta $0271
    lda #^fern_sprung2
    sta $0272
    jml [$0270]
zurueck2_aus_bank1:
    ist_m $0262, $01
    phk
    pla
    ist_a $00

    ; ---- stack instructions; emulation keeps S in page 1
    teil
    lda #$12
    pha
    ldx #$34
    phx
    ldy #$56
    phy
    ist_s $01ED
    ist_m $01F0, $12
    ist_m $01EF, $34
    ist_m $01EE, $56
    lda #0
    pla
    ist_a $56
    plx
    ist_f $00, $82
    ist_x $34
    ply
    ist_y $12
    ist_s $01F0

    teil
    ldx #$00
    txs                     ; S = $0100
    ist_s $0100
    pea $1234
    ist_s $01FE
    ist_m $0100, $12
    ist_m $01FF, $34
    pla
    ist_a $34
    pla
    ist_a $12
    ist_s $0100
    lda #$3C
    sta $30
    lda #$5E
    sta $31
    pei ($30)
    ist_s $01FE
    ist_m $0100, $5E
    ist_m $01FF, $3C
    pld                     ; pulls $01FF, $0100
    ist_d $5E3C
    pea $0000
    pld
    ist_s $0100
    per @ziel               ; pushes the address of @ziel
@ziel:
    ist_m $0100, >@ziel
    ist_m $01FF, <@ziel
    phd                     ; S = $01FE: $01FE, $01FD
    ist_s $01FC
    ldx #$FF
    txs
    ist_s $01FF
    plb                     ; pulls $0100 (wraps to page 1)
    ist_dbr >@ziel
    lda #0
    pha
    plb
    ldx #$00
    txs
    phb                     ; S = $0100
    ist_m $0100, $00
    ist_s $01FF
    phk
    ist_m $01FF, $00
    ldx #$01
    txs
    jsl fern_up             ; pushes at $0101, $0100, $01FF
    ist_a $42
    ist_s $0101
    ldx #$F0
    txs

    teil
    lda #$FF
    pha
    plp
    ist_p $FF
    lda #$00
    pha
    plp                     ; bits 4 and 5 stay set
    ist_p $30
    php
    pla
    ist_a $30
    sep #$C3
    ist_p $F3
    rep #$FF                ; cannot clear M and X in emulation
    .a8
    .i8
    ist_p $30
    sei
    cli
    sed
    ist_p $38
    cld
    sec
    clc
    ist_p $30
    sec
    xce                     ; C = 1, E stays 1
    ist_p $31
    clc
    sei

    ; ---- transfers
    teil
    lda #$81
    tax
    ist_f $80, $82
    ist_x $81
    tay
    ist_y $81
    lda #0
    txa
    ist_a $81
    ldy #$01
    tya
    ist_a $01
    ldx #$22
    txy
    ist_y $22
    ldy #$33
    tyx
    ist_x $33
    tsx
    ist_x $F0
    ldx #$E0
    txs
    ist_s $01E0
    lda #$12
    xba
    lda #$F0
    tcs                     ; S = $0100 | low byte
    ist_s $01F0
    tsc
    ist_c $01F0
    lda #$00
    xba
    lda #$00
    tcd
    ist_d $0000
    lda #$34
    xba
    lda #$12
    tcd
    ist_d $3412
    lda #0
    xba
    lda #0
    tdc
    ist_c $3412
    pea $0000
    pld
    lda #$00
    xba
    lda #$80
    xba                     ; A = $8000: low byte 0
    ist_f $02, $82
    xba
    ist_f $80, $82
    ist_c $0080

    ; ---- block moves with 8-bit index registers
    teil
    ldx #3
:   lda @quelle,x
    sta f:$7F0010,x
    dex
    bpl :-
    lda #0
    xba
    lda #3                  ; A = $0003: four bytes
    ldx #$10
    ldy #$20
    .byte $54, $7E, $7F     ; MVN $7F -> $7E
    ist_c $FFFF
    ist_x $14
    ist_y $24
    ist_dbr $7E
    lda #0
    pha
    plb
    ist_m $7E0020, $A1
    ist_m $7E0023, $A4
    lda #0
    xba
    lda #3
    ldx #$13
    ldy #$33
    .byte $44, $7E, $7F     ; MVP $7F -> $7E
    ist_c $FFFF
    ist_x $0F
    ist_y $2F
    ist_m $7E0030, $A1
    ist_m $7E0033, $A4
    lda #0
    xba
    lda #0
    ldx #$FF
    ldy #$FF
    .byte $54, $00, $00     ; one byte; X and Y wrap to 0
    ist_x $00
    ist_y $00
    lda #0
    pha
    plb
    bra @nach_mv
@quelle:
    .byte $A1, $A2, $A3, $A4
@nach_mv:

    ; ---- software interrupts, RTI
    teil
    lda #0
    sta $0280
    sta $0281
    rep #$C3
    sed
    .byte $00, $77          ; BRK with its signature byte
    ist_p $3C               ; D is back after RTI
    cld
    ist_m $0281, $01        ; handler ran once
    ist_m $0280, $3C        ; pushed P: B set, D as it was
    ist_m $0282, $34        ; P in the handler: I set, D clear
    ist_m $0283, $77        ; the byte before the return address
    lda #0
    sta $0281
    rep #$C3
    .byte $02, $66          ; COP
    ist_m $0281, $01
    ist_m $0280, $24        ; pushed P: B clear
    ist_m $0283, $66

    ; ---- hardware interrupts, WAI
    teil
    lda #0
    sta $0281
    sta $0284
    lda #1
    sta IRQ_LINIE           ; the line is high from the next step on
    nop                     ; I = 1: nothing taken
    ist_m $0281, $00
    rep #$C3
    cli                     ; taken after CLI (the handler lowers the line)
    nop
    ist_m $0281, $01
    ist_m $0280, $20        ; pushed P of an IRQ in emulation
    sei
    lda #1
    sta IRQ_LINIE
    wai                     ; I = 1 and the line high: just continues
    ist_m $0281, $01
    lda #0
    sta IRQ_LINIE
    lda #5
    sta IRQ_UHR
    cli
    wai                     ; waits for the line
    sei
    ist_m $0281, $02
    lda #1
    sta NMI_AUSL
    nop                     ; NMI is taken even with I = 1
    ist_m $0284, $01
    lda #4
    sta NMI_UHR
    wai                     ; NMI wakes the core
    ist_m $0284, $02

    ; ---- decimal mode (more in the decimal program)
    teil
    sed
    lda #$09
    clc
    adc #$05
    ist_f $00, $C3
    ist_a $14
    lda #$99
    sec
    adc #$00
    ist_f $03, $83
    ist_a $00
    lda #$00
    sec
    sbc #$01
    ist_f $80, $83
    ist_a $99
    cld

    ; ---- WDM and NOP do nothing
    teil
    ldx #1
    .byte $42, $E8          ; WDM eats the INX
    nop
    ist_x 1

    jmp erfolg

; IRQ and BRK share the vector in emulation mode.
h_irq_brk:
    pha
    lda 2,s                 ; pushed P
    sta $0280
    php
    pla
    sta $0282
    lda 3,s                 ; pushed PC low
    sta $30
    lda 4,s
    sta $31
    lda $30
    bne :+
    dec $31
:   dec $30
    lda ($30)               ; the signature byte
    sta $0283
    inc $0281
    lda #0
    sta IRQ_LINIE
    pla
    rti

h_cop:
    pha
    lda 2,s
    sta $0280
    lda 3,s
    sta $30
    lda 4,s
    sta $31
    lda $30
    bne :+
    dec $31
:   dec $30
    lda ($30)
    sta $0283
    inc $0281
    pla
    rti

h_nmi:
    inc $0284
    rti

leer:
    rti

    programmende

.segment "BANK1"
fern_up:
    phk
    pla
    sta f:$000260
    lda #$42
    rtl
fern_sprung:
    phk
    pla
    sta f:$000261
    jml zurueck_aus_bank1
fern_sprung2:
    phk
    pla
    sta f:$000262
    jml zurueck2_aus_bank1

.segment "VEKTOREN"
    .word leer, leer        ; $FFE0
    .word leer, leer        ; COP, BRK (native)
    .word leer, leer        ; ABORT, NMI
    .word leer, leer        ; -, IRQ
    .word leer, leer        ; $FFF0
    .word h_cop, leer         ; COP (emulation), -
    .word leer, h_nmi         ; ABORT, NMI
    .word start, h_irq_brk    ; RESET, IRQ/BRK
