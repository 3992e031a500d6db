// JSON reader (recursive descent with a depth limit) and string quoting.
#include "json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns JSON text into a tree of Json values, looks up members of that tree with fallbacks, and
// converts in the other direction by quoting strings, with Base64 coding alongside. json_lesen
// sets up a Leser, whose wert picks the parser by the first character and calls itself for nested
// values. The parsing steps share one position i and one error text, and a false return passes
// straight up to json_lesen. A lookup returns a pointer into the tree, or null for a non-object or
// an absent name; with duplicate names the first wins.
const Json* Json::feld(const char* name) const {
    if (art != OBJEKT) return nullptr;
    for (const auto& p : obj)
        if (p.first == name) return &p.second;
    return nullptr;
}

// A missing member, a member of another kind and a call on a non-object all give sonst, so callers
// can't tell them apart. The text is returned as a copy; sonst must not be null when it is needed.
std::string Json::text(const char* name, const char* sonst) const {
    const Json* f = feld(name);
    return f && f->art == TEXT ? f->t : std::string(sonst);
}

// No conversion takes place: a member holding the text "5" gives sonst, not 5.
double Json::zahl(const char* name, double sonst) const {
    const Json* f = feld(name);
    return f && f->art == ZAHL ? f->z : sonst;
}

bool Json::wahr(const char* name, bool sonst) const {
    const Json* f = feld(name);
    return f && f->art == WAHR_FALSCH ? f->b : sonst;
}

namespace {

struct Leser {
    explicit Leser(const std::string& text) : s(text) {}
    // Held by reference, so the text passed in must outlive the Leser.
    const std::string& s;
    // Next unread byte. It never passes s.size(), which the s.compare calls rely on, since
    // std::string::compare throws for a start beyond the end.
    size_t i = 0;
    std::string err;

    void leer() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    // Keeps only the first error, with the byte position reached at that moment. It returns false
    // so that callers can report and give up in one statement.
    bool fehler(const char* was) {
        if (err.empty()) {
            char b[96];
            std::snprintf(b, sizeof b, "%s an Stelle %zu", was, i);
            err = b;
        }
        return false;
    }
    bool wort(const char* w) {
        const size_t n = std::strlen(w);
        // Near the end of the text compare sees fewer than n characters, so a cut-off word such as
        // "tru" counts as unequal.
        if (s.compare(i, n, w) != 0) return fehler("unbekanntes Wort");
        i += n;
        return true;
    }
    // Appends one code point as one to four UTF-8 bytes, six payload bits in each continuation
    // byte. For example 0xE9 becomes C3 A9.
    static void utf8(std::string* out, unsigned c) {
        if (c < 0x80) {
            *out += char(c);
        } else if (c < 0x800) {
            *out += char(0xC0 | (c >> 6));
            *out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out += char(0xE0 | (c >> 12));
            *out += char(0x80 | ((c >> 6) & 0x3F));
            *out += char(0x80 | (c & 0x3F));
        } else {
            *out += char(0xF0 | (c >> 18));
            *out += char(0x80 | ((c >> 12) & 0x3F));
            *out += char(0x80 | ((c >> 6) & 0x3F));
            *out += char(0x80 | (c & 0x3F));
        }
    }
    bool hex4(unsigned* out) {
        if (i + 4 > s.size()) return fehler("\\u ohne vier Ziffern");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s[i++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                return fehler("\\u ohne vier Ziffern");
        }
        *out = v;
        return true;
    }
    // Expects i on the opening quote and leaves it just past the closing one. wert uses it for
    // member names as well as for string values.
    bool text(std::string* out) {
        ++i; // the opening quote
        while (i < s.size()) {
            const char c = s[i++];
            if (c == '"') return true;
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and be rejected as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return fehler("Steuerzeichen im Text");
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (i >= s.size()) break;
            const char e = s[i++];
            switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    unsigned c1;
                    if (!hex4(&c1)) return false;
                    // Code points above 0xFFFF arrive as two escapes, a high and a low surrogate.
                    // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (c1 >= 0xD800 && c1 < 0xDC00 && s.compare(i, 2, "\\u") == 0) {
                        i += 2;
                        unsigned c2;
                        if (!hex4(&c2)) return false;
                        if (c2 >= 0xDC00 && c2 < 0xE000)
                            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                    }
                    utf8(out, c1);
                    break;
                }
                default: return fehler("unbekanntes Escape");
            }
        }
        return fehler("Text ohne Ende");
    }
    bool zahl(double* out) {
        const size_t a = i;
        if (i < s.size() && s[i] == '-') ++i;
        // Collects characters loosely and leaves the grammar to strtod. As letters other than e
        // and E stop the scan, strtod never sees its hexadecimal, "inf" or "nan" forms.
        while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'e' ||
                                s[i] == 'E' || s[i] == '+' || s[i] == '-'))
            ++i;
        const std::string t = s.substr(a, i - a);
        char* end = nullptr;
        *out = std::strtod(t.c_str(), &end);
        // strtod must consume the whole run, so "1-2" fails at the second sign. The finite check
        // turns an overflow such as 1e999 into an error.
        if (t.empty() || !end || *end || !std::isfinite(*out)) return fehler("keine Zahl");
        return true;
    }
    bool wert(Json* out, int tiefe) {
        // Bounds the recursion and so the stack use. The outermost value has depth 0, so 65 nested
        // lists still parse and a 66th fails.
        if (tiefe > 64) return fehler("zu tief verschachtelt");
        leer();
        if (i >= s.size()) return fehler("Wert fehlt");
        const char c = s[i];
        if (c == '{') {
            out->art = Json::OBJEKT;
            ++i;
            leer();
            if (i < s.size() && s[i] == '}') {
                ++i;
                return true;
            }
            for (;;) {
                leer();
                if (i >= s.size() || s[i] != '"') return fehler("Name erwartet");
                std::string k;
                if (!text(&k)) return false;
                leer();
                if (i >= s.size() || s[i] != ':') return fehler("':' erwartet");
                ++i;
                Json v;
                if (!wert(&v, tiefe + 1)) return false;
                // Members are appended in source order and duplicates are kept.
                out->obj.emplace_back(std::move(k), std::move(v));
                leer();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == '}') {
                    ++i;
                    return true;
                }
                return fehler("',' oder '}' erwartet");
            }
        }
        if (c == '[') {
            out->art = Json::LISTE;
            ++i;
            leer();
            if (i < s.size() && s[i] == ']') {
                ++i;
                return true;
            }
            for (;;) {
                Json v;
                // A value is required after each comma, so "[1,]" fails here; the empty list was
                // handled before the loop.
                if (!wert(&v, tiefe + 1)) return false;
                out->liste.push_back(std::move(v));
                leer();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == ']') {
                    ++i;
                    return true;
                }
                return fehler("',' oder ']' erwartet");
            }
        }
        if (c == '"') {
            out->art = Json::TEXT;
            return text(&out->t);
        }
        if (c == 't') {
            out->art = Json::WAHR_FALSCH;
            out->b = true;
            return wort("true");
        }
        if (c == 'f') {
            out->art = Json::WAHR_FALSCH;
            return wort("false");
        }
        if (c == 'n') return wort("null");
        // Anything not recognised above is tried as a number, so a stray character is reported as
        // "keine Zahl".
        out->art = Json::ZAHL;
        return zahl(&out->z);
    }
};

} // namespace

