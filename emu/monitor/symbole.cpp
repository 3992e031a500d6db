// Symbols and source lines from the two files ld65 writes: the label file
// (-Ln: "al 000800 .name" per line) and the debug file (--dbgfile: records
// "kind<TAB>key=value,..." for files, lines, segments, spans and symbols).
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "monitor.h"

namespace {

// Loads ld65 symbol data into a Symbole and answers lookups by name, address and source line.
// sym_laden reads the whole file, splits it into lines, picks the parser from the first non-empty
// line and fills a fresh Symbole. That one is merged into the caller's tables only after the whole
// file has parsed, so a failed load changes nothing there. The sym_ lookups then scan the merged
// lists; they depend on load order for symbols and on address order for source lines. The pointers
// they return point into those lists and must not be kept across another load.
constexpr long DATEI_MAX = 64L << 20; // larger files are not symbol files of this machine
constexpr size_t ZEILE_MAX = 4096;

// Reads the file whole into text; false with a message.
bool datei_lesen(const char* pfad, std::string* text, char* err, size_t n) {
    // Binary mode keeps the byte count equal to st_size, which the check after fread needs; zeilen
    // drops the CRs.
    FILE* f = std::fopen(pfad, "rb");
    if (!f) {
        std::snprintf(err, n, "Symboldatei '%s' nicht lesbar: %s", pfad, std::strerror(errno));
        return false;
    }
    struct stat st;
    // fopen can succeed on a folder, and a pipe has no usable size. Asking the open handle, not
    // the path, checks the very file that is read below.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        std::snprintf(err, n, "Symboldatei '%s' ist keine Datei", pfad);
        return false;
    }
    // Tested before the resize, so an oversized file costs no memory; exactly 64 MB still passes.
    if (st.st_size > DATEI_MAX) {
        std::fclose(f);
        std::snprintf(err, n, "Symboldatei '%s' ist zu gross (mehr als 64 MB)", pfad);
        return false;
    }
    text->resize(size_t(st.st_size));
    // An empty file skips the read and gives an empty text, which sym_laden reports as "ist leer".
    const size_t got = text->empty() ? 0 : std::fread(&(*text)[0], 1, text->size(), f);
    std::fclose(f);
    if (got != text->size()) {
        std::snprintf(err, n, "Symboldatei '%s' nicht ganz lesbar", pfad);
        return false;
    }
    return true;
}

// Splits text into lines (without CR/LF); false when one is too long or
// holds a NUL byte (then it is no text file).
bool zeilen(const std::string& text, std::vector<std::string>* out) {
    size_t i = 0;
    while (i < text.size()) {
        // The last line may lack its newline, and a final newline adds no empty line: "a\nb\n" and
        // "a\nb" both give two lines.
        size_t e = text.find('\n', i);
        if (e == std::string::npos) e = text.size();
        std::string z = text.substr(i, e - i);
        if (!z.empty() && z.back() == '\r') z.pop_back();
        if (z.size() > ZEILE_MAX || z.find('\0') != std::string::npos) return false;
        // Empty lines are kept, because the parsers report index + 1 as the line number.
        out->push_back(z);
        i = e + 1;
    }
    return true;
}

bool hex_wert(const std::string& t, uint32_t* out) {
    // Eight digits fill 32 bits exactly, so the shift below cannot lose any.
    if (t.empty() || t.size() > 8) return false;
    uint32_t v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // "1F" goes 1, then 1 << 4 | 15 = 31.
        v = v << 4 | uint32_t(d);
    }
    *out = v;
    return true;
}

// A number of the debug file: 0x... hexadecimal, else decimal.
bool dbg_zahl(const std::string& t, uint32_t* out) {
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        return hex_wert(t.substr(2), out);
    // Ten digits stay far below the 64-bit limit, so the sum cannot wrap before it is compared
    // with 0xFFFFFFFF.
    if (t.empty() || t.size() > 10) return false;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    *out = uint32_t(v);
    return true;
}

