// Debug adapter server: the editor's protocol (JSON messages behind a
// Content-Length header) on one TCP connection at 127.0.0.1. Everything is
// non-blocking and bounded: a frame or a stop serves what has arrived and
// returns; a header that is not one, a message over 1 MB or a client that
// does not read its answers ends that connection with a message, and the
// machine runs on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "json.h"
#include "kern.h"
#include "talviren.h"

namespace {

constexpr size_t KOPF_MAX = 1024;         // bytes of one header block
constexpr size_t NACHRICHT_MAX = 1 << 20; // bytes of one message body
constexpr size_t AUSGANG_MAX = 8 << 20;   // unsent answers before the client counts as gone
constexpr uint32_t SPEICHER_MAX = 65536;  // bytes per readMemory
constexpr int BEFEHLE_MAX = 2000;         // instructions per disassemble

// The values go to the editor as variablesReference. They start at 1 because 0 there means a value
// without children, which is also what var() writes by default.
enum Ref { REF_REGISTER = 1, REF_FLAGS = 2, REF_STAPEL = 3, REF_DIREKT = 4 };

} // namespace

// State of the one editor connection, plus what has to outlive it, such as the frame count.
// Requests and events append text to aus, and schreiben() moves it to the socket. Text from the
// socket collects in ein until nachrichten() finds a whole message. The Debugger is borrowed:
// dap_frei() detaches from it but does not delete it.
struct DapServer {
    Debugger* d = nullptr;
    int lausch = -1;
    // -1 means no editor is connected. Loops that handle messages test this again on each round,
    // because a request or an error may close the socket in the middle of them.
    int sock = -1;
    int port = 0;
    std::string ein, aus;
    // Shared by answers and events, so both draw from one rising sequence. It is not reset when an
    // editor leaves.
    int seq = 1;
    bool initialisiert = false;
    // Set by configurationDone. Until then gestoppt() reports no stops, as the editor is still
    // sending its breakpoints.
    bool bereit = false;
    bool gestartet = false; // launch or attach seen
    // Decides what a disconnect without terminateDebuggee means: after launch the machine is
    // ended, after attach it runs on.
    bool gestartet_launch = false;
    // Remembered from stopOnEntry and acted on at configurationDone, not at launch.
    bool stop_am_start = false;
    // Breakpoints of the editor, by where they came from.
    std::map<std::string, std::vector<int>> quellen;
    // Numbers of the breakpoints set by function name and by instruction address. They are kept
    // apart from quellen because each set request replaces the breakpoints of its own kind and
    // must leave the others alone.
    std::vector<int> funktionen, befehle;
    // launch: a program to load at a frame.
    std::string programm;
    // Frame at which dap_bild_ende() loads programm, counted like bild. -1 means nothing is
    // waiting to be loaded.
    long lade_bild = -1;
    long bild = 0;
};

namespace {

// Queues a message and sends nothing itself, so a caller can't block here. The length counts the
// bytes of the body without the header. With no editor connected the message is dropped.
void senden(DapServer* s, const std::string& body) {
    if (s->sock < 0) return;
    char kopf[64];
    std::snprintf(kopf, sizeof kopf, "Content-Length: %zu\r\n\r\n", body.size());
    s->aus += kopf;
    s->aus += body;
}

// Ends the connection from this side and puts the buffers and breakpoint lists back to empty. With
// no connection it does nothing, so a second call in the same pass is harmless. Unsent answers are
// thrown away, which is why disconnect sends its answer first and does not come through here.
void trennen(DapServer* s, const char* grund) {
    if (s->sock < 0) return;
    std::fprintf(stderr, "DAP: %s, Verbindung getrennt\n", grund);
    close(s->sock);
    s->sock = -1;
    s->ein.clear();
    s->aus.clear();
    s->initialisiert = s->gestartet = false;
    // What the editor set goes with it; a stopped machine runs on (the face
    // sees that no editor is left).
    dbg_hp_alle_loeschen(s->d, true);
    s->quellen.clear();
    s->funktionen.clear();
    s->befehle.clear();
}

// body must already be finished JSON and goes in as it is, while meldung is plain text and gets
// quoted. request_seq repeats the number of the request, which is how the editor matches an answer
// to its question.
void antwort(DapServer* s, const Json& req, bool ok, const std::string& body,
             const std::string& meldung = "") {
    std::string t =
        "{\"seq\":" + std::to_string(s->seq++) +
        ",\"type\":\"response\",\"request_seq\":" + std::to_string(long(req.zahl("seq"))) +
        ",\"success\":" + (ok ? "true" : "false") + ",\"command\":" + json_q(req.text("command"));
    if (!meldung.empty()) t += ",\"message\":" + json_q(meldung);
    if (!body.empty()) t += ",\"body\":" + body;
    senden(s, t + "}");
}

void ereignis(DapServer* s, const char* name, const std::string& body = "") {
    std::string t =
        "{\"seq\":" + std::to_string(s->seq++) + ",\"type\":\"event\",\"event\":" + json_q(name);
    if (!body.empty()) t += ",\"body\":" + body;
    senden(s, t + "}");
}

// Shows a line in the editor's debug console. The newline is added here, so callers pass text
// without one.
void ausgabe(DapServer* s, const std::string& text, const char* kategorie = "console") {
    ereignis(s, "output",
             "{\"category\":" + json_q(kategorie) + ",\"output\":" + json_q(text + "\n") + "}");
}

// Six digits with 0x in front, for example 0x008000. adr_lesen() reads this form back, so a
// reference handed to the editor can return in a later request.
std::string hex_adr(uint32_t a) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%06X", a & 0xFFFFFF);
    return b;
}

// "0x800", "$800", "2048": an address from the editor.
bool adr_lesen(const std::string& t, uint32_t* out) {
    // After a $ the digits are hexadecimal. Without it strtoul picks the base: 0x means
    // hexadecimal, a leading 0 octal, anything else decimal. So "$10" is 16, "0x10" is 16, "010"
    // is 8 and "10" is 10.
    if (t.empty()) return false;
    char* end = nullptr;
    unsigned long v;
    if (t[0] == '$')
        v = std::strtoul(t.c_str() + 1, &end, 16);
    else
        v = std::strtoul(t.c_str(), &end, 0);
    // The whole text has to be used up and the value has to fit the 24-bit address space. "0x800 "
    // with a trailing blank is refused, and so is 0x1000000.
    if (!end || *end || v > 0xFFFFFF) return false;
    *out = uint32_t(v);
    return true;
}

struct Sammler {
    std::string text;
};
void sammeln(void* ctx, const char* t) {
    Sammler* s = static_cast<Sammler*>(ctx);
    // The limit is tested before appending, so the line that crosses 256 KB is still taken whole
    // and later ones are dropped.
    if (s->text.size() < 256 * 1024) {
        s->text += t;
        s->text += '\n';
    }
}

