// SID chips: every register write captured with its cycle; reads answered
// from a lazy model of voice 3's oscillator and envelope, and from the
// fading data-bus value for write-only registers.
#include "liedlauf.h"

#include <cstring>

static void chip_clear(SidChip* c) {
    *c = SidChip{};
    c->noise = 0x7FFFF8;
}

// Clears everything except the hook, which survives a reset. Chip 0 then answers in the 32 slots
// of 32 bytes from $D400 to $D7FF; the other slots hold -1 for no chip.
void sid_reset(C64* m) {
    SidBank& sid = m->sid;
    void (*hook)(C64*, u64, int, int, u8) = sid.hook;
    sid = SidBank{};
    sid.hook = hook;
    for (auto& c : sid.chip) chip_clear(&c);
    memset(sid.slot, -1, sizeof sid.slot);
    for (int s = 0; s < 32; s++) sid.slot[s] = 0;
    sid.chip_count = 1;
    sid.bus_hold = 7424;
}

// Takes over a single 32-byte slot: 0xD420 becomes slot 1, which chip 0 held until then. Must
// follow sid_reset, which would undo it.
void sid_add(C64* m, int index, u16 addr) {
    SidBank& sid = m->sid;
    chip_clear(&sid.chip[index]);
    if (addr >= 0xD400 && addr <= 0xDFFF) sid.slot[(addr - 0xD400) >> 5] = (signed char)index;
    if (sid.chip_count < index + 1) sid.chip_count = index + 1;
}

// Cycles per envelope step, indexed by a rate nibble.
static const u32 rate_period[16] = {9,   32,  63,   95,   149,  220,   267,   313,
                                    392, 977, 1954, 3126, 3907, 11720, 19532, 31251};

// Stretches decay and release steps as the level falls, which bends the curve. Rate 0 steps every
// 9 cycles above level 93, but every 9 * 30 = 270 cycles at level 6.
static u32 divider(u8 counter) {
    if (counter > 93) return 1;
    if (counter >= 55) return 2;
    if (counter >= 27) return 4;
    if (counter >= 15) return 8;
    if (counter >= 7) return 16;
    return 30;
}

// Applies the current registers to the whole time since the last call, so it must run before a
// voice 3 register changes. A time already covered does nothing.
void osc3_advance(SidChip* c, u64 t) {
    if (c->osc_time >= t) return;
    const u64 elapsed = t - c->osc_time;
    c->osc_time = t;
    if (c->regs[18] & 8) {
        c->acc = 0;
        c->noise = 0x7FFFFF;
        return;
    }
    const u64 f = c->regs[14] | (c->regs[15] << 8);
    if (!f) return;
    // The sum stays unmasked so that wraps still count as edges; from 0x70000 to 0x90000 is one
    // edge. The count is reduced modulo 0x7FFFFF, the cycle length of the 23-bit register, which
    // bounds the loop.
    const u64 nw = c->acc + f * elapsed;
    // The noise register is clocked on every rising edge of bit 19.
    u64 n = (((nw + 0x80000) >> 20) - ((c->acc + 0x80000) >> 20)) % 0x7FFFFF;
    u32 noise = c->noise;
    while (n--) noise = ((noise << 1) & 0x7FFFFF) | (((noise >> 22) ^ (noise >> 17)) & 1);
    c->noise = noise;
    c->acc = (u32)(nw & 0xFFFFFF);
}

u8 osc3_output(const SidChip* c) {
    const u8 ctrl = c->regs[18];
    if (!(ctrl & 0xF0)) return 0;
    const u32 a = c->acc;
    // The upper half of the ramp is inverted to fold it into a triangle: both 0x7FFFFF and
    // 0x800000 give 0xFF.
    const u8 tri = (u8)((((a & 0x800000) ? (a ^ 0xFFFFFF) : a) >> 15) & 0xFF);
    const u8 saw = (u8)((a >> 16) & 0xFF);
    const bool T = ctrl & 0x10, S = ctrl & 0x20;
    // Selected waveforms are combined by AND, so 0xFF is the neutral start when only pulse or
    // noise is on.
    u8 v = (T && S) ? (tri & saw) : T ? tri : S ? saw : 0xFF;
    // With the test bit set the pulse stays high, whatever the width.
    if ((ctrl & 0x40) && !(ctrl & 8)) {
        u32 pw = c->regs[16] | ((c->regs[17] & 0x0F) << 8);
        if ((a >> 12) < pw) v = 0;
    }
    if (ctrl & 0x80) {
        const u32 n = c->noise;
        u8 out = (u8)((((n >> 22) & 1) << 7) | (((n >> 20) & 1) << 6) | (((n >> 16) & 1) << 5) |
                      (((n >> 13) & 1) << 4) | (((n >> 11) & 1) << 3) | (((n >> 7) & 1) << 2) |
                      (((n >> 4) & 1) << 1) | ((n >> 2) & 1));
        v &= out;
    }
    return v;
}

