"""The window protocol between the machine's programs and the DAZUD service.

Bank $FD of the machine is the window: 64 KB shared with the service. This
module is the one place on the host side where its layout, the request
codes, the parameter fields and the statuses are written down; the machine
side has the same values in roms/fenster.inc, and a test checks that the two
agree. The programmer's guide explains how they are used.

Layout (offsets in the window):
  $0000-$00FF  mailbox fields (below)
  $0100-$01FF  request text (up to 255 bytes)
  $0200-$02FF  answer text (up to 255 bytes)
  $0300-$03FF  player fields: tune and stream player status, audio ring
               positions, title, author and messages
  $0400-$07FF  picture fields: size and palette of a converted picture
  $0800-$3FFF  reserved
  $4000-$BFFF  data area (32 KB): file blocks, directory pages, long answers
  $C000-$FFFF  audio ring: two halves of RING_HALB bytes, coarse and fine
               samples of one mono stream

A request: wait until the previous one is answered (or given up), write the
code, parameter, text and its length, the request fields and (for a write)
the block in the data area, and only then the request number. The number is
the one in byte $00 plus one (when $00 is 0: the one in byte $01 plus one),
255 followed by 1, so it never repeats the request that is still posted. The
service writes the answer fields, the answer text and the data area first
and the answer number last.
"""

# Window size and bank.
FENSTER = 0xFD0000        # the window's first byte in the machine's address space
FENSTER_BANK = 0xFD
FENSTER_GROESSE = 0x10000
PROTOKOLL_VERSION = 1

# Mailbox fields.
ANFRAGE_NR = 0x00         # 1 byte: request number 1-255, written last; 0 = idle
ANTWORT_NR = 0x01         # 1 byte: set to the request number when the answer is complete
ANFRAGE_CODE = 0x02       # 1 byte: request code (CODE_...)
ANFRAGE_PARAM = 0x03      # 1 byte: parameter (open mode or file number)
ANFRAGE_LAENGE = 0x04     # 1 byte: length of the request text
ANTWORT_STATUS = 0x06     # 2 bytes: signed status (ST_...)
ANTWORT_LAENGE = 0x08     # 1 byte: length of the answer text
HERZSCHLAG = 0x10         # 1 byte: changes while the service runs
PROTOKOLL = 0x11          # 1 byte: PROTOKOLL_VERSION, written by the service at its start
BESCHAEFTIGT = 0x12       # 1 byte: 1 while the service works on a request, else 0

ANFRAGE_POSITION = 0x20   # 4 bytes: file position (read, write) or first entry (list)
ANFRAGE_MENGE = 0x24      # 2 bytes: block length (read, write) or most entries (list, 0 = all that fit)

ANTWORT_GROESSE = 0x30    # 4 bytes: file size (info, open)
ANTWORT_MENGE = 0x34      # 2 bytes: bytes read or written, entries on the page
ANTWORT_NUMMER = 0x36     # 1 byte: file number (open)
ANTWORT_ART = 0x37        # 1 byte: ART_DATEI or ART_ORDNER (info)
ANTWORT_DATUM = 0x38      # 7 bytes: year (2), month, day, hour, minute, second (info)
ANTWORT_GESAMT = 0x40     # 2 bytes: entries that match (list)
ANTWORT_AUSGELASSEN = 0x42  # 2 bytes: entries left out because their names cannot be shown (list)

ANFRAGE_TEXT = 0x100
ANTWORT_TEXT = 0x200
TEXT_MAX = 255

# Regions.
SPIELER = 0x0300          # player fields (below)
SPIELER_GROESSE = 0x0100
BILDFELDER = 0x0400       # picture fields (CODE_BILD)
BILDFELDER_GROESSE = 0x0400
RESERVE = 0x0800          # reserved
RESERVE_GROESSE = 0x3800
DATEN = 0x4000
DATEN_GROESSE = 0x8000
KLANGRING = 0xC000        # audio ring (below)
KLANGRING_GROESSE = 0x4000

