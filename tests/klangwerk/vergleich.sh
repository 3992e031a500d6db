#!/bin/sh
# Renders the chip model's reference streams through klangwerk and checks
# every figure against the reference renders (compare.py beside the
# streams). Skips (exit 77) without the data or without numpy.
kw=$1
skript=$2
shift 2
if [ ! -f "$skript" ]; then
  echo "keine Referenzdaten ($skript fehlt): übersprungen"
  exit 77
fi
for py in /usr/bin/python3 python3; do
  if command -v "$py" >/dev/null 2>&1 && "$py" -c 'import numpy' 2>/dev/null; then
    exec "$py" "$skript" "$kw" --quiet "$@"
  fi
done
echo "numpy fehlt (Debian-Paket python3-numpy): übersprungen"
exit 77
