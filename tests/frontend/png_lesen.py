"""Reads the PNG files the emulator and the runner write (8-bit RGB or
RGBA, not interlaced) with the standard library."""
import struct
import zlib


def png_pixel(pfad):
    """Pixels of an 8-bit RGB or RGBA PNG as rows of 0xRRGGBB."""
    with open(pfad, "rb") as f:
        d = f.read()
    assert d[:8] == b"\x89PNG\r\n\x1a\n", "keine PNG-Datei"
    pos, idat = 8, b""
    while pos < len(d):
        n, art = struct.unpack_from(">I4s", d, pos)
        inhalt = d[pos + 8:pos + 8 + n]
        if art == b"IHDR":
            w, h, tiefe, farbe, _, _, zeilensprung = struct.unpack(">IIBBBBB", inhalt)
            assert tiefe == 8 and farbe in (2, 6) and zeilensprung == 0, "PNG-Art nicht lesbar"
        elif art == b"IDAT":
            idat += inhalt
        pos += 12 + n
    bpp = 3 if farbe == 2 else 4
    roh = zlib.decompress(idat)
    stride = w * bpp
    reihen, vorher = [], bytearray(stride)
    for y in range(h):
        filt = roh[y * (stride + 1)]
        z = bytearray(roh[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = z[i - bpp] if i >= bpp else 0
            b = vorher[i]
            c = vorher[i - bpp] if i >= bpp else 0
            if filt == 1:
                z[i] = (z[i] + a) & 255
            elif filt == 2:
                z[i] = (z[i] + b) & 255
            elif filt == 3:
                z[i] = (z[i] + (a + b) // 2) & 255
            elif filt == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                z[i] = (z[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        reihen.append([z[i] << 16 | z[i + 1] << 8 | z[i + 2] for i in range(0, stride, bpp)])
        vorher = z
    return w, h, reihen
