// The two CIAs: interval timers brought forward on demand from the cycle
// counter, interrupt flags and mask, a time-of-day clock derived from the
// cycle counter. Whoever accesses a register brings the interrupt lines up
// to date afterwards (ereignisse.cpp).
#include "liedlauf.h"

// Emulates two interval timers, their interrupt line and a clock by arithmetic on the cycle
// counter instead of stepping cycle by cycle. A timer holds a count together with the cycle at
// which that count is valid, and timer_advance moves this pair to a requested cycle. cia_update
// does so for timer A, then B, sets the flags and decides whether the line goes active. cia_read
// and cia_write call it first, so a register access meets the state of its own cycle.
// cia_next_event predicts, without changing anything, when the line could next go active.
static inline u64 mn(u64 a, u64 b) { return a < b ? a : b; }
static inline u64 mx(u64 a, u64 b) { return a > b ? a : b; }

void cia_reset(Cia* c) {
    *c = Cia{};
    c->ta.latch = c->ta.counter = 0xFFFF;
    c->tb.latch = c->tb.counter = 0xFFFF;
    // NIE has to compare as later than real times. A zero here would satisfy t >= pending in the
    // first cia_update and raise an interrupt.
    c->pending = NIE;
    c->last_icr_read = NIE;
}

// Bit 0 is the start bit; with bit 5 set the timer does not count the clock and stands still here.
static inline bool a_on_clock(const Cia* c) { return (c->ta.control & 0x21) == 0x01; }
static inline int b_mode(const Cia* c) { return (c->tb.control >> 5) & 3; }

u64 timer_advance(CiaTimer* T, u64 t, u64* first) {
    // time may lie ahead of t: a start or a load sets it a few cycles into the future, and the
    // count stands still until then.
    if (T->time >= t) return 0;
    u64 d = T->time + T->counter;
    if (t < d) {
        T->counter = (u16)(T->counter - (t - T->time));
        T->time = t;
        return 0;
    }
    *first = d;
    // One-shot: the single underflow reloads the count and clears the start bit, so cia_update
    // passes this timer by afterwards.
    if (T->control & 8) {
        T->counter = T->latch;
        T->control &= (u8)~1;
        T->time = d + 1;
        return 1;
    }
    // Continuous: underflows come latch + 1 cycles apart. With time 100, counter 3, latch 9 and t
    // 125 they fall at 103, 113 and 123: f is 2, reload is 124, and the counter is 9 - 1 = 8 at
    // 125.
    u64 per = (u64)T->latch + 1;
    u64 f = (t - d) / per;
    u64 reload = d + f * per + 1;
    if (reload < t) {
        T->time = t;
        T->counter = (u16)(T->latch - (t - reload));
    } else {
        T->time = reload;
        T->counter = T->latch;
    }
    return f + 1;
}

// The output goes active one cycle after the first enabled underflow.
static void note_pending(Cia* c, u64 at) {
    if (!c->asserted) c->pending = mn(c->pending, at);
}

void cia_update(Cia* c, u64 t) {
    u64 firstA = 0, firstB = 0, nA = 0, nB = 0;
    if (a_on_clock(c))
        nA = timer_advance(&c->ta, t, &firstA);
    else
        c->ta.time = mx(c->ta.time, t);

    const int mode = b_mode(c);
    if ((c->tb.control & 1) && mode == 0) {
        nB = timer_advance(&c->tb, t, &firstB);
    } else {
        // Modes 2 and 3 count the underflows of A, which is why A is advanced first. B itself
        // underflows on number h + 1, since a count of zero needs one more.
        if ((c->tb.control & 1) && mode >= 2 && nA > 0) {
            u64 h = c->tb.counter;
            if (nA < h + 1) {
                c->tb.counter = (u16)(c->tb.counter - nA);
            } else {
                nB = 1;
                // With firstA 103, A's latch 9 and h 2, B underflows at 103 + 2 * 10 + 1 = 124. A
                // one-shot A yields a single underflow, so h is 0 there.
                firstB = (c->ta.control & 8) ? firstA + 1 : firstA + h * ((u64)c->ta.latch + 1) + 1;
                if (c->tb.control & 8) {
                    c->tb.counter = c->tb.latch;
                    c->tb.control &= (u8)~1;
                } else {
                    c->tb.counter = (u16)(c->tb.latch - ((nA - h - 1) % ((u64)c->tb.latch + 1)));
                }
            }
        }
        c->tb.time = mx(c->tb.time, t);
    }
    if (nA) c->flags |= 1;
    if (nB) c->flags |= 2;
    if (!c->asserted) {
        u64 e = NIE;
        if ((c->mask & 1) && nA) e = firstA;
        if ((c->mask & 2) && nB) e = mn(e, firstB);
        if (e != NIE) note_pending(c, e + 1);
        if (t >= c->pending) {
            c->asserted = 1;
            // The cycle at which the line went active is kept, not t, which may be much later.
            c->assert_time = c->pending;
            c->pending = NIE;
        }
    }
}

