// Copper raster co-processor. Internal to the machine library.
//
// Each frame the Copper runs a program of 4-byte instructions from main RAM,
// starting at line 240 (the first line of the vertical blank). It counts its
// own time from there: cline 0 is line 240, the visible lines follow after
// the blank ones. The scheduler calls copper_run at every line start and
// after every CPU instruction; one call does at most COPPER_STEPS steps.
#pragma once
#include <cstdint>

struct Machine;

enum CopperState : uint8_t { COP_STOPPED = 0, COP_RUNNING = 1, COP_WAITING = 2, COP_HALTED = 3 };

enum CopperOp : uint8_t {
    COP_HALT = 0,
    COP_WAIT = 1,
    COP_MOVE = 2,
    COP_JUMP = 3,
    COP_IRQ = 4,
    COP_NOP = 5,
    COP_PALETTE = 6,
};

enum : int32_t {
    COPPER_STEPS = 256,          // steps per copper_run call
    COPPER_FRAME_LINE = 240,     // the Copper's frame begins here
    COPPER_X_LINE_START = 0x1FF, // WAIT X meaning "start of the line"
};

struct Copper {
    uint32_t start;  // 24-bit program address ($C700-$C702)
    uint8_t control; // bit 0 run, bit 1 interrupt enable
    uint8_t state;   // CopperState
    uint32_t pc;     // 18-bit
    uint8_t irq_flag;
    uint16_t count, last_count;
    int32_t wait_line, wait_x; // Copper line and pos of the WAIT target
};

void copper_reset(Machine* m);
uint8_t copper_rd(Machine* m, uint8_t a); // $C700-$C7FF
void copper_wr(Machine* m, uint8_t a, uint8_t v);
void copper_frame_start(Machine* m); // at line 240
// Runs the Copper at raster line `line` and line phase `phase`.
void copper_run(Machine* m, int line, int32_t phase);
void copper_stop(Machine* m); // control bit 0 clear: state Stopped
// The line phase from which the scheduler's turn (copper_run, or stopping
// the Copper when its run bit is clear) can change anything at raster line
// `line`: a Copper that waits for a later position, is halted or stopped
// does nothing before it (INT32_MAX: not on this line); INT32_MIN when any
// turn can act. Valid until the Copper's state changes, which only a
// copper_run call, a register write (which can only stop it) or the frame
// start does.
int32_t copper_wach(const Machine* m, int line);
