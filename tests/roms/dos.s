; Test program for dos.rom: writes 2 sectors from memory to drive 1 at sector
; 5, reads them back to another place, and reports in $7010 (0 = both calls
; succeeded) and $7011 (the carry of a read from a sector past the end).
.p816
.smart +
.segment "CODE"
        ; source: 1024 bytes of a pattern at $01:4000
        rep     #$10
        ldx     #0
:       txa
        eor     #$5A
        sta     f:$014000,x
        inx
        cpx     #1024
        bcc     :-
        sep     #$10
        lda     #^block_w
        ldy     #>block_w
        ldx     #<block_w
        jsl     $FF4044         ; DOS_SCHREIBEN
        lda     #0
        rol     a
        sta     f:$007010
        lda     #^block_r
        ldy     #>block_r
        ldx     #<block_r
        jsl     $FF4040         ; DOS_LESEN
        lda     #0
        rol     a
        ora     f:$007010
        sta     f:$007010
        lda     #^block_weit
        ldy     #>block_weit
        ldx     #<block_weit
        jsl     $FF4040
        lda     #0
        rol     a
        sta     f:$007011
        rtl
block_w:    .byte 1
            .dword 5
            .byte 2
            .faraddr $014000
block_r:    .byte 1
            .dword 5
            .byte 2
            .faraddr $015000
block_weit: .byte 1
            .dword 1000000
            .byte 1
            .faraddr $016000
