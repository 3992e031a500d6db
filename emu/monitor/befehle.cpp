// The monitor's commands: one line each, German words, numbers in
// hexadecimal (counts in decimal), addresses as numbers, bank:offset,
// symbols, symbol+offset or file:line.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kern.h"
#include "talviren.h"

namespace {

// Turns one typed line into an action on the debugger and tells the caller whether the machine is
// stopped, running or to be ended. dbg_befehl splits the line with woerter and passes the words to
// befehl, whose branches share the readers zahl_lesen, dbg_adresse, bedingung and muster. A
// failure travels back as false with a German message in an error buffer, which dbg_befehl prints
// in one place. This help text is kept by hand, so a change to a branch of befehl needs the
// matching change here.
const char* const HILFE =
    "Befehle (Adressen und Werte hexadezimal, $ und 0x erlaubt, #10 ist dezimal; Anzahlen "
    "dezimal):\n"
    "  r                          Register zeigen\n"
    "  r NAME=WERT ...            Register setzen: A X Y S D DBR PBR PC P E (PC=bb:aaaa setzt auch "
    "PBR)\n"
    "  hp ADR [wenn BED [und BED]] [ab N]   Haltepunkt bei Ausfuehrung (ADR auch VON-BIS)\n"
    "  lw ADR [...]               Lesewache (ADR, VON-BIS oder VON,LAENGE)\n"
    "  sw ADR [...]               Schreibwache\n"
    "                             BED: Register Vergleich Wert, z. B. A=12, X>=100, P!=30\n"
    "                             ab N: haelt ab dem N-ten Treffer\n"
    "  hp                         alle Halte- und Wachpunkte zeigen\n"
    "  loesche N | alle           Halte- oder Wachpunkt N loeschen\n"
    "  w                          weiter\n"
    "  s [N]                      N Befehle ausfuehren (Standard 1)\n"
    "  u                          ueber: einen Befehl, JSR/JSL ganz\n"
    "  aus                        bis zur Rueckkehr (RTS/RTL/RTI) der laufenden Routine\n"
    "  bis ADR                    laufen bis ADR\n"
    "  bild [N]                   bis zum Ende des N-ten Bildes (Standard 1)\n"
    "  m ADR [N]                  N Bytes Speicher zeigen (Standard 128)\n"
    "  e ADR WERT ... | \"Text\"    Speicher aendern\n"
    "  f VON-BIS WERT ...         Speicher mit einem Muster fuellen\n"
    "  such VON-BIS WERT ... | \"Text\"   Speicher durchsuchen\n"
    "  d [ADR] [N] [m8|m16] [x8|x16]     N Befehle disassemblieren (Standard: ab PC, 16)\n"
    "  sym DATEI [BANK]           Symbole laden (ld65 -Ln oder --dbgfile)\n"
    "  sym                        geladene Symbole zeigen\n"
    "  wo ADR                     Symbol und Quellzeile einer Adresse\n"
    "  spur DATEI [N] | spur aus  jeden Befehl mit Registern in DATEI schreiben (hoechstens N "
    "Zeilen,\n"
    "                             Standard 1000000)\n"
    "  geraet NAME                Register: video sprites copper kran orgel timer irq system alle\n"
    "  ende                       Programm beenden\n"
    "  hilfe                      diese Liste";

// Words of a line; "..." stays one word (without the quotes).
bool woerter(const char* zeile, std::vector<std::string>* out, char* err, size_t n) {
    const char* p = zeile;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        if (!*p) break;
        if (*p == ';') break; // the rest of the line is a comment
        std::string w;
        if (*p == '"') {
            ++p;
            while (*p && *p != '"') w += *p++;
            if (*p != '"') {
                std::snprintf(err, n, "Text ohne schliessendes \"");
                return false;
            }
            ++p;
            // The closing quote is dropped, but one quote is put back in front so that muster can
            // tell the text "12" from the hex value 12. An empty text becomes a word of just this
            // mark.
            w = "\"" + w; // marks a text
        } else {
            while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') w += *p++;
        }
        out->push_back(w);
        // Tested after the push, so 256 words pass and the 257th fails the whole line.
        if (out->size() > 256) {
            std::snprintf(err, n, "Zeile hat zu viele Woerter");
            return false;
        }
    }
    return true;
}

// Accepts bare digits alone, without sign, blank or prefix. Callers rely on this before strtoul,
// which would itself skip blanks and accept a minus sign.
bool ist_hex(const std::string& t) {
    if (t.empty()) return false;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Reads an unsigned decimal number and leaves *out untouched on failure, so callers can preset a
// default in the same variable.
bool dezimal(const char* t, uint32_t* out) {
    if (!*t) return false;
    uint64_t v = 0;
    for (const char* p = t; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        // The limit is tested after each digit, so v is at most $FFFFFFFF before the next
        // multiplication and cannot overflow 64 bits. 4294967295 passes, 4294967296 fails.
        v = v * 10 + uint64_t(*p - '0');
        if (v > 0xFFFFFFFFu) return false;
    }
    *out = uint32_t(v);
    return true;
}

} // namespace

