#!/usr/bin/env bash
# The house layout: every C++ source and header that git knows is as
# .clang-format lays it out (tables the formatter would flatten stand between
# "// clang-format off" and "on"). Checked with the formatter of Debian 12
# (clang-format 14), since other versions lay out some constructs
# differently; skips (77) without it or outside a git checkout.
set -u
quelle=$1
fmt=""
for k in clang-format-14 clang-format; do
  if command -v "$k" >/dev/null && "$k" --version | grep -q 'version 14\.'; then fmt=$k; break; fi
done
[ -n "$fmt" ] || { echo "SKIP: clang-format 14 fehlt"; exit 77; }
cd "$quelle" && git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "SKIP: kein git-Arbeitsbaum"; exit 77; }
fehler=0
while IFS= read -r -d '' f; do
  if ! "$fmt" --style=file "$f" | cmp -s "$f" -; then
    echo "nicht nach .clang-format gesetzt: $f (clang-format -i $f)"
    fehler=1
  fi
done < <(git ls-files -z -- '*.cpp' '*.h')
exit $fehler
