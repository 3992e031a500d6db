"""Stand-in service for the runner's wait test: beats its heart, answers
request $70 after 50 ms, never answers $71, and answers anything else (the
HELP round trip) at once."""
import argparse
import mmap
import struct
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--datei", required=True)
    p.add_argument("--ordner", required=True)
    p.add_argument("--port", type=int, default=0)
    a = p.parse_args()
    with open(a.datei, "r+b") as f:
        w = mmap.mmap(f.fileno(), 65536, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
    schlag = 0.0
    while True:
        jetzt = time.monotonic()
        if jetzt >= schlag:
            w[0x10] = (w[0x10] + 1) & 255
            schlag = jetzt + 0.05
        nr = w[0]
        if nr and nr != w[1] and w[2] != 0x71:
            if w[2] == 0x70:
                time.sleep(0.05)
            antwort = b"langsam"
            w[6:8] = struct.pack("<h", 0)
            w[8] = len(antwort)
            w[0x200:0x200 + len(antwort)] = antwort
            w[1] = nr
        time.sleep(0.001)


if __name__ == "__main__":
    main()
