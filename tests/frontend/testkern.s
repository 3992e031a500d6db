; Test kernel for the front-end tests. It turns the machine's inputs into
; bytes on drive 1 so that a test can read what reached the machine:
;   sector 0 bytes $000-$0FF  key events, two bytes each (code, flags)
;   sector 0 bytes $100-$104  latched mouse X, Y (16-bit) and buttons
;   sector 0 byte  $105       sum of the wheel steps
;   sector 0 bytes $110-$113  microsecond count when a program was loaded
;   sector 0 bytes $120-$12F  the first 16 bytes at $0300 at that moment
; Sector 0 is written whenever one of these changes. The Orgel's voice 0
; plays a steady sawtooth so that the sound path has something to carry.
        .setcpu "65816"

idx     = $10           ; next free byte of the key record
flag    = $11           ; something changed in this round

        .segment "CODE"
reset:  sei
        cld
        ldx #$FF
        txs
        ; voice 0: sawtooth, instant attack, full sustain, full level
        lda #$00
        sta $C500
        lda #$20
        sta $C501
        stz $C505
        lda #$F0
        sta $C506
        lda #$0F
        sta $C507
        lda #$FF
        sta $C508
        lda #$0F
        sta $C543
        lda #$21
        sta $C504
        ; sector buffer 0 starts empty
        ldx #0
leer:   stz $CA00,x
        stz $CB00,x
        inx
        bne leer
        stz idx

runde:  stz flag
        ; key events
        lda $C101
        beq maus
        ldx idx
        sta $CA01,x
        lda $C100
        sta $CA00,x
        inx
        inx
        stx idx
        sta $C102
        lda #1
        sta $C104               ; acknowledge the key flag
        inc flag
maus:   sta $C12A               ; latch position, buttons and wheel
        ldx #0
mvgl:   lda $C120,x
        cmp $CB00,x
        beq mweiter
        sta $CB00,x
        inc flag
mweiter: inx
        cpx #5
        bne mvgl
        lda $C125               ; wheel steps since the last read
        beq lader
        clc
        adc $CB05
        sta $CB05
        inc flag
lader:  lda $C200               ; a program was loaded
        and #$01
        beq schreib
        lda #$01
        sta $C200               ; acknowledge
        sta $C110               ; latch the microsecond count
        ldx #0
uscopy: lda $C110,x
        sta $CB10,x
        inx
        cpx #4
        bne uscopy
        ldx #0
pcopy:  lda $0300,x
        sta $CB20,x
        inx
        cpx #16
        bne pcopy
        inc flag
schreib: lda flag
        beq runde
        lda #1
        sta $C901               ; drive 1, sector 0, one sector from buffer 0
        lda #2
        sta $C900
        jmp runde

nichts: rti

        .segment "VECTORS"
        .word nichts, nichts, nichts, nichts, nichts, nichts, nichts, nichts  ; $FFE0-$FFEF
        .word nichts, nichts, nichts, nichts, nichts, nichts                  ; $FFF0-$FFFB
        .word reset, nichts                                                   ; $FFFC-$FFFF