// Runs a monitor command and returns what it printed.
std::string befehl_text(Debugger* d, const std::string& zeile, BefehlErgebnis* erg) {
    Sammler sa;
    // The monitor's output is redirected to the local collector for this one command. The old
    // target has to be put back before returning, because sa lives on this stack frame and the
    // debugger would otherwise keep a pointer to it.
    const TextZiel alt = dbg_ausgabe(d, {sammeln, &sa});
    *erg = dbg_befehl(d, zeile.c_str());
    dbg_ausgabe(d, alt);
    if (!sa.text.empty() && sa.text.back() == '\n') sa.text.pop_back();
    return sa.text;
}

// Condition and hit count of an editor breakpoint in the monitor's words.
bool bedingung_setzen(DapServer* s, int nr, const Json& bp, std::string* meldung) {
    // With neither text given the breakpoint stays unconditional and that counts as success. On
    // false the callers delete the breakpoint, so a condition that can't be read does not leave
    // one behind that stops every time.
    std::string zusatz;
    const std::string c = bp.text("condition"), h = bp.text("hitCondition");
    if (c.empty() && h.empty()) return true;
    // Check the condition text through the command parser on a scratch
    // breakpoint at the same place, then copy what it parsed.
    Haltepunkt* ziel = hp_nummer(s->d, nr);
    if (!ziel) return false;
    char adr[40];
    std::snprintf(adr, sizeof adr, "$%06X", ziel->von);
    // Builds a monitor command such as "hp $008000 wenn <condition> ab <count>", so the editor's
    // conditions follow the same syntax as those typed in the monitor.
    std::string zeile = std::string("hp ") + adr;
    if (!c.empty()) zeile += " wenn " + c;
    if (!h.empty()) zeile += " ab " + h;
    BefehlErgebnis erg;
    // The next free number is noted before the command runs. If the counter has moved afterwards,
    // the scratch breakpoint carries this number; if not, the command set none and its output is
    // the error message.
    const int vorher = s->d->naechste_nummer;
    const std::string t = befehl_text(s->d, zeile, &erg);
    Haltepunkt* neu = s->d->naechste_nummer != vorher ? hp_nummer(s->d, vorher) : nullptr;
    if (!neu) {
        *meldung = t;
        return false;
    }
    // Looked up again rather than reusing the pointer from above, since the command has added a
    // breakpoint to the table in between.
    ziel = hp_nummer(s->d, nr);
    std::memcpy(ziel->bed, neu->bed, sizeof neu->bed);
    ziel->n_bed = neu->n_bed;
    ziel->ab_treffer = neu->ab_treffer;
    // The scratch breakpoint must go once its condition is copied, or the same address would hold
    // two breakpoints, one of them in no list of the editor's.
    dbg_hp_loeschen(s->d, vorher);
    return true;
}

// One entry of a breakpoint answer. A number, line or path that is not known (nr and zeile not
// above 0, empty texts) is left out. The id is the debugger's own number, the same one gestoppt()
// sends in hitBreakpointIds.
std::string hp_json(int nr, bool ok, const std::string& meldung, int zeile,
                    const std::string& pfad) {
    std::string t = "{\"verified\":" + std::string(ok ? "true" : "false");
    if (nr > 0) t += ",\"id\":" + std::to_string(nr);
    if (!meldung.empty()) t += ",\"message\":" + json_q(meldung);
    if (zeile > 0) t += ",\"line\":" + std::to_string(zeile);
    if (!pfad.empty()) t += ",\"source\":{\"path\":" + json_q(pfad) + "}";
    return t + "}";
}

void alte_loeschen(DapServer* s, std::vector<int>* liste) {
    for (int nr : *liste) dbg_hp_loeschen(s->d, nr);
    liste->clear();
}

// The request carries the full set for one source, so the old breakpoints of that path go first
// and an empty list clears the file. The answer has one entry per requested breakpoint in the same
// order, failed ones included, because the editor pairs them by position.
void set_breakpoints(DapServer* s, const Json& req, const Json& arg) {
    const Json* q = arg.feld("source");
    // The path is the key of the list and is also what the debug symbols are searched for. A
    // source without a path is filed under its name.
    const std::string pfad = q ? q->text("path", q->text("name").c_str()) : "";
    std::vector<int>& liste = s->quellen[pfad];
    alte_loeschen(s, &liste);
    std::string out = "{\"breakpoints\":[";
    const Json* bps = arg.feld("breakpoints");
    bool erst = true;
    if (bps && bps->art == Json::LISTE) {
        for (const Json& bp : bps->liste) {
            const int zeile = int(bp.zahl("line", 0));
            uint32_t adr = 0;
            int wirklich = 0;
            std::string meldung;
            int nr = -1;
            if (zeile <= 0)
                meldung = "Zeile fehlt";
            else if (s->d->sym.dateien.empty())
                meldung = "keine Debugdatei geladen (launch: \"symbole\")";
            else if (!sym_zeile_adr(s->d->sym, pfad.c_str(), zeile, &adr, &wirklich))
                meldung = "Datei oder Zeile mit Code nicht in der Debugdatei";
            else {
                char her[80];
                const char* kurz = std::strrchr(pfad.c_str(), '/');
                std::snprintf(her, sizeof her, "%s:%d", kurz ? kurz + 1 : pfad.c_str(), wirklich);
                nr = dbg_hp_adresse(s->d, HP_AUSFUEHREN, adr, adr, true, her);
                if (nr < 0)
                    meldung = "zu viele Haltepunkte";
                else if (!bedingung_setzen(s, nr, bp, &meldung)) {
                    dbg_hp_loeschen(s->d, nr);
                    nr = -1;
                }
            }
            // Numbers that were really set go into the list. nr is -1 after every failure above,
            // so alte_loeschen() later deletes breakpoints that belong to this source and no
            // others.
            if (nr > 0) liste.push_back(nr);
            out +=
                (erst ? "" : ",") + hp_json(nr, nr > 0, meldung, nr > 0 ? wirklich : zeile, pfad);
            erst = false;
        }
    }
    antwort(s, req, true, out + "]}");
}

