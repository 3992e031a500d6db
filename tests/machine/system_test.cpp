// System devices: key queue, timers, microsecond counter, mouse, joysticks
// and the real-time clock.
#include <cstdlib>
#include <ctime>

#include "geraete.h"
#include "hilfe.h"

namespace {

// ---- key queue ----------------------------------------------------------------

TEST_F(MachineTest, KeyQueueDeliversInOrder) {
    m_key(m, false, 0x1C, 0);
    m_key(m, true, 0x74, 1);
    EXPECT_EQ(io(0xC104) & 1, 1);
    EXPECT_EQ(io(0xC100), 0x1C);
    EXPECT_EQ(io(0xC101), 0x80);
    EXPECT_EQ(io(0xC100), 0x1C); // reading does not remove
    io(0xC102, 0);
    EXPECT_EQ(io(0xC100), 0x74);
    // $80 marks a waiting event, and the true and the 1 passed to m_key add the low bits: $80 | 3
    // = $83. An empty queue reads 0 here, without the $80.
    EXPECT_EQ(io(0xC101), 0x83);
    io(0xC102, 0);
    EXPECT_EQ(io(0xC100), 0);
    EXPECT_EQ(io(0xC101), 0);
    io(0xC102, 0); // empty: nothing happens
    EXPECT_EQ(m->key_count, 0);
    EXPECT_EQ(io(0xC102), 0);
}

TEST_F(MachineTest, KeyQueueDropsSeventeenth) {
    for (int i = 0; i < 16; ++i) m_key(m, false, uint8_t(0x10 + i), 0);
    // The sixteen accepted keys have left bit 0 set. Unless it is cleared here, the check after
    // the seventeenth could not tell whether that one raised it.
    io(0xC104, 1); // acknowledge
    m_key(m, false, 0x99, 0);
    EXPECT_EQ(io(0xC104) & 1, 0); // the dropped event sets no flag
    EXPECT_EQ(m->key_count, 16);
    // Draining gives $10 to $1F in order and then 0, so $99 neither replaced a waiting key nor was
    // queued behind them.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(io(0xC100), 0x10 + i);
        io(0xC102, 0);
    }
    EXPECT_EQ(io(0xC100), 0);
}

TEST_F(MachineTest, FlagsClearByOnesAndMaskIsPlain) {
    m->sys_flags = 7;
    // A 1 bit clears its flag and a 0 bit leaves it alone: 7 & ~5 = 2.
    io(0xC104, 5);
    EXPECT_EQ(io(0xC104), 2);
    io(0xC105, 0xFF);
    EXPECT_EQ(io(0xC105), 0xFF);
}

// ---- timers -----------------------------------------------------------------

struct TimerFall {
    const char* name;
    // Writes to base and base + 1 set the reload, low byte first, and reads there give the running
    // counter. At base + 2, bit 0 runs the timer and bit 1 makes it one-shot.
    uint16_t base; // $C114 or $C118
    uint8_t flag;
};

class Timers : public MachineTest, public ::testing::WithParamInterface<TimerFall> {
protected:
    Timer& timer() { return GetParam().base == 0xC114 ? m->timer_a : m->timer_b; }
    // Ticks until the timer's flag is raised (at most limit).
    int bis_flag(int limit) {
        const uint8_t f = GetParam().flag;
        // Clearing the flag first keeps an earlier firing from counting as tick 1. The counter is
        // not touched, so back-to-back calls measure whole periods.
        io(0xC104, f);
        for (int n = 1; n <= limit; ++n) {
            timer_tick(m);
            if (m->sys_flags & f) return n;
        }
        return -1;
    }
};

TEST_P(Timers, ReloadZeroFiresEveryTick) {
    const uint16_t b = GetParam().base;
    io(b, 0);
    io(b + 1, 0);
    io(b + 2, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bis_flag(1), 1);
    EXPECT_EQ(io(b + 2), 1);
}

TEST_P(Timers, FiresEveryReloadPlusOneTicks) {
    const uint16_t b = GetParam().base;
    io(b, 3);
    io(b + 2, 1);
    // From 3 the counter goes 2, 1, 0 and fires on the fourth tick. The second call shows that
    // reloading costs no extra tick.
    EXPECT_EQ(bis_flag(10), 4);
    EXPECT_EQ(bis_flag(10), 4);
}

TEST_P(Timers, OneShotFiresOnceAndStops) {
    const uint16_t b = GetParam().base;
    io(b, 2);
    io(b + 2, 3);
    EXPECT_EQ(bis_flag(10), 3);
    // Firing clears the run bit and keeps the one-shot bit: 3 becomes 2.
    EXPECT_EQ(io(b + 2), 2);
    EXPECT_EQ(bis_flag(20), -1);
    EXPECT_EQ(io(b), 2); // counter back at the reload
}

