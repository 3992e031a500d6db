// The VIC as far as tunes notice it: the raster position derived from the
// cycle counter, the raster interrupt, and the bad lines that stall the
// processor's read cycles.
#include "liedlauf.h"

static inline u64 frame_cycles(const C64* m) { return (u64)m->takt.lines * m->takt.cpl; }
u32 raster_line(const C64* m, u64 t) {
    return (u32)(((t + m->takt.phase) / m->takt.cpl) % m->takt.lines);
}
u64 raster_frame(const C64* m, u64 t) { return (t + m->takt.phase) / frame_cycles(m); }

void vic_reset(C64* m) {
    Vic& vic = m->vic;
    vic = Vic{};
    // No line reaches 511, so no match is scheduled until a compare value is set.
    vic.compare = 511;
    vic.next_match = NIE;
    vic.den_frame = NIE;
    vic.badlines_on = 1;
}

// Finds the next match strictly after t; a match exactly at t goes to the next frame. For PAL,
// compare 0 and t = 0, that is 19656 + 1 - 10672 = 8985.
void raster_next(C64* m, u64 t) {
    Vic& vic = m->vic;
    // A compare value past the last line never matches, such as 311 on NTSC with its 263 lines.
    if (vic.compare >= m->takt.lines) {
        vic.next_match = NIE;
        return;
    }
    const u64 fc = frame_cycles(m);
    const u64 d = (t + m->takt.phase) % fc;
    // The line-0 interrupt comes one cycle late.
    const u64 at = (u64)vic.compare * m->takt.cpl + (vic.compare == 0 ? 1 : 0);
    vic.next_match = d < at ? t + (at - d) : t + fc + at - d;
}

// Catches up lazily: any number of missed frames sets the flag once and moves next_match beyond t.
void raster_update(C64* m, u64 t) {
    Vic& vic = m->vic;
    if (vic.next_match == NIE || t < vic.next_match) return;
    const u64 fc = frame_cycles(m);
    const u64 passed = vic.next_match;
    vic.flags |= 1;
    vic.next_match += ((t - vic.next_match) / fc + 1) * fc;
    // The time noted is that of the match, not of this later call, and only when the interrupt was
    // not already asserted.
    if ((vic.flags & vic.mask) && !vic.asserted) vic.assert_time = passed;
    vic.asserted = (vic.flags & vic.mask) != 0;
}

// Once a frame's display enable is latched, the live register bit no longer counts for it.
static int den_for(const Vic& vic, u64 frame) {
    if (frame == vic.den_frame) return vic.den_latched;
    return (vic.regs[0x11] >> 4) & 1;
}

// Finds the next stall window that has not ended by t, looking at the current frame and the
// following one; if there is none, both bounds stay NIE.
void badline_window(C64* m, u64 t) {
    const Vic& vic = m->vic;
    Ereignisse& ev = m->ev;
    ev.stall_start = ev.stall_end = NIE;
    if (!vic.badlines_on || m->flat) return;
    const u64 fc = frame_cycles(m);
    const u64 f0 = raster_frame(m, t);
    const u32 yscroll = vic.regs[0x11] & 7;
    for (u64 f = f0; f <= f0 + 1; f++) {
        if (!den_for(vic, f)) continue;
        u32 L = 48;
        if (f == f0) {
            u32 cur = raster_line(m, t);
            if (cur > L) L = cur;
        }
        L += (yscroll - L) & 7;
        // Line starts are measured from the frame start, which lies before
        // cycle 0 in the first frame.
        const int64_t frame_start = (int64_t)(f * fc) - (int64_t)m->takt.phase;
        for (; L <= 247; L += 8) {
            int64_t end = frame_start + (int64_t)L * m->takt.cpl + 54;
            if ((int64_t)t < end) {
                // The window covers cycles 11 to 53 of the line, 43 in all. It is cut at 0 when it
                // began before the run.
                int64_t s = end - 43;
                ev.stall_start = s > 0 ? (u64)s : 0;
                ev.stall_end = (u64)end;
                return;
            }
        }
    }
}

// Sets the registers directly, without the side effects of vic_write. The timing in takt must be
// set already, since both calls below use it.
void vic_setup(C64* m, u8 d011, u8 d012, u8 mask) {
    Vic& vic = m->vic;
    vic.flags = 0;
    vic.regs[0x11] = d011;
    vic.regs[0x12] = d012;
    vic.regs[0x1A] = mask;
    vic.mask = mask & 0x0F;
    vic.compare = (u16)(((d011 & 0x80) << 1) | d012);
    raster_next(m, 0);
    badline_window(m, 0);
}

u8 vic_read(C64* m, int reg, u64 t) {
    // Matches up to t must be in the flags before the register is read.
    raster_update(m, t);
    const Vic& vic = m->vic;
    const u8 r = vic.regs[reg];
    u8 v;
    switch (reg) {
        case 0x11: v = (u8)(((raster_line(m, t) >> 1) & 0x80) | (r & 0x7F)); break;
        case 0x12: v = (u8)raster_line(m, t); break;
        case 0x13:
        case 0x14:
        case 0x1E:
        case 0x1F: v = 0; break;
        case 0x16: v = r | 0xC0; break;
        case 0x18: v = r | 0x01; break;
        case 0x19: v = (u8)(vic.flags | (vic.asserted ? 0xF0 : 0x70)); break;
        case 0x1A: v = vic.mask | 0xF0; break;
        default:
            if (reg >= 0x2F)
                v = 0xFF;
            else if (reg >= 0x20)
                v = r | 0xF0;
            else
                v = r;
    }
    return v;
}

static void compare_set(C64* m, u16 c, u64 t) {
    Vic& vic = m->vic;
    // Writing the same value again must not set the flag a second time within the line.
    if (c == vic.compare) return;
    vic.compare = c;
    // Moving the compare onto the line now being drawn triggers at once; raster_next would only
    // find it in the next frame.
    if (c == raster_line(m, t)) vic.flags |= 1;
    raster_next(m, t);
}

void vic_write(C64* m, int reg, u8 value, u64 t) {
    // A match before t has to be settled under the old compare value and mask.
    raster_update(m, t);
    Vic& vic = m->vic;
    const u8 old = vic.regs[reg];
    vic.regs[reg] = value;
    switch (reg) {
        case 0x11: {
            compare_set(m, (u16)(((value & 0x80) << 1) | (vic.compare & 0xFF)), t);
            const u64 f = raster_frame(m, t);
            const u8 old_den = f == vic.den_frame ? vic.den_latched : (u8)((old >> 4) & 1);
            const u32 line = raster_line(m, t);
            if (line == 48) {
                vic.den_latched = (u8)(old_den | ((value >> 4) & 1));
                vic.den_frame = f;
            } else if (line < 48) {
                vic.den_frame = NIE;
            } else {
                vic.den_latched = old_den;
                vic.den_frame = f;
            }
            badline_window(m, t);
        } break;
        case 0x12: compare_set(m, (u16)((vic.compare & 0x100) | value), t); break;
        // Bits written as 1 clear their flags, so writing back the value read acknowledges what
        // was pending.
        case 0x19: vic.flags = vic.flags & (u8)~value & 0x0F; break;
        case 0x1A: vic.mask = value & 0x0F; break;
        default: break;
    }
    // Covers flags raised by compare_set and sources just enabled in the mask; an interrupt
    // already asserted keeps its earlier time.
    if ((vic.flags & vic.mask) && !vic.asserted) vic.assert_time = t;
    vic.asserted = (vic.flags & vic.mask) != 0;
}