// State 0 rises to 255, state 1 falls to the sustain level, and the remaining state falls to 0.
// Like the oscillator, it must catch up before a register changes.
void env3_advance(SidChip* c, u64 t) {
    if (c->env_time >= t) return;
    u64 d = t - c->env_time;
    c->env_time = t;
    // Spreads the nibble over the full range: 0xA * 17 = 0xAA.
    const u8 sustain = (u8)((c->regs[20] >> 4) * 17);
    for (;;) {
        u64 period;
        if (c->env_state == 0) {
            if (c->env_counter == 255) {
                c->env_state = 1;
                continue;
            }
            period = rate_period[c->regs[19] >> 4];
        } else if (c->env_state == 1) {
            // Raising sustain above the present level does not lift the counter; it simply holds.
            if (c->env_counter <= sustain) return;
            period = (u64)rate_period[c->regs[19] & 0x0F] * divider(c->env_counter);
        } else {
            if (c->env_counter == 0) return;
            period = (u64)rate_period[c->regs[20] & 0x0F] * divider(c->env_counter);
        }
        // A shorter rate can leave more cycles collected than the new period needs; the step then
        // comes after one cycle. d is at least 1 here, so it cannot wrap.
        if (c->env_acc >= period) {
            d -= 1;
        } else if (d < period - c->env_acc) {
            c->env_acc += (u32)d;
            return;
        } else {
            d -= period - c->env_acc;
        }
        c->env_acc = 0;
        if (c->env_state == 0) {
            if (++c->env_counter == 255) c->env_state = 1;
        } else {
            c->env_counter--;
        }
        if (d == 0) return;
    }
}

// addr must be at least 0xD400; a slot without a chip gives nullptr.
static inline SidChip* chip_at(SidBank& sid, u16 addr, int* index) {
    int s = sid.slot[(addr - 0xD400) >> 5];
    *index = s;
    return s < 0 ? nullptr : &sid.chip[s];
}

void sid_write(C64* m, u16 addr, u8 value, u64 t) {
    int index;
    SidChip* c = chip_at(m->sid, addr, &index);
    if (!c) return;
    c->bus_value = value;
    c->bus_time = t;
    const int reg = addr & 0x1F;
    if (reg >= 25) return;
    // Voice 3 is brought up to date under its old settings before the new value takes effect.
    if (reg >= 14 && reg <= 20) {
        osc3_advance(c, t);
        env3_advance(c, t);
        if (reg == 18) {
            const int old_gate = c->regs[18] & 1, new_gate = value & 1;
            // Only a change of the gate bit moves the envelope state; rewriting the same gate does
            // not restart it.
            if (old_gate && !new_gate) c->env_state = 2;
            if (!old_gate && new_gate) c->env_state = 0;
            if (value & 8) {
                c->acc = 0;
                c->noise = 0x7FFFFF;
            }
        }
    }
    // The hook runs before the register is stored, because a pending dump in sid_hook must show
    // the state before this write, which then follows as its own event.
    if (m->sid.hook) m->sid.hook(m, t, index, reg, value);
    c->regs[reg] = value;
}

u8 sid_read(C64* m, u16 addr, u64 t) {
    SidBank& sid = m->sid;
    int index;
    SidChip* c = chip_at(sid, addr, &index);
    if (!c) return 0xFF;
    const int reg = addr & 0x1F;
    u8 v;
    switch (reg) {
        case 25:
        case 26: v = 0xFF; break;
        case 27:
            sid.reads_counted++;
            // The 6581 answers with the value of the previous cycle.
            osc3_advance(c, (sid.bus_hold == 7424 && t > 0) ? t - 1 : t);
            v = osc3_output(c);
            break;
        case 28:
            sid.reads_counted++;
            env3_advance(c, t);
            v = c->env_counter;
            break;
        // Returns without renewing bus_time, so repeated reads do not keep the value alive. At the
        // default hold it lasts 7424 cycles and reads 0 from the next one.
        default: return (t - c->bus_time > sid.bus_hold) ? 0 : c->bus_value;
    }
    c->bus_value = v;
    c->bus_time = t;
    return v;
}