// Blanks and control characters are refused. The unsigned char matters: bytes from 0x80 up would
// be negative as signed char and fail the <= ' ' test, so UTF-8 names would be lost.
bool name_gut(const std::string& s) {
    if (s.empty() || s.size() > 200) return false;
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

// Values that fit in 16 bits get the load bank, larger ones keep their own: with bank 2, 0x0800
// becomes 0x020800 while 0x012000 stays. An address written out in full for bank 0 looks like a
// 16-bit one and is moved as well.
uint32_t mit_bank(uint32_t v, uint8_t bank) {
    return (v < 0x10000 ? v | (uint32_t(bank) << 16) : v) & 0xFFFFFF;
}

// "al 000800 .name": the address, then the name after its dot.
bool label_zeile(const std::string& z, uint8_t bank, Symbol* out) {
    // Six characters is the shortest possible entry, as in "al 0 a".
    if (z.size() < 6 || z.compare(0, 3, "al ") != 0) return false;
    const size_t sp = z.find(' ', 3);
    if (sp == std::string::npos) return false;
    uint32_t v;
    if (!hex_wert(z.substr(3, sp - 3), &v) || v > 0xFFFFFF) return false;
    std::string name = z.substr(sp + 1);
    // Only one dot goes, and a name without a dot is taken too; a lone "." becomes empty and fails
    // name_gut.
    if (!name.empty() && name[0] == '.') name.erase(0, 1);
    if (!name_gut(name)) return false;
    out->name = name;
    out->adr = mit_bank(v, bank);
    out->label = true;
    return true;
}

// key=value pairs of one debug record; values may be quoted (and then hold
// commas).
bool felder(const std::string& rest, std::map<std::string, std::string>* out) {
    // For id=0,name="a,b" the result is id -> 0 and name -> a,b. Empty input gives an empty map
    // and true, and a repeated key keeps its last value.
    size_t i = 0;
    while (i < rest.size()) {
        const size_t eq = rest.find('=', i);
        if (eq == std::string::npos) return false;
        std::string key = rest.substr(i, eq - i);
        std::string val;
        size_t j = eq + 1;
        if (j < rest.size() && rest[j] == '"') {
            const size_t q = rest.find('"', j + 1);
            if (q == std::string::npos) return false;
            val = rest.substr(j + 1, q - j - 1);
            j = q + 1;
        } else {
            const size_t c = rest.find(',', j);
            const size_t e = c == std::string::npos ? rest.size() : c;
            val = rest.substr(j, e - j);
            j = e;
        }
        if (key.empty()) return false;
        (*out)[key] = val;
        // After a value, quoted or not, only a comma or the end may follow; text directly behind a
        // closing quote makes the record unreadable.
        if (j < rest.size()) {
            if (rest[j] != ',') return false;
            ++j;
        }
        i = j;
    }
    return true;
}

struct Seg {
    uint32_t start = 0;
    bool da = false;
};
// start counts from the start of segment seg, so a span has no address until its segment is known.
struct Spanne {
    uint32_t seg = 0, start = 0, size = 0;
    bool da = false;
};

// A source named relative to where the assembler ran: found beside the
// debug file or from the working folder, as an absolute path so that an
// editor finds it too; else kept as it stands.
std::string quelle_finden(const std::string& name, const char* dbg_pfad) {
    if (name.empty() || name[0] == '/') return name;
    std::string ordner = dbg_pfad;
    // The slash stays on the folder, so the name can simply be appended: "out/x.dbg" gives "out/".
    // Without a slash the folder is empty and both candidates are the same.
    const size_t schnitt = ordner.rfind('/');
    ordner = schnitt == std::string::npos ? std::string() : ordner.substr(0, schnitt + 1);
    for (const std::string& k : {ordner + name, name}) {
        char voll[PATH_MAX];
        // realpath fails when the path does not exist, so this is also the existence test.
        if (realpath(k.c_str(), voll)) return voll;
    }
    return name;
}

// Works in two passes. Records refer to each other by id, so the first pass only collects them and
// the second resolves line -> span -> segment, whatever their order in the file. On failure neu
// may be half filled, and the caller drops it.
bool debug_datei(const std::vector<std::string>& zs, uint8_t bank, Symbole* neu, char* err,
                 size_t n, const char* pfad) {
    std::map<uint32_t, int> datei_index; // file id -> index in neu->dateien
    std::map<uint32_t, Seg> segs;
    std::map<uint32_t, Spanne> spannen;
    struct Roh {
        uint32_t datei, zeile;
        std::vector<uint32_t> spannen;
    };
    std::vector<Roh> roh;
    struct RohSym {
        std::string name;
        uint32_t wert;
        bool label;
        bool seg_da;
        uint32_t seg;
    };
    std::vector<RohSym> syms;
    for (size_t i = 1; i < zs.size(); ++i) {
        const std::string& z = zs[i];
        if (z.empty()) continue;
        const size_t tab = z.find('\t');
        if (tab == std::string::npos) {
            std::snprintf(err, n, "Debugdatei '%s', Zeile %zu: kein Eintrag", pfad, i + 1);
            return false;
        }
        const std::string art = z.substr(0, tab);
        std::map<std::string, std::string> f;
        // Runs for every kind, even those ignored below, so one malformed record rejects the whole
        // file.
        if (!felder(z.substr(tab + 1), &f)) {
            std::snprintf(err, n, "Debugdatei '%s', Zeile %zu: Felder unlesbar", pfad, i + 1);
            return false;
        }
        auto zahl = [&](const char* key, uint32_t* out) {
            auto it = f.find(key);
            return it != f.end() && dbg_zahl(it->second, out);
        };
        uint32_t id = 0;
        bool ok = true;
        if (art == "file") {
            ok = zahl("id", &id) && f.count("name");
            if (ok) {
                datei_index[id] = int(neu->dateien.size());
                neu->dateien.push_back(quelle_finden(f["name"], pfad));
            }
        } else if (art == "seg") {
            Seg s;
            ok = zahl("id", &id) && zahl("start", &s.start);
            s.da = true;
            if (ok) segs[id] = s;
        } else if (art == "span") {
            Spanne s;
            ok = zahl("id", &id) && zahl("seg", &s.seg) && zahl("start", &s.start) &&
                 zahl("size", &s.size);
            s.da = true;
            if (ok) spannen[id] = s;
        } else if (art == "line") {
            Roh r;
            ok = zahl("file", &r.datei) && zahl("line", &r.zeile);
            auto sp = f.find("span");
            // A line without a span has no address to offer and is dropped without an error.
            if (ok && sp != f.end()) {
                // "span=3" or "span=3+7"
                size_t a = 0;
                const std::string& t = sp->second;
                // For "3+7" a goes 0, 2, 4 and the loop ends past size 3. The <= lets "3+" reach
                // its empty last piece, which dbg_zahl refuses.
                while (ok && a <= t.size()) {
                    size_t p = t.find('+', a);
                    if (p == std::string::npos) p = t.size();
                    uint32_t v;
                    ok = dbg_zahl(t.substr(a, p - a), &v);
                    if (ok) r.spannen.push_back(v);
                    a = p + 1;
                }
                if (ok) roh.push_back(r);
            }
        } else if (art == "sym") {
            RohSym s;
            auto t = f.find("type");
            ok = f.count("name") && zahl("val", &s.wert);
            if (ok) {
                s.name = f["name"];
                // Only type "lab" counts as an address; other symbols are plain values.
                s.label = t != f.end() && t->second == "lab";
                s.seg_da = zahl("seg", &s.seg);
                if (!name_gut(s.name))
                    ok = false;
                else
                    syms.push_back(s);
            }
        }
        // version, info, mod, scope, type, lib, csym: not needed here.
        if (!ok) {
            std::snprintf(err, n, "Debugdatei '%s', Zeile %zu: '%s' unvollstaendig", pfad, i + 1,
                          art.c_str());
            return false;
        }
    }
    for (const RohSym& r : syms) {
        // Labels beyond 24 bits are skipped, not treated as errors. Plain values keep all 32 bits
        // and get no bank, so a constant 5 stays 5.
        if (r.label && r.wert > 0xFFFFFF) continue;
        neu->liste.push_back({r.name, r.label ? mit_bank(r.wert, bank) : r.wert, r.label});
    }
    for (const Roh& r : roh) {
        auto di = datei_index.find(r.datei);
        if (di == datei_index.end()) continue;
        // Each span of a line gives its own entry. Unknown ids are passed over, and so are spans
        // of size 0, since they cover no byte.
        for (uint32_t sid : r.spannen) {
            auto sp = spannen.find(sid);
            if (sp == spannen.end() || sp->second.size == 0) continue;
            auto sg = segs.find(sp->second.seg);
            if (sg == segs.end()) continue;
            // Segment start 0x0800 plus span start 0x20 in bank 1 gives 0x010820.
            const uint32_t a = mit_bank(sg->second.start + sp->second.start, bank);
            neu->zeilen.push_back({di->second, int(r.zeile), a, sp->second.size});
        }
    }
    return true;
}

} // namespace

