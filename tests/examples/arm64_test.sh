#!/usr/bin/env bash
# The machine on a processor without x86 vector extensions: the runner's
# sources (processor core, machine, start-up, bridge, monitor, runner) are
# built for 64-bit ARM with the cross compiler and run under the user-mode
# emulator; every example and a BASIC session must give the same picture,
# sound and text screen, byte for byte, as the native runner. Skips (77)
# without g++-aarch64-linux-gnu and qemu-user.
set -u
quelle=$1 lauf=$2 roms=$3 beispiele=$4
cxx=aarch64-linux-gnu-g++
command -v "$cxx" >/dev/null && command -v qemu-aarch64 >/dev/null ||
  { echo "SKIP: $cxx oder qemu-aarch64 fehlt"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
version=$(sed -n 's/^#define TALVIREN_VERSION "\(.*\)"/\1/p' "$quelle/emu/start/start.h")
raeume=(cpu machine start dienst monitor headless)
inc=()
for r in "${raeume[@]}"; do inc+=(-I"$quelle/emu/$r"); done
quellen=()
for r in "${raeume[@]}"; do quellen+=("$quelle/emu/$r"/*.cpp); done
# One object per source, four at a time, then one static program.
printf '%s\n' "${quellen[@]}" | xargs -P 4 -I{} sh -c \
  'o="$1/$(echo "$2" | tr / _).o"; shift 2; exec "$@" -c "$0" -o "$o"' {} "$tmp" {} \
  "$cxx" -std=c++17 -O2 -Wall -Werror "${inc[@]}" || { echo "FEHLER: Uebersetzung fuer ARM64"; exit 1; }
"$cxx" "$tmp"/*.o -static -pthread -o "$tmp/lauf-arm64" || { echo "FEHLER: Binden fuer ARM64"; exit 1; }
[ "$(qemu-aarch64 "$tmp/lauf-arm64" --version)" = "talviren-lauf $version" ] ||
  { echo "FEHLER: ARM64-Programm laeuft nicht"; exit 1; }

fehler=0
vergleiche() { # name, options...
  local name=$1; shift
  "$lauf" --roms "$roms" "$@" --png "$tmp/$name.x.png" --wav "$tmp/$name.x.wav" --text "$tmp/$name.x.txt" ||
    { echo "FEHLER $name: Lauf"; fehler=1; return; }
  qemu-aarch64 "$tmp/lauf-arm64" --roms "$roms" "$@" --png "$tmp/$name.a.png" --wav "$tmp/$name.a.wav" \
    --text "$tmp/$name.a.txt" || { echo "FEHLER $name: ARM64-Lauf"; fehler=1; return; }
  for k in png wav txt; do
    cmp -s "$tmp/$name.x.$k" "$tmp/$name.a.$k" || { echo "FEHLER $name: $k verschieden"; fehler=1; }
  done
  echo "ok $name"
}
for b in "$beispiele"/*.tal; do
  vergleiche "$(basename "$b" .tal)" --bilder 300 --run "$b" --run-bild 20
done
vergleiche basic --bilder 700 --tippe 'basic\n10 for i=1 to 20:print i*i/7;:next\nrun\n' --tippe-bild 120
exit $fehler
