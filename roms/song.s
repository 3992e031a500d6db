; song.rom: holds only its identification header; the rest of the image is $FF.
.include "kopf.inc"
.segment "KOPF"
        rom_kopf "song", "Reserviert, nicht belegt"