void cia_write_cr(Cia* c, int timer_b, u8 value, u64 t) {
    CiaTimer* T = timer_b ? &c->tb : &c->ta;
    const u8 old = T->control;
    // A stopped timer counts two more cycles; only one that was counting the
    // clock can underflow in them.
    const bool on_clock = timer_b ? ((old & 1) && b_mode(c) == 0) : a_on_clock(c);
    if ((old & 1) && !(value & 1) && on_clock) {
        u64 first = 0;
        if (timer_advance(T, t + 2, &first)) {
            u8 bit = timer_b ? 2 : 1;
            c->flags |= bit;
            if (c->mask & bit) note_pending(c, first + 1);
        }
    }
    // Bit 4 is a one-time load command and is not kept in control. A load holds counting back
    // until t + 3, a plain start until t + 2.
    if (value & 0x10) {
        T->counter = T->latch;
        T->time = t + 3;
    } else if (!(old & 1) && (value & 1)) {
        T->time = t + 2;
    }
    T->control = value & (u8)~0x10;
}

u64 cia_next_event(const Cia* c) {
    if (c->asserted) return NIE;
    u64 m = c->pending;
    const bool aclk = a_on_clock(c);
    if ((c->mask & 1) && aclk) m = mn(m, c->ta.time + c->ta.counter + 1);
    if ((c->mask & 2) && (c->tb.control & 1)) {
        const int mode = b_mode(c);
        if (mode == 0) {
            m = mn(m, c->tb.time + c->tb.counter + 1);
        } else if (mode >= 2 && aclk) {
            // A underflows at time + counter, B one cycle after it, the line one after that. The
            // result has to agree with firstB + 1 in cia_update.
            u64 b = c->ta.time + c->ta.counter + 2;
            if (c->ta.control & 8) {
                if (c->tb.counter == 0) m = mn(m, b);
            } else {
                m = mn(m, b + (u64)c->tb.counter * ((u64)c->ta.latch + 1));
            }
        }
    }
    return m;
}

static u8 bcd(u64 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

u8 cia_read(const C64* m, Cia* c, int reg, u64 t) {
    cia_update(c, t);
    u8 v = 0;
    const u64 tod = t * 10 / m->takt.cps;
    switch (reg) {
        // Bits set as input read 1, output bits read the port latch.
        case 0: v = (u8)(~c->ddra | c->pra); break;
        case 1: v = (u8)(~c->ddrb | c->prb); break;
        case 2: v = c->ddra; break;
        case 3: v = c->ddrb; break;
        case 4: v = (u8)c->ta.counter; break;
        case 5: v = (u8)(c->ta.counter >> 8); break;
        case 6: v = (u8)c->tb.counter; break;
        case 7: v = (u8)(c->tb.counter >> 8); break;
        case 8: v = (u8)(tod % 10); break;
        case 9: v = bcd((tod / 10) % 60); break;
        case 10: v = bcd((tod / 600) % 60); break;
        case 11: {
            // The clock shows 1 o'clock at cycle 0; a remainder of 0 is shown as 12.
            u64 h = (tod / 36000 + 1) % 12;
            v = bcd(h ? h : 12);
        } break;
        case 12: v = c->sdr; break;
        case 13:
            v = (u8)(c->flags | (c->asserted ? 0x80 : 0));
            // Reading acknowledges: it clears the flags, releases the line and drops an interrupt
            // that was still pending.
            c->flags = 0;
            c->asserted = 0;
            c->pending = NIE;
            c->last_icr_read = t;
            break;
        case 14: v = c->ta.control; break;
        case 15: v = c->tb.control; break;
    }
    return v;
}

void cia_write(Cia* c, int reg, u8 value, u64 t) {
    cia_update(c, t);
    switch (reg) {
        case 0: c->pra = value; break;
        case 1: c->prb = value; break;
        case 2: c->ddra = value; break;
        case 3: c->ddrb = value; break;
        case 4: c->ta.latch = (u16)((c->ta.latch & 0xFF00) | value); break;
        case 5:
            c->ta.latch = (u16)((c->ta.latch & 0x00FF) | (value << 8));
            // The low byte changes just the latch. The high byte also loads the counter of a
            // stopped timer; a running one takes the new latch at its next reload.
            if (!(c->ta.control & 1)) c->ta.counter = c->ta.latch;
            break;
        case 6: c->tb.latch = (u16)((c->tb.latch & 0xFF00) | value); break;
        case 7:
            c->tb.latch = (u16)((c->tb.latch & 0x00FF) | (value << 8));
            if (!(c->tb.control & 1)) c->tb.counter = c->tb.latch;
            break;
        case 12: c->sdr = value; break;
        case 13: {
            u8 bits = value & 0x1F;
            if (value & 0x80)
                c->mask |= bits;
            else
                c->mask &= (u8)~bits;
            // Enabling a source whose flag is already set raises the line one cycle later, unless
            // this write comes exactly one cycle after a read of the register.
            bool right_after_read = c->last_icr_read != NIE && t == c->last_icr_read + 1;
            if (!c->asserted && (c->mask & c->flags) && !right_after_read) note_pending(c, t + 1);
        } break;
        case 14: cia_write_cr(c, 0, value, t); break;
        case 15: cia_write_cr(c, 1, value, t); break;
        default: break; // 8-11: the time of day is not settable
    }
}