// Adds to what s already holds. Returns the number of symbols added, which can be 0 for a debug
// file without any, or -1 with a message in err.
int sym_laden(Symbole* s, const char* pfad, uint8_t bank, char* err, size_t n) {
    std::string text;
    if (!datei_lesen(pfad, &text, err, n)) return -1;
    std::vector<std::string> zs;
    if (!zeilen(text, &zs)) {
        std::snprintf(err, n, "'%s' ist keine Label- oder Debugdatei von ld65 (keine Textdatei)",
                      pfad);
        return -1;
    }
    size_t erste = 0;
    while (erste < zs.size() && zs[erste].empty()) ++erste;
    if (erste == zs.size()) {
        std::snprintf(err, n, "'%s' ist leer", pfad);
        return -1;
    }
    Symbole neu;
    if (zs[erste].compare(0, 8, "version\t") == 0) {
        if (zs[erste].find("major=2") == std::string::npos) {
            std::snprintf(err, n, "Debugdatei '%s': unbekannte Version", pfad);
            return -1;
        }
        if (!debug_datei(zs, bank, &neu, err, n, pfad)) return -1;
    } else if (zs[erste].compare(0, 3, "al ") == 0) {
        // One bad line rejects the whole label file; only empty lines are passed over.
        for (size_t i = erste; i < zs.size(); ++i) {
            if (zs[i].empty()) continue;
            Symbol y;
            if (!label_zeile(zs[i], bank, &y)) {
                std::snprintf(err, n, "Labeldatei '%s', Zeile %zu: kein Label", pfad, i + 1);
                return -1;
            }
            neu.liste.push_back(y);
        }
    } else {
        std::snprintf(err, n, "'%s' ist keine Label- oder Debugdatei von ld65", pfad);
        return -1;
    }
    // Files of the new debug file count after those already loaded.
    const int basis = int(s->dateien.size());
    // With 3 files already loaded, index 0 becomes 3. basis has to be taken before dateien grows.
    for (QuellZeile& q : neu.zeilen) q.datei += basis;
    s->dateien.insert(s->dateien.end(), neu.dateien.begin(), neu.dateien.end());
    s->zeilen.insert(s->zeilen.end(), neu.zeilen.begin(), neu.zeilen.end());
    // sym_zeile_an stops at the first higher address and so needs this order over old and new
    // entries together. A stable sort keeps load order among equal addresses.
    std::stable_sort(s->zeilen.begin(), s->zeilen.end(),
                     [](const QuellZeile& a, const QuellZeile& b) { return a.adr < b.adr; });
    // Must go at the end: the lookups take the later entry as the newer one.
    s->liste.insert(s->liste.end(), neu.liste.begin(), neu.liste.end());
    return int(neu.liste.size());
}

