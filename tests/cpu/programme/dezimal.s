.include "pruefung.inc"
.segment "CODE"
start:
    jmp erfolg
leer: rti
    programmende
.segment "VEKTOREN"
    .res 28, 0
    .word start, leer