# Request codes. $02-$0F are reserved for the service itself, $20-$2F for
# tunes and streams (start, stop, search the tune index), $30-$3F for
# pictures and printing, $40-$4F for paged network texts.
CODE_HILFE = 0x01         # text "HELP": what the service offers
CODE_LISTE = 0x10         # text: folder or pattern; position: first entry
CODE_INFO = 0x11          # text: name
CODE_OEFFNE = 0x12        # text: name; parameter: OEFFNE_...
CODE_LIES = 0x13          # parameter: file number; position, length
CODE_SCHREIBE = 0x14      # parameter: file number; position, length, block in the data area
CODE_SCHLIESSE = 0x15     # parameter: file number; a written file takes its name now
CODE_VERWIRF = 0x16       # parameter: file number; a written file is dropped
CODE_LOESCHE = 0x17       # text: name (a file or an empty folder)
CODE_UMBENENNE = 0x18     # text: old name, byte 0, new name
CODE_ORDNER = 0x19        # text: name of the new folder
CODE_ALLE_SCHLIESSEN = 0x1A  # every file closed, every unfinished write dropped

# Tunes and radio. Starting and stopping is answered at once; the player
# then works in the service's threads and reports in the player fields.
CODE_LIED = 0x20          # text: tune (.sid in drive 3 or path in the tune index);
                          # parameter: song (0 = the tune's start song); ANFRAGE_MENGE:
                          # seconds (0 = the index length, else LIED_SEKUNDEN); answer
                          # text: the title
CODE_RADIO = 0x21         # text: address of an MP3 stream (http:// or https://)
CODE_STILLE = 0x22        # everything the player runs ends at once, the ring is silenced
CODE_SUCHE = 0x23         # text: words; position: first hit (0 = hit 1); ANFRAGE_MENGE: most
                          # hits (0 = all that fit); data area: hit lines, ANTWORT_MENGE:
                          # bytes, ANTWORT_GESAMT: hits
CODE_LIED_NR = 0x24       # position: hit number of the last search (from 1); parameter and
                          # ANFRAGE_MENGE as for CODE_LIED

# Pictures and printing.
CODE_BILD = 0x30          # text: name of an image; parameter: colours (0 = BILD_FARBEN_MAX)
CODE_BILD_DATEN = 0x31    # position, length: bytes of the converted frame into the data area
CODE_DRUCKE = 0x32        # data area: Latin-1 text, lines ended by $0A; length: its bytes
# Paged network texts: the text in the data area (Latin-1 lines ended by
# $0A, ANTWORT_MENGE bytes), its first line as the answer text.
CODE_WETTER = 0x40        # text: the place
CODE_NACHRICHTEN = 0x41   # no text

RESERVIERT_KLANG = 0x20     # first of 16 codes each
RESERVIERT_BILD = 0x30
RESERVIERT_NETZ = 0x40

# Open modes (parameter of CODE_OEFFNE).
OEFFNE_LESEN = 0
OEFFNE_SCHREIBEN = 1      # create, or replace when the name exists
OEFFNE_NEU = 2            # create; ST_EXISTIERT when the name exists

ART_DATEI = 0
ART_ORDNER = 1

# Limits.
NAME_MAX = 64             # bytes of one name (one folder level) on the machine
OFFEN_MAX = 16            # files open at the same time
DATEI_MAX = 0x1000000     # 16 MB: the largest file a write may produce

# The player fields. The service writes everything but SP_GESPIELT and
# SP_GESPIELT_LAUF, which the machine writes. A new run (a start or a stop)
# first sets SP_ZUSTAND, SP_GESCHRIEBEN = 0 and the texts, then increments
# SP_LAUF; the machine then stops its channels, counts its play position
# from 0 again and writes SP_GESPIELT followed by SP_GESPIELT_LAUF = SP_LAUF.
# Until the machine has done so the service counts its position as 0.
SP_ZUSTAND = 0x0300       # 1 byte: ZUSTAND_...
SP_QUELLE = 0x0301        # 1 byte: QUELLE_LIED or QUELLE_RADIO
SP_FEHLER = 0x0302        # 2 bytes: signed status of a failure (ZUSTAND_FEHLER), its text in SP_MELDUNG
SP_LAUF = 0x0304          # 1 byte: run number, +1 (255 followed by 1) at every start and stop
SP_GESPIELT_LAUF = 0x0305  # 1 byte: the run SP_GESPIELT counts (machine, written after it)
SP_MELDUNG_NR = 0x0306    # 1 byte: +1 whenever SP_MELDUNG gets a new text (a new stream title)
SP_GESCHRIEBEN = 0x0308   # 4 bytes: samples written into the ring since the start (service,
                          # written after the samples)