void set_function_breakpoints(DapServer* s, const Json& req, const Json& arg) {
    alte_loeschen(s, &s->funktionen);
    std::string out = "{\"breakpoints\":[";
    const Json* bps = arg.feld("breakpoints");
    bool erst = true;
    if (bps && bps->art == Json::LISTE) {
        for (const Json& bp : bps->liste) {
            const std::string name = bp.text("name");
            char err[300] = "";
            // The debugger resolves the name itself and explains a failure in err, which becomes
            // the message of the entry. On success err is passed on as it stands.
            int nr = dbg_hp_setzen(s->d, HP_AUSFUEHREN, name.c_str(), true, err, sizeof err);
            std::string meldung = err;
            if (nr > 0 && !bedingung_setzen(s, nr, bp, &meldung)) {
                dbg_hp_loeschen(s->d, nr);
                nr = -1;
            }
            if (nr > 0) s->funktionen.push_back(nr);
            out += (erst ? "" : ",") + hp_json(nr, nr > 0, meldung, 0, "");
            erst = false;
        }
    }
    antwort(s, req, true, out + "]}");
}

void set_instruction_breakpoints(DapServer* s, const Json& req, const Json& arg) {
    alte_loeschen(s, &s->befehle);
    std::string out = "{\"breakpoints\":[";
    const Json* bps = arg.feld("breakpoints");
    bool erst = true;
    if (bps && bps->art == Json::LISTE) {
        for (const Json& bp : bps->liste) {
            uint32_t adr;
            std::string meldung;
            int nr = -1;
            if (!adr_lesen(bp.text("instructionReference"), &adr)) {
                meldung = "Adresse unlesbar";
            } else {
                // The signed byte offset is added as an unsigned number and cut to 24 bits, which
                // makes negative offsets work: $000010 with -2 gives $00000E, and $000000 with -2
                // gives $FFFFFE.
                adr = (adr + uint32_t(int32_t(bp.zahl("offset", 0)))) & 0xFFFFFF;
                nr = dbg_hp_adresse(s->d, HP_AUSFUEHREN, adr, adr, true, hex_adr(adr).c_str());
                if (nr < 0)
                    meldung = "zu viele Haltepunkte";
                else if (!bedingung_setzen(s, nr, bp, &meldung)) {
                    dbg_hp_loeschen(s->d, nr);
                    nr = -1;
                }
            }
            if (nr > 0) s->befehle.push_back(nr);
            out += (erst ? "" : ",") + hp_json(nr, nr > 0, meldung, 0, "");
            erst = false;
        }
    }
    antwort(s, req, true, out + "]}");
}

// Where an address is in the source, as a stack frame's fields.
std::string ort_json(Debugger* d, uint32_t adr) {
    std::string t;
    if (const QuellZeile* q = sym_zeile_an(d->sym, adr)) {
        const std::string& pfad = d->sym.dateien[size_t(q->datei)];
        const char* kurz = std::strrchr(pfad.c_str(), '/');
        t += ",\"source\":{\"name\":" + json_q(kurz ? kurz + 1 : pfad) +
             ",\"path\":" + json_q(pfad) + "},\"line\":" + std::to_string(q->zeile) +
             ",\"column\":1";
    } else {
        t += ",\"line\":0,\"column\":0";
    }
    return t;
}

std::string ort_name(Debugger* d, uint32_t adr) {
    char b[160];
    // Names an address by the nearest symbol before it, with the distance in decimal: five bytes
    // after "start" reads "start+5". Without such a symbol the bank and address stand in its
    // place.
    if (const Symbol* y = sym_vor(d->sym, adr)) {
        if (y->adr == adr)
            std::snprintf(b, sizeof b, "%s", y->name.c_str());
        else
            std::snprintf(b, sizeof b, "%s+%u", y->name.c_str(), unsigned(adr - y->adr));
    } else {
        std::snprintf(b, sizeof b, "$%02X:%04X", adr >> 16, adr & 0xFFFF);
    }
    return b;
}

// Call sites found on the stack: a JSR pushes the address of its last byte
// (two after its opcode), a JSL that and its bank (three after). Only a
// guess: data on the stack can look the same.
void aufrufe(Debugger* d, std::vector<uint32_t>* out) {
    Machine* m = d->m;
    const Cpu& c = m->cpu;
    // Upper end of the search. In emulation mode the stack lies in page 1 and ends at $01FF; in
    // native mode at most 512 bytes above S are looked at, stopping at the end of bank 0.
    const uint32_t oben = c.E ? 0x1FF : (c.S + 512u > 0xFFFF ? 0xFFFF : c.S + 512u);
    // Bank in which a JSR's caller is looked for. It starts as the current program bank and
    // changes to the caller's bank when a JSL is found, because the frames further up belong to
    // code running there.
    uint8_t bank = c.PBR;
    for (uint32_t a = uint32_t(c.S) + 1; a + 1 <= oben && out->size() < 32;) {
        const uint32_t w = dbg_lesen(m, a) | uint32_t(dbg_lesen(m, a + 1)) << 8;
        // The three-byte form is tried first, as its first two bytes could also pass for a JSR.
        // Example: a JSL at $01:8000 leaves 03 80 01 on the stack, so w is $8003, b is $01 and w -
        // 3 gives $01:8000, where opcode $22 must stand.
        if (a + 2 <= oben) {
            const uint8_t b = dbg_lesen(m, a + 2);
            const uint32_t ruf = (uint32_t(b) << 16) | ((w - 3) & 0xFFFF);
            if (dbg_lesen(m, ruf) == 0x22) {
                out->push_back(ruf);
                bank = b;
                a += 3;
                continue;
            }
        }
        // A JSR at $8000 leaves 02 80, so w - 2 leads back to $8000. Both JSR opcodes are
        // accepted: $20 with an absolute address and $FC with an indexed one.
        const uint32_t ruf = (uint32_t(bank) << 16) | ((w - 2) & 0xFFFF);
        const uint8_t op = dbg_lesen(m, ruf);
        if (op == 0x20 || op == 0xFC) {
            out->push_back(ruf);
            a += 2;
            continue;
        }
        // No call fits here, so this byte is taken as pushed data and the search moves up by one.
        // After a hit the whole return address is skipped instead.
        ++a;
    }
}

void stack_trace(DapServer* s, const Json& req) {
    Debugger* d = s->d;
    const Cpu& c = d->m->cpu;
    const uint32_t pc = (uint32_t(c.PBR) << 16) | c.PC;
    std::vector<uint32_t> rufe;
    aufrufe(d, &rufe);
    std::string t = "{\"stackFrames\":[";
    // Frame 0 is the exact program counter. The frames after it are the guesses of aufrufe(),
    // marked as estimated and shown subdued; their address is that of the call instruction, not of
    // the return, so the source line shown is the one that calls.
    t += "{\"id\":0,\"name\":" + json_q(ort_name(d, pc)) +
         ",\"instructionPointerReference\":" + json_q(hex_adr(pc)) + ort_json(d, pc) + "}";
    for (size_t i = 0; i < rufe.size(); ++i)
        t += ",{\"id\":" + std::to_string(i + 1) +
             ",\"name\":" + json_q(ort_name(d, rufe[i]) + " (geschaetzt)") +
             ",\"presentationHint\":\"subtle\",\"instructionPointerReference\":" +
             json_q(hex_adr(rufe[i])) + ort_json(d, rufe[i]) + "}";
    t += "],\"totalFrames\":" + std::to_string(rufe.size() + 1) + "}";
    antwort(s, req, true, t);
}