// Reads hexadecimal unless the text starts with #: "10", "$10" and "0x10" give 16, "#10" gives 10.
// *out is written on success alone.
bool zahl_lesen(const char* text, uint32_t* out) {
    if (!text || !*text) return false;
    if (text[0] == '#') return dezimal(text + 1, out);
    const char* p = text;
    if (*p == '$')
        ++p;
    else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    const std::string h = p;
    // Eight digits at most, so the value fits 32 bits. A lone "$" or "0x" leaves nothing after the
    // prefix and fails in ist_hex.
    if (!ist_hex(h) || h.size() > 8) return false;
    *out = uint32_t(std::strtoul(h.c_str(), nullptr, 16));
    return true;
}

namespace {

// One address term: number, bank:offset, file:line, symbol, each with an
// optional +offset.
bool term(Debugger* d, const std::string& t, uint32_t* out, char* err, size_t n) {
    if (t.empty()) {
        std::snprintf(err, n, "Adresse fehlt");
        return false;
    }
    // Splits at the first plus after the first character. The left part then holds no further plus
    // to split at, so the recursion goes one level deep; the right part must be a number, so a
    // chain like a+1+2 is refused.
    const size_t plus = t.find('+', 1);
    if (plus != std::string::npos) {
        uint32_t basis, off;
        if (!term(d, t.substr(0, plus), &basis, err, n)) return false;
        if (!zahl_lesen(t.substr(plus + 1).c_str(), &off)) {
            std::snprintf(err, n, "Versatz '%s' ist keine Zahl", t.substr(plus + 1).c_str());
            return false;
        }
        *out = (basis + off) & 0xFFFFFF;
        return true;
    }
    // The last colon is the one that splits, so a file path may contain colons of its own.
    const size_t doppel = t.rfind(':');
    if (doppel != std::string::npos) {
        const std::string links = t.substr(0, doppel), rechts = t.substr(doppel + 1);
        std::string lh = links;
        if (!lh.empty() && lh[0] == '$') lh.erase(0, 1);
        // Up to two hex digits before the colon and up to four after it are taken as bank and
        // offset, before any file is tried: 7E:2000 gives $7E2000, and ab:12 gives $AB0012 even if
        // a source file is called ab.
        if (ist_hex(lh) && lh.size() <= 2 && ist_hex(rechts) && rechts.size() <= 4) {
            *out = uint32_t(std::strtoul(lh.c_str(), nullptr, 16)) << 16 |
                   uint32_t(std::strtoul(rechts.c_str(), nullptr, 16));
            return true;
        }
        uint32_t zeile;
        // In the file form the part after the colon is a decimal line number, unlike the offset
        // above. The upper bound keeps it well inside an int for sym_zeile_adr.
        if (!dezimal(rechts.c_str(), &zeile) || zeile == 0 || zeile > 10000000) {
            std::snprintf(err, n, "'%s' ist weder Bank:Adresse noch Datei:Zeile", t.c_str());
            return false;
        }
        if (d->sym.dateien.empty()) {
            std::snprintf(err, n, "'%s': keine Debugdatei geladen (sym DATEI)", t.c_str());
            return false;
        }
        int wirklich = 0;
        if (!sym_zeile_adr(d->sym, links.c_str(), int(zeile), out, &wirklich)) {
            std::snprintf(err, n, "'%s': Datei oder Zeile mit Code nicht in der Debugdatei",
                          t.c_str());
            return false;
        }
        return true;
    }
    // Symbols come before numbers, so a symbol named add hides the hex number ADD. Writing $ADD or
    // a # number skips the symbol lookup.
    if (t[0] != '$' && t[0] != '#')
        if (const Symbol* s = sym_name(d->sym, t.c_str())) {
            *out = s->adr & 0xFFFFFF;
            return true;
        }
    uint32_t v;
    if (!zahl_lesen(t.c_str(), &v)) {
        std::snprintf(err, n, "'%s' ist weder Zahl noch Symbol", t.c_str());
        return false;
    }
    if (v > 0xFFFFFF) {
        std::snprintf(err, n, "'%s' liegt ueber $FFFFFF", t.c_str());
        return false;
    }
    *out = v;
    return true;
}

} // namespace