// A label beats a plain value of the same name, wherever it stands in the list. Without a label,
// the first value found is returned.
const Symbol* sym_name(const Symbole& s, const char* name) {
    const Symbol* gleich = nullptr;
    for (const Symbol& y : s.liste)
        if (y.name == name) {
            if (y.label)
                gleich = &y; // the last label of that name wins
            else if (!gleich)
                gleich = &y;
        }
    return gleich;
}

namespace {
bool intern_name(const std::string& n) { return n.size() >= 2 && n[0] == '_' && n[1] == '_'; }
} // namespace

// Matches the full address including the bank. Plain values that happen to equal it are not
// considered.
const Symbol* sym_an(const Symbole& s, uint32_t adr) {
    const Symbol* best = nullptr;
    for (const Symbol& y : s.liste) {
        if (!y.label || y.adr != adr) continue;
        // The last name loaded wins, but a linker-internal one only where
        // nothing else is.
        if (!best || !intern_name(y.name) || intern_name(best->name)) best = &y;
    }
    return best;
}

const Symbol* sym_vor(const Symbole& s, uint32_t adr) {
    const Symbol* best = nullptr;
    for (const Symbol& y : s.liste) {
        // y.adr > adr is tested first, so the unsigned difference cannot wrap.
        if (!y.label || y.adr > adr || adr - y.adr >= 0x10000 || intern_name(y.name)) continue;
        // The nearest label below wins: 0x010805 with labels at 0x010700 and 0x010800 gives the
        // latter. At equal addresses the last loaded is taken.
        if (!best || y.adr >= best->adr) best = &y;
    }
    return best;
}

