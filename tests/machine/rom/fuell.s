; One of the four bank-$FF images: a recognisable first byte, the rest zero
; except the last byte, which repeats it.
.segment "CODE"
        .byte KENNUNG
        .res  $3FFE, 0
        .byte KENNUNG
