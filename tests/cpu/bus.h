// Test bus for the processor core: 16 MB of flat memory behind the hooks,
// with an optional log of every access (address, direction, value and the
// cycle counter as the hook saw it).
#pragma once
#include "cpu65816.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

struct Access {
    uint32_t addr;
    bool write;
    uint8_t v;
    uint64_t cyc = 0; // cpu.cycles at the moment of the access
};

struct TestBus {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24, 0);
    std::vector<Access> log;
    bool record = true;
    bool out_of_range = false; // any address above 24 bits reached a hook
    Cpu* cpu = nullptr;

    static uint8_t rd(void* ctx, uint32_t a) {
        auto* b = static_cast<TestBus*>(ctx);
        if (a > 0xFFFFFF) {
            b->out_of_range = true;
            a &= 0xFFFFFF;
        }
        uint8_t v = b->mem[a];
        if (b->record) b->log.push_back({a, false, v, b->cpu->cycles});
        return v;
    }
    static void wr(void* ctx, uint32_t a, uint8_t v) {
        auto* b = static_cast<TestBus*>(ctx);
        if (a > 0xFFFFFF) {
            b->out_of_range = true;
            a &= 0xFFFFFF;
        }
        b->mem[a] = v;
        if (b->record) b->log.push_back({a, true, v, b->cpu->cycles});
    }

    void attach(Cpu& c) {
        cpu = &c;
        c.ctx = this;
        c.rd = &TestBus::rd;
        c.wr = &TestBus::wr;
    }
    void put(uint32_t a, std::initializer_list<uint8_t> bytes) {
        for (uint8_t v : bytes) mem[a++ & 0xFFFFFF] = v;
    }
    void put16(uint32_t a, uint16_t v) { put(a, {uint8_t(v), uint8_t(v >> 8)}); }
};
