// Kran block mover. Internal to the machine library. Its job and list
// registers are plain I/O registers ($C600-$C60F, $C611-$C614); only
// kran_status lives in the Machine record.
#pragma once
#include <cstdint>

struct Machine;

uint8_t kran_rd(Machine* m, uint8_t a);            // $C600-$C6FF
void kran_wr(Machine* m, uint8_t a, uint8_t v);
void kran_job(Machine* m, const uint8_t rec[16]);  // runs one job record
