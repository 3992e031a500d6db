#!/bin/bash
# Checks that two klangwerk builds render byte for byte alike, for speed
# work that must not change a single output byte:
#
#   bench/klangwerk/bytegleich.sh OLD NEW [BUILD]
#
# OLD, NEW: the two klangwerk programs; BUILD (default build) holds liedlauf
# and klangwerk_bench. Inputs: every reference stream of the chip model
# (../shared/testdata/sid-referenz/streams), the benchmark's synthetic
# stream, and 30 s of each real tune (../shared/testdata/tunes) as 6581 and
# as 8580. Each is rendered with the defaults, --fast, --interp, --resample
# and --ueber 8, as 16-bit samples and in the default 8-bit form (and once
# with --fein). Prints each difference and a closing count; exit 0 when
# every render is identical.
set -u
alt=$1
neu=$2
build=${3:-build}
daten=${TALVIREN_TESTDATA:-../shared/testdata}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/ein"
"$build/bench/klangwerk/klangwerk_bench" --strom "$tmp/ein/busy.tre" || exit 2
for s in "$daten"/sid-referenz/streams/*.tre; do
  [ -f "$s" ] && cp "$s" "$tmp/ein/"
done
lieder=0
for t in "$daten"/tunes/*.sid; do
  [ -f "$t" ] || continue
  n=$(basename "$t" .sid)
  if "$build/dienst/liedlauf" "$t" -t 30 -o "$tmp/ein/lied_$n.tre" >/dev/null 2>&1; then
    lieder=$((lieder + 1))
  else
    echo "liedlauf $n: kein Strom (ausgelassen)"
    rm -f "$tmp/ein/lied_$n.tre"
  fi
done

# one line per render: input, options
: >"$tmp/liste"
for e in "$tmp"/ein/*.tre; do
  modelle=("")
  case $(basename "$e") in
    lied_* | busy.tre) modelle=("--modell 6581" "--modell 8580") ;;
  esac
  for m in "${modelle[@]}"; do
    for v in "" "--fast" "--interp" "--resample" "--ueber 8"; do
      echo "$e|$m $v --s16" >>"$tmp/liste"
      echo "$e|$m $v" >>"$tmp/liste"
    done
    echo "$e|$m --fein" >>"$tmp/liste"
  done
done

vergleichen() {
  local e=${1%%|*} o=${1#*|}
  # shellcheck disable=SC2086
  if ! cmp -s <("$ALT" $o <"$e") <("$NEU" $o <"$e"); then
    echo "VERSCHIEDEN: $(basename "$e") $o"
  fi
}
export -f vergleichen
export ALT=$alt NEU=$neu
tr '\n' '\0' <"$tmp/liste" | xargs -0 -P 4 -I{} bash -c 'vergleichen "$1"' _ {} >"$tmp/aus"
cat "$tmp/aus"
gesamt=$(wc -l <"$tmp/liste")
falsch=$(grep -c VERSCHIEDEN "$tmp/aus")
echo "bytegleich: $((gesamt - falsch)) passed, $falsch failed ($lieder Lieder, $gesamt Renderings)"
[ "$falsch" -eq 0 ]
