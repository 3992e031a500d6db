#!/usr/bin/env bash
# Monitor scripts in talviren-lauf against the test program ziel.s, built
# with its ld65 debug and label files. Every case is a script and the lines
# its output must (or, with a leading !, must not) contain. Expected
# addresses come from ld65's label file and line numbers from the source,
# never from the monitor itself.
set -u
lauf=$1 roms=$2 dir=$3 quelle=$4
tal=$dir/ziel.tal dbg=$dir/ziel.dbg lbl=$dir/ziel.lbl
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fehler=0

# "00:0815" for a label, plus an optional offset in bytes.
adr() { local a; a=$(awk -v n=".$1" '$3 == n { print $2 }' "$lbl"); printf '%02X:%04X' $((16#$a >> 16)) $(( (16#$a + ${2:-0}) & 0xFFFF )); }
zeile() { grep -n "^$1:" "$quelle" | cut -d: -f1; }

# fall NAME (script on stdin) then expected lines as arguments.
fall() {
    local name=$1; shift
    cat >"$tmp/$name.txt"
    "$lauf" --roms "$roms" --run "$tal" --bilder 200 --monitor "$tmp/$name.txt" >"$tmp/$name.out" 2>"$tmp/$name.err"
    local rc=$?
    if [ $rc != 0 ]; then echo "FEHLER $name: Rueckgabe $rc"; cat "$tmp/$name.err"; fehler=1; return; fi
    local ok=1
    for muster in "$@"; do
        if [ "${muster:0:1}" = "!" ]; then
            if grep -qF -- "${muster:1}" "$tmp/$name.out"; then echo "FEHLER $name: unerwartet '${muster:1}'"; ok=0; fi
        elif ! grep -qF -- "$muster" "$tmp/$name.out"; then
            echo "FEHLER $name: '$muster' fehlt"; ok=0
        fi
    done
    if [ $ok = 1 ]; then echo "ok $name"; else fehler=1; echo "--- Ausgabe:"; cat "$tmp/$name.out"; fi
}

fall symbol "Halt: Haltepunkt 1 (start)" "PC=$(adr start) " "REP #\$30" <<EOF
sym $dbg
hp start
w
EOF

fall labeldatei "PC=$(adr unter) " <<EOF
sym $lbl
hp unter
w
EOF

fall zeile "Haltepunkt 1 bei \$$(adr zaehle)" "PC=$(adr zaehle) " "ziel.s:$(zeile zaehle)" <<EOF
sym $dbg
hp ziel.s:$(zeile zaehle)
w
EOF

# Step over the JSL: the next stop is after it, the routine has run.
fall ueber "PC=$(adr nach) " "$(adr zelle)  00 99" "!PC=$(adr unter) " "!PC=$(adr innen) " <<EOF
sym $dbg
hp ruf
w
u
m zelle 2
EOF

fall hinein "PC=$(adr unter) " <<EOF
sym $dbg
hp ruf
w
s
EOF

fall heraus "PC=$(adr zurueck) " "PLA" <<EOF
sym $dbg
hp innen
w
aus
EOF

# A write watch stops after the writing instruction and names it.
fall schreibwache "geschrieben von $(adr schreib) STA zelle" "PC=$(adr schreib 3) " <<EOF
sym $dbg
sw zelle
w
EOF

# A watch set at a stop sees the accesses of the very next instructions.
fall wache_ab_halt "geschrieben von $(adr schreib) STA zelle" "PC=$(adr schreib 3) " <<EOF
sym $dbg
hp nach
w
sw zelle
w
EOF

fall schreibbereich "Schreibwache 1, \$$(adr zelle 1) geschrieben von $(adr innen 2)" <<EOF
sym $dbg
sw zelle,2
w
EOF

# A read watch: the data read counts, not fetching the instruction's bytes.
fall lesewache "gelesen von $(adr lies) LDA \$" "PC=$(adr lies 3) " <<EOF
sym $dbg
lw zelle+1
w
EOF

# REP #$30 widens A and the index registers, SEP #$20 narrows only A.
fall breiten "LDA #\$1234" "LDX #\$0100" "SEP #\$20" "LDA #\$56" "LDY #\$0002" "JSL unter" "LDA #\$8D77" <<EOF
sym $dbg
hp start
w
d start 7
d nach 1 m16
EOF

fall bedingung "X=0002" "ab 3, 3 Treffer" "X=0005" <<EOF
sym $dbg
hp zaehle ab 3
w
hp
loesche 1
hp zaehle wenn X=5
w
EOF

fall register "A=BEEF" "PC=$(adr schreib) " "Fehler: unbekanntes Register 'Q'" "Fehler: Wert '100' zu gross fuer DBR" <<EOF
sym $dbg
hp start
w
r A=BEEF PC=00:$(adr schreib | cut -d: -f2)
r Q=1
r DBR=100
EOF

fall speicher "00:7000  11 22 41 42" "7 Treffer" "00:7004  AA 55" <<EOF
e 7000 11 22 "AB"
m 7000 4
f 7000-700f AA 55
such 7000-700f 55 AA
m 7004,2
EOF

fall spur "Spur nach" <<EOF
sym $dbg
hp start
w
spur $tmp/spur.txt
s 3
spur aus
EOF
if [ "$(wc -l <"$tmp/spur.txt")" != 3 ] || ! grep -q "LDA #\$1234" "$tmp/spur.txt" || ! grep -q "^$(adr start)  C2 30" "$tmp/spur.txt"; then
    echo "FEHLER spur: Datei:"; cat "$tmp/spur.txt"; fehler=1
fi

fall bild "Halt: Bildende" <<EOF
bild 2
EOF

fall geraete "Ebene 0" "Timer A" "Kran:" "Copper:" "Stimme 0" "Sprites" "System (\$C104" \
    "Fehler: unbekanntes Geraet 'quatsch'" <<EOF
geraet video
geraet alle
geraet quatsch
EOF

# At the end of the run the monitor stops once more.
fall laufende "Halt: Lauf zu Ende" "$(adr zelle)  77 99" <<EOF
sym $dbg
w
m zelle 2
EOF

fall ende "> ende" "!> r" <<EOF
ende
r
EOF

# Bad input: a message each, and the machine runs on to the end.
printf 'al 000800 .gut\nal xyz .schlecht\n' >"$tmp/kaputt.lbl"
printf 'version\tmajor=2,minor=0\nline\tid=0,file=0\n' >"$tmp/kaputt.dbg"
printf '\x00\x01\x02binaer' >"$tmp/binaer"
fall schlecht \
    "Fehler: unbekannter Befehl 'quatsch'" "Fehler: '\$1000000' liegt ueber \$FFFFFF" \
    "Fehler: 'nirgends' ist weder Zahl noch Symbol" "Fehler: Bedingung fehlt nach 'wenn'" \
    "Fehler: Bedingung 'Q=1': unbekanntes Register" "Fehler: 'ab' braucht eine Trefferzahl ab 1" \
    "Fehler: m ADR [N]" "Symboldatei '$tmp/fehlt' nicht lesbar" "ist keine Label- oder Debugdatei von ld65" \
    "Labeldatei '$tmp/kaputt.lbl', Zeile 2: kein Label" "Debugdatei '$tmp/kaputt.dbg', Zeile 2: 'line' unvollstaendig" \
    "(keine Textdatei)" "Fehler: s [N]: N ist eine Anzahl ab 1" "Fehler: 'zz' ist kein Bytewert" \
    "Fehler: Text ohne schliessendes \"" "Fehler: 'ziel.s:12': keine Debugdatei geladen" \
    "Fehler: Bereich '0900-0800': Ende vor dem Anfang" "Fehler: 'ziel.s:99999': Datei oder Zeile mit Code nicht in der Debugdatei" \
    "Symbole, " "Monitor: keine Befehle mehr, die Maschine laeuft weiter" <<EOF
quatsch
hp \$1000000
hp nirgends
hp 0800 wenn
hp 0800 wenn Q=1
hp 0800 ab 0
m
sym $tmp/fehlt
sym $quelle
sym $tmp/kaputt.lbl
sym $tmp/kaputt.dbg
sym $tmp/binaer
s 0
e 7000 zz
e 7000 "offen
hp ziel.s:12
hp 0900-0800
sym $dbg
hp ziel.s:99999
sym
EOF
n=$(grep -c "Fehler:\|nicht lesbar\|keine Label\|kein Label\|unvollstaendig" "$tmp/schlecht.out")
[ "$n" = 18 ] || { echo "FEHLER schlecht: $n Meldungen statt 18"; fehler=1; }

# Commands from standard input.
printf 'hp 0800\nw\nr\n' | "$lauf" --roms "$roms" --run "$tal" --bilder 200 --monitor >"$tmp/ein.out" 2>&1
grep -q "PC=00:0800 " "$tmp/ein.out" && echo "ok stdin" || { echo "FEHLER stdin"; cat "$tmp/ein.out"; fehler=1; }

"$lauf" --roms "$roms" --monitor "$tmp/nicht_da" >/dev/null 2>"$tmp/err"; rc=$?
[ $rc = 1 ] && grep -q "Befehlsdatei '$tmp/nicht_da' nicht lesbar" "$tmp/err" && echo "ok befehlsdatei" \
    || { echo "FEHLER befehlsdatei: $rc $(cat "$tmp/err")"; fehler=1; }

[ $fehler = 0 ] && echo "alles ok"
exit $fehler
