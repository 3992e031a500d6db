; Native mode with 8-bit registers: every instruction, the native stack,
; direct page without page wrap, native interrupts and mode switching.
.include "pruefung.inc"

.segment "CODE"
.a8
.i8

start:
    ; ---- into native mode
    teil
    clc
    xce
    ist_p $35               ; C holds the old E; M and X stay set
    rep #$30
    .a16
    .i16
    ist_p $05
    ldx #$01F0
    txs
    sep #$30
    .a8
    .i8
    ist_p $35
    ist_s $01F0
    cld

    ; ---- accumulator operations and RMW in every addressing mode
    zeiger_aufbau
    ldx #2
    ldy #2
    alu_alle lda, $00, $81, $81, $80, clc
    alu_alle ora, $0F, $F0, $FF, $80, clc
    alu_alle and, $3C, $F3, $30, $01, sec
    alu_alle eor, $FF, $0F, $F0, $80, clc
    alu_alle adc, $70, $10, $80, $C0, clc
    alu_alle sbc, $80, $01, $7F, $41, sec
    alu_alle cmp, $40, $41, $40, $80, sec
    sta_alle $5A
    rmw_alle asl, $81, $02, $01, clc
    rmw_alle rol, $80, $01, $01, sec
    rmw_alle lsr, $01, $00, $03, clc
    rmw_alle ror, $02, $81, $80, sec
    rmw_alle inc, $FF, $00, $02, clc
    rmw_alle dec, $00, $FF, $80, clc

    ; ---- index registers, STZ, BIT, TSB, TRB
    teil
    operand $C3
    ldx DPOP
    ist_x $C3
    ldy #2
    ldx DPOP-2,y
    ist_x $C3
    ldx OP-2,y
    ist_x $C3
    ldx #2
    ldy DPOP-2,x
    ist_y $C3
    ldy OP-2,x
    ist_y $C3
    ldy #$7E
    sty $44,x
    ist_m $46, $7E
    ldy #2
    ldx #$6D
    stx $44,y
    ist_m $46, $6D
    cpx #$6E
    ist_f $80, $83
    cpy DPOP
    ist_f $00, $83
    ldx #2
    stz DPOP-2,x
    ist_m DPOP, $00
    lda #$40
    sta OP
    lda #$40
    bit OP-2,x
    ist_f $40, $C2
    lda #$03
    tsb OP
    ist_m OP, $43
    trb OP
    ist_f $00, $02
    ist_m OP, $40
    ldx #$FF
    inx
    ist_x $00
    dey
    dey
    dey
    ist_y $FF

    ; ---- direct page: no page wrap in native mode, even with D = 0
    teil
    lda #$33
    sta $01
    lda #$44
    sta $0101
    ldx #2
    lda $FF,x
    ist_a $44
    ldy #2
    ldx $FF,y
    ist_x $44
    ldx #3
    lda #$50
    sta $0101
    lda #$02
    sta $0102
    lda #$E1
    sta OP
    lda ($FE,x)             ; pointer at $0101
    ist_a $E1
    rep #$20
    .a16
    lda #$FFF0
    tcd
    sep #$20
    .a8
    lda #$66
    sta a:$000F
    lda #$77
    sta a:$0010
    ldx #$20
    lda $1F                 ; D + $1F = $000F (16-bit wrap)
    ist_a $66
    lda $00,x               ; D + $20 = $0010
    ist_a $77
    pea $0000
    pld

    ; ---- the native stack leaves page 1 and wraps in bank 0
    teil
    rep #$10
    .i16
    ldx #$0100
    txs
    sep #$10
    .i8
    ist_s $0100
    pea $1234
    ist_m $0100, $12
    ist_m $00FF, $34
    ist_s $00FE
    pla
    pla
    ist_s $0100