std::string var(const std::string& name, const std::string& wert, int ref = 0,
                const std::string& speicher = "") {
    std::string t = "{\"name\":" + json_q(name) + ",\"value\":" + json_q(wert) +
                    ",\"variablesReference\":" + std::to_string(ref);
    if (!speicher.empty()) t += ",\"memoryReference\":" + json_q(speicher);
    return t + "}";
}

std::string hex(uint32_t v, int stellen) {
    char b[16];
    std::snprintf(b, sizeof b, "$%0*X", stellen, v);
    return b;
}

void variables(DapServer* s, const Json& req, const Json& arg) {
    Machine* m = s->d->m;
    const Cpu& c = m->cpu;
    const int ref = int(arg.zahl("variablesReference"));
    std::vector<std::string> v;
    if (ref == REF_REGISTER) {
        // The width flags decide how registers are shown. With an 8-bit accumulator the low byte
        // is the value and the hidden high byte follows as B: $1234 appears as "$34 (B $12)".
        const bool m8 = dbg_m8(m), x8 = dbg_x8(m);
        v.push_back(
            var("A", m8 ? hex(c.A & 0xFF, 2) + " (B " + hex(c.A >> 8, 2) + ")" : hex(c.A, 4)));
        v.push_back(var("X", hex(c.X, x8 ? 2 : 4)));
        v.push_back(var("Y", hex(c.Y, x8 ? 2 : 4)));
        v.push_back(var("S", hex(c.S, 4), 0, hex_adr(c.S)));
        v.push_back(var("D", hex(c.D, 4), 0, hex_adr(c.D)));
        v.push_back(var("DBR", hex(c.DBR, 2)));
        v.push_back(var("PBR", hex(c.PBR, 2)));
        v.push_back(var("PC", hex(c.PC, 4), 0, hex_adr((uint32_t(c.PBR) << 16) | c.PC)));
        v.push_back(var("P", hex(c.P, 2), REF_FLAGS));
        v.push_back(var("E", c.E ? "1 (Emulation)" : "0 (nativ)"));
        v.push_back(var("Breiten", std::string("A ") + (m8 ? "8" : "16") + " Bit, X/Y " +
                                       (x8 ? "8" : "16") + " Bit"));
        v.push_back(var("Zyklen", std::to_string(static_cast<unsigned long long>(c.cycles))));
        v.push_back(var("Rasterzeile", std::to_string(m->vid.raster_line)));
    } else if (ref == REF_FLAGS) {
        static const char* const namen[8] = {"C", "Z", "I", "D", "X", "M", "V", "N"};
        // Runs from bit 7 down so that the list reads N V M X D I Z C, the usual order of the
        // status register. In emulation mode bit 4 is the break flag and bit 5 has no width
        // meaning, hence the other names.
        for (int i = 7; i >= 0; --i) {
            std::string n = namen[i];
            if (c.E && i == 4) n = "B";
            if (c.E && i == 5) n = "1";
            v.push_back(var(n, (c.P >> i) & 1 ? "1" : "0"));
        }
    } else if (ref == REF_STAPEL) {
        // S points at the next free byte, so the newest pushed byte is at S+1. The list ends at
        // $FFFF: with S at $FFF8 it has 7 entries instead of 16.
        for (uint32_t i = 1; i <= 16 && c.S + i <= 0xFFFF; ++i) {
            const uint32_t a = c.S + i;
            v.push_back(var("S+" + std::to_string(i) + " " + hex(a, 4), hex(dbg_lesen(m, a), 2), 0,
                            hex_adr(a)));
        }
    } else if (ref == REF_DIREKT) {
        for (uint32_t i = 0; i < 32; ++i) {
            // The direct page lies in bank 0, so the address wraps at 16 bits: with D at $FFF0 the
            // entry $10 is read from $0000.
            const uint32_t a = (c.D + i) & 0xFFFF;
            v.push_back(var(hex(i, 2) + " " + hex(a, 4), hex(dbg_lesen(m, a), 2), 0, hex_adr(a)));
        }
    } else {
        antwort(s, req, false, "", "unbekannte Variablenreferenz");
        return;
    }
    std::string t = "{\"variables\":[";
    for (size_t i = 0; i < v.size(); ++i) t += (i ? "," : "") + v[i];
    antwort(s, req, true, t + "]}");
}

void set_variable(DapServer* s, const Json& req, const Json& arg) {
    const int ref = int(arg.zahl("variablesReference"));
    const std::string name = arg.text("name"), wert = arg.text("value");
    static const char* const erlaubt[] = {"A", "X", "Y", "S", "D", "DBR", "PBR", "PC", "P"};
    bool ok = ref == REF_REGISTER;
    bool bekannt = false;
    for (const char* e : erlaubt) bekannt = bekannt || name == e;
    // name and value are pasted into a monitor command. A blank, a tab or a semicolon in the value
    // is refused so that it stays a single word of that command.
    if (!ok || !bekannt || wert.empty() || wert.find_first_of(" \t;") != std::string::npos) {
        antwort(s, req, false, "", "nur die Register A X Y S D DBR PBR PC P sind setzbar");
        return;
    }
    BefehlErgebnis erg;
    const std::string t = befehl_text(s->d, "r " + name + "=" + wert, &erg);
    // The monitor reports trouble as text, so a failure is recognized by its first seven
    // characters. If the wording of that prefix changes in the monitor, this test has to change
    // with it.
    if (t.compare(0, 7, "Fehler:") == 0) {
        antwort(s, req, false, "", t);
        return;
    }
    antwort(s, req, true, "{\"value\":" + json_q(wert) + "}");
}

void read_memory(DapServer* s, const Json& req, const Json& arg) {
    uint32_t a;
    if (!adr_lesen(arg.text("memoryReference"), &a)) {
        antwort(s, req, false, "", "Speicheradresse unlesbar");
        return;
    }
    a = (a + uint32_t(int32_t(arg.zahl("offset", 0)))) & 0xFFFFFF;
    // Kept as a floating-point number until it is limited, so that a negative or huge count is cut
    // to the range 0 to 65536 before it is converted to an integer.
    double n = arg.zahl("count", 0);
    if (n < 0) n = 0;
    if (n > SPEICHER_MAX) n = SPEICHER_MAX;
    // Reading ends at the top of the address space and does not wrap: from $FFFFF0 a count of 32
    // returns 16 bytes. The editor sees the shorter length in the data.
    if (a + uint32_t(n) > 0x1000000) n = double(0x1000000 - a);
    std::vector<unsigned char> b(static_cast<size_t>(n));
    for (size_t i = 0; i < b.size(); ++i) b[i] = dbg_lesen(s->d->m, a + uint32_t(i));
    antwort(s, req, true,
            "{\"address\":" + json_q(hex_adr(a)) +
                ",\"data\":" + json_q(base64(b.data(), b.size())) + "}");
}