const QuellZeile* sym_zeile_an(const Symbole& s, uint32_t adr) {
    const QuellZeile* best = nullptr;
    for (const QuellZeile& q : s.zeilen) {
        if (q.adr > adr) break;
        // Spans may nest, and the shortest one around the address is the most exact: with 16 bytes
        // at 0x0800 and 3 at 0x0804, address 0x0805 gives the second. Equal lengths keep the
        // first.
        if (adr - q.adr < q.laenge && (!best || q.laenge < best->laenge)) best = &q;
    }
    return best;
}

namespace {
// The file name matches when it is `datei` or ends with '/' + datei, or when
// datei ends with '/' + the file name (a path from the editor, a short name
// from the assembler).
bool datei_passt(const std::string& name, const char* datei) {
    const std::string d = datei;
    auto endet = [](const std::string& lang, const std::string& kurz) {
        // The length test must come first, or the subtraction would wrap. The slash test keeps
        // "ain.s" from matching "main.s".
        return lang.size() > kurz.size() &&
               lang.compare(lang.size() - kurz.size(), kurz.size(), kurz) == 0 &&
               lang[lang.size() - kurz.size() - 1] == '/';
    };
    return name == d || endet(name, d) || endet(d, name);
}
} // namespace

// Finds the address for a source line. A line without code moves on to the next that has some, at
// most 49 further: asked for 10 with code only at 12, it returns the address of 12 and sets
// wirklich to 12.
bool sym_zeile_adr(const Symbole& s, const char* datei, int zeile, uint32_t* adr, int* wirklich) {
    std::vector<bool> passt(s.dateien.size());
    bool irgendeine = false;
    for (size_t i = 0; i < s.dateien.size(); ++i) {
        // Names are compared once per file here, so the search below needs only an index per
        // entry.
        passt[i] = datei_passt(s.dateien[i], datei);
        irgendeine = irgendeine || passt[i];
    }
    if (!irgendeine) return false;
    for (int z = zeile; z < zeile + 50; ++z) {
        const QuellZeile* best = nullptr;
        // A line can have several spans, and several files can match a short name; the lowest
        // address among them all is taken.
        for (const QuellZeile& q : s.zeilen)
            if (q.zeile == z && passt[size_t(q.datei)] && (!best || q.adr < best->adr)) best = &q;
        if (best) {
            *adr = best->adr;
            if (wirklich) *wirklich = z;
            return true;
        }
    }
    return false;
}
