// The debugger's core: breakpoints and watches, the stepping modes, stops
// and the hooks into the machine.
//
// Before each processor step the scheduler calls the hook while one is set
// (Machine::vor_befehl). The hook decides whether the machine stops before
// this step; a stop runs the face's stop function right there, inside the
// run loop, so the machine's state is exactly that between two
// instructions. Watches replace the processor's bus hooks with wrappers
// that look at every access and leave the stop to the next hook call, so
// the machine stops after the accessing instruction and names it.
#include "kern.h"

#include <cstring>

#include "geraete.h"
#include "talviren.h"

namespace {

void stdout_text(void*, const char* t) {
    std::fputs(t, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

// ---- reading without side effects ----------------------------------------

uint8_t dbg_lesen(Machine* m, uint32_t a) {
    // Only the low 24 bits count, so $1001234 reads $001234.
    a &= 0xFFFFFF;
    const uint32_t bank = a >> 16, off = a & 0xFFFF;
    // Outside $00:C000-$00:CFFF the byte comes from bus_rd directly and not through cpu.rd, so the
    // debugger's own reads never set off a watch.
    if (bank != 0 || off < 0xC000 || off >= 0xD000) return bus_rd(m, a);
    const uint8_t r = uint8_t(off);
    switch ((off >> 8) & 0xF) {
        case 0x0: return vid_rd(&m->vid, r);
        case 0x1: return r == 0x25 ? m->mouse_lwheel : sys_rd(m, r); // $C125 clears when read
        case 0x2: return post_rd(m, r);
        // The index is the offset into the I/O page: $C310 reads io_regs[0x310].
        case 0x3: return m->io_regs[off - 0xC000];
        case 0x4: return vid_sprite_rd(&m->vid, r);
        case 0x5: return orgel_rd(&m->orgel, 0, r);
        case 0x6: return r == 0x10 ? m->kran_status : m->io_regs[off - 0xC000];
        case 0x7: return copper_rd(m, r);
        case 0x8: return r == 0 ? m->mem_ctrl : 0xFF;
        case 0x9:
        case 0xA:
        case 0xB: return disk_rd(m, uint16_t(off - 0xC000));
        case 0xC: return orgel_rd(&m->orgel, 1, r);
        default: return 0xFF;
    }
}

namespace {
// Lets the disassembler read through dbg_lesen, so decoding bytes in the I/O page triggers no
// register.
uint8_t dis_maschine(void* ctx, uint32_t a) { return dbg_lesen(static_cast<Machine*>(ctx), a); }
} // namespace

// In emulation mode both widths are 8 bits whatever P holds.
bool dbg_m8(const Machine* m) { return m->cpu.E || (m->cpu.P & P_M); }
bool dbg_x8(const Machine* m) { return m->cpu.E || (m->cpu.P & P_X); }

// Decodes straight down from adr without following branches. Each instruction's resulting widths
// feed the next one, so a REP or SEP in the listing changes the operand lengths after it. The data
// bank is the current one for all n.
void dbg_dis(Debugger* d, uint32_t adr, int n, bool m8, bool x8, std::vector<Befehl>* out) {
    const bool emu = d->m->cpu.E != 0;
    for (int i = 0; i < n; ++i) {
        Befehl b;
        dis_befehl(dis_maschine, d->m, adr, m8, x8, d->m->cpu.DBR, &d->sym, &b);
        out->push_back(b);
        m8 = b.m8 || emu; // REP cannot widen the registers in emulation mode
        x8 = b.x8 || emu;
        // The address wraps inside its bank as the program counter does: a 3-byte instruction at
        // $01FFFE is followed by $010001.
        adr = (adr & 0xFF0000) | ((adr + uint32_t(b.laenge)) & 0xFFFF);
    }
}

void dbg_register_text(const Machine* m, char* out, size_t n) {
    const Cpu& c = m->cpu;
    char f[9];
    const char* namen = c.E ? "NV1BDIZC" : "NVMXDIZC";
    for (int i = 0; i < 8; ++i) {
        const bool an = c.P & (0x80 >> i);
        // A set flag shows as a capital, a clear one in lower case: P=$30 in native mode gives
        // "nvMXdizc".
        f[i] = an ? namen[i] : char(namen[i] | 0x20);
        if (namen[i] == '1') f[i] = '1';
    }
    f[8] = 0;
    std::snprintf(
        out, n,
        "PC=%02X:%04X A=%04X X=%04X Y=%04X S=%04X D=%04X DBR=%02X P=%02X %s E=%d m%d x%d%s%s",
        c.PBR, c.PC, c.A, c.X, c.Y, c.S, c.D, c.DBR, c.P, f, c.E, dbg_m8(m) ? 8 : 16,
        dbg_x8(m) ? 8 : 16, c.waiting ? " WAI" : "", c.stopped ? " STP" : "");
}

// ---- output ----------------------------------------------------------------

void ausgeben(Debugger* d, const char* fmt, ...) {
    // A longer text is cut at 1023 characters.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    d->aus.fn(d->aus.ctx, buf);
}

void befehl_zeile(Debugger* d, const Befehl& b, bool markiert, char* out, size_t n) {
    // Four bytes at three characters each make 12 and the terminator, which also fills the
    // 12-column field below.
    char bytes[16];
    int p = 0;
    for (int i = 0; i < b.laenge; ++i)
        p += std::snprintf(bytes + p, sizeof bytes - size_t(p), "%02X ", b.bytes[i]);
    std::snprintf(out, n, "%c%02X:%04X  %-12s %s", markiert ? '>' : ' ', b.adr >> 16,
                  b.adr & 0xFFFF, bytes, b.text);
}

// ---- hooks --------------------------------------------------------------

namespace {

uint32_t pc24(const Cpu& c) { return (uint32_t(c.PBR) << 16) | c.PC; }

// The step about to run takes an interrupt instead of the instruction at PC.
bool unterbrechung(const Cpu& c) {
    if (c.stopped) return false;
    return c.nmi_pending || (c.irq_line && !(c.P & P_I));
}

// The step about to run executes nothing (WAI without a wake-up, STP).
bool leerlauf(const Cpu& c) {
    if (c.stopped) return true;
    return c.waiting && !c.irq_line && !c.nmi_pending;
}

// The numbers are those of Bedingung::reg, in the order A, X, Y, S, D, DBR, PBR, PC, P, E; both
// lists must stay in step.
uint32_t reg_wert(const Cpu& c, int r) {
    switch (r) {
        case 0: return c.A;
        case 1: return c.X;
        case 2: return c.Y;
        case 3: return c.S;
        case 4: return c.D;
        case 5: return c.DBR;
        case 6: return c.PBR;
        case 7: return c.PC;
        case 8: return c.P;
        default: return c.E;
    }
}

// All conditions must hold, and a breakpoint without any always passes. Values are compared
// unsigned and as stored, without cutting A, X or Y to the width in force.
bool bedingungen(const Haltepunkt& h, const Cpu& c) {
    for (int i = 0; i < h.n_bed; ++i) {
        const uint32_t v = reg_wert(c, h.bed[i].reg), w = h.bed[i].wert;
        bool ok;
        switch (h.bed[i].op) {
            case 0: ok = v == w; break;
            case 1: ok = v != w; break;
            case 2: ok = v < w; break;
            case 3: ok = v > w; break;
            case 4: ok = v <= w; break;
            default: ok = v >= w; break;
        }
        if (!ok) return false;
    }
    return true;
}

// Counts a hit of h; true when it stops.
bool treffen(Haltepunkt& h, const Cpu& c) {
    // A hit counts only when the conditions hold. With ab_treffer = 3 the first two hits are
    // counted and passed over; the third and every later one stop.
    if (!bedingungen(h, c)) return false;
    ++h.treffer;
    return h.treffer >= h.ab_treffer;
}

// Looks for watches on the accessed address. The subtraction modulo 2^24 tests the instruction's
// own bytes in one comparison: for 3 bytes at $001000 it skips $001000-$001002, while $000FFF
// gives $FFFFFF and is kept.
void wache(Debugger* d, HpArt art, uint32_t a) {
    // An instruction's own bytes are fetched, not read as data.
    if (art == HP_LESEN && ((a - d->befehl_adr) & 0xFFFFFF) < d->befehl_len) return;
    const Cpu& c = d->m->cpu;
    for (Haltepunkt& h : d->hp) {
        if (!h.aktiv || h.art != art || a < h.von || a > h.bis) continue;
        if (!treffen(h, c)) continue;
        // One instruction can touch several watched bytes. The first stopping hit is the one
        // reported; later ones still raise their counters in treffen but do not overwrite the
        // record.
        if (!d->wache_treffer) {
            d->wache_treffer = true;
            d->wache.grund = art == HP_LESEN ? HALT_LESEWACHE : HALT_SCHREIBWACHE;
            d->wache.haltepunkt = h.nummer;
            d->wache.zugriff = a;
            d->wache.befehl = d->befehl_adr;
            // The stop comes at the next hook call, which must be there.
            d->m->vor_befehl = dbg_haken;
        }
    }
}

uint8_t wache_rd(void* ctx, uint32_t a) {
    Machine* m = static_cast<Machine*>(ctx);
    Debugger* d = static_cast<Debugger*>(m->debug);
    // The access is done first, so the program gets its value whether or not a watch matches.
    const uint8_t v = d->orig_rd(ctx, a);
    a &= 0xFFFFFF;
    // The bounds are a quick filter over all read watches; wache then checks each range.
    if (a >= d->lese_min && a <= d->lese_max && !d->ende) wache(d, HP_LESEN, a);
    return v;
}

void wache_wr(void* ctx, uint32_t a, uint8_t v) {
    Machine* m = static_cast<Machine*>(ctx);
    Debugger* d = static_cast<Debugger*>(m->debug);
    // The write goes through before the check, so at the stop memory already shows its effect.
    d->orig_wr(ctx, a, v);
    a &= 0xFFFFFF;
    if (a >= d->schreib_min && a <= d->schreib_max && !d->ende) wache(d, HP_SCHREIBEN, a);
}

// Decides whether the machine stops before the step about to run; when it
// does not, the step counters move on.
HaltGrund pruefen(Debugger* d) {
    Cpu& c = d->m->cpu;
    // A watch hit comes first because it belongs to the instruction that has just finished. The
    // other checks concern the step still to come.
    if (d->wache_treffer) {
        d->wache_treffer = false;
        d->stand = d->wache;
        return d->wache.grund;
    }
    // Tested before the idle check, so a pause also works while the processor sits in WAI or STP.
    if (d->pause) {
        d->pause = false;
        d->stand.haltepunkt = 0;
        return HALT_PAUSE;
    }
    // Idle steps use up neither the step count nor frisch: a single step on a waiting processor
    // ends only after it has woken and done something.
    if (leerlauf(c)) return HALT_KEINER;
    const bool irq = unterbrechung(c);
    const bool frisch = d->frisch;
    d->frisch = false;
    const uint32_t pc = pc24(c);
    // When an interrupt is taken the instruction at PC does not run, so its breakpoint must not
    // count a hit now.
    if (!irq && !frisch && d->hp_ausf && pc >= d->ausf_min && pc <= d->ausf_max) {
        for (Haltepunkt& h : d->hp) {
            if (!h.aktiv || h.art != HP_AUSFUEHREN || pc < h.von || pc > h.bis) continue;
            // The first breakpoint that stops ends the search, and later ones at the same address
            // do not count this pass. The stop itself runs in dbg_haken after this loop is left,
            // so commands may change the list.
            if (treffen(h, c)) {
                d->stand.haltepunkt = h.nummer;
                return HALT_HALTEPUNKT;
            }
        }
    }
    switch (d->modus) {
        case M_LAUF: break;
        case M_SCHRITTE:
            // Tested before counting down: with rest = 1 this call makes it 0 and lets the step
            // run, and the next call stops. Taking an interrupt counts as one step.
            if (d->rest == 0) {
                d->stand.haltepunkt = 0;
                return HALT_SCHRITT;
            }
            --d->rest;
            break;
        case M_ZIEL:
            // The stack grows downward, so a deeper recursion reaching the same address has a
            // smaller S and is passed over. frisch keeps a run to the current address from ending
            // before anything has run.
            if (!frisch && pc == d->ziel && c.S >= d->s_ziel) {
                d->stand.haltepunkt = 0;
                return HALT_SCHRITT;
            }
            break;
        case M_AUS:
            if (!irq) {
                const uint8_t op = dbg_lesen(d->m, pc);
                // The opcodes are RTS, RTL and RTI. If S was $01F0 at the command, a nested JSR
                // lowers it to $01EE and that routine's RTS is ignored; a return at $01F0 or above
                // leaves the routine.
                if ((op == 0x60 || op == 0x6B || op == 0x40) && c.S >= d->s_ziel) {
                    d->modus = M_SCHRITTE; // this return runs, then the stop
                    d->rest = 0;
                }
            }
            break;
    }
    return HALT_KEINER;
}

void spur_zeile(Debugger* d) {
    const Cpu& c = d->m->cpu;
    if (leerlauf(c)) return;
    if (unterbrechung(c)) {
        std::fprintf(d->spur, "-- %s bei %02X:%04X\n", c.nmi_pending ? "NMI" : "IRQ", c.PBR, c.PC);
    } else {
        Befehl b;
        dis_befehl(dis_maschine, d->m, pc24(c), dbg_m8(d->m), dbg_x8(d->m), c.DBR, &d->sym, &b);
        char z[160], r[160];
        befehl_zeile(d, b, false, z, sizeof z);
        // "PC=00:8000 " is 11 characters long, hence the offset into r below; z + 1 drops the
        // marker column.
        dbg_register_text(d->m, r, sizeof r);
        // The register line without its PC (the instruction shows it).
        std::fprintf(d->spur, "%-44s %s\n", z + 1, r + 11);
    }
    // Only lines written count, not idle steps. A count starting at 0 would wrap and run
    // practically without limit.
    if (--d->spur_rest == 0) {
        std::fclose(d->spur);
        // Must be null before haken_neu, which keeps the step hook as long as a trace is set; it
        // also keeps dbg_frei from closing the file again.
        d->spur = nullptr;
        ausgeben(d, "Spur: Grenze erreicht, Spur beendet");
        haken_neu(d);
    }
}

} // namespace

void dbg_haken(Machine* m) {
    Debugger* d = static_cast<Debugger*>(m->debug);
    if (d->ende) return;
    // After a stop the same step is checked again with the new mode. This counts the step about to
    // run, so a single step executes one instruction and not two, and a step count of 0 stops
    // again at once.
    for (;;) {
        const HaltGrund g = pruefen(d);
        if (g == HALT_KEINER) break;
        halt(d, g);
        if (d->ende) return;
    }
    if (d->spur) spur_zeile(d);
    // Notes where the coming instruction lies, so that wache can tell fetches from data reads and
    // name the culprit. An interrupt has no bytes of its own; length 0 excludes nothing.
    if (d->wachen_an) {
        const Cpu& c = m->cpu;
        d->befehl_adr = pc24(c);
        d->befehl_len = unterbrechung(c)
                            ? 0
                            : uint32_t(dis_laenge(dbg_lesen(m, pc24(c)), dbg_m8(m), dbg_x8(m)));
    }
}

// Recomputes the bounds and hooks from scratch. It must run after every change to the breakpoints,
// the mode, the pause, the trace or ende; during a stop, halt does it on resuming.
void haken_neu(Debugger* d) {
    Machine* m = d->m;
    d->hp_ausf = false;
    // Minimum above maximum is the empty range: no address passes until a breakpoint widens it.
    d->ausf_min = 0xFFFFFFFF;
    d->ausf_max = 0;
    d->lese_min = d->schreib_min = 0xFFFFFFFF;
    d->lese_max = d->schreib_max = 0;
    bool lesen = false, schreiben = false;
    for (const Haltepunkt& h : d->hp) {
        if (!h.aktiv) continue;
        uint32_t *lo, *hi;
        if (h.art == HP_AUSFUEHREN) {
            d->hp_ausf = true;
            lo = &d->ausf_min;
            hi = &d->ausf_max;
        } else if (h.art == HP_LESEN) {
            lesen = true;
            lo = &d->lese_min;
            hi = &d->lese_max;
        } else {
            schreiben = true;
            lo = &d->schreib_min;
            hi = &d->schreib_max;
        }
        // Ranges $1000-$10FF and $8000-$8000 give the bounds $1000-$8000. An address between them
        // passes the quick test and is turned down by the loop over the list.
        if (h.von < *lo) *lo = h.von;
        if (h.bis > *hi) *hi = h.bis;
    }
    // The bus hooks: wrappers while a watch is set, the machine's own else.
    // A hook that is neither (a copied or restored record) is taken as the
    // machine's own.
    Cpu& c = m->cpu;
    // Saving a wrapper as the original would make it call itself without end.
    if (c.rd != wache_rd) d->orig_rd = c.rd;
    if (c.wr != wache_wr) d->orig_wr = c.wr;
    d->wachen_an = (lesen || schreiben) && !d->ende;
    c.rd = d->wachen_an && lesen ? wache_rd : d->orig_rd;
    c.wr = d->wachen_an && schreiben ? wache_wr : d->orig_wr;
    // A null hook spares the scheduler the call on each step. A waiting watch hit keeps it set
    // even if the watch is gone; frame steps do not need it, as dbg_bild_ende counts them.
    const bool noetig = !d->ende && (d->hp_ausf || d->modus != M_LAUF || d->spur || d->pause ||
                                     d->wachen_an || d->wache_treffer);
    m->vor_befehl = noetig ? dbg_haken : nullptr;
}

// ---- stops ------------------------------------------------------------------

const char* grund_text(HaltGrund g) {
    switch (g) {
        case HALT_EINSTIEG: return "Start";
        case HALT_HALTEPUNKT: return "Haltepunkt";
        case HALT_LESEWACHE: return "Lesewache";
        case HALT_SCHREIBWACHE: return "Schreibwache";
        case HALT_SCHRITT: return "Schritt";
        case HALT_PAUSE: return "Pause";
        case HALT_BILD: return "Bildende";
        case HALT_ENDE: return "Lauf zu Ende";
        default: return "-";
    }
}

void stand_zeigen(Debugger* d) {
    const Machine* m = d->m;
    char r[200];
    dbg_register_text(m, r, sizeof r);
    ausgeben(d, "%s", r);
    std::vector<Befehl> b;
    dbg_dis(d, pc24(m->cpu), 1, dbg_m8(m), dbg_x8(m), &b);
    char z[160];
    befehl_zeile(d, b[0], true, z, sizeof z);
    char ort[200] = "";
    if (const Symbol* s = sym_vor(d->sym, b[0].adr)) {
        if (s->adr == b[0].adr)
            std::snprintf(ort, sizeof ort, "  ; %s", s->name.c_str());
        else
            std::snprintf(ort, sizeof ort, "  ; %s+%u", s->name.c_str(),
                          unsigned(b[0].adr - s->adr));
    }
    // With both known the line ends like "  ; start+3 p.s:12". The separator depends on whether a
    // symbol was written, and l is at most 199, so the remaining size never reaches 0.
    if (const QuellZeile* q = sym_zeile_an(d->sym, b[0].adr)) {
        const size_t l = std::strlen(ort);
        std::snprintf(ort + l, sizeof ort - l, "%s%s:%d", ort[0] ? " " : "  ; ",
                      d->sym.dateien[size_t(q->datei)].c_str(), q->zeile);
    }
    ausgeben(d, "%s%s", z, ort);
}

void halt(Debugger* d, HaltGrund g) {
    Machine* m = d->m;
    // While this is set, dbg_halt_jetzt, dbg_anhalten and dbg_bild_ende return at once, so the
    // callbacks below cannot nest a second stop.
    d->angehalten = true;
    d->stand.grund = g;
    d->stand.pc = pc24(m->cpu);
    if (g != HALT_LESEWACHE && g != HALT_SCHREIBWACHE) d->stand.zugriff = d->stand.befehl = 0;
    if (g != HALT_HALTEPUNKT && g != HALT_LESEWACHE && g != HALT_SCHREIBWACHE)
        d->stand.haltepunkt = 0;
    // Any stop ends the running step or frame count. The reset comes before the callbacks because
    // they choose the next mode; without a stop function the machine simply runs on.
    d->modus = M_LAUF;
    d->bild_rest = 0;
    orgel_stand(&m->orgel); // the chip's record as of now, for the register display
    if (g == HALT_LESEWACHE || g == HALT_SCHREIBWACHE) {
        std::vector<Befehl> b;
        dbg_dis(d, d->stand.befehl, 1, dbg_m8(m), dbg_x8(m), &b);
        ausgeben(d, "Halt: %s %d, $%02X:%04X %s von %02X:%04X %s", grund_text(g),
                 d->stand.haltepunkt, d->stand.zugriff >> 16, d->stand.zugriff & 0xFFFF,
                 g == HALT_LESEWACHE ? "gelesen" : "geschrieben", d->stand.befehl >> 16,
                 d->stand.befehl & 0xFFFF, b[0].text);
    } else if (g == HALT_HALTEPUNKT) {
        const char* her = "";
        for (const Haltepunkt& h : d->hp)
            if (h.nummer == d->stand.haltepunkt) her = h.herkunft;
        ausgeben(d, "Halt: Haltepunkt %d (%s)", d->stand.haltepunkt, her);
    } else {
        ausgeben(d, "Halt: %s", grund_text(g));
    }
    stand_zeigen(d);
    if (d->hoer_fn) d->hoer_fn(d->hoer_ctx, d, d->stand);
    if (d->halt_fn) d->halt_fn(d->halt_ctx, d);
    // Cleared even if the stop function returned without a resume command. frisch lets the
    // instruction at PC run past its own breakpoint, and haken_neu comes last to pick up whatever
    // the commands changed.
    d->angehalten = false;
    d->frisch = true;
    haken_neu(d);
}

// ---- public ---------------------------------------------------------------

Debugger* dbg_neu(Machine* m) {
    Debugger* d = new Debugger();
    d->m = m;
    d->aus = {stdout_text, nullptr};
    d->orig_rd = m->cpu.rd;
    d->orig_wr = m->cpu.wr;
    // The step hook and the bus wrappers find their debugger through this pointer, so it must be
    // set before any of them is installed.
    m->debug = d;
    haken_neu(d);
    return d;
}

// Null is allowed. Must not be called from a stop function, since halt goes on using d after that
// returns. The bus hooks are put back only where the wrappers are still in place.
void dbg_frei(Debugger* d) {
    if (!d) return;
    Machine* m = d->m;
    m->vor_befehl = nullptr;
    if (m->cpu.rd == wache_rd) m->cpu.rd = d->orig_rd;
    if (m->cpu.wr == wache_wr) m->cpu.wr = d->orig_wr;
    m->debug = nullptr;
    if (d->spur) std::fclose(d->spur);
    delete d;
}

Machine* dbg_maschine(Debugger* d) { return d->m; }
Symbole* dbg_symbole(Debugger* d) { return &d->sym; }

TextZiel dbg_ausgabe(Debugger* d, TextZiel neu) {
    TextZiel alt = d->aus;
    // A sink without a function selects standard output again; passing the returned sink back
    // later restores the old one.
    d->aus = neu.fn ? neu : TextZiel{stdout_text, nullptr};
    return alt;
}

void dbg_gesicht(Debugger* d, dbg_halt_fn fn, void* ctx) {
    d->halt_fn = fn;
    d->halt_ctx = ctx;
}

void dbg_zuhoerer(Debugger* d, void (*fn)(void*, Debugger*, const HaltStand&), void* ctx) {
    d->hoer_fn = fn;
    d->hoer_ctx = ctx;
}

bool dbg_angehalten(const Debugger* d) { return d->angehalten; }
bool dbg_ende(const Debugger* d) { return d->ende; }
const HaltStand& dbg_stand(const Debugger* d) { return d->stand; }

void dbg_halt_jetzt(Debugger* d, HaltGrund g) {
    if (d->ende || d->angehalten) return;
    // This stop takes the place of a waiting watch hit or pause, which would otherwise stop the
    // machine again right after resuming.
    d->wache_treffer = false;
    d->pause = false;
    halt(d, g);
}

void dbg_anhalten(Debugger* d) {
    if (d->ende || d->angehalten) return;
    d->pause = true;
    // The hook may be off while the machine runs freely; without this the flag would wait for the
    // end of the frame.
    haken_neu(d);
}

void dbg_bild_ende(Debugger* d) {
    if (d->ende || d->angehalten) return;
    // Same order as in pruefen: a hit by the frame's last instruction has no further hook call yet
    // and is reported here.
    if (d->wache_treffer) {
        d->wache_treffer = false;
        d->stand = d->wache;
        halt(d, d->wache.grund);
        return;
    }
    if (d->pause) {
        d->pause = false;
        halt(d, HALT_PAUSE);
        return;
    }
    // With bild_rest = 2 the first frame end leaves 1 and the second stops. 0 means no frame step
    // and must not be counted down, as it would wrap.
    if (d->bild_rest > 0 && --d->bild_rest == 0) halt(d, HALT_BILD);
}

// Like the other resume functions, this only sets the mode and clears angehalten, which ends the
// face's command loop. The hooks follow when halt calls haken_neu.
void dbg_weiter(Debugger* d) {
    d->modus = M_LAUF;
    d->angehalten = false;
}

void dbg_schritt(Debugger* d, uint32_t n) {
    d->modus = M_SCHRITTE;
    d->rest = n;
    d->angehalten = false;
}

void dbg_ueber(Debugger* d) {
    const Cpu& c = d->m->cpu;
    const uint32_t pc = pc24(c);
    const uint8_t op = dbg_lesen(d->m, pc);
    if (unterbrechung(c)) {
        // The interrupt about to be taken counts as a call: its RTI comes
        // back here with the stack as it is now.
        d->modus = M_ZIEL;
        d->ziel = pc;
        d->s_ziel = c.S;
    } else if (op == 0x20 || op == 0x22 || op == 0xFC) {
        const int n = dis_laenge(op, dbg_m8(d->m), dbg_x8(d->m));
        d->modus = M_ZIEL;
        // A JSR at $008000 is 3 bytes long and gives the target $008003, a JSL $008004. Other
        // instructions, BRK included, are single steps. If the routine never comes back to this
        // address, the machine runs on until something else stops it.
        d->ziel = (pc & 0xFF0000) | ((pc + uint32_t(n)) & 0xFFFF);
        d->s_ziel = c.S;
    } else {
        d->modus = M_SCHRITTE;
        d->rest = 1;
    }
    d->angehalten = false;
}

void dbg_aus(Debugger* d) {
    d->modus = M_AUS;
    // The level from which pruefen accepts a return; values pulled before it only raise S, so the
    // test still holds.
    d->s_ziel = d->m->cpu.S;
    d->angehalten = false;
}

void dbg_bis(Debugger* d, uint32_t adr) {
    d->modus = M_ZIEL;
    d->ziel = adr & 0xFFFFFF;
    // 0 makes the stack test true for any S: the address stops at every call depth.
    d->s_ziel = 0;
    d->angehalten = false;
}

void dbg_bilder(Debugger* d, uint32_t n) {
    d->modus = M_LAUF;
    // Breakpoints and watches stay active meanwhile, and such a stop cancels the remaining frames.
    // With n = 0 the machine just runs on.
    d->bild_rest = n;
    d->angehalten = false;
}

void dbg_beenden(Debugger* d) {
    // Final: nothing here clears it again. haken_neu then takes off the step hook and restores the
    // machine's bus hooks.
    d->ende = true;
    d->angehalten = false;
    haken_neu(d);
}

// ---- breakpoints ------------------------------------------------------------

int dbg_hp_adresse(Debugger* d, HpArt art, uint32_t von, uint32_t bis, bool intern,
                   const char* herkunft) {
    // The limit covers watches and the faces' internal breakpoints too.
    if (d->hp.size() >= HP_MAX) return -1;
    Haltepunkt h{};
    h.nummer = d->naechste_nummer++;
    h.art = art;
    h.von = von & 0xFFFFFF;
    h.bis = bis & 0xFFFFFF;
    // A reversed range shrinks to its first address. This also catches an end past 24 bits:
    // $FFFFFF to $1000000 is masked to an end of 0 and becomes $FFFFFF alone.
    if (h.bis < h.von) h.bis = h.von;
    h.ab_treffer = 1;
    h.aktiv = true;
    h.intern = intern;
    std::snprintf(h.herkunft, sizeof h.herkunft, "%s", herkunft ? herkunft : "");
    d->hp.push_back(h);
    haken_neu(d);
    return h.nummer;
}

bool dbg_hp_loeschen(Debugger* d, int nummer) {
    for (size_t i = 0; i < d->hp.size(); ++i)
        if (d->hp[i].nummer == nummer) {
            d->hp.erase(d->hp.begin() + long(i));
            haken_neu(d);
            return true;
        }
    return false;
}

void dbg_hp_alle_loeschen(Debugger* d, bool intern) {
    std::vector<Haltepunkt> rest;
    // Keeps the entries of the other kind, so an editor clearing its breakpoints leaves the user's
    // alone.
    for (const Haltepunkt& h : d->hp)
        if (h.intern != intern) rest.push_back(h);
    d->hp.swap(rest);
    haken_neu(d);
}

const std::vector<Haltepunkt>& dbg_haltepunkte(const Debugger* d) { return d->hp; }

// The pointer is good only until the list next changes, as adding or deleting moves the entries.
// After changing the range, kind or aktiv through it, haken_neu must run.
Haltepunkt* hp_nummer(Debugger* d, int nummer) {
    for (Haltepunkt& h : d->hp)
        if (h.nummer == nummer) return &h;
    return nullptr;
}