void write_memory(DapServer* s, const Json& req, const Json& arg) {
    uint32_t a;
    std::vector<unsigned char> b;
    if (!adr_lesen(arg.text("memoryReference"), &a) || !base64_lesen(arg.text("data"), &b) ||
        b.size() > SPEICHER_MAX) {
        antwort(s, req, false, "", "Adresse oder Daten unlesbar");
        return;
    }
    a = (a + uint32_t(int32_t(arg.zahl("offset", 0)))) & 0xFFFFFF;
    // Goes through bus_wr() one byte at a time in rising order. Unlike a read, a block that passes
    // $FFFFFF goes on at $000000.
    for (size_t i = 0; i < b.size(); ++i) bus_wr(s->d->m, (a + uint32_t(i)) & 0xFFFFFF, b[i]);
    antwort(s, req, true, "{\"bytesWritten\":" + std::to_string(b.size()) + "}");
}

// Returns a window of anzahl instructions that may begin before or after the referenced address.
// offset counts bytes and is applied first; instructionOffset counts instructions and is negative
// for earlier ones, so vor holds it with the sign turned: -5 becomes 5 instructions before a.
void disassemble(DapServer* s, const Json& req, const Json& arg) {
    Debugger* d = s->d;
    Machine* m = d->m;
    uint32_t a;
    if (!adr_lesen(arg.text("memoryReference"), &a)) {
        antwort(s, req, false, "", "Speicheradresse unlesbar");
        return;
    }
    a = (a + uint32_t(int32_t(arg.zahl("offset", 0)))) & 0xFFFFFF;
    int anzahl = int(arg.zahl("instructionCount", 0));
    int vor = int(-arg.zahl("instructionOffset", 0));
    if (anzahl < 0) anzahl = 0;
    if (anzahl > BEFEHLE_MAX) anzahl = BEFEHLE_MAX;
    if (vor > BEFEHLE_MAX) vor = BEFEHLE_MAX;
    // The length of an immediate operand depends on the register widths. The widths of this moment
    // are used for the whole listing, so code that runs with other widths may decode differently.
    const bool m8 = dbg_m8(m), x8 = dbg_x8(m);
    std::vector<Befehl> bs;
    // Instructions before a: from a start that lands on a (instructions are
    // 1-4 bytes, so some start within 4 * vor bytes does, mostly).
    if (vor > 0) {
        // Tries starts from 3 * vor bytes back down to vor bytes, the least that vor instructions
        // can take, and stops at the first that fits. For vor = 2 it begins 6 bytes back; lengths
        // 2, 1 and 3 land exactly on a, and the last two of the three are kept.
        for (uint32_t zurueck = uint32_t(vor) * 3; zurueck >= uint32_t(vor) && bs.empty();
             --zurueck) {
            // A start this far back would lie in the bank below, so it is skipped; code is not
            // followed across a bank boundary.
            if (zurueck > (a & 0xFFFF)) continue;
            std::vector<Befehl> probe;
            uint32_t x = a - zurueck;
            while (x < a) {
                Befehl b;
                dis_befehl(
                    [](void* c, uint32_t y) { return dbg_lesen(static_cast<Machine*>(c), y); }, m,
                    x, m8, x8, m->cpu.DBR, &d->sym, &b);
                probe.push_back(b);
                x += uint32_t(b.laenge);
            }
            // Landing on a is not enough, there must also be at least vor instructions. A run that
            // steps over a is thrown away, since it was out of step with the code at a.
            if (x == a && probe.size() >= size_t(vor)) bs.assign(probe.end() - vor, probe.end());
        }
    }
    // Placeholders keep the positions right: the editor expects the instruction at a to be entry
    // number vor. Their length of 0 gives them no bytes and no source location below.
    while (int(bs.size()) < vor) { // nothing landed: placeholders
        Befehl b{};
        b.adr = a;
        b.laenge = 0;
        std::snprintf(b.text, sizeof b.text, "??");
        bs.insert(bs.begin(), b);
    }
    if (vor < 0) { // a positive offset skips instructions forward
        std::vector<Befehl> weg;
        dbg_dis(d, a, -vor, m8, x8, &weg);
        // The listing starts behind the last skipped instruction. The addition wraps within the
        // bank, as the program counter does.
        a = (a & 0xFF0000) | ((weg.back().adr + uint32_t(weg.back().laenge)) & 0xFFFF);
        vor = 0;
    }
    std::vector<Befehl> rest;
    // What was collected before a counts towards the requested number, so only the remainder is
    // decoded from a onwards. With 10 before and 30 wanted, 20 follow.
    if (anzahl > int(bs.size())) dbg_dis(d, a, anzahl - int(bs.size()), m8, x8, &rest);
    bs.insert(bs.end(), rest.begin(), rest.end());
    // Happens when the window ends before a, for example offset -10 with a count of 4. The first 4
    // of the 10 stay, the ones furthest from a.
    if (int(bs.size()) > anzahl) bs.resize(size_t(anzahl));
    std::string t = "{\"instructions\":[";
    for (size_t i = 0; i < bs.size(); ++i) {
        const Befehl& b = bs[i];
        std::string bytes;
        for (int k = 0; k < b.laenge; ++k) {
            char h[4];
            std::snprintf(h, sizeof h, "%s%02X", k ? " " : "", b.bytes[k]);
            bytes += h;
        }
        t += (i ? "," : "") + std::string("{\"address\":") + json_q(hex_adr(b.adr)) +
             ",\"instructionBytes\":" + json_q(bytes) + ",\"instruction\":" + json_q(b.text);
        if (const Symbol* y = sym_an(d->sym, b.adr)) t += ",\"symbol\":" + json_q(y->name);
        if (b.laenge > 0)
            if (const QuellZeile* q = sym_zeile_an(d->sym, b.adr))
                t += ",\"location\":{\"path\":" + json_q(d->sym.dateien[size_t(q->datei)]) +
                     "},\"line\":" + std::to_string(q->zeile);
        t += "}";
    }
    antwort(s, req, true, t + "]}");
}

