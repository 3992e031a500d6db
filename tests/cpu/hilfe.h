// Fixture for single-instruction tests: a reset core on the recording bus,
// with helpers to choose the mode and place code.
#pragma once
#include "bus.h"

#include <gtest/gtest.h>

#include <vector>

// Register widths a case runs with.
enum Md {
    EMU,  // emulation mode
    N8,   // native, 8-bit A and index
    N16,  // native, 16-bit A and index
    NM16, // native, 16-bit A, 8-bit index
    NX16, // native, 8-bit A, 16-bit index
};

class CpuT : public ::testing::Test {
protected:
    TestBus bus;
    Cpu c{};

    void SetUp() override {
        bus.attach(c);
        bus.put16(0xFFFC, 0x8000);
        cpu_reset(&c);
        bus.log.clear();
    }

    void mode(Md m) {
        if (m == EMU) return; // reset state
        c.E = 0;
        c.S = 0x1FF0;
        c.P = 0x04;
        if (m == N8 || m == NX16) c.P |= P_M;
        if (m == N8 || m == NM16) c.P |= P_X;
    }

    // Places code at the 24-bit address pc and points PBR:PC at it.
    void code(uint32_t pc, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); i++) bus.mem[(pc + i) & 0xFFFFFF] = bytes[i];
        c.PBR = uint8_t(pc >> 16);
        c.PC = uint16_t(pc);
    }

    uint32_t step() {
        bus.log.clear();
        return cpu_step(&c);
    }

    // Every access happened one cycle after the previous one, starting one
    // cycle after `start`: the cycle is counted immediately before the access
    // and no extra cycle falls between accesses.
    void expect_consecutive(uint64_t start) {
        for (size_t k = 0; k < bus.log.size(); k++)
            EXPECT_EQ(bus.log[k].cyc, start + 1 + k) << "access " << k;
    }

    std::vector<uint32_t> addrs_from(size_t first) const {
        std::vector<uint32_t> v;
        for (size_t k = first; k < bus.log.size(); k++) v.push_back(bus.log[k].addr);
        return v;
    }
};
