; Copper raster colours: a Copper program changes palette entry 1 (the text
; screen's background) at the start of every visible line, so the kernel's
; screen gets a background that runs through the colours from top to bottom.
; Any key returns (the kernel switches the Copper off again).
.include "beispiel.inc"

PROGRAMM = $010000      ; 240 x (WAIT, PALETTE) + HALT = 1924 bytes

.segment "CODE"
        rep     #$10
        ldx     #0              ; offset into the program
        ldy     #0              ; line
@zeile: tya
        ; WAIT line y, X = $1FF (start of the line)
        lda     #1
        sta     f:PROGRAMM,x
        tya
        sta     f:PROGRAMM+1,x
        lda     #$02            ; line bit 8 = 0, X bit 8 = 1
        sta     f:PROGRAMM+2,x
        lda     #$FF
        sta     f:PROGRAMM+3,x
        ; PALETTE entry 1: red, green, blue from the line number
        lda     #6
        sta     f:PROGRAMM+4,x
        lda     #1
        sta     f:PROGRAMM+5,x
        tya
        lsr     a
        lsr     a
        lsr     a
        lsr     a               ; 0-14 down the screen
        sta     hell
        asl     a
        asl     a
        asl     a
        asl     a
        sta     gruen
        lda     hell
        eor     #$0F
        ora     gruen           ; green rises, blue falls
        sta     f:PROGRAMM+6,x
        tya
        and     #$0F            ; red: a fast ramp in every band of 16 lines
        sta     f:PROGRAMM+7,x
        rep     #$21
        txa
        adc     #8
        tax
        sep     #$20
        iny
        cpy     #240
        bcc     @zeile
        lda     #0              ; HALT
        sta     f:PROGRAMM,x
        sep     #$10

        lda     #<PROGRAMM
        sta     $C700
        lda     #>PROGRAMM
        sta     $C701
        lda     #^PROGRAMM
        sta     $C702
        lda     #1
        sta     $C703           ; runs from the next vertical blank on

warten: bild_warten
        ende_bei_taste
        bra     warten

hell:   .byte   0
gruen:  .byte   0
