// System devices of the I/O page ($C100-$C137): key queue, interrupt flags,
// joysticks, microsecond counter, timers A and B, mouse and real-time clock.
#include <cstring>
#include <ctime>

#include "geraete.h"
#include "talviren.h"

namespace {

uint8_t lo(uint16_t w) { return uint8_t(w); }
uint8_t hi(uint16_t w) { return uint8_t(w >> 8); }
void set_lo(uint16_t& w, uint8_t v) { w = uint16_t((w & 0xFF00) | v); }
void set_hi(uint16_t& w, uint8_t v) { w = uint16_t((w & 0x00FF) | (v << 8)); }

// Packs the last two decimal digits, tens in the high nibble: 59 gives 0x59, and hundreds are
// dropped.
uint8_t bcd(int n) { return uint8_t(((n / 10) % 10) << 4 | (n % 10)); }
int unbcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

uint8_t timer_rd(const Timer& t, uint8_t r) {
    switch (r) {
        case 0: return lo(t.counter);
        case 1: return hi(t.counter);
        case 2: return t.control;
        default: return 0;
    }
}

// Writing either reload byte copies the whole reload into the counter at once: with reload 0x1234,
// writing 0x56 to the low byte restarts the count at 0x1256. A control write leaves the counter
// where it is.
void timer_wr(Timer& t, uint8_t r, uint8_t v) {
    switch (r) {
        case 0:
            set_lo(t.reload, v);
            t.counter = t.reload;
            break;
        case 1:
            set_hi(t.reload, v);
            t.counter = t.reload;
            break;
        case 2: t.control = v; break;
        default: break;
    }
}

// $C130 write: set the clock from the set buffer.
void rtc_stellen(Machine* m) {
    // The clock is kept only as an offset from the host's time, so it runs on by itself. The
    // weekday in b[6] is not used, since localtime_r derives it from the date.
    const uint8_t* b = m->rtc_set;
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_sec = unbcd(b[0]);
    t.tm_min = unbcd(b[1]);
    t.tm_hour = unbcd(b[2]);
    t.tm_mday = unbcd(b[3]);
    t.tm_mon = unbcd(b[4]) - 1;
    t.tm_year = 2000 + unbcd(b[5]) - 1900;
    // A negative value lets mktime work out whether daylight saving applies on that date.
    t.tm_isdst = -1;
    const time_t ziel = mktime(&t);
    // A date that mktime can't represent leaves the old offset in force.
    if (ziel == time_t(-1)) return;
    m->rtc_offset = int64_t(ziel) - int64_t(time(nullptr));
}

} // namespace

// Fills buf with local time in BCD, seconds first, the weekday last as 0 to 6 from Sunday; if the
// conversion fails, all seven bytes are 0.
void rtc_jetzt(Machine* m, uint8_t buf[7]) {
    const time_t t = time_t(int64_t(time(nullptr)) + m->rtc_offset);
    struct tm lt;
    if (!localtime_r(&t, &lt)) {
        std::memset(buf, 0, 7);
        return;
    }
    buf[0] = bcd(lt.tm_sec);
    buf[1] = bcd(lt.tm_min);
    buf[2] = bcd(lt.tm_hour);
    buf[3] = bcd(lt.tm_mday);
    buf[4] = bcd(lt.tm_mon + 1);
    buf[5] = bcd(((lt.tm_year + 1900) % 100 + 100) % 100);
    buf[6] = uint8_t(lt.tm_wday);
}

void sys_reset(Machine* m) {
    m->key_count = 0;
    m->sys_flags = m->sys_mask = 0;
    m->timer_a.control = m->timer_b.control = 0;
    m->usec_count = 0;
    m->usec_latched = 0;
    m->tick_rest = 0;
    m->mouse_max_x = 319;
    m->mouse_max_y = 239;
    // Must be cleared before rtc_jetzt, which adds it. Both buffers then start with the host's
    // time, so a program may change single fields and leave the rest valid.
    m->rtc_offset = 0;
    rtc_jetzt(m, m->rtc_set);
    std::memcpy(m->rtc_read, m->rtc_set, 7);
}