SP_GESPIELT = 0x030C      # 4 bytes: samples played since the channels started (machine, every
                          # frame, low word first)
SP_RATE = 0x0310          # 2 bytes: the PCM channels' rate value (RING_RATE)
SP_LIED = 0x0312          # 1 byte: the song that plays
SP_LIEDER = 0x0313        # 1 byte: songs of the tune
SP_LAENGE = 0x0314        # 2 bytes: seconds the run lasts (0 = endless, radio)
SP_TITEL = 0x0320         # TITEL_MAX bytes: title (stream name for radio), Latin-1, NUL-ended
SP_AUTOR = 0x0360         # TITEL_MAX bytes: author (radio: the address), Latin-1, NUL-ended
SP_MELDUNG = 0x03A0       # MELDUNG_MAX bytes: stream title while radio plays, or the error text
TITEL_MAX = 64
MELDUNG_MAX = 96

ZUSTAND_STILL = 0         # nothing plays
ZUSTAND_STARTET = 1       # processes started, the ring fills; the channels wait
ZUSTAND_SPIELT = 2        # the ring holds enough: play; the service keeps it ahead
ZUSTAND_ENDE = 3          # everything written: play up to SP_GESCHRIEBEN, then stop
ZUSTAND_FEHLER = 4        # failed (SP_FEHLER, SP_MELDUNG): play up to SP_GESCHRIEBEN, then stop

QUELLE_LIED = 0
QUELLE_RADIO = 1

# The audio ring: one mono stream of RING_HZ samples per second as two
# halves of RING_HALB bytes, sample n at offset n % RING_HALB of each. The
# coarse half holds the signed high part h, the fine half the signed rest
# (x - h) * 63, so that one channel at volume 63 on the coarse half and one
# at volume 1 on the fine half add up to x * 63 with 14 bits of precision.
# Both channels loop over their half at rate RING_RATE (RING_HZ exactly at
# 1,000,000 ticks per second). The service never writes a sample beyond
# SP_GESPIELT + RING_HALB - RING_ABSTAND.
RING_GROB = 0xC000
RING_FEIN = 0xE000
RING_HALB = 0x2000
RING_RATE = 0x0800
RING_HZ = 31250
RING_ABSTAND = 64
RING_START = 0x0800       # samples in the ring before a tune plays (66 ms)
LIED_SEKUNDEN = 180       # a tune's run when neither the request nor the index gives one

# A converted picture (CODE_BILD): a frame of BILDSCHIRM_BREITE x
# BILDSCHIRM_HOEHE index bytes for the 8-bit bitmap mode, rows top down, the
# picture in its middle on index 0; its palette slots from BILD_ERSTE_FARBE
# on, so that the text screen's 16 colours stay.
BILDSCHIRM_BREITE = 320
BILDSCHIRM_HOEHE = 240
BILD_GROESSE = BILDSCHIRM_BREITE * BILDSCHIRM_HOEHE
BILD_ERSTE_FARBE = 16
BILD_FARBEN_MAX = 240
BILD_BREITE = 0x0400      # 2 bytes: width of the picture itself
BILD_HOEHE = 0x0402       # 2 bytes: its height
BILD_ERSTE = 0x0404       # 1 byte: first palette slot of the picture
BILD_ANZAHL = 0x0405      # 1 byte: palette slots it sets
BILD_PALETTE = 0x0410     # 256 x 2 bytes: green << 4 | blue, red (as the palette port takes them)