void evaluate(DapServer* s, const Json& req, const Json& arg) {
    Debugger* d = s->d;
    // A request without a context is treated as coming from the debug console, so its text is run
    // as a monitor command.
    const std::string e = arg.text("expression"), ctx = arg.text("context", "repl");
    if (ctx == "repl") {
        // The debug console takes monitor commands.
        BefehlErgebnis erg;
        // The answer is a success even if the command fails, because the monitor's error text is
        // itself the result to show.
        const std::string t = befehl_text(d, e, &erg);
        antwort(s, req, true, "{\"result\":" + json_q(t) + ",\"variablesReference\":0}");
        return;
    }
    // Watch and hover: a register's value, or an address and its byte.
    static const char* const regs[] = {"A", "X", "Y", "S", "D", "DBR", "PBR", "PC", "P"};
    const Cpu& c = d->m->cpu;
    const uint32_t werte[] = {c.A, c.X, c.Y, c.S, c.D, c.DBR, c.PBR, c.PC, c.P};
    // Register names are compared exactly, in upper case, before the text is tried as an address.
    // The index picks the width: DBR, PBR and P (5, 6 and 8) get two digits, the others four.
    for (int i = 0; i < 9; ++i)
        if (e == regs[i]) {
            antwort(s, req, true,
                    "{\"result\":" + json_q(hex(werte[i], i >= 5 && i != 7 ? 2 : 4)) +
                        ",\"variablesReference\":0}");
            return;
        }
    uint32_t von, bis;
    char err[300];
    if (!dbg_adresse(d, e.c_str(), &von, &bis, err, sizeof err)) {
        antwort(s, req, false, "", err);
        return;
    }
    char t[64];
    std::snprintf(t, sizeof t, "$%02X:%04X = $%02X", von >> 16, von & 0xFFFF, dbg_lesen(d->m, von));
    antwort(s, req, true,
            "{\"result\":" + json_q(t) +
                ",\"variablesReference\":0,\"memoryReference\":" + json_q(hex_adr(von)) + "}");
}

// launch and attach: symbols to load (a text or a list), a program to load
// at a frame (launch only), a stop at the start.
void starten(DapServer* s, const Json& req, const Json& arg, bool launch) {
    std::vector<std::string> dateien;
    if (const Json* sy = arg.feld("symbole")) {
        if (sy->art == Json::TEXT)
            dateien.push_back(sy->t);
        else if (sy->art == Json::LISTE)
            for (const Json& x : sy->liste)
                if (x.art == Json::TEXT) dateien.push_back(x.t);
    }
    const uint32_t bank = uint32_t(arg.zahl("bank", 0)) & 0xFF;
    for (const std::string& f : dateien) {
        char err[400];
        // Files are loaded in the order given. The first one that fails ends the request with its
        // error; symbols from the files before it stay loaded.
        const int n = sym_laden(&s->d->sym, f.c_str(), uint8_t(bank), err, sizeof err);
        if (n < 0) {
            antwort(s, req, false, "", err);
            return;
        }
        ausgabe(s, std::to_string(n) + " Symbole aus " + f);
    }
    if (launch) {
        s->programm = arg.text("programm", arg.text("program").c_str());
        if (!s->programm.empty()) {
            // Opened and closed again just to find out now whether it can be read. The real
            // loading happens many frames later, when this request has long been answered.
            if (FILE* f = std::fopen(s->programm.c_str(), "rb"))
                std::fclose(f);
            else {
                antwort(s, req, false, "", "Programm '" + s->programm + "' nicht lesbar");
                // Cleared after the answer, because the message still quotes the name.
                s->programm.clear();
                return;
            }
            // Counted from the current frame, not from the start of the machine: a launch at frame
            // 1000 without ladeBild loads at frame 1150.
            s->lade_bild = s->bild + long(arg.zahl("ladeBild", 150));
        }
    }
    s->stop_am_start = arg.wahr("stopOnEntry");
    s->gestartet = true;
    s->gestartet_launch = launch;
    antwort(s, req, true, "");
}