@jsl:
    jsl fern_up             ; pushes at $0100, $00FF, $00FE
    ist_a $42
    ist_m $00FF, >(@jsl + 3)
    ist_m $00FE, <(@jsl + 3)
    ist_s $0100
    phd
    ist_s $00FE
    pld
    phb
    phk
    ist_s $00FE
    plb
    plb
    rep #$10
    .i16
    ldx #$0000
    txs
    sep #$10
    .i8
    lda #$5A
    pha                     ; writes $0000, S = $FFFF
    ist_s $FFFF
    ist_m $0000, $5A
    lda #0
    pla                     ; reads $0000
    ist_a $5A
    ist_s $0000
    rep #$10
    .i16
    ldx #$FFF0
    txs
    sep #$10
    .i8
    lda #$3E
    sta $0010
    lda $20,s               ; S + $20 wraps to $0010
    ist_a $3E
    rep #$10
    .i16
    ldx #$01F0
    txs
    sep #$10
    .i8
    ist_s $01F0

    ; ---- all the stack instructions
    teil
    lda #$A1
    ldx #$B2
    ldy #$C3
    pha
    phx
    phy
    php
    phb
    phk
    phd
    pea $E5F6
    pei ($20)               ; pointer to OP
    per @hier
@hier:
    ist_s $01E2
    ist_m $01F0, $A1
    ist_m $01EF, $B2
    ist_m $01EE, $C3
    ist_m $01EC, $00        ; DBR
    ist_m $01EB, $00        ; PBR
    ist_m $01E8, $E5
    ist_m $01E7, $F6
    ist_m $01E6, >OP
    ist_m $01E5, <OP
    ist_m $01E4, >@hier
    ist_m $01E3, <@hier
    pla
    ist_a <@hier
    pla
    ist_a >@hier
    pla
    ist_a <OP
    pla
    ist_a >OP
    pla
    ist_a $F6
    pla
    ist_a $E5
    pld
    ist_d $0000
    plb
    plb
    ist_dbr $00
    plp
    ply
    ist_y $C3
    plx
    ist_x $B2
    pla
    ist_a $A1
    ist_s $01F0

    ; ---- flags and status loads in native mode
    teil
    rep #$FF
    .a16
    .i16
    ist_p $00
    sep #$FF
    .a8
    .i8
    ist_p $FF
    lda #$00
    pha
    plp
    .a16
    .i16
    ist_p $00
    sep #$34
    .a8
    .i8
    cli
    sei
    clv
    sed
    cld
    ist_p $34

    ; ---- index high bytes: X set clears them; REP X does not restore them
    teil
    rep #$10
    .i16
    ldx #$1234
    ldy #$5678
    sep #$10
    .i8
    rep #$10
    .i16
    ist_x $0034
    ist_y $0078
    ldx #$1234
    lda #$34
    pha
    plp                     ; PLP with X set
    .i8
    rep #$10
    .i16
    ist_x $0034
    sep #$10
    .i8

    ; ---- transfers: stack pointer and direct page are 16 bits
    teil
    ldx #$40
    txs                     ; native: S = X (high byte 0)
    ist_s $0040
    lda #$12
    xba
    lda #$34
    tcs
    ist_s $1234
    tsx
    ist_x $34
    tsc
    ist_c $1234
    lda #$01
    xba
    lda #$F0
    tcs
    ist_s $01F0
    lda #$AB
    xba
    lda #$CD
    tcd
    ist_d $ABCD
    lda #0
    tdc
    ist_f $80, $82
    ist_c $ABCD
    pea $0000
    pld
    lda #$99
    tax
    tay
    ist_y $99
    ldx #$11
    txa
    txy
    ist_y $11
    ist_a $11
    ldy #$22
    tyx
    tya
    ist_x $22
    ist_a $22

    ; ---- jumps and calls in native mode
    teil
    jsr @up
    ist_x $55
    ldx #0
    jsr (@tab,x)
    ist_x $56
    lda #<@ziel
    sta $0290
    lda #>@ziel
    sta $0291
    lda #$00
    sta $0292
    jml [$0290]
    fehlschlag
@up:
    ldx #$55
    rts
@up2:
    ldx #$56
    rts
@tab:
    .word @up2
@ziel:
    ldx #2
    jmp (@jtab,x)
@jtab:
    .word 0, @weiter
@weiter:
    jsl fern_up
    ist_a $42
    ist_m $0260, $01
    clc
    nimmt bcc
    nimmt_nicht bcs
    lda #1
    nimmt bne
    nimmt_nicht beq
    nimmt bpl
    nimmt_nicht bmi
    clv
    nimmt bvc
    nimmt_nicht bvs
    sec
    nimmt bcs
    nimmt bra
    brl :+
    fehlschlag
:   jml @lang
    fehlschlag
