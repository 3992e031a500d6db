// 65C816 processor core: register record, reset and single-step execution.
// The core reaches memory through the two hooks, or directly where the bus
// has said a page is plain memory; it knows nothing of the machine around it.
#pragma once
#include <cstdint>

using cpu_rd_fn = uint8_t (*)(void* ctx, uint32_t addr); // addr: 24-bit
using cpu_wr_fn = void (*)(void* ctx, uint32_t addr, uint8_t v);

// Direct pages: null, or CPU_PAGES pointers, one per 4 KB page of the 24-bit
// space. A non-null entry is the host memory of the whole page, where an
// access of that page does nothing but read (write) that byte; the core
// then takes it there without the hook. Null entries go to the hook. The
// entries may change during a step (a hook that remaps memory): the core
// looks each access up anew.
constexpr uint32_t CPU_PAGE_BITS = 12;
constexpr uint32_t CPU_PAGES = 1u << (24 - CPU_PAGE_BITS);

struct Cpu {
    uint16_t A, X, Y, S, D, PC; // A is the full 16-bit accumulator (B in the high byte)
    uint8_t DBR, PBR, P;        // data bank, program bank, status
    uint8_t E;                  // 1 = emulation mode
    uint8_t stopped;            // STP executed
    uint8_t waiting;            // WAI executed
    uint8_t nmi_pending;        // an NMI is to be taken (set by the machine)
    uint8_t irq_line;           // level of the IRQ input (set by the machine)
    uint64_t cycles;            // advanced immediately before every hooked access
    void* ctx;                  // hook context
    cpu_rd_fn rd;
    cpu_wr_fn wr;
    const uint8_t* const* rd_pages; // direct pages for reads, or null: all hooked
    uint8_t* const* wr_pages;       // direct pages for writes, or null
};

// Status flag bits.
enum : uint8_t {
    P_C = 0x01,
    P_Z = 0x02,
    P_I = 0x04,
    P_D = 0x08,
    P_X = 0x10,
    P_M = 0x20,
    P_V = 0x40,
    P_N = 0x80,
};

// D = DBR = PBR = 0, P = $34, A = X = Y = 0, S = $01FF, E = 1, PC from $FFFC.
// The two vector reads are counted as cycles 1 and 2, so cycles is 2
// afterwards. irq_line is left alone.
void cpu_reset(Cpu* cpu);

// Runs one instruction or one interrupt entry; returns the cycles it used
// (also added to cpu->cycles). While a step runs, a hook sees cycles as of
// its own access (accesses to direct pages count their cycle without
// storing it); PC in the record is brought up to date when the step
// ends. The hooks are a bus: they must not change registers, PC or cycles
// (irq_line and nmi_pending may be set at any time; they count from the
// next step).
uint32_t cpu_step(Cpu* cpu);
