// Copper raster co-processor. Internal to the machine library.
#pragma once
#include <cstdint>

struct Machine;

enum CopperState : uint8_t { COP_STOPPED = 0, COP_RUNNING = 1, COP_WAITING = 2, COP_HALTED = 3 };

struct Copper {
    uint32_t start;        // 24-bit program address ($C700-$C702)
    uint8_t control;       // bit 0 run, bit 1 interrupt enable
    uint8_t state;         // CopperState
    uint32_t pc;           // 18-bit
    uint8_t irq_flag;
    uint16_t count, last_count;
    int32_t wait_line, wait_x;
};

void copper_reset(Machine* m);
uint8_t copper_rd(Machine* m, uint8_t a);          // $C700-$C7FF
void copper_wr(Machine* m, uint8_t a, uint8_t v);
void copper_frame_start(Machine* m);               // at line 240
void copper_run(Machine* m, int line, int32_t phase);
void copper_stop(Machine* m);                      // control bit 0 clear: state Stopped
