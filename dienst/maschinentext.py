"""Text for the machine's screen: Latin-1 bytes in the characters its font
has, lines of at most 80 columns.

The kernel's font draws ASCII and a few Latin-1 letters (the German ones,
the degree sign and a handful more); everything else from a network source
is turned into its nearest plain form, so that no blank cell stands where a
letter was.
"""

import re
import textwrap
import unicodedata

# Latin-1 characters beside ASCII that the kernel's font draws.
SCHRIFT = set("\u00a7\u00b0\u00b2\u00b3\u00b4\u00b5\u00c4\u00d6\u00dc\u00df\u00e4\u00f6\u00fc")

ERSATZ = {
    "\u2018": "'", "\u2019": "'", "\u201a": "'", "\u201b": "'", "\u2032": "'",
    "\u201c": '"', "\u201d": '"', "\u201e": '"', "\u00ab": '"', "\u00bb": '"',
    "\u2039": "'", "\u203a": "'", "\u2013": "-", "\u2014": "-", "\u2212": "-",
    "\u2010": "-", "\u2011": "-", "\u2026": "...", "\u20ac": "EUR", "\u00a0": " ",
    "\u2009": " ", "\u202f": " ", "\u2022": "*", "\u00b7": "*", "\u00d7": "x",
    "\u00bd": "1/2", "\u00bc": "1/4", "\u00be": "3/4", "\u00a9": "(c)", "\u00ae": "(R)",
    "\u2122": "(TM)", "\u00e6": "ae", "\u00c6": "AE", "\u0153": "oe", "\u0152": "OE",
    "\u00f8": "o", "\u00d8": "O", "\u0142": "l", "\u0141": "L", "\u00f0": "d", "\u00de": "Th",
    "\u00fe": "th", "\u00bf": "?", "\u00a1": "!",
}

BREITE = 80


def zeichen(z):
    if " " <= z <= "~" or z in SCHRIFT:
        return z
    if z in ERSATZ:
        return ERSATZ[z]
    if z in "\t\n\r":
        return " "
    # Letters with marks the font lacks lose the marks (é -> e).
    zerlegt = unicodedata.normalize("NFKD", z)
    grund = "".join(c for c in zerlegt if not unicodedata.combining(c))
    if grund and all(" " <= c <= "~" for c in grund):
        return grund
    if unicodedata.category(z).startswith(("C", "Z")):
        return " "
    return "?"


def einfach(text):
    """A text in the characters the machine can show, blanks collapsed."""
    text = unicodedata.normalize("NFC", text)
    return re.sub(r" {2,}", " ", "".join(zeichen(z) for z in text)).strip()


def zeilen(text, einzug=""):
    """A paragraph broken into lines of the screen's width."""
    return textwrap.wrap(einfach(text), BREITE - 1, initial_indent=einzug,
                         subsequent_indent=einzug, break_long_words=True) or [""]


def bytes_fuer(zeilen_liste, hoechstens):
    """The lines as Latin-1 bytes, separated by LF, cut after the last whole
    line that fits."""
    aus = bytearray()
    for z in zeilen_liste:
        b = z.encode("latin-1", "replace") + b"\n"
        if len(aus) + len(b) > hoechstens:
            break
        aus += b
    return bytes(aus)
