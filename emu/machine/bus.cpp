// Address space of the machine and the decoder of the I/O page.
#include "geraete.h"
#include "kran.h"
#include "talviren.h"

// ---- I/O page: one handler pair per 256-byte page ------------------------

namespace {

using io_rd_fn = uint8_t (*)(Machine*, uint16_t);
using io_wr_fn = void (*)(Machine*, uint16_t, uint8_t);

struct IoPage {
    io_rd_fn rd;
    io_wr_fn wr;
};

uint8_t rd_video(Machine* m, uint16_t o) { return video_rd(m, uint8_t(o)); }
void wr_video(Machine* m, uint16_t o, uint8_t v) { video_wr(m, uint8_t(o), v); }
uint8_t rd_sys(Machine* m, uint16_t o) { return sys_rd(m, uint8_t(o)); }
void wr_sys(Machine* m, uint16_t o, uint8_t v) {
    sys_wr(m, uint8_t(o), v);
    tick_extra_neu(m); // a timer may have been started
}
uint8_t rd_post(Machine* m, uint16_t o) { return post_rd(m, uint8_t(o)); }
void wr_post(Machine* m, uint16_t o, uint8_t v) { post_wr(m, uint8_t(o), v); }
uint8_t rd_plain(Machine* m, uint16_t o) { return m->io_regs[o]; }
void wr_plain(Machine* m, uint16_t o, uint8_t v) { m->io_regs[o] = v; }
uint8_t rd_sprite(Machine* m, uint16_t o) { return sprite_rd(m, uint8_t(o)); }
void wr_sprite(Machine* m, uint16_t o, uint8_t v) { sprite_wr(m, uint8_t(o), v); }
uint8_t rd_orgel0(Machine* m, uint16_t o) { return orgel_rd(&m->orgel, 0, uint8_t(o)); }
void wr_orgel0(Machine* m, uint16_t o, uint8_t v) { orgel_wr(&m->orgel, 0, uint8_t(o), v); }
uint8_t rd_orgel1(Machine* m, uint16_t o) { return orgel_rd(&m->orgel, 1, uint8_t(o)); }
void wr_orgel1(Machine* m, uint16_t o, uint8_t v) { orgel_wr(&m->orgel, 1, uint8_t(o), v); }
uint8_t rd_kran(Machine* m, uint16_t o) { return kran_rd(m, uint8_t(o)); }
void wr_kran(Machine* m, uint16_t o, uint8_t v) { kran_wr(m, uint8_t(o), v); }
uint8_t rd_copper(Machine* m, uint16_t o) { return copper_rd(m, uint8_t(o)); }
void wr_copper(Machine* m, uint16_t o, uint8_t v) { copper_wr(m, uint8_t(o), v); }
// $C800 is the memory control byte; the rest of the page is open bus.
uint8_t rd_memctl(Machine* m, uint16_t o) { return (o & 0xFF) ? 0xFF : m->mem_ctrl; }
void wr_memctl(Machine* m, uint16_t o, uint8_t v) {
    if ((o & 0xFF) != 0) return;
    m->mem_ctrl = v;
    if ((v & 1) != m->karte.mirror) bus_karte_bauen(m); // bank $01's first 8 KB
}
uint8_t rd_open(Machine*, uint16_t) { return 0xFF; }
void wr_ignore(Machine*, uint16_t, uint8_t) {}

const IoPage io_pages[16] = {
    {rd_video, wr_video},   // $C0 video registers
    {rd_sys, wr_sys},       // $C1 system devices
    {rd_post, wr_post},     // $C2 program loader mailbox
    {rd_plain, wr_plain},   // $C3 sprite attribute table
    {rd_sprite, wr_sprite}, // $C4 sprite port
    {rd_orgel0, wr_orgel0}, // $C5 Orgel, first page
    {rd_kran, wr_kran},     // $C6 Kran
    {rd_copper, wr_copper}, // $C7 Copper
    {rd_memctl, wr_memctl}, // $C8 memory control
    {disk_rd, disk_wr},     // $C9 disk controller
    {disk_rd, disk_wr},     // $CA sector buffer window
    {disk_rd, disk_wr},     // $CB sector buffer window
    {rd_orgel1, wr_orgel1}, // $CC Orgel, second page
    {rd_open, wr_ignore},   // $CD-$CF unused
    {rd_open, wr_ignore},   {rd_open, wr_ignore},
};

} // namespace

// Every way into a device passes here (the processor, the Copper's MOVE, the
// Kran's bus rows), so the cached IRQ level is refreshed after each access.
uint8_t io_rd(Machine* m, uint16_t off) {
    off &= IO_SIZE - 1;
    const uint8_t v = io_pages[off >> 8].rd(m, off);
    irq_neu(m);
    return v;
}

void io_wr(Machine* m, uint16_t off, uint8_t v) {
    off &= IO_SIZE - 1;
    io_pages[off >> 8].wr(m, off, v);
    irq_neu(m);
}

