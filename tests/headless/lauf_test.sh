#!/usr/bin/env bash
# talviren-lauf as a user runs it: options, messages, exit codes and outputs.
set -u
lauf=$1 roms=$2 tal=$3 schirm_tal=$4 schirm_txt=$5 beispiele=$6 fix=$7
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
  env -C "$tmp" "$tmp/bin/x/$(basename "$lauf")"
# A --roms folder is the only place looked at: no falling back to the images
# beside the program or in the working folder.
mkdir -p "$tmp/leer" && ln -s "$roms" "$tmp/roms"
pruefe roms_fehlt 1 "ROM-Ordner '$tmp/nirgends' nicht gefunden" env -C "$tmp" "$lauf" --roms "$tmp/nirgends"
pruefe roms_leer 1 "ROM-Dateien (kern.rom, basic.rom, dos.rom, song.rom, werkstatt.rom) nicht gefunden. --roms DIR benutzen." \
  env -C "$tmp" "$lauf" --roms "$tmp/leer"
pruefe roms_datei 1 "ROM-Ordner '$tal' nicht gefunden" "$lauf" --roms "$tal" --bilder 1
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
# Outputs into existing special files (a pipe, as /dev/null or /dev/stdout
# would be) are written into them; the pipe stays a pipe, not replaced by a
# regular file through the rename. A left-over link under the temporary
# name is not followed.
mkfifo "$tmp/rohr.txt" "$tmp/rohr.wav"
timeout 20 cat "$tmp/rohr.txt" >"$tmp/aus_rohr.txt" & leser1=$!
timeout 20 cat "$tmp/rohr.wav" >"$tmp/aus_rohr.wav" & leser2=$!
ln -s "$tmp/opfer" "$tmp/s2.txt.neu"
pruefe text_rohr 0 - "$lauf" --roms "$roms" --bilder 40 --run "$schirm_tal" --run-bild 30 --text "$tmp/rohr.txt" --wav "$tmp/rohr.wav"
wait $leser1 $leser2
[ -p "$tmp/rohr.txt" ] && [ -p "$tmp/rohr.wav" ] || { echo "FEHLER: Rohr ersetzt"; fehler=1; }
cmp -s "$tmp/aus_rohr.txt" "$schirm_txt" || { echo "FEHLER text_rohr: Inhalt"; fehler=1; }
[ "$(head -c 4 "$tmp/aus_rohr.wav")" = "RIFF" ] || { echo "FEHLER wav_rohr: kein RIFF"; fehler=1; }
pruefe text_link 0 - "$lauf" --roms "$roms" --bilder 40 --run "$schirm_tal" --run-bild 30 --text "$tmp/s2.txt"
[ -e "$tmp/opfer" ] && { echo "FEHLER: Link verfolgt"; fehler=1; }
cmp -s "$tmp/s2.txt" "$schirm_txt" || { echo "FEHLER text_link: Inhalt"; fehler=1; }
# Typing with the German layout: Shift, AltGr and the letters outside ASCII
# reach the prompt as typed.
getippt='Grüße, ÄÖÜ äöü ß @\{[]}~|<> "?*"'
pruefe tippen 0 - "$lauf" --roms "$roms" --bilder 260 --tippe "$getippt" --text "$tmp/t.txt"
grep -qxF "> $getippt" "$tmp/t.txt" || { echo "FEHLER tippen:"; grep '^>' "$tmp/t.txt"; fehler=1; }
# \e is Escape, which empties the input line.
pruefe escape 0 - "$lauf" --roms "$roms" --bilder 200 --tippe 'abc\edef' --text "$tmp/e.txt"
grep -qxF "> def" "$tmp/e.txt" || { echo "FEHLER escape:"; grep '^>' "$tmp/e.txt"; fehler=1; }
pruefe keine_taste 1 "talviren-lauf: --tippe: '€' hat keine Taste" "$lauf" --roms "$roms" --tippe 'a€'
pruefe kein_utf8 1 "talviren-lauf: --tippe: kein UTF-8 ab Byte 2" "$lauf" --roms "$roms" --tippe $'a\xe4b'
# In real time 30 frames take half a second (59.95 per second), never less.
t0=$(date +%s%N)
pruefe echtzeit 0 - "$lauf" --roms "$roms" --bilder 30 --echtzeit
ms=$(( ($(date +%s%N) - t0) / 1000000 ))
[ $ms -ge 480 ] || { echo "FEHLER echtzeit: 30 Bilder in $ms ms"; fehler=1; }