void anfrage(DapServer* s, const Json& req) {
    Debugger* d = s->d;
    const std::string cmd = req.text("command");
    // Stands in for missing arguments, so the handlers can read from arg without testing for null
    // and get their defaults.
    static const Json leer;
    const Json* a = req.feld("arguments");
    const Json& arg = a ? *a : leer;
    // Guards requests that need a stopped machine. It sends the refusal itself, so the caller has
    // nothing left to do but return.
    auto steht = [&]() {
        if (dbg_angehalten(d)) return true;
        antwort(s, req, false, "", "die Maschine laeuft");
        return false;
    };
    if (cmd == "initialize") {
        s->initialisiert = true;
        antwort(
            s, req, true,
            "{\"supportsConfigurationDoneRequest\":true,\"supportsFunctionBreakpoints\":true,"
            "\"supportsConditionalBreakpoints\":true,\"supportsHitConditionalBreakpoints\":true,"
            "\"supportsInstructionBreakpoints\":true,\"supportsDisassembleRequest\":true,"
            "\"supportsReadMemoryRequest\":true,\"supportsWriteMemoryRequest\":true,"
            "\"supportsSetVariable\":true,\"supportsTerminateRequest\":true,"
            "\"supportsSteppingGranularity\":true}");
        // Follows the answer to initialize, since this event tells the editor that it may now send
        // its breakpoints and then configurationDone.
        ereignis(s, "initialized");
    } else if (cmd == "launch" || cmd == "attach") {
        starten(s, req, arg, cmd == "launch");
    } else if (cmd == "setBreakpoints") {
        set_breakpoints(s, req, arg);
    } else if (cmd == "setFunctionBreakpoints") {
        set_function_breakpoints(s, req, arg);
    } else if (cmd == "setInstructionBreakpoints") {
        set_instruction_breakpoints(s, req, arg);
    } else if (cmd == "setExceptionBreakpoints") {
        antwort(s, req, true, "{\"breakpoints\":[]}");
    } else if (cmd == "configurationDone") {
        // Must be set before dbg_anhalten(), because gestoppt() drops stops while it is false and
        // the editor would not learn of the stop at the start.
        s->bereit = true;
        antwort(s, req, true, "");
        if (s->stop_am_start) dbg_anhalten(d);
    } else if (cmd == "threads") {
        // The machine appears as a single thread. Its id 1 is the same one gestoppt() names in its
        // events.
        antwort(s, req, true, "{\"threads\":[{\"id\":1,\"name\":\"65C816\"}]}");
    } else if (cmd == "stackTrace") {
        if (steht()) stack_trace(s, req);
    } else if (cmd == "scopes") {
        // The references 1, 3 and 4 are REF_REGISTER, REF_STAPEL and REF_DIREKT written out and
        // must change with the enum. REF_FLAGS is no scope of its own; it hangs below the register
        // P.
        antwort(s, req, true,
                "{\"scopes\":[{\"name\":\"Register\",\"presentationHint\":\"registers\","
                "\"variablesReference\":1,"
                "\"expensive\":false},{\"name\":\"Stapel\",\"variablesReference\":3,\"expensive\":"
                "false},"
                "{\"name\":\"Direktseite\",\"variablesReference\":4,\"expensive\":false}]}");
    } else if (cmd == "variables") {
        variables(s, req, arg);
    } else if (cmd == "setVariable") {
        if (steht()) set_variable(s, req, arg);
    } else if (cmd == "continue") {
        if (!steht()) return;
        // Answered before the machine is released, here and for the steps below, so that a stop
        // event caused by the request can't get into the queue ahead of its answer.
        antwort(s, req, true, "{\"allThreadsContinued\":true}");
        dbg_weiter(d);
    } else if (cmd == "next" || cmd == "stepIn" || cmd == "stepOut") {
        if (!steht()) return;
        antwort(s, req, true, "");
        if (cmd == "next")
            dbg_ueber(d);
        else if (cmd == "stepIn")
            dbg_schritt(d, 1);
        else
            dbg_aus(d);
    } else if (cmd == "pause") {
        antwort(s, req, true, "");
        dbg_anhalten(d);
    } else if (cmd == "evaluate") {
        evaluate(s, req, arg);
    } else if (cmd == "readMemory") {
        read_memory(s, req, arg);
    } else if (cmd == "writeMemory") {
        write_memory(s, req, arg);
    } else if (cmd == "disassemble") {
        disassemble(s, req, arg);
    } else if (cmd == "terminate") {
        antwort(s, req, true, "");
        dbg_beenden(d);
    } else if (cmd == "disconnect") {
        const bool ende = arg.wahr("terminateDebuggee", s->gestartet_launch);
        antwort(s, req, true, "");
        if (ende) dbg_beenden(d);
        // The breakpoints go before the machine continues, otherwise it could run into one of them
        // again with no editor there to release it.
        dbg_hp_alle_loeschen(d, true);
        s->quellen.clear();
        s->funktionen.clear();
        s->befehle.clear();
        if (dbg_angehalten(d)) dbg_weiter(d);
        // The answer goes out before the socket closes.
        while (!s->aus.empty()) {
            const ssize_t n = send(s->sock, s->aus.data(), s->aus.size(), MSG_NOSIGNAL);
            // The socket is non-blocking, so a full send buffer ends this loop as an error does,
            // and the rest is dropped. An editor that has stopped reading can't hold up the
            // machine.
            if (n <= 0) break;
            s->aus.erase(0, size_t(n));
        }
        std::fprintf(stderr, "DAP: Editor getrennt\n");
        close(s->sock);
        s->sock = -1;
        s->ein.clear();
        s->aus.clear();
        s->initialisiert = s->gestartet = false;
    } else {
        antwort(s, req, false, "", "unbekannte Anfrage '" + cmd + "'");
    }
}

// Takes the complete messages out of the input buffer.
void nachrichten(DapServer* s) {
    // Several messages may have arrived together, so this goes on until the buffer holds no
    // complete one. The socket is tested each time because a disconnect request closes it.
    while (s->sock >= 0) {
        const size_t ende = s->ein.find("\r\n\r\n");
        if (ende == std::string::npos) {
            // The end of the header may still be on its way, so a short buffer just waits. More
            // than KOPF_MAX bytes without a blank line can't be a header.
            if (s->ein.size() > KOPF_MAX) trennen(s, "Nachrichtenkopf unlesbar");
            return;
        }
        if (ende > KOPF_MAX) {
            trennen(s, "Nachrichtenkopf zu lang");
            return;
        }
        // Header lines; only Content-Length counts.
        long laenge = -1;
        size_t p = 0;
        const std::string kopf = s->ein.substr(0, ende);
        // Cuts the header at each line break. The last line has none, so e is set to the end and p
        // then lies beyond it, which ends the loop.
        while (p <= kopf.size()) {
            size_t e = kopf.find("\r\n", p);
            if (e == std::string::npos) e = kopf.size();
            const std::string z = kopf.substr(p, e - p);
            // The name must match in this exact spelling. Blanks after the number are allowed,
            // other characters make the line count as missing, and of several valid lines the last
            // one wins.
            if (z.compare(0, 15, "Content-Length:") == 0) {
                char* end = nullptr;
                const long v = std::strtol(z.c_str() + 15, &end, 10);
                while (end && (*end == ' ' || *end == '\t')) ++end;
                if (end && !*end && v >= 0) laenge = v;
            }
            p = e + 2;
        }
        if (laenge < 0) {
            trennen(s, "Nachricht ohne gueltige Content-Length");
            return;
        }
        // Tested before waiting for the body, so the buffer is not filled with a message that
        // would be refused anyway.
        if (size_t(laenge) > NACHRICHT_MAX) {
            trennen(s, "Nachricht groesser als 1 MB");
            return;
        }
        if (s->ein.size() < ende + 4 + size_t(laenge)) return; // body not complete yet
        const std::string body = s->ein.substr(ende + 4, size_t(laenge));
        // Taken out before the request is handled, so the next round starts at the next header.
        // Example: "Content-Length: 20" is 18 bytes long, so ende is 18, the body starts at 22 and
        // 42 bytes leave the buffer.
        s->ein.erase(0, ende + 4 + size_t(laenge));
        Json req;
        std::string err;
        if (!json_lesen(body, &req, &err) || req.art != Json::OBJEKT) {
            std::fprintf(stderr, "DAP: Nachricht ist kein JSON-Objekt (%s)\n",
                         err.empty() ? "anderer Typ" : err.c_str());
            ausgabe(s, "DAP: Nachricht ist kein JSON-Objekt: " + err, "stderr");
            // The length was valid, so the start of the next message is still known and the
            // connection can stay. Without a readable request there is no seq to answer, which is
            // why the complaint goes out as console output.
            continue;
        }
        if (req.text("type") != "request" || req.text("command").empty() || !req.feld("seq")) {
            std::fprintf(stderr, "DAP: Nachricht ist keine Anfrage\n");
            ausgabe(s, "DAP: Nachricht ist keine Anfrage", "stderr");
            continue;
        }
        anfrage(s, req);
    }
}

