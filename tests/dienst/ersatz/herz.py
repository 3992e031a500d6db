"""Stand-in service that beats but never answers a request."""
import mmap
import sys
import time


def main():
    a = sys.argv
    with open(a[a.index("--datei") + 1], "r+b") as f:
        w = mmap.mmap(f.fileno(), 0x10000)
    while True:
        w[0x10] = (w[0x10] + 1) & 0xFF
        time.sleep(0.05)
