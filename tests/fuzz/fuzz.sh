#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + ASan + UBSan) and runs each
# on its seed corpus. Short form for ./test:  fuzz.sh SRC BUILD ROMS TESTDATA
# Long form on demand:  fuzz.sh SRC BUILD ROMS TESTDATA --sekunden 600
# (each target runs that long; the corpora then stay in BUILD/korpus).
set -euo pipefail
src=$1 bau=$2 roms=$3 testdaten=$4
shift 4
sekunden=""
if [ "${1:-}" = "--sekunden" ]; then sekunden=$2; fi
command -v clang++ >/dev/null || { echo "clang++ fehlt: Fuzz-Ziele uebersprungen"; exit 0; }
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S "$src/tests/fuzz/projekt" -B "$bau" "${gen[@]}" -DCMAKE_CXX_COMPILER=clang++ \
      -DQUELLE="$src" -DROM_DIR="$roms" >/dev/null
cmake --build "$bau" -j "$(nproc)" >/dev/null
rm -rf "$bau/korpus"
"$bau/samen" "$bau/korpus" "$testdaten/tunes"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
fehler=0
# target:corpus:runs of the short form (each a few seconds)
for ziel in fuzz_lader:lader:400 fuzz_programm:programm:150 fuzz_psid:psid:150 fuzz_strom:strom:1500 fuzz_bild:bild:1500 fuzz_argumente:argumente:20000 fuzz_mp3:mp3:2000 \
            fuzz_lauf:lauf:300 fuzz_lied:lied:600 fuzz_klang:klang:300 fuzz_monitor:monitor:1500; do
  IFS=: read -r prog korpus runs <<<"$ziel"
  grenze=(-runs="$runs")
  [ -n "$sekunden" ] && grenze=(-max_total_time="$sekunden")
  if "$bau/$prog" "${grenze[@]}" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
       "$bau/korpus/$korpus" >"$bau/$prog.log" 2>&1; then
    echo "ok $prog: $(grep -E '^#[0-9]+' "$bau/$prog.log" | tail -1)"
  else
    echo "FEHLER $prog:"; tail -40 "$bau/$prog.log"; fehler=1
  fi
done
exit $fehler