# Directory entry in the data area, EINTRAG_GROESSE bytes each.
EINTRAG_GROESSE = 80
EINTRAG_ART = 0           # 1 byte: ART_DATEI or ART_ORDNER
EINTRAG_NAMENLAENGE = 1   # 1 byte: length of the name
EINTRAG_GROESSE_FELD = 2  # 4 bytes: size (0 for folders)
EINTRAG_DATUM = 6         # 7 bytes: year (2), month, day, hour, minute, second
EINTRAG_NAME = 16         # NAME_MAX bytes: the name in Latin-1, zero-filled
EINTRAEGE_MAX = DATEN_GROESSE // EINTRAG_GROESSE

# Statuses: 0 success, small negative numbers for failures.
ST_OK = 0
ST_UNBEKANNT = -1
ST_NICHT_GEFUNDEN = -2
ST_EXISTIERT = -3
ST_KEIN_PLATZ = -4
ST_SCHREIBGESCHUETZT = -5
ST_NAME = -6
ST_ZU_GROSS = -7
ST_BESCHAEFTIGT = -8
ST_FELD = -9
ST_NICHT_OFFEN = -10
ST_ZU_VIELE = -11
ST_IST_ORDNER = -12
ST_KEIN_ORDNER = -13
ST_NICHT_LEER = -14
ST_EA_FEHLER = -15
ST_KEINE_ANTWORT = -16    # given by the machine's side when its wait ends
ST_KEIN_DIENST = -17      # given by the machine's side when no service runs
ST_KEINE_SID = -18        # not a PSID/RSID tune file
ST_KEIN_LIEDTEIL = -19    # the tune has no such song
ST_BRAUCHT_BASIC = -20    # an RSID tune that needs the C64's BASIC
ST_KEIN_NETZ = -21        # the stream's server cannot be reached
ST_KEIN_MP3 = -22         # the address gives no MP3 stream
ST_STROM_ENDE = -23       # the server ended the stream
ST_ABGERISSEN = -24       # the connection broke off or went silent
ST_KEIN_WERKZEUG = -25    # a tool the service needs is missing
ST_ANZAHL = 25            # failure statuses -1 .. -ST_ANZAHL

# Texts of the statuses, in this order from -1 down; the service sends the
# text of a failure as its answer text.
STATUS_TEXTE = {
    ST_UNBEKANNT: "unbekannte Anfrage",
    ST_NICHT_GEFUNDEN: "nicht gefunden",
    ST_EXISTIERT: "existiert schon",
    ST_KEIN_PLATZ: "kein Platz",
    ST_SCHREIBGESCHUETZT: "schreibgeschuetzt",
    ST_NAME: "Name nicht erlaubt",
    ST_ZU_GROSS: "zu gross",
    ST_BESCHAEFTIGT: "Dienst beschaeftigt",
    ST_FELD: "falsche Angabe in der Anfrage",
    ST_NICHT_OFFEN: "Datei nicht offen",
    ST_ZU_VIELE: "zu viele offene Dateien",
    ST_IST_ORDNER: "ist ein Ordner",
    ST_KEIN_ORDNER: "kein Ordner",
    ST_NICHT_LEER: "Ordner nicht leer",
    ST_EA_FEHLER: "Ein-/Ausgabefehler",
    ST_KEINE_ANTWORT: "Dienst antwortet nicht",
    ST_KEIN_DIENST: "kein Dienst",
    ST_KEINE_SID: "keine SID-Datei",
    ST_KEIN_LIEDTEIL: "kein solches Lied",
    ST_BRAUCHT_BASIC: "Lied braucht BASIC",
    ST_KEIN_NETZ: "kein Netz",
    ST_KEIN_MP3: "kein MP3-Strom",
    ST_STROM_ENDE: "Strom zu Ende",
    ST_ABGERISSEN: "Verbindung abgerissen",
    ST_KEIN_WERKZEUG: "Werkzeug fehlt",
}


def status_text(status):
    """The German text of a status ("ok" for success)."""
    if status == ST_OK:
        return "ok"
    return STATUS_TEXTE.get(status, "Status %d" % status)


def naechste_nr(w):
    """The request number that follows the one in the window."""
    alt = w[ANFRAGE_NR] or w[ANTWORT_NR]
    return alt % 255 + 1