// Reads a single address, a range VON-BIS or a start with length, and puts out an inclusive range;
// a single address gives *bis equal to *von. A null text counts as empty and fails with "Adresse
// fehlt". On failure *von may already have been written, so callers must look at the return value
// first.
bool dbg_adresse(Debugger* d, const char* text, uint32_t* von, uint32_t* bis, char* err, size_t n) {
    const std::string t = text ? text : "";
    const size_t komma = t.find(',');
    // The search starts at the second character, so a leading minus is not taken as the range
    // sign. A comma is handled before a minus.
    const size_t strich = t.find('-', 1);
    if (komma != std::string::npos) {
        uint32_t len;
        if (!term(d, t.substr(0, komma), von, err, n)) return false;
        // The length is hexadecimal like the address, and zero is refused because an inclusive
        // range cannot be empty. 8000,100 gives $8000 to $80FF.
        if (!zahl_lesen(t.substr(komma + 1).c_str(), &len) || len == 0 || len > 0x1000000) {
            std::snprintf(err, n, "Laenge '%s' ungueltig", t.substr(komma + 1).c_str());
            return false;
        }
        *bis = *von + len - 1;
        // A range running past the top is cut off, not wrapped: FFFFF0,20 ends at $FFFFFF.
        if (*bis > 0xFFFFFF) *bis = 0xFFFFFF;
        return true;
    }
    if (strich != std::string::npos) {
        if (!term(d, t.substr(0, strich), von, err, n) ||
            !term(d, t.substr(strich + 1), bis, err, n))
            return false;
        // Equal ends are allowed and mean one byte.
        if (*bis < *von) {
            std::snprintf(err, n, "Bereich '%s': Ende vor dem Anfang", t.c_str());
            return false;
        }
        return true;
    }
    if (!term(d, t, von, err, n)) return false;
    *bis = *von;
    return true;
}

