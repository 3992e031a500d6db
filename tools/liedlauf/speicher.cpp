// The C64 address space as tune code sees it: RAM, the processor port with
// its banking, stub images for KERNAL and BASIC, the I/O dispatch, the
// machine reset and the RAM contents at the start of a run.
#include "liedlauf.h"

#include <cstring>
#include <initializer_list>

// Lines set as inputs count as high: ddr 0x2F and port 0x37 give 7, and so does ddr 0 with any
// port value.
static inline u8 banking(const C64* m) { return (u8)(((u8)~m->port.ddr | m->port.port) & 7); }

// Rebuilds the page tables from the port. Pages left null are those io_read and io_write must
// handle: page 0 for the port, and $D000-$DFFF while I/O is visible. Writes to ROM pages still
// point to the RAM beneath.
void map_rebuild(C64* m) {
    const u8 b = banking(m);
    const bool lo = b & 1, hi = b & 2, charen = b & 4;
    Speicher& mem = m->mem;
    u8** read_map = m->bus.read_map;
    u8** write_map = m->bus.write_map;
    u8** fetch_map = m->bus.fetch_map;
    for (int p = 0; p < 256; p++) read_map[p] = write_map[p] = mem.ram + p * 256;
    read_map[0] = write_map[0] = nullptr;
    if (lo && hi)
        for (int p = 0xA0; p < 0xC0; p++) read_map[p] = mem.basic_data + (p - 0xA0) * 256;
    if (lo || hi) {
        for (int p = 0xD0; p < 0xE0; p++) {
            if (charen) {
                read_map[p] = write_map[p] = nullptr;
            } else {
                // Only reads see the character data; writes keep going to RAM.
                read_map[p] = mem.chargen + (p - 0xD0) * 256;
            }
        }
    }
    if (hi)
        for (int p = 0xE0; p < 0x100; p++) read_map[p] = mem.kern_data + (p - 0xE0) * 256;
    // Fetches start from the read map, then ROM pages switch to separate images, so code run in
    // ROM can differ from the bytes a tune reads there.
    memcpy(fetch_map, read_map, sizeof m->bus.read_map);
    if (lo && hi)
        for (int p = 0xA0; p < 0xC0; p++) fetch_map[p] = mem.basic_fetch + (p - 0xA0) * 256;
    if (hi)
        for (int p = 0xE0; p < 0x100; p++) fetch_map[p] = mem.kern_fetch + (p - 0xE0) * 256;
}

// Input bits read high only where 0x17 has a bit. With ddr 0x2F and port 0x37 the result is 0x27 |
// 0x10 = 0x37.
u8 port_read(const C64* m, u16 addr) {
    const Port& port = m->port;
    if (addr == 0) return port.ddr;
    return (u8)((port.ddr & port.port) | ((u8)~port.ddr & 0x17));
}

void port_write(C64* m, u16 addr, u8 value) {
    Port& port = m->port;
    // RAM under the port receives the value too. Any address other than 0 counts as the port
    // register, so callers pass 0 or 1.
    m->mem.ram[addr] = value;
    if (addr == 0)
        port.ddr = value;
    else
        port.port = value;
    u8 b = banking(m);
    // The tables are rebuilt only when one of the three banking lines changes, as tunes may write
    // the port often.
    if (b != port.config) {
        port.config = b;
        map_rebuild(m);
    }
}

// A VIC or CIA access can change an interrupt output or the next event.
u8 io_read(C64* m, u16 addr, u64 t) {
    if (addr < 2) return port_read(m, addr);
    // Addresses 2 to 255 arrive here because page 0 has no pointer on account of the port.
    if (addr < 0xD000 || addr >= 0xE000) return m->mem.ram[addr];
    if (addr < 0xD800 && addr >= 0xD400) return sid_read(m, addr, t);
    if (addr < 0xDC00 && addr >= 0xD800) return m->mem.farbe[addr & 0x3FF];
    // From $DE00 only an added SID can answer; without one sid_read returns 0xFF.
    if (addr >= 0xDE00) return sid_read(m, addr, t);
    u8 v;
    if (addr < 0xD400)
        v = vic_read(m, addr & 0x3F, t);
    else if (addr < 0xDD00)
        v = cia_read(m, &m->cia1, addr & 0x0F, t);
    else
        v = cia_read(m, &m->cia2, addr & 0x0F, t);
    events_recompute(m);
    return v;
}

