// liedlauf: runs a C64 tune on a cycle-counted 6502 and writes its SID
// writes as a TRE event stream. Internal header shared by the tool's
// sources; the whole program state lives in the static records below.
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

constexpr size_t DATEI_MAX = 131072;
extern u8 datei_puffer[DATEI_MAX];

int psid_parse(const u8* buf, size_t size, SidFile* f, const char** msg);
int psid_speed(const SidFile* f, int song);
int psid_clock(const SidFile* f);
int psid_model(const SidFile* f);

// ---------------------------------------------------------------- 6502
struct CallRecord {
    u8 kind;  // 1 init, 2 play
    u8 s;     // stack pointer before the return address was pushed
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
extern Cpu6502 cpu;

enum { RUN_LIMIT = 0, RUN_JAM = 1, RUN_RETURNED = 2, RUN_KERNAL_IRQ = 3 };

int cpu_run(u64 limit);
// Processor test: one instruction at a time as with cpu_run (cycle + 1),
// counting them, until an instruction jumps to itself, a JAM (RUN_JAM) or
// max_cycles.
int cpu_test_run(u64 max_cycles, unsigned long long* befehle);
void call_push(u8 kind);
void irq_enter(u16 vector);
u8 cpu_get_p(int b);
void cpu_set_p(u8 p);
void cpu_regs_clear();
// One read cycle for code outside the core (driver patterns): stall rule,
// then one cycle.
void cpu_read_cycle();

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
extern Speicher mem;
extern u8* read_map[256];
extern u8* fetch_map[256];
extern u8* write_map[256];

struct Port {
    u8 ddr, port, config;
};
extern Port port;
extern int flat;
// In flat mode, called for every access that reaches io_read or io_write
// (the processor test watches the bus through it); none by default.
extern void (*bus_spur)(u16 addr, u8 value, bool schreiben, u64 t);

struct Takt {
    u32 lines;      // lines per frame
    u32 cpl;        // cycles per line
    u32 phase;      // frame phase added before deriving the raster position
    u32 cps;        // cycles per second
};
extern Takt takt;

void machine_reset(int ntsc, int flat_mode);
void map_rebuild();
void port_write(u16 addr, u8 value);
u8 port_read(u16 addr);
u8 io_read(u16 addr, u64 t);
void io_write(u16 addr, u8 value, u64 t);
void rom_image(u8* image, u8 fill);
void ram_init(int rsid, int ntsc);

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
extern Ereignisse ev;

void events_run(u64 t);
void events_recompute();  // irq_lines and next_event after a register access
void irq_lines();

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
extern Cia cia1, cia2;

void cia_reset(Cia* c);
u64 timer_advance(CiaTimer* t, u64 cycle, u64* first);
void cia_update(Cia* c, u64 t);
void cia_write_cr(Cia* c, int timer_b, u8 value, u64 t);
u64 cia_next_event(const Cia* c);
u8 cia_read(Cia* c, int reg, u64 t);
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
extern Vic vic;

void vic_reset();
void raster_next(u64 t);
void raster_update(u64 t);
void badline_window(u64 t);
void vic_setup(u8 d011, u8 d012, u8 mask);
u8 vic_read(int reg, u64 t);
void vic_write(int reg, u8 value, u64 t);
u32 raster_line(u64 t);
u64 raster_frame(u64 t);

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
    void (*hook)(u64 t, int chip, int reg, u8 value);
};
extern SidBank sid;

void sid_reset();
void sid_add(int index, u16 addr);
void sid_write(u16 addr, u8 value, u64 t);
u8 sid_read(u16 addr, u64 t);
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
    void* out;  // FILE*
    u8 buf[4096];
    size_t fill;
};
extern Tre tre;

void tre_begin(void* out, int text, u64 start, u64 end, int dump);
void sid_hook(u64 t, int chip, int reg, u8 value);
void tre_event(u64 t, int chip, int reg, u8 value);
void tre_dump();
void tre_end(u64 t);
void tre_header(const char* json, size_t len);
void out_write(const void* bytes, size_t count);
void out_flush();
void out_close();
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
extern Treiber drv;

u8 bank_of(u16 addr);
void cycle_pattern(const char* pattern);
// Sets the machine up for the song and runs it to drv.end.
void tune_setup(const SidFile* f, const RunConfig* rc);
void tune_loop(const SidFile* f);

// ---------------------------------------------------------------- command line
int liedlauf_main(int argc, char** argv);
// Parses a number in "$hex" or C notation; returns 0 when the text is not
// a whole number.
int parse_num(const char* text, long long* out);
