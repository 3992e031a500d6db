// Kran block mover. Internal to the machine library. Its job and list
// registers are plain I/O registers ($C600-$C60F, $C611-$C614); only
// kran_status lives in the Machine record.
//
// A job moves a two-dimensional block through the CPU bus, with every side
// effect of the addresses it touches, and takes no CPU time: it runs to the
// end inside the $C610 write that starts it.
#pragma once
#include <cstdint>

struct Machine;

enum KranOp : uint8_t { KRAN_COPY = 0, KRAN_FILL = 1, KRAN_KEY = 2, KRAN_NIBBLE_KEY = 3 };

enum : uint32_t {
    KRAN_RECORD = 16,     // bytes per job record
    KRAN_LIST_MAX = 4096, // records per list run
    KRAN_DONE = 2,        // kran_status bit: a job or list finished
};

// One job record, decoded from its 16 bytes.
struct KranJob {
    uint32_t src, dst; // 24-bit
    uint16_t width, rows;
    int16_t src_stride, dst_stride;
    uint8_t value; // fill byte or key colour
    uint8_t mode;  // bits 0-1 op, bit 2 reverse rows, bit 7 last of a list
};

KranJob kran_decode(const uint8_t rec[KRAN_RECORD]);
uint8_t kran_rd(Machine* m, uint8_t a); // $C600-$C6FF
void kran_wr(Machine* m, uint8_t a, uint8_t v);
void kran_job(Machine* m, const KranJob& job); // runs one job
