// The C64 address space as tune code sees it: RAM, the processor port with
// its banking, stub images for KERNAL and BASIC, the I/O dispatch, the
// machine reset and the RAM contents at the start of a run.
#include "liedlauf.h"

#include <cstring>
#include <initializer_list>

Speicher mem;
u8* read_map[256];
u8* fetch_map[256];
u8* write_map[256];
Port port;
int flat;
void (*bus_spur)(u16 addr, u8 value, bool schreiben, u64 t);
Takt takt;

static inline u8 banking() { return (u8)(((u8)~port.ddr | port.port) & 7); }

void map_rebuild() {
    const u8 b = banking();
    const bool lo = b & 1, hi = b & 2, charen = b & 4;
    for (int p = 0; p < 256; p++) read_map[p] = write_map[p] = mem.ram + p * 256;
    read_map[0] = write_map[0] = nullptr;
    if (lo && hi)
        for (int p = 0xA0; p < 0xC0; p++) read_map[p] = mem.basic_data + (p - 0xA0) * 256;
    if (lo || hi) {
        for (int p = 0xD0; p < 0xE0; p++) {
            if (charen) {
                read_map[p] = write_map[p] = nullptr;
            } else {
                read_map[p] = mem.chargen + (p - 0xD0) * 256;
            }
        }
    }
    if (hi)
        for (int p = 0xE0; p < 0x100; p++) read_map[p] = mem.kern_data + (p - 0xE0) * 256;
    memcpy(fetch_map, read_map, sizeof read_map);
    if (lo && hi)
        for (int p = 0xA0; p < 0xC0; p++) fetch_map[p] = mem.basic_fetch + (p - 0xA0) * 256;
    if (hi)
        for (int p = 0xE0; p < 0x100; p++) fetch_map[p] = mem.kern_fetch + (p - 0xE0) * 256;
}

u8 port_read(u16 addr) {
    if (addr == 0) return port.ddr;
    return (u8)((port.ddr & port.port) | ((u8)~port.ddr & 0x17));
}

void port_write(u16 addr, u8 value) {
    mem.ram[addr] = value;
    if (addr == 0)
        port.ddr = value;
    else
        port.port = value;
    u8 b = banking();
    if (b != port.config) {
        port.config = b;
        map_rebuild();
    }
}

// A VIC or CIA access can change an interrupt output or the next event.
u8 io_read(u16 addr, u64 t) {
    if (flat) {
        u8 v = mem.ram[addr];
        if (bus_spur) bus_spur(addr, v, false, t);
        return v;
    }
    if (addr < 2) return port_read(addr);
    if (addr < 0xD000 || addr >= 0xE000) return mem.ram[addr];
    if (addr < 0xD800 && addr >= 0xD400) return sid_read(addr, t);
    if (addr < 0xDC00 && addr >= 0xD800) return mem.farbe[addr & 0x3FF];
    if (addr >= 0xDE00) return sid_read(addr, t);
    u8 v;
    if (addr < 0xD400)
        v = vic_read(addr & 0x3F, t);
    else if (addr < 0xDD00)
        v = cia_read(&cia1, addr & 0x0F, t);
    else
        v = cia_read(&cia2, addr & 0x0F, t);
    events_recompute();
    return v;
}

void io_write(u16 addr, u8 value, u64 t) {
    if (flat) {
        mem.ram[addr] = value;
        if (bus_spur) bus_spur(addr, value, true, t);
        return;
    }
    if (addr < 2) {
        port_write(addr, value);
        return;
    }
    if (addr < 0xD000 || addr >= 0xE000) {
        mem.ram[addr] = value;
        return;
    }
    if (addr < 0xD400) {
        vic_write(addr & 0x3F, value, t);
        events_recompute();
    } else if (addr < 0xD800) {
        sid_write(addr, value, t);
    } else if (addr < 0xDC00) {
        mem.farbe[addr & 0x3FF] = value & 0x0F;
    } else if (addr < 0xDE00) {
        cia_write(addr < 0xDD00 ? &cia1 : &cia2, addr & 0x0F, value, t);
        events_recompute();
    } else {
        sid_write(addr, value, t);
    }
}

// Places bytes at a C64 address inside an image of $E000-$FFFF.
static void legen(u8* image, u16 addr, const u8* bytes, size_t n) { memcpy(image + (addr - 0xE000), bytes, n); }

