#!/usr/bin/env bash
# talviren-lauf as a user runs it: options, messages, exit codes and outputs.
set -u
lauf=$1 roms=$2 tal=$3 schirm_tal=$4 schirm_txt=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fehler=0
pruefe() { # name, expected rc, expected stderr line (or -), command...
  local name=$1 rc=$2 msg=$3; shift 3
  "$@" >"$tmp/out" 2>"$tmp/err"; local got=$?
  if [ "$got" != "$rc" ]; then echo "FEHLER $name: Rueckgabe $got statt $rc"; cat "$tmp/err"; fehler=1; return; fi
  if [ "$msg" != "-" ]; then
    if [ "$(wc -l <"$tmp/err")" != 1 ] || [ "$(cat "$tmp/err")" != "$msg" ]; then
      echo "FEHLER $name: Meldung '$(cat "$tmp/err")' statt '$msg'"; fehler=1; return
    fi
  fi
  echo "ok $name"
}
pruefe version 0 - "$lauf" --version
grep -q '^talviren-lauf ' "$tmp/out" || { echo "FEHLER version: $(cat "$tmp/out")"; fehler=1; }
pruefe hilfe 0 - "$lauf" --help
grep -q '^Aufruf: ' "$tmp/out" || { echo "FEHLER hilfe"; fehler=1; }
pruefe unbekannt 1 "talviren-lauf: unbekannte Option '--quatsch' (--help zeigt alle Optionen)" "$lauf" --quatsch
pruefe ohne_wert 1 "talviren-lauf: Option '--png' braucht einen Wert" "$lauf" --png
pruefe keine_zahl 1 "talviren-lauf: Option '--bilder' erwartet eine Zahl ab 0, nicht '-3'" "$lauf" --bilder -3
# A copy of the program with no roms/ beside it and none in the working folder.
mkdir -p "$tmp/bin/x" && cp "$lauf" "$tmp/bin/x/"
pruefe keine_roms 1 "ROM-Dateien (kern.rom, basic.rom, dos.rom, song.rom, werkstatt.rom) nicht gefunden. --roms DIR benutzen." \
  env -C "$tmp" "$tmp/bin/x/$(basename "$lauf")" --roms "$tmp/nirgends"
pruefe disk 1 "Image '$tmp/fehlt.img' nicht lesbar" "$lauf" --roms "$roms" --disk1 "$tmp/fehlt.img"
pruefe modul 1 "Modul '$tmp/fehlt.mod' nicht lesbar" "$lauf" --roms "$roms" --module "$tmp/fehlt.mod"
pruefe programm 1 "Programm '$tmp/fehlt.tal' nicht lesbar" "$lauf" --roms "$roms" --run "$tmp/fehlt.tal" --run-bild 0 --bilder 1
pruefe png_ordner 1 "Bild '$tmp/nein/x.png' nicht schreibbar" "$lauf" --roms "$roms" --bilder 1 --png "$tmp/nein/x.png"
[ -e "$tmp/nein/x.png.neu" ] && { echo "FEHLER: halbe Datei"; fehler=1; }
# A real run: a program that prints, its picture and its sound.
pruefe lauf 0 - "$lauf" --roms "$roms" --bilder 40 --run "$tal" --run-bild 30 --png "$tmp/b.png" --wav "$tmp/t.wav"
[ "$(head -c 8 "$tmp/b.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || { echo "FEHLER: kein PNG"; fehler=1; }
# 40 NTSC frames of 48 kHz stereo: 40 * 48000 / 59.95 frames of 4 bytes, plus the 44-byte header.
groesse=$(stat -c %s "$tmp/t.wav")
erwartet=$(( 44 + 4 * 40 * 48000 * 100 / 5995 ))
if [ $(( groesse - erwartet )) -gt 400 ] || [ $(( erwartet - groesse )) -gt 400 ]; then
  echo "FEHLER: WAV $groesse Bytes, erwartet etwa $erwartet"; fehler=1
fi
[ -e "$tmp/b.png.neu" ] || [ -e "$tmp/t.wav.neu" ] && { echo "FEHLER: .neu blieb liegen"; fehler=1; }
# The text screen: a program writes known rows (Latin-1 letters, control
# codes, blanks at the end) straight into the screen memory.
pruefe text 0 - "$lauf" --roms "$roms" --bilder 40 --run "$schirm_tal" --run-bild 30 --text "$tmp/s.txt"
cmp -s "$tmp/s.txt" "$schirm_txt" || { echo "FEHLER text:"; diff "$tmp/s.txt" "$schirm_txt" | head; fehler=1; }
pruefe text_ordner 1 "Text '$tmp/nein/s.txt' nicht schreibbar" "$lauf" --roms "$roms" --bilder 1 --text "$tmp/nein/s.txt"
# Typing with the German layout: Shift, AltGr and the letters outside ASCII
# reach the prompt as typed.
getippt='Grüße, ÄÖÜ äöü ß @\{[]}~|<> "?*"'
pruefe tippen 0 - "$lauf" --roms "$roms" --bilder 260 --tippe "$getippt" --text "$tmp/t.txt"
grep -qxF "> $getippt" "$tmp/t.txt" || { echo "FEHLER tippen:"; grep '^>' "$tmp/t.txt"; fehler=1; }
pruefe keine_taste 1 "talviren-lauf: --tippe: '€' hat keine Taste" "$lauf" --roms "$roms" --tippe 'a€'
pruefe kein_utf8 1 "talviren-lauf: --tippe: kein UTF-8 ab Byte 2" "$lauf" --roms "$roms" --tippe $'a\xe4b'
# In real time 30 frames take half a second (59.95 per second), never less.
t0=$(date +%s%N)
pruefe echtzeit 0 - "$lauf" --roms "$roms" --bilder 30 --echtzeit
ms=$(( ($(date +%s%N) - t0) / 1000000 ))
[ $ms -ge 480 ] || { echo "FEHLER echtzeit: 30 Bilder in $ms ms"; fehler=1; }
if [ $fehler = 0 ]; then echo "alles ok"; fi
exit $fehler
