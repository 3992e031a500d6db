#!/usr/bin/env python3
"""Turns the kernel's text font (schrift.txt) into a 2 KB ca65 data file."""
import sys

def main():
    src, dst = sys.argv[1], sys.argv[2]
    glyphs = [[0] * 8 for _ in range(256)]
    code, row = None, 0
    with open(src, encoding="ascii") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith(";"):
                continue
            if line.startswith("= "):
                code, row = int(line[2:], 16), 0
                continue
            if code is None or row > 7 or len(line) != 8 or set(line) - {"#", "."}:
                sys.exit(f"{src}:{n}: ungueltige Zeile")
            glyphs[code][row] = int(line.replace("#", "1").replace(".", "0"), 2)
            row += 1
    with open(dst, "w", encoding="ascii") as out:
        out.write("; generated from schrift.txt\n")
        for c, g in enumerate(glyphs):
            out.write("        .byte " + ",".join(f"${b:02X}" for b in g) + f" ; ${c:02X}\n")

if __name__ == "__main__":
    main()