// Sends as much as the socket takes now. What is left stays in aus, and dap_bedienen() asks poll()
// to report when there is room again.
void schreiben(DapServer* s) {
    while (s->sock >= 0 && !s->aus.empty()) {
        const ssize_t n = send(s->sock, s->aus.data(), s->aus.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            s->aus.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        trennen(s, "Editor nicht mehr erreichbar");
        return;
    }
    // Tested after sending, so what counts is the backlog the editor has left unread and not the
    // size of a single answer.
    if (s->aus.size() > AUSGANG_MAX) trennen(s, "Editor liest seine Antworten nicht");
}

const char* grund_dap(HaltGrund g) {
    switch (g) {
        case HALT_HALTEPUNKT: return "breakpoint";
        case HALT_LESEWACHE:
        case HALT_SCHREIBWACHE: return "data breakpoint";
        case HALT_PAUSE: return "pause";
        case HALT_EINSTIEG: return "entry";
        // Every other reason, finished steps among them, is reported as a step.
        default: return "step";
    }
}

// Called by the debugger when the machine stops, as registered in dap_neu(). The event is written
// out at once and does not wait for the next dap_bedienen().
void gestoppt(void* ctx, Debugger* d, const HaltStand& h) {
    DapServer* s = static_cast<DapServer*>(ctx);
    if (s->sock < 0 || !s->bereit) return;
    std::string b =
        "{\"reason\":" + json_q(grund_dap(h.grund)) + ",\"threadId\":1,\"allThreadsStopped\":true";
    char text[160];
    std::snprintf(text, sizeof text, "%s bei $%02X:%04X", grund_text(h.grund), h.pc >> 16,
                  h.pc & 0xFFFF);
    b += ",\"description\":" + json_q(text);
    if (h.haltepunkt > 0) b += ",\"hitBreakpointIds\":[" + std::to_string(h.haltepunkt) + "]";
    ereignis(s, "stopped", b + "}");
    schreiben(s);
}

} // namespace

// Opens the listening socket and registers for stops. Port 0 lets the system choose a free one. On
// failure it returns null with the reason in err and leaves no socket open; on success the caller
// owns the result and gives it back through dap_frei().
DapServer* dap_neu(Debugger* d, int port, char* err, size_t n) {
    if (port < 0 || port > 65535) {
        std::snprintf(err, n, "DAP: Port %d ungueltig", port);
        return nullptr;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::snprintf(err, n, "DAP: kein Socket: %s", std::strerror(errno));
        return nullptr;
    }
    const int ja = 1;
    // Lets a restarted emulator take the same port again while old connections are still winding
    // down in the system.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        // The message is built before close(), which could overwrite errno.
        std::snprintf(err, n, "DAP: Port %d auf 127.0.0.1 nicht nutzbar: %s", port,
                      std::strerror(errno));
        close(fd);
        return nullptr;
    }
    socklen_t l = sizeof a;
    // Reads the address back so that dap_port() gives the real number when port 0 was asked for.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    // An editor may give up between poll() and accept4(). On a blocking socket accept4() would
    // then wait for the next one and stop the machine.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    DapServer* s = new DapServer();
    s->d = d;
    s->lausch = fd;
    s->port = ntohs(a.sin_port);
    dbg_zuhoerer(d, gestoppt, s);
    std::fprintf(stderr, "DAP: wartet auf 127.0.0.1:%d\n", s->port);
    return s;
}

void dap_frei(DapServer* s) {
    if (!s) return;
    // Unhooked first, as the debugger holds s as the listener's context and must not call into it
    // after the delete.
    dbg_zuhoerer(s->d, nullptr, nullptr);
    if (s->sock >= 0) {
        schreiben(s);
        close(s->sock);
    }
    if (s->lausch >= 0) close(s->lausch);
    delete s;
}

int dap_port(const DapServer* s) { return s->port; }
// An open socket alone does not count; the client must also have sent initialize.
bool dap_verbunden(const DapServer* s) { return s->sock >= 0 && s->initialisiert; }
bool dap_bereit(const DapServer* s) { return s->bereit; }

// One pass of service: accept, read and handle, then write. It waits at most warte_ms milliseconds
// for something to happen, and a negative value counts as 0.
void dap_bedienen(DapServer* s, int warte_ms) {
    pollfd p[2];
    int n = 0;
    p[n++] = {s->lausch, POLLIN, 0};
    // Room for writing is asked about only while answers are waiting. An idle socket is nearly
    // always writable, so poll() would otherwise return at once and the waiting time would have no
    // effect.
    if (s->sock >= 0) p[n++] = {s->sock, short(POLLIN | (s->aus.empty() ? 0 : POLLOUT)), 0};
    if (poll(p, nfds_t(n), warte_ms < 0 ? 0 : warte_ms) <= 0) return;
    if (p[0].revents & POLLIN) {
        // A second editor is accepted too, but closed right away. Left in the queue it would keep
        // the listening socket readable and wake each poll().
        const int c = accept4(s->lausch, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) {
            if (s->sock >= 0) {
                std::fprintf(stderr,
                             "DAP: schon ein Editor verbunden, zweite Verbindung abgelehnt\n");
                close(c);
            } else {
                s->sock = c;
                std::fprintf(stderr, "DAP: Editor verbunden\n");
            }
        }
    }
    if (s->sock >= 0) {
        char buf[65536];
        // At most 64 reads of 64 KB, so 4 MB per pass; an editor that sends without pause can't
        // keep the machine from its next frame. The rest is read on the next call.
        for (int runde = 0; runde < 64 && s->sock >= 0; ++runde) {
            const ssize_t r = recv(s->sock, buf, sizeof buf, MSG_DONTWAIT);
            if (r > 0) {
                s->ein.append(buf, size_t(r));
                nachrichten(s);
                continue;
            }
            // A result of 0 means the other side has closed the connection, while a negative one
            // with EAGAIN means that nothing more is there for now.
            if (r == 0) {
                trennen(s, "Editor hat die Verbindung beendet");
                break;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) trennen(s, "Lesefehler");
            break;
        }
    }
    schreiben(s);
}

// To be called once per frame, as bild counts the calls and the load frame is measured in them.
void dap_bild_ende(DapServer* s) {
    ++s->bild;
    if (s->lade_bild >= 0 && s->bild >= s->lade_bild) {
        // Cleared before loading, so the program is loaded once and a failed attempt is not
        // repeated on each later frame.
        s->lade_bild = -1;
        if (!m_load_program(s->d->m, s->programm.c_str()))
            ausgabe(s, "Programm '" + s->programm + "' nicht ladbar", "stderr");
    }
}

void dap_lauf_ende(DapServer* s, int code) {
    if (s->sock < 0) return;
    ereignis(s, "exited", "{\"exitCode\":" + std::to_string(code) + "}");
    ereignis(s, "terminated");
    schreiben(s);
    // Give the editor a moment to read the last events.
    for (int i = 0; i < 20 && s->sock >= 0 && !s->aus.empty(); ++i) dap_bedienen(s, 50);
}