// ---- CPU bus -----------------------------------------------------------

namespace {

// The map itself, inlined into bus_rd/bus_wr and into the processor hooks.
inline uint8_t lesen(Machine* m, uint32_t a) {
    a &= 0xFFFFFF;
    const uint32_t bank = a >> 16, off = a & 0xFFFF;
    if (bank == 0) {
        if (off < 0xC000) return m->ram[off];
        if (off >= 0xD000) return m->kern_rom[off & 0x3FFF];
        return io_rd(m, uint16_t(off - 0xC000));
    }
    if (bank < 4) {
        if (bank == 1 && off < 0x2000 && (m->mem_ctrl & 1)) return m->ram[off];
        return m->ram[a];
    }
    if (bank == 0xFF) return m->rom_ff[off >> 14][off & 0x3FFF];
    if (bank == 0xFD) return m->window[off];
    return m->sdram ? m->sdram[a] : 0xFF;
}

inline void schreiben(Machine* m, uint32_t a, uint8_t v) {
    a &= 0xFFFFFF;
    const uint32_t bank = a >> 16, off = a & 0xFFFF;
    if (bank == 0) {
        if (off < 0xC000)
            m->ram[off] = v;
        else if (off < 0xD000)
            io_wr(m, uint16_t(off - 0xC000), v);
        return;
    }
    if (bank < 4) {
        if (bank == 1 && off < 0x2000 && (m->mem_ctrl & 1))
            m->ram[off] = v;
        else
            m->ram[a] = v;
        return;
    }
    if (bank == 0xFF) return;
    if (bank == 0xFD) {
        m->window[off] = v;
        return;
    }
    if (!m->sdram) return;
    if (m->module_present && bank >= 0x40 && bank <= 0x7F) return;
    m->sdram[a] = v;
}

} // namespace

uint8_t bus_rd(Machine* m, uint32_t a) { return lesen(m, a); }
void bus_wr(Machine* m, uint32_t a, uint8_t v) { schreiben(m, a, v); }

// ---- page table of the processor hooks ---------------------------------

namespace {

// What a read of absent SD-RAM finds.
const uint8_t offen[0x1000] = {
#define F16 \
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
#define F256 F16 F16 F16 F16 F16 F16 F16 F16 F16 F16 F16 F16 F16 F16 F16 F16
    F256 F256 F256 F256 F256 F256 F256 F256 F256 F256 F256 F256 F256 F256 F256 F256
#undef F256
#undef F16
};

} // namespace

// Each page as the map resolves it: the same branches as lesen/schreiben,
// taken once per page instead of once per access.
void bus_karte_bauen(Machine* m) {
    BusKarte& k = m->karte;
    k.built_for = m;
    k.sdram = m->sdram;
    k.mirror = m->mem_ctrl & 1;
    k.module = m->module_present;
    for (uint32_t p = 0; p < BUS_PAGES; ++p) {
        const uint32_t a = p << 12, bank = a >> 16, off = a & 0xFFFF;
        const uint8_t* r = nullptr;
        uint8_t* w = nullptr;
        if (bank == 0) {
            if (off < 0xC000)
                r = w = m->ram + off;
            else if (off >= 0xD000)
                r = m->kern_rom + (off & 0x3FFF);
        } else if (bank < 4) {
            r = w = m->ram + (bank == 1 && off < 0x2000 && k.mirror ? off : a);
        } else if (bank == 0xFF) {
            r = m->rom_ff[off >> 14] + (off & 0x3FFF);
        } else if (bank != 0xFD) { // the window's pointer may be swapped: full map
            if (m->sdram) {
                r = m->sdram + a;
                if (!(k.module && bank >= 0x40 && bank <= 0x7F)) w = m->sdram + a;
            } else {
                r = offen;
            }
        }
        k.rd[p] = r;
        k.wr[p] = w;
    }
}

// Bank 0's RAM and ROM are tested first with plain comparisons: a predicted
// branch lets the access start at once, where the table would put a
// dependent load before it.
uint8_t bus_hook_rd(void* ctx, uint32_t a) {
    Machine* m = static_cast<Machine*>(ctx);
    if (a < 0xC000) return m->ram[a];
    if (a - 0xD000 < 0x3000) return m->kern_rom[a - 0xC000]; // $D000-$FFFF = offset a & $3FFF
    a &= 0xFFFFFF;
    if (const uint8_t* p = m->karte.rd[a >> 12]) return p[a & 0xFFF];
    return lesen(m, a);
}

void bus_hook_wr(void* ctx, uint32_t a, uint8_t v) {
    Machine* m = static_cast<Machine*>(ctx);
    if (a < 0xC000) {
        m->ram[a] = v;
        return;
    }
    a &= 0xFFFFFF;
    if (uint8_t* p = m->karte.wr[a >> 12])
        p[a & 0xFFF] = v;
    else
        schreiben(m, a, v);
}