void io_write(C64* m, u16 addr, u8 value, u64 t) {
    if (addr < 2) {
        port_write(m, addr, value);
        return;
    }
    if (addr < 0xD000 || addr >= 0xE000) {
        m->mem.ram[addr] = value;
        return;
    }
    if (addr < 0xD400) {
        vic_write(m, addr & 0x3F, value, t);
        events_recompute(m);
    } else if (addr < 0xD800) {
        sid_write(m, addr, value, t);
    } else if (addr < 0xDC00) {
        // Only four bits are kept, so a read returns the colour with a zero upper nibble.
        m->mem.farbe[addr & 0x3FF] = value & 0x0F;
    } else if (addr < 0xDE00) {
        cia_write(addr < 0xDD00 ? &m->cia1 : &m->cia2, addr & 0x0F, value, t);
        events_recompute(m);
    } else {
        sid_write(m, addr, value, t);
    }
}

// Flat mode: the hooks see plain RAM (no page is without a pointer unless a
// test takes it away).
static u8 flat_read(C64* m, u16 addr, u64) { return m->mem.ram[addr]; }
static void flat_write(C64* m, u16 addr, u8 value, u64) { m->mem.ram[addr] = value; }

// Places bytes at a C64 address inside an image of $E000-$FFFF.
static void legen(u8* image, u16 addr, const u8* bytes, size_t n) {
    memcpy(image + (addr - 0xE000), bytes, n);
}

// Builds one KERNAL image; machine_reset calls it twice with different fill bytes. The stubs sit
// at the same addresses in both, so data reads and fetches agree there and differ only in the
// filler.
void rom_image(u8* image, u8 fill) {
    memset(image, fill, 8192);
    static const u8 irq_exit_jmp[] = {0x4C, 0x7E, 0xEA};
    static const u8 irq_exit[] = {0xAD, 0x0D, 0xDC, 0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40};
    static const u8 reset[] = {0x02};
    static const u8 nmi_entry[] = {0x78, 0x6C, 0x18, 0x03};
    static const u8 nmi_default[] = {0x48, 0x8A, 0x48, 0x98, 0x48, 0xAD,
                                     0x0D, 0xDD, 0x4C, 0xBC, 0xFE};
    static const u8 nmi_exit[] = {0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40};
    static const u8 irq_entry[] = {0x48, 0x8A, 0x48, 0x98, 0x48, 0xBA, 0xBD, 0x04, 0x01, 0x29,
                                   0x10, 0xF0, 0x03, 0x6C, 0x16, 0x03, 0x6C, 0x14, 0x03};
    static const u8 vectors[] = {0x43, 0xFE, 0xE2, 0xFC, 0x48, 0xFF};
    legen(image, 0xEA31, irq_exit_jmp, sizeof irq_exit_jmp);
    // Bridges the gap between two stubs whatever the fill byte is: the first ends at 0xEA34, the
    // next begins at 0xEA7E, so 74 bytes are set. The fill from 0xFE52 to 0xFEBC does the same.
    memset(image + (0xEA34 - 0xE000), 0xEA, 0xEA7E - 0xEA34);
    legen(image, 0xEA7E, irq_exit, sizeof irq_exit);
    legen(image, 0xFCE2, reset, sizeof reset);
    legen(image, 0xFE43, nmi_entry, sizeof nmi_entry);
    legen(image, 0xFE47, nmi_default, sizeof nmi_default);
    memset(image + (0xFE52 - 0xE000), 0xEA, 0xFEBC - 0xFE52);
    legen(image, 0xFEBC, nmi_exit, sizeof nmi_exit);
    legen(image, 0xFF48, irq_entry, sizeof irq_entry);
    // Sets one byte at each three-byte entry, 39 in all. The step after 0xFFF3 gives 0xFFF6, which
    // ends the loop before the vectors and before a can wrap.
    for (u16 a = 0xFF81; a <= 0xFFF3; a += 3) image[a - 0xE000] = 0x60;
    legen(image, 0xFFFA, vectors, sizeof vectors);
}

// Puts every part into its start state. The clearing comes first, since the ROM images and the
// port bytes live in the memory it wipes.
void machine_reset(C64* m, int ntsc, int flat_mode) {
    Speicher& mem = m->mem;
    Bus& bus = m->bus;
    memset(&mem, 0, sizeof mem);
    memset(&m->ev, 0, sizeof m->ev);
    cia_reset(&m->cia1);
    cia_reset(&m->cia2);
    vic_reset(m);
    sid_reset(m);
    m->flat = flat_mode;
    if (ntsc)
        m->takt = Takt{263, 65, 2090, 1022727};
    else
        m->takt = Takt{312, 63, 10672, 985248};
    rom_image(mem.kern_data, 0xEA);
    rom_image(mem.kern_fetch, 0x60);
    memset(mem.basic_fetch, 0x60, sizeof mem.basic_fetch);
    // banking yields 0 to 7, so 0xFF matches nothing and the first port_write always rebuilds the
    // tables.
    m->port.config = 0xFF;
    m->port.ddr = 0x2F;
    m->port.port = 0x37;
    mem.ram[0] = 0x2F;
    mem.ram[1] = 0x37;
    bus.ram = mem.ram;
    // In flat mode page 0 has a pointer as well, so addresses 0 and 1 are plain RAM.
    if (m->flat) {
        for (int p = 0; p < 256; p++)
            bus.read_map[p] = bus.fetch_map[p] = bus.write_map[p] = mem.ram + p * 256;
        bus.port_io = 0;
        bus.io_rd = flat_read;
        bus.io_wr = flat_write;
    } else {
        map_rebuild(m);
        bus.port_io = 1;
        bus.io_rd = io_read;
        bus.io_wr = io_write;
    }
    // A next event at 0 is due at once, whereas NIE keeps flat mode free of events.
    m->ev.next_event = m->flat ? NIE : 0;
    m->ev.stall_start = m->ev.stall_end = NIE;
}