TEST_P(Timers, ReloadWriteRestartsAndStoppedTimerKeepsCount) {
    const uint16_t b = GetParam().base;
    io(b, 0x00);
    io(b + 1, 0x01); // reload $0100
    io(b + 2, 1);
    for (int i = 0; i < 5; ++i) timer_tick(m);
    // Five ticks down from $0100 leave $00FB.
    EXPECT_EQ(io(b) | io(b + 1) << 8, 0x00FB);
    // Writing the low byte alone reloads the whole counter; the high byte $01 from before stays
    // part of the reload.
    io(b, 0x10); // new reload $0110, count restarts
    EXPECT_EQ(io(b) | io(b + 1) << 8, 0x0110);
    EXPECT_EQ(timer().reload, 0x0110);
    timer_tick(m);
    EXPECT_EQ(timer().counter, 0x010F);
    io(b + 2, 0);
    for (int i = 0; i < 5; ++i) timer_tick(m);
    EXPECT_EQ(timer().counter, 0x010F);
}

INSTANTIATE_TEST_SUITE_P(AB, Timers,
                         ::testing::Values(TimerFall{"A", 0xC114, 2}, TimerFall{"B", 0xC118, 4}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(MachineTest, TimerRunsFromSchedulerTicks) {
    io(0xC114, 99); // every 100 microseconds
    io(0xC116, 1);
    m->line_phase = 0;
    // One tick takes 3 * 8 = 24 cycles, so this target is 2376. The next one is 2424, a tick
    // beyond the firing at 2400.
    run_cpu_until(m, 3 * 8 * 99); // 99 ticks: not yet
    EXPECT_EQ(m->sys_flags & 2, 0);
    run_cpu_until(m, 3 * 8 * 100 + 3 * 8); // past the 100th tick
    EXPECT_EQ(m->sys_flags & 2, 2);
}

// ---- microsecond counter ------------------------------------------------------

TEST_F(MachineTest, MicrosecondCounterLiveThenLatched) {
    m->usec_count = 0x1122334455ull;
    EXPECT_EQ(io(0xC110), 0x55);
    // The four registers show only the low 32 bits, $22334455; the $11 above them cannot be read
    // here.
    EXPECT_EQ(io(0xC113), 0x22);
    io(0xC111, 0); // ignored: no latch
    m->usec_count += 1;
    EXPECT_EQ(io(0xC110), 0x56);
    // Writing the lowest byte freezes all four. The live count then moves on to ...4556, yet $C111
    // still reads $44 instead of $45.
    io(0xC110, 0);
    m->usec_count += 0x100;
    EXPECT_EQ(io(0xC110), 0x56);
    EXPECT_EQ(io(0xC111), 0x44);
    m_reset(m, false);
    EXPECT_EQ(io(0xC110), 0); // live again, counter at 0
}

// ---- mouse and joysticks -------------------------------------------------------

TEST_F(MachineTest, MouseLimitsAndClamping) {
    const uint8_t lim[4] = {0x3F, 0x01, 0xEF, 0x00};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(io(uint16_t(0xC126 + i)), lim[i]);
    // A position given through m_mouse is clamped to 0 and the limits, and reads back without a
    // write to $C12A.
    m_mouse(m, 400, -5, 1);
    EXPECT_EQ(io(0xC120) | io(0xC121) << 8, 319);
    EXPECT_EQ(io(0xC122) | io(0xC123) << 8, 0);
    EXPECT_EQ(io(0xC124), 1);
    m_mouse(m, -100000, 100000, 4);
    EXPECT_EQ(io(0xC120) | io(0xC121) << 8, 0);
    EXPECT_EQ(io(0xC122) | io(0xC123) << 8, 239);
    // The limit is low byte first, $0280 = 640. Under the default of 319, the 500 below would be
    // cut.
    io(0xC126, 0x80);
    io(0xC127, 0x02); // maximum X 640
    m_mouse(m, 500, 10, 0);
    EXPECT_EQ(io(0xC120) | io(0xC121) << 8, 500);
}

TEST_F(MachineTest, MouseLiveWritesAndLatch) {
    io(0xC120, 0x34);
    io(0xC121, 0x12);         // live X $1234, no clamping
    EXPECT_EQ(io(0xC120), 0); // reads show the latched value
    m->mouse_buttons = 6;
    io(0xC12A, 0);
    EXPECT_EQ(io(0xC120) | io(0xC121) << 8, 0x1234);
    EXPECT_EQ(io(0xC124), 6);
}

TEST_F(MachineTest, WheelAddsUpAndReadClears) {
    m->mouse_wheel = uint8_t(m->mouse_wheel + 1);
    m->mouse_wheel = uint8_t(m->mouse_wheel + 1);
    // Latching moves the live wheel steps into the readable register and sets the live count to 0,
    // so no step is counted twice.
    io(0xC12A, 0);
    EXPECT_EQ(m->mouse_wheel, 0);
    EXPECT_EQ(io(0xC125), 2);
    EXPECT_EQ(io(0xC125), 0);
    m->mouse_wheel = uint8_t(m->mouse_wheel - 1);
    io(0xC12A, 0);
    m->mouse_wheel = uint8_t(m->mouse_wheel - 1);
    io(0xC12A, 0); // latched steps add up too
    // Two steps of -1 make -2, which is $FE as a byte; had the second latch overwritten the first,
    // this would be $FF.
    EXPECT_EQ(io(0xC125), 0xFE);
}

TEST_F(MachineTest, Joysticks) {
    m_set_joy(m, 1, 0x1234);
    m_set_joy(m, 2, 0x5678);
    // This overwrites the $5678 of port 2, so $C10A and $C10B show $9ABC.
    m_set_joy(m, 7, 0x9ABC); // any other port is word 2
    EXPECT_EQ(io(0xC108), 0x34);
    EXPECT_EQ(io(0xC109), 0x12);
    EXPECT_EQ(io(0xC10A), 0xBC);
    EXPECT_EQ(io(0xC10B), 0x9A);
    io(0xC108, 0); // read-only
    EXPECT_EQ(io(0xC108), 0x34);
}

// ---- real-time clock ---------------------------------------------------------------

class Clock : public MachineTest {
protected:
    std::string alt;
    bool hatte = false;
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) {
            // The text is copied because the setenv below may invalidate the pointer from getenv.
            // hatte tells an unset TZ from an empty one, so TearDown can restore either.
            alt = tz;
            hatte = true;
        }
        setenv("TZ", "CET-1", 1); // one hour east, no daylight saving
        tzset();
        MachineTest::SetUp();
    }
    void TearDown() override {
        MachineTest::TearDown();
        if (hatte)
            setenv("TZ", alt.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void stellen(const uint8_t b[7]) {
        // Minutes to weekday go in first and the seconds last, so the write to $C130 finds the
        // other six fields in place.
        for (int i = 1; i < 7; ++i) io(uint16_t(0xC130 + i), b[i]);
        io(0xC130, b[0]);
    }
    std::vector<uint8_t> lesen() {
        // The write to $C137 copies the current time into the read buffer; without it the loop
        // would return the previous snapshot.
        io(0xC137, 0);
        std::vector<uint8_t> r;
        for (int i = 0; i < 7; ++i) r.push_back(io(uint16_t(0xC130 + i)));
        return r;
    }
};

TEST_F(Clock, SetAndLatch) {
    // BCD fields in the order seconds, minutes, hours, day, month, year, weekday. The weekday is
    // passed as 0 but comes back worked out from the date.
    const uint8_t b[7] = {0x50, 0x59, 0x23, 0x31, 0x12, 0x24, 0};
    stellen(b);
    const std::vector<uint8_t> r = lesen();
    EXPECT_TRUE(r[0] == 0x50 || r[0] == 0x51) << int(r[0]); // plus the seconds gone by
    EXPECT_EQ(r[1], 0x59);
    EXPECT_EQ(r[2], 0x23);
    EXPECT_EQ(r[3], 0x31);
    EXPECT_EQ(r[4], 0x12);
    EXPECT_EQ(r[5], 0x24);
    EXPECT_EQ(r[6], 2); // 31 December 2024 was a Tuesday
    // The offset is against UTC 22:59:50 (CET is UTC+1).
    struct tm u = {};
    // struct tm counts years from 1900 and months from 0, so 124 and 11 mean December 2024.
    u.tm_year = 124;
    u.tm_mon = 11;
    u.tm_mday = 31;
    u.tm_hour = 22;
    u.tm_min = 59;
    u.tm_sec = 50;
    const int64_t soll = int64_t(timegm(&u)) - int64_t(time(nullptr));
    // rtc_offset is the set time minus the host's time in seconds. The two clock readings happen
    // at different moments, hence the tolerance.
    EXPECT_NEAR(double(m->rtc_offset), double(soll), 2.0);

    m_reset(m, false);
    EXPECT_EQ(m->rtc_offset, 0);
    uint8_t jetzt[7];
    rtc_jetzt(m, jetzt);
    // The year is compared because, unlike the seconds, it hardly ever changes between the reset
    // and this read.
    EXPECT_EQ(io(0xC135), jetzt[5]); // both buffers hold the time now
    EXPECT_EQ(m->rtc_set[5], jetzt[5]);
}

TEST_F(Clock, ReadBufferChangesOnlyOnLatch) {
    const std::vector<uint8_t> vor = lesen();
    const uint8_t b[7] = {0x00, 0x00, 0x12, 0x01, 0x06, 0x30, 0};
    stellen(b);
    // The clock has been set, but the registers must still show the snapshot in vor. Seconds and
    // weekday are not compared.
    for (int i = 1; i < 6; ++i) EXPECT_EQ(io(uint16_t(0xC130 + i)), vor[i]);
    EXPECT_EQ(lesen()[5], 0x30);
}

TEST_F(Clock, FieldsOutOfRangeRollOver) {
    const uint8_t b[7] = {0x00, 0x00, 0x00, 0x01, 0x13, 0x24, 0}; // month 13 of 2024
    stellen(b);
    const std::vector<uint8_t> r = lesen();
    // Month 13 of 2024 carries into the year and becomes 1 January 2025.
    EXPECT_EQ(r[4], 0x01);
    EXPECT_EQ(r[5], 0x25);
    EXPECT_EQ(r[3], 0x01);
}

} // namespace