namespace {

// The position in this table is the register number used in Bedingung::reg, in register_setzen and
// in the limits of the r command. Reordering it means changing all of these.
const char* const REG_NAMEN[] = {"A", "X", "Y", "S", "D", "DBR", "PBR", "PC", "P", "E"};

// Ignores case and returns -1 for an unknown name. The 10 is the length of REG_NAMEN and must grow
// with it.
int reg_index(const std::string& name) {
    std::string u;
    for (char c : name) u += char(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < 10; ++i)
        if (u == REG_NAMEN[i]) return i;
    return -1;
}

// "A=12", "X>=100": register, comparison, value.
bool bedingung(const std::string& t, Bedingung* b, char* err, size_t n) {
    // Longer operators must come before the shorter ones they contain. For X>=100 the entry ">="
    // matches at position 1 and leaves X and 100; if "=" were tried first, the register name would
    // be "X>" and fail.
    static const char* const ops[] = {"==", "!=", "<>", "<=", ">=", "=", "<", ">"};
    // Gives the code for the operator at the same place in ops, so "==" and "=" share 0 and "!="
    // and "<>" share 1. op_text in haltepunkte_zeigen is indexed by these codes.
    static const uint8_t code[] = {0, 1, 1, 4, 5, 0, 2, 3};
    for (int i = 0; i < 8; ++i) {
        const size_t p = t.find(ops[i]);
        // An operator at the very start has no register before it and is passed over; if no other
        // operator fits, the text ends in the error below.
        if (p == std::string::npos || p == 0) continue;
        const int r = reg_index(t.substr(0, p));
        uint32_t w;
        if (r < 0) {
            std::snprintf(err, n, "Bedingung '%s': unbekanntes Register", t.c_str());
            return false;
        }
        if (!zahl_lesen(t.substr(p + std::strlen(ops[i])).c_str(), &w)) {
            std::snprintf(err, n, "Bedingung '%s': Wert ist keine Zahl", t.c_str());
            return false;
        }
        b->reg = uint8_t(r);
        b->op = code[i];
        b->wert = w;
        return true;
    }
    std::snprintf(err, n, "Bedingung '%s' ohne Vergleich (= != < > <= >=)", t.c_str());
    return false;
}

// Bytes of a pattern: hex values (a value above $FF gives its bytes, low
// first) or "text".
bool muster(const std::vector<std::string>& w, size_t ab, std::vector<uint8_t>* out, char* err,
            size_t n) {
    for (size_t i = ab; i < w.size(); ++i) {
        if (w[i][0] == '"') {
            for (size_t k = 1; k < w[i].size(); ++k) out->push_back(uint8_t(w[i][k]));
            continue;
        }
        uint32_t v;
        if (!zahl_lesen(w[i].c_str(), &v)) {
            std::snprintf(err, n, "'%s' ist kein Bytewert", w[i].c_str());
            return false;
        }
        // Written as do-while so that 0 still gives one byte. 1234 gives 34 12. The count follows
        // the value and not the digits typed, so 0012 gives the single byte 12.
        do {
            out->push_back(uint8_t(v));
            v >>= 8;
        } while (v);
    }
    if (out->empty()) {
        std::snprintf(err, n, "Werte fehlen");
        return false;
    }
    return true;
}

// Writes one register by its REG_NAMEN number and then restores the rules that tie registers
// together. It cuts values to the register's width without complaint, so the range check is up to
// the caller.
void register_setzen(Machine* m, int r, uint32_t v) {
    Cpu& c = m->cpu;
    switch (r) {
        case 0: c.A = uint16_t(v); break;
        case 1: c.X = uint16_t(dbg_x8(m) ? v & 0xFF : v); break;
        case 2: c.Y = uint16_t(dbg_x8(m) ? v & 0xFF : v); break;
        case 3: c.S = uint16_t(c.E ? 0x100 | (v & 0xFF) : v); break;
        case 4: c.D = uint16_t(v); break;
        case 5: c.DBR = uint8_t(v); break;
        case 6: c.PBR = uint8_t(v); break;
        case 7:
            // A value without bank bits leaves PBR alone: 8000 changes PC alone, 018000 also sets
            // PBR to 1. Bank 0 cannot be told from a missing bank here, which is why the r command
            // handles the form 00:8000 itself.
            if (v > 0xFFFF) c.PBR = uint8_t(v >> 16);
            c.PC = uint16_t(v);
            break;
        case 8: c.P = uint8_t(v); break;
        case 9: c.E = v ? 1 : 0; break;
    }
    // The processor's invariants (emulation mode, 8-bit index registers).
    if (c.E) {
        c.P |= 0x30;
        c.S = uint16_t(0x100 | (c.S & 0xFF));
    }
    if (c.P & P_X) {
        c.X &= 0xFF;
        c.Y &= 0xFF;
    }
}

// Carries the debugger and the error text of one command line, so the branches can fail with a
// message without printing it themselves.
struct Lauf {
    Debugger* d;
    char err[300];
};

// Needs a Lauf named l in scope and a function returning bool, since it leaves that function. The
// do-while makes it one statement, so it can stand after an if without braces.
#define FEHLER(...)                                      \
    do {                                                 \
        std::snprintf(l.err, sizeof l.err, __VA_ARGS__); \
        return false;                                    \
    } while (0)

// Handles hp, lw and sw with arguments. The caller must make sure that w[1] exists. wenn and ab
// may come in either order, and conditions from several wenn parts add up.
bool haltepunkt_befehl(Lauf& l, HpArt art, const std::vector<std::string>& w) {
    Debugger* d = l.d;
    size_t i = 1;
    uint32_t von, bis;
    if (!dbg_adresse(d, w[i].c_str(), &von, &bis, l.err, sizeof l.err)) return false;
    // The options are gathered in this local record first, so a mistake later in the line leaves
    // no half-set breakpoint behind.
    Haltepunkt h{};
    h.ab_treffer = 1;
    ++i;
    while (i < w.size()) {
        if (w[i] == "wenn") {
            ++i;
            std::string bed;
            // The pieces of a condition are joined without blanks until und or ab, so "A = 12"
            // typed as three words is read as A=12.
            for (; i < w.size() && w[i] != "ab"; ++i) {
                if (w[i] == "und" || w[i] == "&&") {
                    if (bed.empty()) FEHLER("'und' ohne Bedingung davor");
                    // Tested before the store because n_bed is the next free index: BED_MAX
                    // conditions fit and one more is refused.
                    if (h.n_bed == BED_MAX) FEHLER("hoechstens %d Bedingungen", BED_MAX);
                    if (!bedingung(bed, &h.bed[h.n_bed++], l.err, sizeof l.err)) return false;
                    bed.clear();
                } else {
                    bed += w[i];
                }
            }
            if (bed.empty()) FEHLER("Bedingung fehlt nach 'wenn'");
            if (h.n_bed == BED_MAX) FEHLER("hoechstens %d Bedingungen", BED_MAX);
            if (!bedingung(bed, &h.bed[h.n_bed++], l.err, sizeof l.err)) return false;
        } else if (w[i] == "ab") {
            uint32_t n;
            if (i + 1 >= w.size() || !dezimal(w[i + 1].c_str(), &n) || n == 0)
                FEHLER("'ab' braucht eine Trefferzahl ab 1");
            h.ab_treffer = n;
            i += 2;
        } else {
            FEHLER("unerwartet: '%s' (wenn BED, ab N)", w[i].c_str());
        }
    }
    // Creates the entry last, once the whole line has been read. The conditions and the hit count
    // are then copied into it through its number.
    const int nr = dbg_hp_adresse(d, art, von, bis, false, w[1].c_str());
    if (nr < 0) FEHLER("zu viele Halte- und Wachpunkte (hoechstens %d)", HP_MAX);
    Haltepunkt* neu = hp_nummer(d, nr);
    std::memcpy(neu->bed, h.bed, sizeof h.bed);
    neu->n_bed = h.n_bed;
    neu->ab_treffer = h.ab_treffer;
    // Indexed by HpArt, so the order of the texts must follow the values of that type.
    static const char* const art_text[] = {"Haltepunkt", "Lesewache", "Schreibwache"};
    if (von == bis)
        ausgeben(d, "%s %d bei $%02X:%04X", art_text[art], nr, von >> 16, von & 0xFFFF);
    else
        ausgeben(d, "%s %d bei $%02X:%04X-$%02X:%04X", art_text[art], nr, von >> 16, von & 0xFFFF,
                 bis >> 16, bis & 0xFFFF);
    return true;
}

void haltepunkte_zeigen(Debugger* d) {
    static const char* const art_text[] = {"hp", "lw", "sw"};
    // Indexed by the operator codes that bedingung gives out, so a condition typed as A==12 is
    // shown as A=$12.
    static const char* const op_text[] = {"=", "!=", "<", ">", "<=", ">="};
    int n = 0;
    for (const Haltepunkt& h : d->hp) {
        char bed[160] = "";
        size_t p = 0;
        for (int i = 0; i < h.n_bed; ++i)
            p +=
                size_t(std::snprintf(bed + p, sizeof bed - p, "%s%s%s$%X", i ? " und " : " wenn ",
                                     REG_NAMEN[h.bed[i].reg], op_text[h.bed[i].op], h.bed[i].wert));
        char ab[32] = "";
        // A count of 1 is the default and is left out of the listing.
        if (h.ab_treffer > 1) std::snprintf(ab, sizeof ab, " ab %u", h.ab_treffer);
        char bereich[40];
        if (h.von == h.bis)
            std::snprintf(bereich, sizeof bereich, "$%02X:%04X", h.von >> 16, h.von & 0xFFFF);
        else
            std::snprintf(bereich, sizeof bereich, "$%02X:%04X-$%02X:%04X", h.von >> 16,
                          h.von & 0xFFFF, h.bis >> 16, h.bis & 0xFFFF);
        ausgeben(d, "%3d %s %s (%s)%s%s, %u Treffer%s", h.nummer, art_text[h.art], bereich,
                 h.herkunft, bed, ab, h.treffer, h.intern ? ", vom Editor" : "");
        ++n;
    }
    if (n == 0) ausgeben(d, "keine Halte- oder Wachpunkte");
}

// Prints 16 bytes a line, with a wider gap after the eighth, and the printable ASCII characters
// beside them. Addresses wrap at 24 bits. With n 20 the second line has 4 bytes, and the padding
// of the hex column keeps its text part aligned.
void speicher_zeigen(Debugger* d, uint32_t a, uint32_t n) {
    for (uint32_t z = 0; z < n; z += 16) {
        char hex[64], txt[20];
        size_t p = 0;
        const uint32_t k = n - z < 16 ? n - z : 16;
        for (uint32_t i = 0; i < k; ++i) {
            const uint8_t v = dbg_lesen(d->m, (a + z + i) & 0xFFFFFF);
            p += size_t(std::snprintf(hex + p, sizeof hex - p, "%s%02X",
                                      i == 8 ? "  "
                                      : i    ? " "
                                             : "",
                                      v));
            txt[i] = v >= 0x20 && v < 0x7F ? char(v) : '.';
        }
        txt[k] = 0;
        const uint32_t za = (a + z) & 0xFFFFFF;
        ausgeben(d, "%02X:%04X  %-49s |%s|", za >> 16, za & 0xFFFF, hex, txt);
    }
}

// Runs one command; w must hold at least one word. False means that l.err has the message. *erg is
// written just by the commands that start or end something, so the caller must preset it.
bool befehl(Lauf& l, const std::vector<std::string>& w, BefehlErgebnis* erg) {
    Debugger* d = l.d;
    Machine* m = d->m;
    const std::string& b = w[0];
    const bool steht = d->angehalten;
    // Guards the commands that set the machine running. They call it after their arguments are
    // read, so a typing mistake is reported before the running state is.
    auto laufen_noetig = [&]() {
        if (!steht) {
            std::snprintf(l.err, sizeof l.err, "die Maschine laeuft schon");
            return false;
        }
        return true;
    };
    if (b == "hilfe" || b == "?") {
        const char* p = HILFE;
        // Sends the help text line by line, without the newlines, because ausgeben is given one
        // line at a time here.
        while (*p) {
            const char* e = std::strchr(p, '\n');
            const size_t len = e ? size_t(e - p) : std::strlen(p);
            ausgeben(d, "%.*s", int(len), p);
            p += len + (e ? 1 : 0);
        }
    } else if (b == "r" || b == "reg") {
        // Assignments take effect from left to right as they are read. If a later one fails, the
        // earlier ones stay set. With no assignment the loop does nothing and the registers are
        // just shown.
        for (size_t i = 1; i < w.size(); ++i) {
            const size_t eq = w[i].find('=');
            if (eq == std::string::npos) FEHLER("'%s': NAME=WERT erwartet", w[i].c_str());
            const int r = reg_index(w[i].substr(0, eq));
            if (r < 0) FEHLER("unbekanntes Register '%s'", w[i].substr(0, eq).c_str());
            uint32_t v;
            const std::string wert = w[i].substr(eq + 1);
            // A colon in the PC value sends it through term, so file:line works here as well as
            // bank:offset. The bank is stored at once and cut from v, which lets 00:8000 select
            // bank 0.
            if (r == 7 && wert.find(':') != std::string::npos) {
                // bb:aaaa sets the program bank too
                if (!term(d, wert, &v, l.err, sizeof l.err)) return false;
                m->cpu.PBR = uint8_t(v >> 16);
                v &= 0xFFFF;
            } else if (!zahl_lesen(wert.c_str(), &v)) {
                FEHLER("Wert '%s' ist keine Zahl", wert.c_str());
            }
            // The largest value by register number: 8 bits for DBR, PBR and P, one bit for E, 24
            // bits for PC with its bank, 16 bits for the rest.
            const uint32_t grenze = r == 5 || r == 6 || r == 8 ? 0xFF
                                    : r == 9                   ? 1
                                    : r == 7                   ? 0xFFFFFF
                                                               : 0xFFFF;
            if (v > grenze) FEHLER("Wert '%s' zu gross fuer %s", wert.c_str(), REG_NAMEN[r]);
            register_setzen(m, r, v);
        }
        char t[200];
        dbg_register_text(m, t, sizeof t);
        ausgeben(d, "%s", t);
    } else if (b == "hp" || b == "lw" || b == "sw") {
        if (w.size() == 1) {
            haltepunkte_zeigen(d);
            return true;
        }
        return haltepunkt_befehl(l,
                                 b == "hp"   ? HP_AUSFUEHREN
                                 : b == "lw" ? HP_LESEN
                                             : HP_SCHREIBEN,
                                 w);
    } else if (b == "loesche") {
        if (w.size() != 2) FEHLER("loesche N oder loesche alle");
        if (w[1] == "alle") {
            dbg_hp_alle_loeschen(d, false);
            ausgeben(d, "alle Halte- und Wachpunkte geloescht");
            return true;
        }
        uint32_t nr;
        if (!dezimal(w[1].c_str(), &nr) || !dbg_hp_loeschen(d, int(nr)))
            FEHLER("kein Haltepunkt '%s'", w[1].c_str());
        ausgeben(d, "Haltepunkt %u geloescht", nr);
    } else if (b == "w" || b == "weiter") {
        if (!laufen_noetig()) return false;
        dbg_weiter(d);
        *erg = BEF_LAEUFT;
    } else if (b == "s" || b == "schritt") {
        uint32_t n = 1;
        if (w.size() > 2 || (w.size() == 2 && (!dezimal(w[1].c_str(), &n) || n == 0)))
            FEHLER("s [N]: N ist eine Anzahl ab 1");
        if (!laufen_noetig()) return false;
        dbg_schritt(d, n);
        *erg = BEF_LAEUFT;
    } else if (b == "u" || b == "ueber") {
        if (!laufen_noetig()) return false;
        dbg_ueber(d);
        *erg = BEF_LAEUFT;
    } else if (b == "aus") {
        if (!laufen_noetig()) return false;
        dbg_aus(d);
        *erg = BEF_LAEUFT;
    } else if (b == "bis") {
        uint32_t a, e;
        if (w.size() != 2) FEHLER("bis ADR");
        // dbg_adresse always gives a range; the run goes to its start and the end is not used.
        if (!dbg_adresse(d, w[1].c_str(), &a, &e, l.err, sizeof l.err)) return false;
        if (!laufen_noetig()) return false;
        dbg_bis(d, a);
        *erg = BEF_LAEUFT;
    } else if (b == "bild") {
        uint32_t n = 1;
        if (w.size() > 2 || (w.size() == 2 && (!dezimal(w[1].c_str(), &n) || n == 0)))
            FEHLER("bild [N]: N ist eine Anzahl ab 1");
        if (!laufen_noetig()) return false;
        dbg_bilder(d, n);
        *erg = BEF_LAEUFT;
    } else if (b == "m") {
        uint32_t a, e, n = 128;
        if (w.size() < 2 || w.size() > 3) FEHLER("m ADR [N]");
        if (!dbg_adresse(d, w[1].c_str(), &a, &e, l.err, sizeof l.err)) return false;
        // A range sets the count, so m 2000-20FF shows 256 bytes. A count typed as a third word
        // replaces it, and a range of one byte looks like a single address and shows 128.
        if (e != a) n = e - a + 1;
        if (w.size() == 3 && (!dezimal(w[2].c_str(), &n) || n == 0))
            FEHLER("Anzahl '%s' ungueltig", w[2].c_str());
        if (n > 65536) FEHLER("hoechstens 65536 Bytes auf einmal");
        speicher_zeigen(d, a, n);
    } else if (b == "e") {
        uint32_t a, e;
        if (w.size() < 3) FEHLER("e ADR WERT ...");
        if (!dbg_adresse(d, w[1].c_str(), &a, &e, l.err, sizeof l.err)) return false;
        std::vector<uint8_t> bytes;
        if (!muster(w, 2, &bytes, l.err, sizeof l.err)) return false;
        // Writes from the start address on for as many bytes as the pattern has, wrapping at 24
        // bits. All values are read before the first write, so a wrong one changes no memory.
        for (size_t i = 0; i < bytes.size(); ++i) bus_wr(m, (a + uint32_t(i)) & 0xFFFFFF, bytes[i]);
        ausgeben(d, "%zu Bytes ab $%02X:%04X geschrieben", bytes.size(), a >> 16, a & 0xFFFF);
    } else if (b == "f") {
        uint32_t a, e;
        if (w.size() < 3) FEHLER("f VON-BIS WERT ...");
        if (!dbg_adresse(d, w[1].c_str(), &a, &e, l.err, sizeof l.err)) return false;
        std::vector<uint8_t> bytes;
        if (!muster(w, 2, &bytes, l.err, sizeof l.err)) return false;
        // The pattern repeats and is cut off at the end of the range: f 2000-2004 1 2 writes 01 02
        // 01 02 01.
        for (uint32_t x = a, i = 0; x <= e; ++x, ++i) bus_wr(m, x, bytes[i % bytes.size()]);
        ausgeben(d, "$%02X:%04X-$%02X:%04X gefuellt", a >> 16, a & 0xFFFF, e >> 16, e & 0xFFFF);
    } else if (b == "such") {
        uint32_t a, e;
        if (w.size() < 3) FEHLER("such VON-BIS WERT ...");
        if (!dbg_adresse(d, w[1].c_str(), &a, &e, l.err, sizeof l.err)) return false;
        std::vector<uint8_t> bytes;
        if (!muster(w, 2, &bytes, l.err, sizeof l.err)) return false;
        uint32_t treffer = 0;
        std::string zeile;
        // The whole pattern must lie inside the range: with two bytes in 1000-1003 the last start
        // tried is $1002. The 64-bit counter keeps the sum from wrapping. The step is one byte, so
        // overlapping hits are counted.
        for (uint64_t x = a; x + bytes.size() - 1 <= e; ++x) {
            size_t i = 0;
            while (i < bytes.size() && dbg_lesen(m, uint32_t(x + i)) == bytes[i]) ++i;
            if (i < bytes.size()) continue;
            // Beyond 64 hits the search goes on counting but prints no more addresses. They go out
            // eight to a line, and the + 1 when printing skips the blank in front of the first.
            if (++treffer <= 64) {
                char t[16];
                std::snprintf(t, sizeof t, " %02X:%04X", uint32_t(x >> 16), uint32_t(x & 0xFFFF));
                zeile += t;
                if (treffer % 8 == 0) {
                    ausgeben(d, "%s", zeile.c_str() + 1);
                    zeile.clear();
                }
            }
        }
        if (!zeile.empty()) ausgeben(d, "%s", zeile.c_str() + 1);
        ausgeben(d, "%u Treffer%s", treffer, treffer > 64 ? " (die ersten 64 gezeigt)" : "");
    } else if (b == "d") {
        uint32_t a = (uint32_t(m->cpu.PBR) << 16) | m->cpu.PC, e;
        uint32_t n = 16;
        bool m8 = dbg_m8(m), x8 = dbg_x8(m);
        bool adr_da = false, n_da = false;
        // The width words may stand anywhere in the line. Of the other words the first is the
        // address and the second the decimal count, so a count cannot be given without an address.
        for (size_t i = 1; i < w.size(); ++i) {
            if (w[i] == "m8")
                m8 = true;
            else if (w[i] == "m16")
                m8 = false;
            else if (w[i] == "x8")
                x8 = true;
            else if (w[i] == "x16")
                x8 = false;
            else if (!adr_da) {
                if (!dbg_adresse(d, w[i].c_str(), &a, &e, l.err, sizeof l.err)) return false;
                adr_da = true;
            } else if (!n_da) {
                if (!dezimal(w[i].c_str(), &n) || n == 0 || n > 4096)
                    FEHLER("Anzahl '%s' ungueltig (1-4096)", w[i].c_str());
                n_da = true;
            } else {
                FEHLER("d [ADR] [N] [m8|m16] [x8|x16]");
            }
        }
        std::vector<Befehl> bs;
        // The widths follow REP/SEP; in emulation mode they stay 8 bits.
        const bool emu = m->cpu.E != 0;
        // Without an address, emulation mode forces 8 bits even against m16 or x16. With an
        // address those words count, so code meant for native mode can be listed too.
        m8 = m8 || (emu && !adr_da);
        x8 = x8 || (emu && !adr_da);
        dbg_dis(d, a, int(n), m8, x8, &bs);
        const uint32_t pc = (uint32_t(m->cpu.PBR) << 16) | m->cpu.PC;
        for (const Befehl& x : bs) {
            // A symbol at exactly this address is printed as a label line above the instruction.
            if (const Symbol* s = sym_an(d->sym, x.adr)) ausgeben(d, "%s:", s->name.c_str());
            char z[160];
            befehl_zeile(d, x, x.adr == pc, z, sizeof z);
            ausgeben(d, "%s", z);
        }
    } else if (b == "sym") {
        if (w.size() == 1) {
            for (const Symbol& s : d->sym.liste)
                ausgeben(d, "%-24s $%06X%s", s.name.c_str(), s.adr, s.label ? "" : " (Wert)");
            ausgeben(d, "%zu Symbole, %zu Quellzeilen", d->sym.liste.size(), d->sym.zeilen.size());
            return true;
        }
        uint32_t bank = 0;
        if (w.size() > 3 || (w.size() == 3 && (!zahl_lesen(w[2].c_str(), &bank) || bank > 0xFF)))
            FEHLER("sym DATEI [BANK]");
        // A negative result is a failure whose message sym_laden was given l.err for, so it is
        // passed on as it is. The bank is read as hexadecimal, at most FF.
        const int n = sym_laden(&d->sym, w[1].c_str(), uint8_t(bank), l.err, sizeof l.err);
        if (n < 0) return false;
        ausgeben(d, "%d Symbole aus '%s'", n, w[1].c_str());
    } else if (b == "wo") {
        uint32_t a, e;
        if (w.size() != 2) FEHLER("wo ADR");
        if (!dbg_adresse(d, w[1].c_str(), &a, &e, l.err, sizeof l.err)) return false;
        char t[300];
        int p = std::snprintf(t, sizeof t, "$%02X:%04X", a >> 16, a & 0xFFFF);
        // The distance to the symbol is printed in decimal, while term reads offsets as
        // hexadecimal: a shown start+16 is typed as start+#16.
        if (const Symbol* s = sym_vor(d->sym, a))
            p += std::snprintf(t + p, sizeof t - size_t(p), " %s+%u", s->name.c_str(),
                               unsigned(a - s->adr));
        if (const QuellZeile* q = sym_zeile_an(d->sym, a))
            std::snprintf(t + p, sizeof t - size_t(p), " %s:%d",
                          d->sym.dateien[size_t(q->datei)].c_str(), q->zeile);
        ausgeben(d, "%s", t);
    } else if (b == "spur") {
        if (w.size() == 2 && w[1] == "aus") {
            // Turning the trace off when none is running is no error. The pointer is cleared after
            // closing so that the file is not closed a second time.
            if (d->spur) {
                std::fclose(d->spur);
                d->spur = nullptr;
            }
            haken_neu(d);
            ausgeben(d, "Spur aus");
            return true;
        }
        uint32_t n = 1000000;
        if (w.size() < 2 || w.size() > 3 ||
            (w.size() == 3 && (!dezimal(w[2].c_str(), &n) || n == 0)))
            FEHLER("spur DATEI [N] oder spur aus");
        // The new file is opened before the old one is closed, so a name that cannot be opened
        // leaves a running trace as it was. haken_neu follows after d->spur has been changed, here
        // as in the branch above.
        FILE* f = std::fopen(w[1].c_str(), "w");
        if (!f) FEHLER("Spurdatei '%s' nicht schreibbar: %s", w[1].c_str(), std::strerror(errno));
        if (d->spur) std::fclose(d->spur);
        d->spur = f;
        d->spur_rest = n;
        haken_neu(d);
        ausgeben(d, "Spur nach '%s' (hoechstens %u Zeilen)", w[1].c_str(), n);
    } else if (b == "geraet") {
        if (w.size() != 2)
            FEHLER("geraet NAME (video sprites copper kran orgel timer irq system alle)");
        if (!geraet_zeigen(d, w[1].c_str()))
            FEHLER(
                "unbekanntes Geraet '%s' (video sprites copper kran orgel timer irq system alle)",
                w[1].c_str());
    } else if (b == "ende") {
        dbg_beenden(d);
        *erg = BEF_ENDE;
    } else {
        FEHLER("unbekannter Befehl '%s' (hilfe zeigt alle)", b.c_str());
    }
    return true;
}

} // namespace