// On failure out may hold the part of the tree read so far; on success err is left untouched.
bool json_lesen(const std::string& text, Json* out, std::string* err) {
    Leser l(text);
    *out = Json();
    if (!l.wert(out, 0)) {
        *err = l.err;
        return false;
    }
    l.leer();
    // Only whitespace may follow the value: "1 2" is refused although the 1 parsed.
    if (l.i != text.size()) {
        *err = "Text nach dem Wert";
        return false;
    }
    return true;
}

std::string json_q(const std::string& s) {
    std::string o = "\"";
    // Taking the bytes as unsigned char keeps UTF-8 bytes from 0x80 up out of the c < 0x20 branch,
    // so they are copied unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': o += "\\\""; break;
            case '\\': o += "\\\\"; break;
            case '\n': o += "\\n"; break;
            case '\r': o += "\\r"; break;
            case '\t': o += "\\t"; break;
            default:
                if (c < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04X", c);
                    o += b;
                } else {
                    o += char(c);
                }
        }
    }
    return o + "\"";
}

namespace {
const char* const B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64(const unsigned char* p, size_t n) {
    std::string o;
    o.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        // Packs up to three bytes into 24 bits, with zeros for absent ones. The single byte 0x4D
        // gives the indices 19 and 16, then two padding signs: "TQ==".
        const unsigned v = unsigned(p[i]) << 16 | (i + 1 < n ? unsigned(p[i + 1]) << 8 : 0) |
                           (i + 2 < n ? p[i + 2] : 0);
        o += B64[(v >> 18) & 63];
        o += B64[(v >> 12) & 63];
        o += i + 1 < n ? B64[(v >> 6) & 63] : '=';
        o += i + 2 < n ? B64[v & 63] : '=';
    }
    return o;
}

// Appends to out without clearing it, and bytes decoded before a bad character stay there. Line
// breaks and spaces count as bad; reading stops at the first '='.
bool base64_lesen(const std::string& t, std::vector<unsigned char>* out) {
    unsigned acc = 0;
    int bits = 0;
    for (char c : t) {
        if (c == '=') break;
        const char* p = std::strchr(B64, c);
        // strchr also finds the terminating zero of B64, so a zero byte in the input needs its own
        // test.
        if (!p || !c) return false;
        acc = acc << 6 | unsigned(p - B64);
        bits += 6;
        // bits counts the bits not yet written out. For "TQ" acc is 19 << 6 | 16 = 0x4D0 with 12
        // bits, which yields 0x4D and leaves four bits that are dropped at the end.
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<unsigned char>(acc >> bits));
        }
    }
    return true;
}
