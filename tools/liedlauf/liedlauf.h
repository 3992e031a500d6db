// liedlauf: runs a C64 tune on a cycle-counted 6502 and writes its SID
// writes as a TRE event stream. Internal header shared by the tool's
// sources. The whole machine is one record, C64, created by whoever runs
// it (the command line, a test) and passed first to every function that
// works on it; functions on one part alone (a CIA timer, a SID chip, a
// tune file) take that part.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;

// "none" for cycle values: no event, no window, no match.
constexpr u64 NIE = ~0ull;

// ---------------------------------------------------------------- loader
struct SidFile {
    int rsid;
    int version;
    u16 load, init, play;
    int songs, start_song;
    u32 speed;
    u16 flags;
    char title[33], author[33], released[33];
    u16 sid_addr[3];
    int sid_count;
    const u8* data;
    size_t data_len;
    int basic;
    char md5[33];
};

// Longest tune file read; a longer one is cut (its data cannot exceed the
// 64 KB of the address space anyway).
constexpr size_t DATEI_MAX = 131072;

int psid_parse(const u8* buf, size_t size, SidFile* f, const char** msg);
int psid_speed(const SidFile* f, int song);
int psid_clock(const SidFile* f);
int psid_model(const SidFile* f);

struct C64;

// ---------------------------------------------------------------- 6502
struct CallRecord {
    u8 kind; // 1 init, 2 play
    u8 s;    // stack pointer before the return address was pushed
};

struct Cpu6502 {
    u16 pc;
    u8 a, x, y, s;
    u8 n_val, z_val;
    u8 c, v, d, i;
    u8 i_poll;
    u64 cycle;
    u64 limit;
    int jammed;
    int trace_left;
    int idle;
    int kernal_irq_check;
    CallRecord calls[16];
    int depth;
};

// What the processor sees of memory. Pages with a pointer are read and
// written there directly; a page without one, and the processor port at 0
// and 1 while port_io is set, go through the two hooks. The zero page and
// the stack are always read from ram (apart from the port).
struct Bus {
    u8* read_map[256];
    u8* fetch_map[256];
    u8* write_map[256];
    u8* ram;
    int port_io;
    u8 (*io_rd)(C64* m, u16 addr, u64 t);
    void (*io_wr)(C64* m, u16 addr, u8 value, u64 t);
};

enum { RUN_LIMIT = 0, RUN_JAM = 1, RUN_RETURNED = 2, RUN_KERNAL_IRQ = 3 };

// The core works on m->cpu, reaches memory only through m->bus, and
// takes from the schedule (m->ev, events_run, badline_window) the
// interrupt lines, the next event and the bad-line stall window.
int cpu_run(C64* m, u64 limit);
// Processor test: one instruction at a time as with cpu_run (cycle + 1),
// counting them, until an instruction jumps to itself, a JAM (RUN_JAM) or
// max_cycles.
int cpu_test_run(C64* m, u64 max_cycles, unsigned long long* befehle);
void call_push(C64* m, u8 kind);
void irq_enter(C64* m, u16 vector);
u8 cpu_get_p(const C64* m, int b);
void cpu_set_p(C64* m, u8 p);
void cpu_regs_clear(C64* m);
// One read cycle for code outside the core (driver patterns): stall rule,
// then one cycle.
void cpu_read_cycle(C64* m);

// ---------------------------------------------------------------- memory
struct Speicher {
    u8 ram[65536];
    u8 kern_data[8192];
    u8 kern_fetch[8192];
    u8 basic_data[8192];
    u8 basic_fetch[8192];
    u8 chargen[4096];
    u8 farbe[1024];
};

struct Port {
    u8 ddr, port, config;
};

struct Takt {
    u32 lines; // lines per frame
    u32 cpl;   // cycles per line
    u32 phase; // frame phase added before deriving the raster position
    u32 cps;   // cycles per second
};

// Flat mode (the processor test): all 64 KB are RAM, no device, no event.
void machine_reset(C64* m, int ntsc, int flat_mode);
void map_rebuild(C64* m);
void port_write(C64* m, u16 addr, u8 value);
u8 port_read(const C64* m, u16 addr);
// The bus's hooks outside flat mode: the port, the devices, colour RAM.
u8 io_read(C64* m, u16 addr, u64 t);
void io_write(C64* m, u16 addr, u8 value, u64 t);
void rom_image(u8* image, u8 fill);
void ram_init(C64* m, int rsid, int ntsc);

// ---------------------------------------------------------------- events
// Interrupt lines and the next time something happens, read by the core.
struct Ereignisse {
    u64 next_event;
    int irq_asserted;
    u64 irq_time;
    int nmi_pending;
    u64 nmi_time;
    int cia2_prev;
    u64 stall_start, stall_end;
};

void events_run(C64* m, u64 t);
void events_recompute(C64* m); // irq_lines and next_event after a register access
void irq_lines(C64* m);

