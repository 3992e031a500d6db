// Shared fixture of the Copper and Kran tests: a machine from the test
// kernel, with helpers to place CPU code, Copper programs and job records.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "kran.h"
#include "talviren.h"

// Test kernel RAM cells (tests/machine/rom/kern.s).
enum : uint32_t {
    K_START = 0x0010, // word: where reset jumps, 0 = idle loop
    K_IRQ = 0x0304,   // IRQs taken
};

// One Copper instruction.
struct Cop {
    uint8_t b[4];
};
inline Cop halt() { return {{COP_HALT, 0, 0, 0}}; }
inline Cop wait(int line, int x) {
    return {{COP_WAIT, uint8_t(line), uint8_t((line >> 8 & 1) | (x >> 7 & 2)), uint8_t(x)}};
}
inline Cop move(uint16_t addr, uint8_t v) {
    return {{COP_MOVE, uint8_t(addr), uint8_t(addr >> 8), v}};
}
inline Cop jump(uint32_t a) { return {{COP_JUMP, uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16)}}; }
inline Cop irq() { return {{COP_IRQ, 0, 0, 0}}; }
inline Cop nop() { return {{COP_NOP, 0, 0, 0}}; }
// PALETTE: entry i = 12-bit colour (red, green, blue nibbles).
inline Cop palette(uint8_t i, int r, int g, int b) {
    return {{COP_PALETTE, i, uint8_t(g << 4 | b), uint8_t(r)}};
}
inline uint32_t rgb12(int r, int g, int b) {
    return 0xFF000000u | uint32_t(r * 17) << 16 | uint32_t(g * 17) << 8 | uint32_t(b * 17);
}

// A job record as its 16 bytes.
inline std::vector<uint8_t> job(uint32_t src, uint32_t dst, uint16_t w, uint16_t rows, int16_t ss,
                                int16_t ds, uint8_t value, uint8_t mode) {
    return {uint8_t(src),
            uint8_t(src >> 8),
            uint8_t(src >> 16),
            uint8_t(dst),
            uint8_t(dst >> 8),
            uint8_t(dst >> 16),
            uint8_t(w),
            uint8_t(w >> 8),
            uint8_t(rows),
            uint8_t(rows >> 8),
            uint8_t(ss),
            uint8_t(uint16_t(ss) >> 8),
            uint8_t(ds),
            uint8_t(uint16_t(ds) >> 8),
            value,
            mode};
}

class KK : public ::testing::Test {
protected:
    Machine* m = nullptr;
    void SetUp() override {
        m = m_new(TEST_ROMS, true);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override { m_free(m); }
    uint8_t rd(uint32_t a) { return bus_rd(m, a); }
    void wr(uint32_t a, uint8_t v) { bus_wr(m, a, v); }
    void wr(uint32_t a, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) bus_wr(m, uint32_t(a + i), bytes[i]);
    }
    // CPU code in RAM; reset jumps there (set before the first frame).
    void code(uint16_t addr, std::vector<uint8_t> bytes) {
        wr(addr, bytes);
        m->ram[K_START] = uint8_t(addr);
        m->ram[K_START + 1] = uint8_t(addr >> 8);
    }
    // Copper program at a main-RAM address; sets the start registers.
    void programm(uint32_t addr, std::initializer_list<Cop> ops) {
        uint32_t a = addr;
        for (const Cop& c : ops)
            for (uint8_t b : c.b) m->ram[a++ & 0x3FFFF] = b;
        wr(0xC700, uint8_t(addr));
        wr(0xC701, uint8_t(addr >> 8));
        wr(0xC702, uint8_t(addr >> 16));
    }
    void kran_regs(const std::vector<uint8_t>& rec) { wr(0xC600, rec); }
    // Runs the register job.
    void kran(const std::vector<uint8_t>& rec) {
        kran_regs(rec);
        wr(0xC610, 0x01);
    }
    uint32_t px(int x, int y) const { return m->framebuf[y * 640 + x]; }
};
