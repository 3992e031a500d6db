#!/usr/bin/env bash
# Long soak run of the machine: every example program and a number of
# programs of random bytes, each for 10 minutes of emulated time under random
# input, disk changes, modules and resets, spread over a few processes. Each
# process checks that memory and open descriptors did not grow.
#   scripts/dauerlauf.sh [BUILD (build)] [MINUTEN (10)] [ZUFALL (5)] [PROZESSE (4)]
set -u
cd "$(dirname "$0")/.."
build=${1:-build} minuten=${2:-10} zufall=${3:-5} prozesse=${4:-4}
lauf=$build/tests/zuverlaessig/zv_dauerlauf
[ -x "$lauf" ] || { echo "dauerlauf: $lauf fehlt (erst bauen)"; exit 2; }
progs=("$build"/examples/*.tal)
for ((i = 0; i < zufall; i++)); do progs+=(""); done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pids=()
for ((p = 0; p < prozesse; p++)); do
  liste=() n=0
  for ((i = p; i < ${#progs[@]}; i += prozesse)); do
    if [ -n "${progs[i]}" ]; then liste+=("${progs[i]}"); else n=$((n + 1)); fi
  done
  mkdir -p "$tmp/$p"
  "$lauf" --roms "$build/roms" --tmp "$tmp/$p" --minuten "$minuten" --zufall "$n" \
    --seed $((1000 + p)) "${liste[@]}" >"$tmp/$p.log" 2>&1 &
  pids+=($!)
done
rc=0
for ((p = 0; p < prozesse; p++)); do
  wait "${pids[p]}" || rc=1
  sed "s/^/[$p] /" "$tmp/$p.log"
done
[ $rc = 0 ] && echo "dauerlauf: alles ok" || echo "dauerlauf: FEHLER"
exit $rc