@lang:
    lda #<@indirekt
    sta $02FF
    lda #>@indirekt
    sta $0300
    jmp ($02FF)             ; pointer crosses the page
    fehlschlag
@indirekt:
    ldx #1
    .byte $42, $E8          ; WDM eats the INX
    ist_x 1

    ; ---- block moves
    teil
    ldx #3
:   lda @quelle,x
    sta f:$7F0040,x
    dex
    bpl :-
    rep #$20
    .a16
    lda #3
    sep #$20
    .a8
    ldx #$40
    ldy #$80
    .byte $54, $7E, $7F
    ist_c $FFFF
    ist_x $44
    ist_y $84
    ist_dbr $7E
    ist_m $7E0080, $D1
    ist_m $7E0083, $D4
    lda #0
    pha
    plb
    bra @nach
@quelle:
    .byte $D1, $D2, $D3, $D4
@nach:

    ; ---- native interrupts: PBR pushed, P pushed as it is, native vectors
    teil
    lda #0
    sta $0281
    rep #$D3                ; 16-bit index: P = $24
    .i16
    jsl fern_brk            ; BRK in bank 1
    sep #$10
    .i8
    ist_m $0281, $01
    ist_m $0285, $01        ; pushed PBR
    ist_m $0280, $24        ; pushed P as it was: no B bit in native mode
    ist_m $0283, $99        ; signature byte
    ist_m $0286, $00        ; PBR in the handler
    ist_m $0287, $E6        ; vector
    rep #$C3
    .byte $02, $98          ; COP
    ist_m $0287, $E4
    ist_m $0283, $98
    ist_m $0285, $00
    rep #$30
    .a16
    .i16
    rep #$C3
    lda #1
    sta IRQ_LINIE
    cli                     ; P = $00 when the IRQ is taken
    nop
    sei
    sep #$30
    .a8
    .i8
    ist_m $0287, $EE
    ist_m $0280, $00
    lda #1
    sta NMI_AUSL
    nop
    ist_m $0287, $EA
    lda #3
    sta IRQ_UHR
    cli
    wai
    sei
    ist_m $0287, $EE
    ist_m $0281, $05

    ; ---- back to emulation: registers are cut down
    teil
    rep #$30
    .a16
    .i16
    ldx #$1234
    ldy #$5678
    lda #$ABCD
    ldx #$1F80
    txs
    ldx #$1234
    sec
    xce
    .a8
    .i8
    ist_p $34
    ist_c $ABCD
    ist_x $34
    ist_y $78
    ist_s $0180
    rep #$C3
    xce                     ; native again, P unchanged apart from C
    ist_p $35
    rep #$10
    .i16
    ist_x $0034
    sep #$10
    .i8
    sec
    xce
    jmp erfolg

; One handler for every native entry: notes the vector it came through.
.macro eintritt vek
    php
    sep #$30
    .a8
    .i8
    pha
    lda #<vek
    sta f:$000287
    jmp h_gemeinsam
.endmacro

h_brk: eintritt $FFE6
h_cop: eintritt $FFE4
h_irq: eintritt $FFEE
h_nmi: eintritt $FFEA

; Stack: 1 A, 2 P (handler), 3 P (pushed), 4 PCL, 5 PCH, 6 PBR.
h_gemeinsam:
    lda 3,s
    sta f:$000280
    lda 6,s
    sta f:$000285
    sta $32
    lda 4,s
    sta $30
    lda 5,s
    sta $31
    lda $30
    bne :+
    dec $31
:   dec $30
    lda [$30]
    sta f:$000283
    phk
    pla
    sta f:$000286
    lda #0
    sta f:IRQ_LINIE
    lda f:$000281
    inc
    sta f:$000281
    pla
    plp
    rti

leer:
    rti

    programmende

.segment "BANK1"
.a8
.i8
fern_up:
    phk
    pla
    sta f:$000260
    lda #$42
    rtl
fern_brk:
    .byte $00, $99
    rtl

.segment "VEKTOREN"
    .word leer, leer        ; $FFE0
    .word h_cop, h_brk      ; COP, BRK
    .word leer, h_nmi       ; ABORT, NMI
    .word leer, h_irq       ; -, IRQ
    .word leer, leer        ; $FFF0
    .word leer, leer        ; COP (emulation)
    .word leer, leer        ; ABORT, NMI
    .word start, leer       ; RESET, IRQ/BRK
