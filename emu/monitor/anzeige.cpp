// The device registers by name, read from the device records (no register
// read with a side effect is made).
#include <cstring>

#include "kern.h"
#include "kran.h"
#include "talviren.h"

namespace {

// Prints the state of the emulated devices as German text lines for the monitor. geraet_zeigen
// looks a name up in a table of printing functions and calls the match, or the whole table for
// "alle". The printers reach the machine through d->m, read device fields and raw register bytes,
// and hand finished lines to ausgeben; they store nothing in the machine, so their order is free.
// Values held as raw bytes have the low byte first, and le24 joins three of them: 00 80 01 gives
// $018000.
uint32_t le24(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

// Mixes two sources: raw bytes from vregs, indexed by the low byte of the $C0xx address, and
// decoded fields such as raster_line or ramp_select.
void video(Debugger* d) {
    const Video& v = d->m->vid;
    // Eight entries because the mode is masked with 7; the "?" entries keep the index inside the
    // table for modes 5 to 7.
    static const char* const modi[] = {"aus",          "Text", "Kacheln", "Bitmap 4 Bit",
                                       "Bitmap 8 Bit", "?",    "?",       "?"};
    for (int n = 0; n < 2; ++n) {
        // The two layers have equal register blocks $20 apart, so layer 1 starts at $C020 and its
        // base address is read from $C022 to $C024.
        const uint8_t* r = v.vregs + 0x20 * n;
        ausgeben(d,
                 "Ebene %d ($C0%02X): Modus %d (%s) Flags $%02X Basis $%06X Hilfs $%06X Scroll X "
                 "%u Y %u",
                 n, 0x20 * n, r[0] & 7, modi[r[0] & 7], r[1], le24(r + 2), le24(r + 5),
                 unsigned(r[0x10] | r[0x11] << 8), unsigned(r[0x12]));
    }
    ausgeben(d,
             "Interrupts ($C00B/$C00C): Freigabe $%02X (Bit 0 Austastung, Bit 1 Rasterzeile) Flags "
             "$%02X",
             v.vid_irq_enable, v.vid_irq_flags);
    ausgeben(d, "Rasterzeile %d von %d, Vergleich ($C00D) %u, Bildzaehler ($C00F) %u",
             v.raster_line, v.lines_per_frame, unsigned(v.vregs[0x0D] | v.vregs[0x0E] << 8),
             v.frame_count);
    ausgeben(d, "Effekte ($C034) $%02X, Umriss ($C035) %u, Schatten ($C036/$C037) %u,%u",
             v.vregs[0x34], v.vregs[0x35], v.vregs[0x36], v.vregs[0x37]);
    ausgeben(d, "Farbverlaeufe ($C040/$C04D) Auswahl %u Freigabe $%04X, Leuchten ($C052) %u",
             v.ramp_select, v.ramp_enable, v.vregs[0x52]);
    ausgeben(d, "Palette Port A ($C008) Index %u, Port B ($C028) Index %u", v.pal_index_a,
             v.pal_index_b);
}

void sprites(Debugger* d) {
    const Machine* m = d->m;
    const Video& v = m->vid;
    ausgeben(d, "Sprites ($C403) %s, Zeiger ($C400) $%04X, Kollisionen ($C404) $%08X",
             (v.sprite_enable & 1) ? "an" : "aus", v.sprite_ptr, v.sprite_hits);
    int an = 0;
    for (int s = 0; s < 32; ++s) {
        // An offset into io_regs is the address minus $C000, and a sprite takes eight bytes:
        // sprite 5 lies at $C328.
        const uint8_t* a = m->io_regs + 0x300 + 8 * s;
        if (!(a[6] & 1)) continue;
        ++an;
        // X and Y have nine bits, the ninth being bit 0 of the following byte: $2C and $01 give X
        // 300. Byte 5 holds the bank in its low half and four flags above it, so $52 prints bank
        // 2, spiegelX and hinten.
        ausgeben(d, "  %2d ($C3%02X): X %3u Y %3u Muster %3u Bank %u%s%s%s%s%s%s", s, 8 * s,
                 unsigned(a[0] | (a[1] & 1) << 8), unsigned(a[2] | (a[3] & 1) << 8), a[4],
                 a[5] & 15, (a[5] & 0x10) ? " spiegelX" : "", (a[5] & 0x20) ? " spiegelY" : "",
                 (a[5] & 0x40) ? " hinten" : "", (a[5] & 0x80) ? " doppelt" : "",
                 (a[6] & 2) ? " Umriss" : "", (a[6] & 4) ? " Schatten" : "");
    }
    if (!an) ausgeben(d, "  kein Sprite eingeschaltet");
}

void copper(Debugger* d) {
    const Copper& c = d->m->cop;
    static const char* const z[] = {"steht", "laeuft", "wartet", "angehalten"};
    // The state is masked with 3 to stay inside the four names of z.
    ausgeben(d, "Copper: Start ($C700) $%06X, Steuerung ($C703) $%02X (%s%s), Zustand %s, PC $%05X",
             c.start, c.control, (c.control & 1) ? "an" : "aus",
             (c.control & 2) ? ", Interrupt" : "", z[c.state & 3], c.pc);
    ausgeben(d,
             "  Interrupt ($C704) %u, Befehle im letzten Bild ($C705) %u, wartet auf Zeile %d X %d",
             c.irq_flag, c.last_count, c.wait_line, c.wait_x);
}

void kran(Debugger* d) {
    const Machine* m = d->m;
    // The job is decoded afresh from the register bytes at $C600, so it shows what stands there
    // now, whether or not it has been started.
    const KranJob j = kran_decode(m->io_regs + 0x600);
    static const char* const ops[] = {"kopieren", "fuellen", "Schluesselfarbe",
                                      "Nibble-Schluessel"};
    ausgeben(d, "Kran: Status ($C610) $%02X (%s), Liste ($C611) $%06X, Interrupt ($C614) %s",
             m->kran_status, (m->kran_status & KRAN_DONE) ? "fertig" : "-",
             le24(m->io_regs + 0x611), (m->io_regs[0x614] & 1) ? "an" : "aus");
    // The low two bits of the mode choose the operation and the others are flags: $85 prints
    // "fuellen, rueckwaerts, letzter".
    ausgeben(d,
             "  Auftrag ($C600): Quelle $%06X Ziel $%06X Breite %u Zeilen %u Abstand %d/%d Wert "
             "$%02X Modus $%02X (%s%s%s)",
             j.src, j.dst, j.width, j.rows, j.src_stride, j.dst_stride, j.value, j.mode,
             ops[j.mode & 3], (j.mode & 4) ? ", rueckwaerts" : "",
             (j.mode & 0x80) ? ", letzter" : "");
}

void orgel(Debugger* d) {
    const Orgel& o = d->m->orgel;
    for (int k = 0; k < 4; ++k) {
        const OrgelVoice& v = o.v[k];
        ausgeben(d,
                 "Stimme %d ($C5%X0): Frequenz $%04X Puls $%03X Steuerung $%02X%s A/D $%02X S/R "
                 "$%02X Pegel %u Pan $%02X Huelle %u",
                 k, k, v.freq, v.pw, v.ctrl, (v.ctrl & 1) ? " (Gate)" : "", v.ad, v.sr, v.level,
                 v.pan, v.env);
    }
    ausgeben(d,
             "Filter ($C540): Grenze %u Wege $%02X Modus/Lautstaerke $%02X, PCM-Pegel %u, Echo "
             "Laenge %u Rueckkopplung %u Pegel %u Bank $%02X",
             o.cutoff, o.res_route, o.mode_vol, o.pcm_level, o.echo_len, o.echo_fb, o.echo_level,
             o.echo_bank);
    for (int j = 0; j < 8; ++j) {
        const OrgelPcm& p = o.p[j];
        // The eight PCM channels sit in two separate blocks of four: channel 3 is at $C5B0,
        // channel 4 at $CC80 and channel 5 at $CC90.
        const unsigned basis = j < 4 ? 0xC580 + 0x10 * j : 0xCC80 + 0x10 * (j - 4);
        ausgeben(d,
                 "PCM %d ($%04X): %s Start $%06X Laenge $%06X Schleife %s $%06X Rate $%04X "
                 "Lautstaerke %u Pan $%02X Position $%06X",
                 j, basis, p.playing ? "spielt" : "steht", p.start, p.length, p.loop ? "an" : "aus",
                 p.loop_start, p.rate, p.volume, p.pan, p.pos);
    }
}

void timer(Debugger* d) {
    const Machine* m = d->m;
    // Pointers let one format serve both timers; their registers are four bytes apart, A at $C114
    // and B at $C118.
    const Timer* t[2] = {&m->timer_a, &m->timer_b};
    for (int i = 0; i < 2; ++i)
        ausgeben(d, "Timer %c ($C1%02X): Zaehler %u Neustart %u Steuerung $%02X (%s%s)", 'A' + i,
                 0x14 + 4 * i, t[i]->counter, t[i]->reload, t[i]->control,
                 (t[i]->control & 1) ? "laeuft" : "steht", (t[i]->control & 2) ? ", einmal" : "");
    ausgeben(d, "Mikrosekunden ($C110) %llu%s", static_cast<unsigned long long>(m->usec_count),
             m->usec_latched ? " (Wert festgehalten)" : "");
}

void irq(Debugger* d) {
    const Machine* m = d->m;
    ausgeben(d, "System ($C104/$C105): Flags $%02X Maske $%02X (Bit 0 Taste, 1 Timer A, 2 Timer B)",
             m->sys_flags, m->sys_mask);
    ausgeben(d, "Video ($C00C/$C00B): Flags $%02X Freigabe $%02X", m->vid.vid_irq_flags,
             m->vid.vid_irq_enable);
    ausgeben(d, "Copper ($C704): %u, Kran ($C610 Bit 1 / $C614): %u/%u", m->cop.irq_flag,
             (m->kran_status >> 1) & 1, m->io_regs[0x614] & 1);
    ausgeben(d, "IRQ-Eingang %u, I-Flag %u, NMI wartet %u", m_irq(m) ? 1 : 0,
             (m->cpu.P & P_I) ? 1 : 0, m->cpu.nmi_pending);
}

void system(Debugger* d) {
    const Machine* m = d->m;
    ausgeben(d, "Tasten ($C100): %d in der Schlange%s", m->key_count,
             m->key_count ? ", aelteste:" : "");
    // Bounded by KEY_QUEUE as well as key_count, so the loop cannot leave the array. The heading
    // relies on keys[0] being the oldest key.
    for (int i = 0; i < m->key_count && i < KEY_QUEUE; ++i)
        ausgeben(d, "  Code $%02X Flags $%02X", m->keys[i][0], m->keys[i][1]);
    ausgeben(d, "Maus ($C120): X %u Y %u Tasten $%02X (gelatcht X %u Y %u), Grenzen %u/%u",
             m->mouse_x, m->mouse_y, m->mouse_buttons, m->mouse_lx, m->mouse_ly, m->mouse_max_x,
             m->mouse_max_y);
    ausgeben(d, "Joystick ($C108) $%04X $%04X, Speichersteuerung ($C800) $%02X", m->joy1, m->joy2,
             m->mem_ctrl);
}

} // namespace

// Returns false, with nothing printed, if no entry matches; the caller then reports the error.
// Names are compared exactly, including case. A new device needs a row in this table, and its name
// must also go into the help and error texts of the geraet command, which are written out by hand.
bool geraet_zeigen(Debugger* d, const char* name) {
    struct Eintrag {
        const char* name;
        void (*fn)(Debugger*);
    };
    static const Eintrag geraete[] = {
        {"video", video}, {"sprites", sprites}, {"copper", copper}, {"kran", kran},
        {"orgel", orgel}, {"timer", timer},     {"irq", irq},       {"system", system},
    };
    bool alle = std::strcmp(name, "alle") == 0, gefunden = false;
    for (const Eintrag& e : geraete)
        if (alle || std::strcmp(name, e.name) == 0) {
            e.fn(d);
            gefunden = true;
        }
    return gefunden;
}
