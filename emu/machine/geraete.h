// Device entry points inside the machine library that the I/O decoder and
// the scheduler call. Not part of the public API.
#pragma once
#include <cstdint>

struct Machine;

// Processor bus hooks (context = the machine).
uint8_t bus_hook_rd(void* ctx, uint32_t addr);
void bus_hook_wr(void* ctx, uint32_t addr, uint8_t v);

// System devices $C100-$C1FF (a = low byte).
uint8_t sys_rd(Machine* m, uint8_t a);
void sys_wr(Machine* m, uint8_t a, uint8_t v);
// Timers A then B, one tick.
void timer_tick(Machine* m);
// Resets the system devices' part of the machine (keys, flags, timers'
// controls, mouse limits, clock).
void sys_reset(Machine* m);

// Program loader mailbox $C200-$C2FF.
uint8_t post_rd(Machine* m, uint8_t a);
void post_wr(Machine* m, uint8_t a, uint8_t v);

// Disk controller $C900-$C9FF and the sector buffer window $CA00-$CBFF
// (off = address - $C000).
uint8_t disk_rd(Machine* m, uint16_t off);
void disk_wr(Machine* m, uint16_t off, uint8_t v);