# Machine states: saved after 150 frames and loaded into a fresh run, the
# rest of the run gives the picture and every sample of an uninterrupted one.
# Options: those of the first 150 frames; $nachher those of the loaded run,
# $ganz those of the uninterrupted run of 270 frames.
gleich_weiter() { # name, options...
  local name=$1; shift
  "$lauf" --roms "$roms" "$@" --bilder 150 --wav "$tmp/a.wav" --zustand-speichern "$tmp/z.tzs" 2>"$tmp/err" \
    || { echo "FEHLER $name: speichern: $(cat "$tmp/err")"; fehler=1; return; }
  "$lauf" --roms "$roms" --zustand-laden "$tmp/z.tzs" "${nachher[@]}" --bilder 120 --wav "$tmp/b.wav" --png "$tmp/b.png" 2>"$tmp/err" \
    || { echo "FEHLER $name: laden: $(cat "$tmp/err")"; fehler=1; return; }
  "$lauf" --roms "$roms" "${ganz[@]}" --bilder 270 --wav "$tmp/c.wav" --png "$tmp/c.png" 2>"$tmp/err" \
    || { echo "FEHLER $name: durchgehend: $(cat "$tmp/err")"; fehler=1; return; }
  local nb=$(( $(stat -c %s "$tmp/b.wav") - 44 ))
  if [ $nb -lt 380000 ] || ! cmp -s <(tail -c $nb "$tmp/b.wav") <(tail -c $nb "$tmp/c.wav"); then
    echo "FEHLER $name: der Ton nach dem Laden weicht ab ($nb Bytes)"; fehler=1; return
  fi
  cmp -s "$tmp/b.png" "$tmp/c.png" || { echo "FEHLER $name: das Bild nach dem Laden weicht ab"; fehler=1; return; }
  echo "ok zustand_$name"
}
if [ -d "$beispiele" ]; then
  for b in text kacheln bitmap sprites copper kran orgel; do
    nachher=() ganz=(--run "$beispiele/$b.tal" --run-bild 31)
    gleich_weiter "$b" "${ganz[@]}"
  done
fi
# With a module (its save file is drive 0) and a disk that a program writes
# and reads after the state was saved. The uninterrupted run gets fresh
# copies of both under the same names.
if [ -f "$fix/modul.tal" ] && [ -f "$fix/dos.tal" ]; then
  mkdir -p "$tmp/m1" "$tmp/m2"
  for d in m1 m2; do
    tail -c +17 "$fix/modul.tal" >"$tmp/$d/m.mod"
    head -c $((512 * 20)) /dev/zero >"$tmp/$d/d.img"
  done
  nachher=(--run "$fix/dos.tal" --run-bild 11)
  ganz=(--module "$tmp/m2/m.mod" --disk1 "$tmp/m2/d.img" --run "$fix/dos.tal" --run-bild 161)
  gleich_weiter modul_disk --module "$tmp/m1/m.mod" --disk1 "$tmp/m1/d.img"
  cmp -s "$tmp/m1/d.img" "$tmp/m2/d.img" || { echo "FEHLER modul_disk: die Disks weichen ab"; fehler=1; }
  [ "$(od -An -tx1 -j $((5 * 512)) -N 1 "$tmp/m1/d.img" | tr -d ' ')" = 5a ] \
    || { echo "FEHLER modul_disk: das Programm schrieb nicht"; fehler=1; }
fi
# A state of another version, with a flipped byte, or whose disk changed:
# refused with the reason.
head -c 4096 /dev/zero >"$tmp/zwei.img"
"$lauf" --roms "$roms" --bilder 5 --disk2 "$tmp/zwei.img" --zustand-speichern "$tmp/z.tzs" || fehler=1
cp "$tmp/z.tzs" "$tmp/v2.tzs"; printf '\x02' | dd of="$tmp/v2.tzs" bs=1 seek=8 conv=notrunc status=none
pruefe zustand_version 1 "Zustand '$tmp/v2.tzs' hat Version 2, dieses Programm liest Version 1" \
  "$lauf" --roms "$roms" --zustand-laden "$tmp/v2.tzs" --bilder 1
cp "$tmp/z.tzs" "$tmp/kippe.tzs"; printf '\x55' | dd of="$tmp/kippe.tzs" bs=1 seek=70000 conv=notrunc status=none
pruefe zustand_byte 1 "Zustand '$tmp/kippe.tzs' ist beschaedigt (Pruefsumme falsch)" \
  "$lauf" --roms "$roms" --zustand-laden "$tmp/kippe.tzs" --bilder 1
printf 'x' >>"$tmp/zwei.img"
pruefe zustand_disk 1 "Zustand '$tmp/z.tzs' nicht geladen: Laufwerk 2: '$(realpath "$tmp/zwei.img")' hat sich seit dem Speichern geaendert" \
  "$lauf" --roms "$roms" --zustand-laden "$tmp/z.tzs" --bilder 1
pruefe zustand_fehlt 1 "Zustand '$tmp/nichts.tzs' nicht lesbar: No such file or directory" \
  "$lauf" --roms "$roms" --zustand-laden "$tmp/nichts.tzs" --bilder 1
pruefe zustand_ordner 1 "Zustand '$tmp/nein/z.tzs' nicht schreibbar: No such file or directory" \
  "$lauf" --roms "$roms" --bilder 1 --zustand-speichern "$tmp/nein/z.tzs"

if [ $fehler = 0 ]; then echo "alles ok"; fi
exit $fehler
