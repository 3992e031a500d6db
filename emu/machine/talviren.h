// TALVIREN 816 machine: the whole computer as one record and the m_ API the
// front end drives it with. The machine is passive: every call does its work
// and returns; m_frame runs exactly one video frame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cpu65816.h"
#include "copper.h"
#include "orgel.h"
#include "video.h"

// Machine time: CPU cycles at 8 MHz, line phase in thirds of a cycle.
enum : int32_t {
    LINE_PHASE = 1528,   // phase units per raster line (509 1/3 cycles)
    COMPOSE_PHASE = 248, // the next line is composed here
    VISIBLE_LINES = 240,
    LINES_NTSC = 262,
    LINES_PAL = 312,
};

constexpr uint32_t RAM_SIZE = 0x40000;     // 256 KB main RAM
constexpr uint32_t SDRAM_SIZE = 0x1000000; // 16 MB expansion, full 24-bit index
constexpr uint32_t WINDOW_SIZE = 0x10000;  // bank $FD
constexpr uint32_t ROM_SIZE = 0x4000;      // every ROM image
constexpr uint32_t IO_SIZE = 0x1000;       // $C000-$CFFF
constexpr uint32_t MODULE_MAX = 4194304;   // banks $40-$7F
constexpr uint32_t MODULE_BASE = 0x400000;
constexpr uint32_t AUDIO_RING = 16384; // stereo frames
constexpr int DRIVES = 3;
constexpr int SECTOR = 512;
constexpr int SECTOR_BUFS = 16;
constexpr int KEY_QUEUE = 16;
constexpr int SAVE_PATH_MAX = 1100;  // including the NUL
constexpr int DRIVE_PATH_MAX = 4096; // an image's absolute path, with the NUL

struct Timer {
    uint16_t reload, counter;
    uint8_t control; // bit 0 run, bit 1 one-shot
};

// One disk drive; fd < 0 means empty.
struct Laufwerk {
    int fd;
    uint32_t sectors; // image size / 512, rounded down
    uint8_t read_only, growable;
    // The image file as mounted (absolute where the host can tell), so that
    // a saved machine state can name the files its drives held.
    char path[DRIVE_PATH_MAX];
};

// Program loader mailbox ($C200-$C20B).
struct Postfach {
    uint8_t hdr[7];        // TAL header bytes 4-10
    uint32_t length;       // loaded length, 24 bits used
    uint8_t loaded, start; // flags, cleared by every reset
    uint8_t ever;          // a program was loaded since m_new
};

// Host memory behind each 4 KB page of the 24-bit space for the processor's
// accesses, so that plain memory costs one table look-up: rd[p] / wr[p]
// point at the first byte of page p where reads (writes) of the whole page
// reach one memory with no side effect, and are null where the full map
// decides (the I/O page, the window, dropped writes). Derived from the map
// and the fields in `built_for`; bus_karte_bauen rebuilds it.
constexpr int BUS_PAGES = 4096;
static_assert(BUS_PAGES == CPU_PAGES, "the processor's direct pages are the table's pages");
struct BusKarte {
    const uint8_t* rd[BUS_PAGES];
    uint8_t* wr[BUS_PAGES];
    // What the table was built for: the machine (a copied record must not
    // use its original's memory), its SD-RAM, bank $01's mirror bit and the
    // module write protection.
    const void* built_for;
    const uint8_t* sdram;
    uint8_t mirror, module;
};