// Stores each word low byte first, as the 6502 expects its vectors.
static void woerter(C64* m, u16 addr, const u16* w, int n) {
    for (int k = 0; k < n; k++) {
        m->mem.ram[addr + 2 * k] = (u8)w[k];
        m->mem.ram[addr + 2 * k + 1] = (u8)(w[k] >> 8);
    }
}

static void bytes(C64* m, u16 addr, std::initializer_list<u8> b) {
    for (u8 v : b) m->mem.ram[addr++] = v;
}

// Overwrites all RAM, so it must run after machine_reset and before the tune data is copied in.
void ram_init(C64* m, int rsid, int ntsc) {
    Speicher& mem = m->mem;
    for (u32 a = 0; a < 65536; a++) {
        // Gives blocks of 2, 4 and 2 bytes that flip with each 16 KB: 0x0800 holds 0x00 and 0x0802
        // 0xFF, while 0x4000 holds 0xFF and 0x4002 0x00.
        u8 hi = (a & 0x4000) ? 0xFF : 0x00;
        u8 mid = ((a & 7) >= 2 && (a & 7) <= 5) ? 0xFF : 0x00;
        mem.ram[a] = hi ^ mid;
    }
    // Clears the first four pages, which also wipes the port bytes; they are set again right
    // after, and the vectors go into the cleared area.
    memset(mem.ram, 0, 0x400);
    mem.ram[0] = 0x2F;
    mem.ram[1] = 0x37;
    static const u16 basic_vec[] = {0xE38B, 0xA483, 0xA57C, 0xA71A, 0xA7E4, 0xAE86};
    static const u16 kernal_vec[] = {0xEA31, 0xFE66, 0xFE47, 0xF34A, 0xF291, 0xF20E,
                                     0xF250, 0xF333, 0xF157, 0xF1CA, 0xF6ED, 0xF13E,
                                     0xF32F, 0xFE66, 0xF4A5, 0xF5ED};
    woerter(m, 0x0300, basic_vec, 6);
    // Fills 0x0314 to 0x0333. The first and third entries, 0xEA31 and 0xFE47, lead to stubs placed
    // by rom_image.
    woerter(m, 0x0314, kernal_vec, 16);
    mem.ram[0x02A6] = ntsc ? 0 : 1;
    if (!rsid) return;
    // Zero page and system area as a BASIC start leaves them.
    bytes(m, 0x0003, {0xAA, 0xB1, 0x91, 0xB3});
    bytes(m, 0x0016, {0x19, 0x16});
    bytes(m, 0x002B, {0x01, 0x08, 0x03, 0x08, 0x03, 0x08, 0x03, 0x08});
    bytes(m, 0x0034, {0xA0});
    bytes(m, 0x0038, {0xA0});
    bytes(m, 0x0053, {0x03, 0x4C});
    bytes(m, 0x0091, {0xFF});
    bytes(m, 0x009A, {0x03});
    bytes(m, 0x00B2, {0x3C, 0x03});
    bytes(m, 0x00C5, {0x01});
    bytes(m, 0x00C8, {0x03, 0x03, 0x03, 0x01});
    bytes(m, 0x00CC, {0x01});
    bytes(m, 0x00CE, {0x20});
    bytes(m, 0x00D1, {0x18, 0x05});
    bytes(m, 0x00D5, {0x27, 0x07});
    bytes(m, 0x00D7, {0x0D});
    for (int r = 0; r <= 25; r++)
        mem.ram[0xD9 + r] = (u8)(0x80 | (4 + ((40 * (r < 24 ? r : 24)) >> 8)));
    bytes(m, 0x00F3, {0x18, 0xD9, 0x81, 0xEB});
    bytes(m, 0x0282, {0x08});
    bytes(m, 0x0284, {0xA0});
    bytes(m, 0x0286, {0x0E});
    bytes(m, 0x0288, {0x04, 0x0A});
    bytes(m, 0x028B, {0x04, 0x10});
    bytes(m, 0x028F, {0x48, 0xEB});
    bytes(m, 0x0310, {0x4C, 0x48, 0xB2});
}