uint8_t sys_rd(Machine* m, uint8_t a) {
    const bool leer = m->key_count == 0;
    switch (a) {
        // Reading shows the oldest key without removing it; a write to register 0x02 does that.
        case 0x00: return leer ? 0 : m->keys[0][0];
        case 0x01: return leer ? 0 : m->keys[0][1];
        case 0x04: return m->sys_flags;
        case 0x05: return m->sys_mask;
        case 0x08: return lo(m->joy1);
        case 0x09: return hi(m->joy1);
        case 0x0A: return lo(m->joy2);
        case 0x0B: return hi(m->joy2);
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x13: {
            // Until the first latch the bytes come from the running counter; afterwards they come
            // from the latched value until a reset, so four reads fit together.
            const uint32_t w = m->usec_latched ? m->usec_latch : uint32_t(m->usec_count);
            return uint8_t(w >> (8 * (a - 0x10)));
        }
        case 0x14:
        case 0x15:
        case 0x16: return timer_rd(m->timer_a, a - 0x14);
        case 0x18:
        case 0x19:
        case 0x1A: return timer_rd(m->timer_b, a - 0x18);
        case 0x20: return lo(m->mouse_lx);
        case 0x21: return hi(m->mouse_lx);
        case 0x22: return lo(m->mouse_ly);
        case 0x23: return hi(m->mouse_ly);
        case 0x24: return m->mouse_lbuttons;
        case 0x25: {
            const uint8_t w = m->mouse_lwheel;
            // Reading consumes the wheel movement, so a second read gives 0 until the next latch.
            m->mouse_lwheel = 0;
            return w;
        }
        case 0x26: return lo(m->mouse_max_x);
        case 0x27: return hi(m->mouse_max_x);
        case 0x28: return lo(m->mouse_max_y);
        case 0x29: return hi(m->mouse_max_y);
        case 0x30:
        case 0x31:
        case 0x32:
        case 0x33:
        case 0x34:
        case 0x35:
        case 0x36: return m->rtc_read[a - 0x30];
        case 0x37: return 1;
        default: return 0; // unlisted registers and $C138-$C1FF
    }
}

void sys_wr(Machine* m, uint8_t a, uint8_t v) {
    switch (a) {
        case 0x02:
            if (m->key_count > 0) {
                // Moves the remaining two-byte entries forward; with a single key the length is 0.
                std::memmove(m->keys[0], m->keys[1], size_t(m->key_count - 1) * 2);
                --m->key_count;
            }
            break;
        // Writing a 1 clears that flag: 7 with 2 written leaves 5.
        case 0x04: m->sys_flags &= uint8_t(~v); break;
        case 0x05: m->sys_mask = v; break;
        case 0x10:
            m->usec_latch = uint32_t(m->usec_count);
            m->usec_latched = 1;
            break;
        case 0x14:
        case 0x15:
        case 0x16: timer_wr(m->timer_a, a - 0x14, v); break;
        case 0x18:
        case 0x19:
        case 0x1A: timer_wr(m->timer_b, a - 0x18, v); break;
        // Changes the live position; register 0x20 shows it only after a latch through 0x2A.
        case 0x20: set_lo(m->mouse_x, v); break;
        case 0x21: set_hi(m->mouse_x, v); break;
        case 0x22: set_lo(m->mouse_y, v); break;
        case 0x23: set_hi(m->mouse_y, v); break;
        case 0x26: set_lo(m->mouse_max_x, v); break;
        case 0x27: set_hi(m->mouse_max_x, v); break;
        case 0x28: set_lo(m->mouse_max_y, v); break;
        case 0x29: set_hi(m->mouse_max_y, v); break;
        case 0x2A:
            m->mouse_lx = m->mouse_x;
            m->mouse_ly = m->mouse_y;
            m->mouse_lbuttons = m->mouse_buttons;
            // Movement not yet read is added to, not replaced: 3 unread and 2 new give 5.
            m->mouse_lwheel = uint8_t(m->mouse_lwheel + m->mouse_wheel);
            m->mouse_wheel = 0;
            break;
        case 0x30:
            // Writing the seconds sets the clock, so the other fields must be written first.
            m->rtc_set[0] = v;
            rtc_stellen(m);
            break;
        case 0x31:
        case 0x32:
        case 0x33:
        case 0x34:
        case 0x35:
        case 0x36: m->rtc_set[a - 0x30] = v; break;
        // Takes a snapshot, so the fields can't change between reads.
        case 0x37: rtc_jetzt(m, m->rtc_read); break;
        default: break; // read-only and unlisted registers
    }
}

// ---- input from the front end ------------------------------------------

void m_key(Machine* m, bool extended, uint8_t code, uint8_t release) {
    // With a full queue the new key is dropped and no flag is raised.
    if (m->key_count >= KEY_QUEUE) return;
    m->keys[m->key_count][0] = code;
    // Bit 7 is set in each entry, which tells a key from the 0 of an empty queue; releasing an
    // extended key gives 0x83.
    m->keys[m->key_count][1] = uint8_t(0x80 | (extended ? 2 : 0) | (release & 1));
    ++m->key_count;
    // The processor's interrupt input follows when run_cpu_until next calls irq_neu.
    m->sys_flags |= 1;
}

void m_mouse(Machine* m, int32_t x, int32_t y, uint8_t buttons) {
    if (x > int32_t(m->mouse_max_x)) x = m->mouse_max_x;
    if (y > int32_t(m->mouse_max_y)) y = m->mouse_max_y;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    // Live and latched positions change together, so a program sees the move without latching.
    m->mouse_x = m->mouse_lx = uint16_t(x);
    m->mouse_y = m->mouse_ly = uint16_t(y);
    m->mouse_buttons = m->mouse_lbuttons = buttons;
}

void m_set_joy(Machine* m, int port, uint16_t value) {
    if (port == 1)
        m->joy1 = value;
    else
        m->joy2 = value;
}