void rom_image(u8* image, u8 fill) {
    memset(image, fill, 8192);
    static const u8 irq_exit_jmp[] = {0x4C, 0x7E, 0xEA};
    static const u8 irq_exit[] = {0xAD, 0x0D, 0xDC, 0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40};
    static const u8 reset[] = {0x02};
    static const u8 nmi_entry[] = {0x78, 0x6C, 0x18, 0x03};
    static const u8 nmi_default[] = {0x48, 0x8A, 0x48, 0x98, 0x48, 0xAD, 0x0D, 0xDD, 0x4C, 0xBC, 0xFE};
    static const u8 nmi_exit[] = {0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40};
    static const u8 irq_entry[] = {0x48, 0x8A, 0x48, 0x98, 0x48, 0xBA, 0xBD, 0x04, 0x01, 0x29,
                                   0x10, 0xF0, 0x03, 0x6C, 0x16, 0x03, 0x6C, 0x14, 0x03};
    static const u8 vectors[] = {0x43, 0xFE, 0xE2, 0xFC, 0x48, 0xFF};
    legen(image, 0xEA31, irq_exit_jmp, sizeof irq_exit_jmp);
    memset(image + (0xEA34 - 0xE000), 0xEA, 0xEA7E - 0xEA34);
    legen(image, 0xEA7E, irq_exit, sizeof irq_exit);
    legen(image, 0xFCE2, reset, sizeof reset);
    legen(image, 0xFE43, nmi_entry, sizeof nmi_entry);
    legen(image, 0xFE47, nmi_default, sizeof nmi_default);
    memset(image + (0xFE52 - 0xE000), 0xEA, 0xFEBC - 0xFE52);
    legen(image, 0xFEBC, nmi_exit, sizeof nmi_exit);
    legen(image, 0xFF48, irq_entry, sizeof irq_entry);
    for (u16 a = 0xFF81; a <= 0xFFF3; a += 3) image[a - 0xE000] = 0x60;
    legen(image, 0xFFFA, vectors, sizeof vectors);
}

void machine_reset(int ntsc, int flat_mode) {
    memset(&mem, 0, sizeof mem);
    memset(&ev, 0, sizeof ev);
    cia_reset(&cia1);
    cia_reset(&cia2);
    vic_reset();
    sid_reset();
    flat = flat_mode;
    if (ntsc)
        takt = Takt{263, 65, 2090, 1022727};
    else
        takt = Takt{312, 63, 10672, 985248};
    rom_image(mem.kern_data, 0xEA);
    rom_image(mem.kern_fetch, 0x60);
    memset(mem.basic_fetch, 0x60, sizeof mem.basic_fetch);
    port.config = 0xFF;
    port.ddr = 0x2F;
    port.port = 0x37;
    mem.ram[0] = 0x2F;
    mem.ram[1] = 0x37;
    if (flat) {
        for (int p = 0; p < 256; p++) read_map[p] = fetch_map[p] = write_map[p] = mem.ram + p * 256;
    } else {
        map_rebuild();
    }
    ev.next_event = flat ? NIE : 0;
    ev.stall_start = ev.stall_end = NIE;
}

static void woerter(u16 addr, const u16* w, int n) {
    for (int k = 0; k < n; k++) {
        mem.ram[addr + 2 * k] = (u8)w[k];
        mem.ram[addr + 2 * k + 1] = (u8)(w[k] >> 8);
    }
}

static void bytes(u16 addr, std::initializer_list<u8> b) {
    for (u8 v : b) mem.ram[addr++] = v;
}

void ram_init(int rsid, int ntsc) {
    for (u32 a = 0; a < 65536; a++) {
        u8 hi = (a & 0x4000) ? 0xFF : 0x00;
        u8 mid = ((a & 7) >= 2 && (a & 7) <= 5) ? 0xFF : 0x00;
        mem.ram[a] = hi ^ mid;
    }
    memset(mem.ram, 0, 0x400);
    mem.ram[0] = 0x2F;
    mem.ram[1] = 0x37;
    static const u16 basic_vec[] = {0xE38B, 0xA483, 0xA57C, 0xA71A, 0xA7E4, 0xAE86};
    static const u16 kernal_vec[] = {0xEA31, 0xFE66, 0xFE47, 0xF34A, 0xF291, 0xF20E, 0xF250, 0xF333,
                                     0xF157, 0xF1CA, 0xF6ED, 0xF13E, 0xF32F, 0xFE66, 0xF4A5, 0xF5ED};
    woerter(0x0300, basic_vec, 6);
    woerter(0x0314, kernal_vec, 16);
    mem.ram[0x02A6] = ntsc ? 0 : 1;
    if (!rsid) return;
    // Zero page and system area as a BASIC start leaves them.
    bytes(0x0003, {0xAA, 0xB1, 0x91, 0xB3});
    bytes(0x0016, {0x19, 0x16});
    bytes(0x002B, {0x01, 0x08, 0x03, 0x08, 0x03, 0x08, 0x03, 0x08});
    bytes(0x0034, {0xA0});
    bytes(0x0038, {0xA0});
    bytes(0x0053, {0x03, 0x4C});
    bytes(0x0091, {0xFF});
    bytes(0x009A, {0x03});
    bytes(0x00B2, {0x3C, 0x03});
    bytes(0x00C5, {0x01});
    bytes(0x00C8, {0x03, 0x03, 0x03, 0x01});
    bytes(0x00CC, {0x01});
    bytes(0x00CE, {0x20});
    bytes(0x00D1, {0x18, 0x05});
    bytes(0x00D5, {0x27, 0x07});
    bytes(0x00D7, {0x0D});
    for (int r = 0; r <= 25; r++) mem.ram[0xD9 + r] = (u8)(0x80 | (4 + ((40 * (r < 24 ? r : 24)) >> 8)));
    bytes(0x00F3, {0x18, 0xD9, 0x81, 0xEB});
    bytes(0x0282, {0x08});
    bytes(0x0284, {0xA0});
    bytes(0x0286, {0x0E});
    bytes(0x0288, {0x04, 0x0A});
    bytes(0x028B, {0x04, 0x10});
    bytes(0x028F, {0x48, 0xEB});
    bytes(0x0310, {0x4C, 0x48, 0xB2});
}