struct Machine {
    // processor
    Cpu cpu;
    // memories
    uint8_t ram[RAM_SIZE];
    uint8_t* sdram; // SDRAM_SIZE bytes or null
    uint8_t window_buf[WINDOW_SIZE];
    uint8_t* window; // window_buf, or the service's shared view
    uint8_t kern_rom[ROM_SIZE];
    uint8_t rom_ff[4][ROM_SIZE]; // basic, dos, song, werkstatt
    // module slot
    uint8_t* module_data; // private copy, malloc'ed
    int32_t module_len;
    uint8_t module_present;
    uint8_t no_module_start; // set by the front end
    char module_name[64];
    char save_path[SAVE_PATH_MAX];
    // program loader
    Postfach post;
    // module start fix
    uint8_t module_fix, kernel_match, fix_active;
    // I/O register file and control bytes
    uint8_t io_regs[IO_SIZE];
    uint8_t mem_ctrl;
    uint8_t kran_status;
    // video chip, sprites, line buffers (owned by the video code)
    Video vid;
    Copper cop;
    // system devices
    uint8_t keys[KEY_QUEUE][2]; // (code, flags), oldest first
    int32_t key_count;
    uint8_t sys_flags, sys_mask; // bit 0 key, bit 1 timer A, bit 2 timer B
    uint16_t joy1, joy2;
    uint64_t usec_count;
    uint32_t usec_latch;
    uint8_t usec_latched;
    int32_t tick_rest;
    Timer timer_a, timer_b;
    uint16_t mouse_x, mouse_y, mouse_max_x, mouse_max_y;
    uint8_t mouse_buttons;
    uint8_t mouse_wheel; // the front end adds +1/-1 per wheel step
    uint16_t mouse_lx, mouse_ly;
    uint8_t mouse_lbuttons, mouse_lwheel;
    uint8_t rtc_set[7], rtc_read[7];
    int64_t rtc_offset; // seconds added to the host clock
    // disk controller
    Laufwerk drive[DRIVES];
    uint8_t disk_status;  // bit d image present, bit d+4 write-protected
    uint8_t disk_changed; // bit d medium changed
    uint8_t disk_error;
    uint8_t sector_buf[SECTOR_BUFS][SECTOR];
    // The line phase `line_phase` was reached at cycle count step_start:
    // between runs the current pair; during a run the pair from its start
    // (the beam inside an instruction is line_phase plus three units per
    // cycle since step_start).
    uint64_t step_start;
    // sound
    Orgel orgel;
    uint8_t audio_on; // set by the front end
    int32_t audio_sum_l, audio_sum_r, audio_count;
    int32_t audio_phase; // 48 kHz accumulator, steps of 48000 per tick
    int16_t audio_ring[AUDIO_RING][2];
    uint32_t audio_wr, audio_rd;
    // line phase of the running line, at cycle count step_start
    int32_t line_phase;
    // picture, 640 x 240 of 0xFFRRGGBB
    uint32_t framebuf[640 * 240];
    // Scheduler caches. tick_extra: bit 0 audio_on, bit 1 a timer may be
    // running (set from the controls at the start of run_cpu_until and at
    // every write to the system device page; a one-shot timer that stops
    // leaves it set until then, which only costs a test).
    uint8_t tick_extra;
    // 1: a waiting or stopped processor is stepped cycle by cycle, as any
    // other step (the plain form); 0: the scheduler advances such a
    // processor straight to the next point where something can happen.
    // Both give the same machine at every cycle; a setting, not chip state.
    uint8_t warten_einzeln;
    // 1: every processor access goes through the bus hooks (the plain
    // form); 0: while the scheduler runs the processor, it reads and writes
    // the pages of plain memory in `karte` directly (Cpu::rd_pages). The
    // same machine at every cycle either way; a setting, not chip state.
    uint8_t bus_einzeln;
    BusKarte karte;
    // Debugger (emu/monitor): called before each processor step while set,
    // with `debug` as its record. Null costs one test per step; a scheduler
    // that skips idle steps (WAI, STP) need not call it for them.
    void (*vor_befehl)(Machine* m);
    void* debug;
};

// ---- machine API -------------------------------------------------------
// New machine after a cold reset; null if a ROM image is missing or short
// or memory is lacking.
Machine* m_new(const char* rom_dir, bool sdram);
// Loads the five images; true only if all five were read whole. On failure
// the images in the machine are left as they were.
bool m_load_rom(Machine* m, const char* rom_dir);
void m_reset(Machine* m, bool cold);
void m_set_pal(Machine* m, bool pal);
void m_frame(Machine* m);
// Moves up to max stereo frames (left, right interleaved) out of the ring.
int m_audio_read(Machine* m, int16_t* frames, int max);
void m_key(Machine* m, bool extended, uint8_t code, uint8_t release);
void m_mouse(Machine* m, int32_t x, int32_t y, uint8_t buttons);
void m_set_joy(Machine* m, int port, uint16_t value);
bool m_mount(Machine* m, int drive, const char* path);
void m_eject(Machine* m, int drive);
bool m_insert_module(Machine* m, const char* path);
void m_eject_module(Machine* m);
bool m_load_program(Machine* m, const char* path);
// Whole file in a malloc'ed buffer (caller frees), or null.
uint8_t* fread_all(const char* path, size_t* size);
// Machine state files: the whole machine between two frames (processor,
// memories, every device with its timing, the module, the audio ring), its
// drives by the image files they hold. m_save_state writes under a
// temporary name and renames, so that a failed save leaves an older file
// as it was. m_load_state replaces the machine by the saved one; a file of
// another version or machine size, a damaged, truncated or foreign file,
// or one whose disk images are missing or have changed since, is refused
// and the machine stays exactly as it was. Both return false with a German
// message in err. While the DAZUD service shares bank $FD, a load leaves
// the shared window to the service (see zustand.cpp).
constexpr uint32_t STATE_VERSION = 1;
bool m_save_state(Machine* m, const char* path, char* err, size_t err_size);
bool m_load_state(Machine* m, const char* path, char* err, size_t err_size);
// Closes the drives and frees the machine. The front end never needs it;
// tests and short-lived tools do.
void m_free(Machine* m);

// ---- internal, shared by the devices of the machine library ------------
uint8_t bus_rd(Machine* m, uint32_t addr);
void bus_wr(Machine* m, uint32_t addr, uint8_t v);
uint8_t io_rd(Machine* m, uint16_t off); // off = address - $C000
void io_wr(Machine* m, uint16_t off, uint8_t v);
// Runs instructions until the line phase has reached target.
void run_cpu_until(Machine* m, int32_t target);
// Level of the IRQ input from all four sources.
bool m_irq(const Machine* m);
// Builds m->karte from the memory map as it stands now.
void bus_karte_bauen(Machine* m);
// Clock time now in the seven-byte BCD layout of the clock registers.
void rtc_jetzt(Machine* m, uint8_t buf[7]);
