"""Stand-in service that dies at once with exit code 1 after eight lines."""
import sys


def main():
    for i in range(1, 9):
        print("Zeile %d" % i)
    sys.exit(1)