// ---------------------------------------------------------------- CIA
struct CiaTimer {
    u16 latch;
    u16 counter;
    u64 time;
    u8 control;
};

struct Cia {
    CiaTimer ta, tb;
    u8 flags, mask;
    u8 pra, prb, ddra, ddrb, sdr;
    u8 asserted;
    u64 assert_time;
    u64 pending;
    u64 last_icr_read;
};

void cia_reset(Cia* c);
u64 timer_advance(CiaTimer* t, u64 cycle, u64* first);
void cia_update(Cia* c, u64 t);
void cia_write_cr(Cia* c, int timer_b, u8 value, u64 t);
u64 cia_next_event(const Cia* c);
// The time of day is counted from the machine's clock.
u8 cia_read(const C64* m, Cia* c, int reg, u64 t);
void cia_write(Cia* c, int reg, u8 value, u64 t);

// ---------------------------------------------------------------- VIC
struct Vic {
    u8 regs[64];
    u16 compare;
    u8 flags, mask;
    u8 asserted;
    u64 assert_time;
    u64 next_match;
    u64 den_frame;
    u8 den_latched;
    int badlines_on;
};

void vic_reset(C64* m);
void raster_next(C64* m, u64 t);
void raster_update(C64* m, u64 t);
// The next stall window at or after t, into m->ev.
void badline_window(C64* m, u64 t);
void vic_setup(C64* m, u8 d011, u8 d012, u8 mask);
u8 vic_read(C64* m, int reg, u64 t);
void vic_write(C64* m, int reg, u8 value, u64 t);
u32 raster_line(const C64* m, u64 t);
u64 raster_frame(const C64* m, u64 t);

// ---------------------------------------------------------------- SID
struct SidChip {
    u8 regs[25];
    u8 bus_value;
    u64 bus_time;
    u32 acc;
    u32 noise;
    u64 osc_time;
    u8 env_counter;
    u8 env_state;
    u32 env_acc;
    u64 env_time;
};

struct SidBank {
    SidChip chip[3];
    signed char slot[96];
    int chip_count;
    u64 bus_hold;
    u64 reads_counted;
    // Called for every captured register write; kept across sid_reset.
    void (*hook)(C64* m, u64 t, int chip, int reg, u8 value);
};

void sid_reset(C64* m);
void sid_add(C64* m, int index, u16 addr);
void sid_write(C64* m, u16 addr, u8 value, u64 t);
u8 sid_read(C64* m, u16 addr, u64 t);
void osc3_advance(SidChip* c, u64 t);
void env3_advance(SidChip* c, u64 t);
u8 osc3_output(const SidChip* c);

// ---------------------------------------------------------------- TRE
struct Tre {
    int text;
    u64 start, end;
    u64 last;
    int dump_pending;
    u64 writes_count;
    void* out; // FILE*
    u8 buf[4096];
    size_t fill;
};

void tre_begin(C64* m, void* out, int text, u64 start, u64 end, int dump);
void sid_hook(C64* m, u64 t, int chip, int reg, u8 value);
void tre_event(C64* m, u64 t, int chip, int reg, u8 value);
void tre_dump(C64* m);
void tre_end(C64* m, u64 t);
void tre_header(C64* m, const char* json, size_t len);
void out_write(C64* m, const void* bytes, size_t count);
void out_flush(C64* m);
void out_close(C64* m);
size_t leb128(u64 v, u8* out);

// ---------------------------------------------------------------- JSON, MD5
struct RunConfig {
    int song;
    int ntsc;
    int model8580;
    int cia;
    u64 start_cycles;
};

size_t json_info(const SidFile* f, const RunConfig* rc, char* buf, size_t cap);
void md5_hex(const u8* bytes, size_t count, char out[33]);

// ---------------------------------------------------------------- driver
struct Treiber {
    u64 start, end;
    u8 play_bank;
    u64 play_calls;
    u64 init_return;
    int jammed;
};

u8 bank_of(u16 addr);
void cycle_pattern(C64* m, const char* pattern);
// tune_setup prepares the machine for the song, tune_loop runs it to
// m->drv.end.
void tune_setup(C64* m, const SidFile* f, const RunConfig* rc);
void tune_loop(C64* m, const SidFile* f);

// ---------------------------------------------------------------- the machine
// Everything a run changes. Zeroed it is ready for machine_reset; it holds
// 64 KB of RAM and more, so it lives on the heap.
struct C64 {
    Cpu6502 cpu;
    Bus bus;
    Speicher mem;
    Port port;
    int flat;
    Takt takt;
    Ereignisse ev;
    Cia cia1, cia2;
    Vic vic;
    SidBank sid;
    Tre tre;
    Treiber drv;
};

// ---------------------------------------------------------------- command line
int liedlauf_main(int argc, char** argv);
// Parses a number in "$hex" or C notation; returns 0 when the text is not
// a whole number.
int parse_num(const char* text, long long* out);