// Entry point for one line of input. The answer reflects the state of the machine even for an
// empty, wrong or purely informative line, so the caller can decide whether to go on running it.
BefehlErgebnis dbg_befehl(Debugger* d, const char* zeile) {
    Lauf l{d, ""};
    std::vector<std::string> w;
    BefehlErgebnis erg = BEF_BLEIBT;
    if (!woerter(zeile, &w, l.err, sizeof l.err)) {
        ausgeben(d, "Fehler: %s", l.err);
        return d->angehalten ? BEF_BLEIBT : BEF_LAEUFT;
    }
    if (w.empty()) return d->angehalten ? BEF_BLEIBT : BEF_LAEUFT;
    if (!befehl(l, w, &erg)) {
        ausgeben(d, "Fehler: %s", l.err);
        return d->angehalten ? BEF_BLEIBT : BEF_LAEUFT;
    }
    // Commands such as m or r leave BEF_BLEIBT in place. If the machine is running meanwhile, that
    // would tell the caller it stands still, so the answer is corrected here. BEF_ENDE is left
    // alone.
    if (erg == BEF_BLEIBT && !d->angehalten) erg = BEF_LAEUFT;
    return erg;
}

// Sets a breakpoint or watch from an address text without a command line, and so without
// conditions or a hit count. Returns its number, or -1 with the reason in err, either from
// dbg_adresse or because the table is full.
int dbg_hp_setzen(Debugger* d, HpArt art, const char* adresse, bool intern, char* err, size_t n) {
    uint32_t von, bis;
    if (!dbg_adresse(d, adresse, &von, &bis, err, n)) return -1;
    const int nr = dbg_hp_adresse(d, art, von, bis, intern, adresse);
    if (nr < 0) std::snprintf(err, n, "zu viele Halte- und Wachpunkte (hoechstens %d)", HP_MAX);
    return nr;
}
