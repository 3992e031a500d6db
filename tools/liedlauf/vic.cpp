// The VIC as far as tunes notice it: the raster position derived from the
// cycle counter, the raster interrupt, and the bad lines that stall the
// processor's read cycles.
#include "liedlauf.h"

Vic vic;

static inline u64 frame_cycles() { return (u64)takt.lines * takt.cpl; }
u32 raster_line(u64 t) { return (u32)(((t + takt.phase) / takt.cpl) % takt.lines); }
u64 raster_frame(u64 t) { return (t + takt.phase) / frame_cycles(); }

void vic_reset() {
    vic = Vic{};
    vic.compare = 511;
    vic.next_match = NIE;
    vic.den_frame = NIE;
    vic.badlines_on = 1;
}

void raster_next(u64 t) {
    if (vic.compare >= takt.lines) {
        vic.next_match = NIE;
        return;
    }
    const u64 fc = frame_cycles();
    const u64 d = (t + takt.phase) % fc;
    // The line-0 interrupt comes one cycle late.
    const u64 m = (u64)vic.compare * takt.cpl + (vic.compare == 0 ? 1 : 0);
    vic.next_match = d < m ? t + (m - d) : t + fc + m - d;
}

void raster_update(u64 t) {
    if (vic.next_match == NIE || t < vic.next_match) return;
    const u64 fc = frame_cycles();
    const u64 passed = vic.next_match;
    vic.flags |= 1;
    vic.next_match += ((t - vic.next_match) / fc + 1) * fc;
    if ((vic.flags & vic.mask) && !vic.asserted) vic.assert_time = passed;
    vic.asserted = (vic.flags & vic.mask) != 0;
}

static int den_for(u64 frame) {
    if (frame == vic.den_frame) return vic.den_latched;
    return (vic.regs[0x11] >> 4) & 1;
}

void badline_window(u64 t) {
    ev.stall_start = ev.stall_end = NIE;
    if (!vic.badlines_on || flat) return;
    const u64 fc = frame_cycles();
    const u64 f0 = raster_frame(t);
    const u32 yscroll = vic.regs[0x11] & 7;
    for (u64 f = f0; f <= f0 + 1; f++) {
        if (!den_for(f)) continue;
        u32 L = 48;
        if (f == f0) {
            u32 cur = raster_line(t);
            if (cur > L) L = cur;
        }
        L += (yscroll - L) & 7;
        // Line starts are measured from the frame start, which lies before
        // cycle 0 in the first frame.
        const int64_t frame_start = (int64_t)(f * fc) - (int64_t)takt.phase;
        for (; L <= 247; L += 8) {
            int64_t end = frame_start + (int64_t)L * takt.cpl + 54;
            if ((int64_t)t < end) {
                int64_t s = end - 43;
                ev.stall_start = s > 0 ? (u64)s : 0;
                ev.stall_end = (u64)end;
                return;
            }
        }
    }
}

void vic_setup(u8 d011, u8 d012, u8 mask) {
    vic.flags = 0;
    vic.regs[0x11] = d011;
    vic.regs[0x12] = d012;
    vic.regs[0x1A] = mask;
    vic.mask = mask & 0x0F;
    vic.compare = (u16)(((d011 & 0x80) << 1) | d012);
    raster_next(0);
    badline_window(0);
}

u8 vic_read(int reg, u64 t) {
    raster_update(t);
    const u8 r = vic.regs[reg];
    u8 v;
    switch (reg) {
        case 0x11: v = (u8)(((raster_line(t) >> 1) & 0x80) | (r & 0x7F)); break;
        case 0x12: v = (u8)raster_line(t); break;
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

static void compare_set(u16 c, u64 t) {
    if (c == vic.compare) return;
    vic.compare = c;
    if (c == raster_line(t)) vic.flags |= 1;
    raster_next(t);
}

void vic_write(int reg, u8 value, u64 t) {
    raster_update(t);
    const u8 old = vic.regs[reg];
    vic.regs[reg] = value;
    switch (reg) {
        case 0x11: {
            compare_set((u16)(((value & 0x80) << 1) | (vic.compare & 0xFF)), t);
            const u64 f = raster_frame(t);
            const u8 old_den = f == vic.den_frame ? vic.den_latched : (u8)((old >> 4) & 1);
            const u32 line = raster_line(t);
            if (line == 48) {
                vic.den_latched = (u8)(old_den | ((value >> 4) & 1));
                vic.den_frame = f;
            } else if (line < 48) {
                vic.den_frame = NIE;
            } else {
                vic.den_latched = old_den;
                vic.den_frame = f;
            }
            badline_window(t);
        } break;
        case 0x12: compare_set((u16)((vic.compare & 0x100) | value), t); break;
        case 0x19: vic.flags = vic.flags & (u8)~value & 0x0F; break;
        case 0x1A: vic.mask = value & 0x0F; break;
        default: break;
    }
    if ((vic.flags & vic.mask) && !vic.asserted) vic.assert_time = t;
    vic.asserted = (vic.flags & vic.mask) != 0;
}
