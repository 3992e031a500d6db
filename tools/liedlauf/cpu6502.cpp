// NMOS 6502 core: every bus cycle counted, reads subject to the bad-line
// stall window, dummy cycles performed where the real chip's have side
// effects, all 256 opcodes.
#include "liedlauf.h"

#include <cstdio>

Cpu6502 cpu;

// ---------------------------------------------------------------- bus cycles

// Before every read cycle: wait while the VIC holds the bus.
static inline void stall_rule() {
    if (__builtin_expect(cpu.cycle >= ev.stall_start, 0)) {
        if (cpu.cycle < ev.stall_end) {
            cpu.cycle = ev.stall_end;
        } else {
            badline_window(cpu.cycle);
            if (cpu.cycle >= ev.stall_start && cpu.cycle < ev.stall_end) cpu.cycle = ev.stall_end;
        }
    }
}

void cpu_read_cycle() {
    stall_rule();
    cpu.cycle++;
}

static inline u8 rd(u16 a) {
    stall_rule();
    u8* p = read_map[a >> 8];
    u8 v = p ? p[a & 0xFF] : io_read(a, cpu.cycle);
    cpu.cycle++;
    return v;
}

static inline u8 fetch(u16 a) {
    stall_rule();
    u8* p = fetch_map[a >> 8];
    u8 v = p ? p[a & 0xFF] : io_read(a, cpu.cycle);
    cpu.cycle++;
    return v;
}

// A read whose value is thrown away: it reaches io_read only where the page
// has no pointer (page 0, visible I/O); elsewhere it is only counted.
static inline void dummy(u16 a) {
    stall_rule();
    if (!read_map[a >> 8]) io_read(a, cpu.cycle);
    cpu.cycle++;
}

// An internal cycle that is a read on the real chip but has no effect here.
static inline void leer() {
    stall_rule();
    cpu.cycle++;
}

static inline void wr(u16 a, u8 v) {
    u8* p = write_map[a >> 8];
    if (p)
        p[a & 0xFF] = v;
    else
        io_write(a, v, cpu.cycle);
    cpu.cycle++;
}

// Zero-page modes go straight to RAM, except the processor port.
static inline u8 zrd(u8 a) {
    stall_rule();
    u8 v = (a < 2 && !flat) ? port_read(a) : mem.ram[a];
    cpu.cycle++;
    return v;
}

static inline void zwr(u8 a, u8 v) {
    if (a < 2 && !flat)
        port_write(a, v);
    else
        mem.ram[a] = v;
    cpu.cycle++;
}

static inline void push(u8 v) {
    mem.ram[0x100 | cpu.s] = v;
    cpu.s--;
    cpu.cycle++;
}

static inline u8 pull() {
    stall_rule();
    cpu.s++;
    u8 v = mem.ram[0x100 | cpu.s];
    cpu.cycle++;
    return v;
}

static inline u8 vec_rd(u16 a) {
    stall_rule();
    u8 v = read_map[0xFF][a & 0xFF];
    cpu.cycle++;
    return v;
}

// ---------------------------------------------------------------- status byte

u8 cpu_get_p(int b) {
    return (u8)((cpu.n_val & 0x80) | (cpu.v << 6) | 0x20 | ((b ? 1 : 0) << 4) | (cpu.d << 3) |
                (cpu.i << 2) | ((cpu.z_val == 0) << 1) | cpu.c);
}

void cpu_set_p(u8 p) {
    cpu.n_val = p;
    cpu.v = (p >> 6) & 1;
    cpu.d = (p >> 3) & 1;
    cpu.i = (p >> 2) & 1;
    cpu.c = p & 1;
    cpu.z_val = (p & 2) ? 0 : 1;
}

void cpu_regs_clear() {
    cpu.pc = 0;
    cpu.a = cpu.x = cpu.y = 0;
    cpu.s = 0xFF;
    cpu.n_val = 0;
    cpu.z_val = 1;
    cpu.c = cpu.v = cpu.d = cpu.i = 0;
    cpu.i_poll = 0;
}

void call_push(u8 kind) {
    mem.ram[0x100 | cpu.s] = 0xFF;
    mem.ram[0x100 | (u8)(cpu.s - 1)] = 0xFE;
    cpu.calls[cpu.depth].kind = kind;
    cpu.calls[cpu.depth].s = cpu.s;
    cpu.depth++;
    cpu.s = (u8)(cpu.s - 2);
}

void irq_enter(u16 vector) {
    dummy(cpu.pc);
    dummy(cpu.pc);
    push(cpu.pc >> 8);
    push(cpu.pc & 0xFF);
    push(cpu_get_p(0));
    cpu.i = 1;
    u8 lo = vec_rd(vector);
    u8 hi = vec_rd(vector + 1);
    cpu.pc = (u16)(lo | (hi << 8));
    cpu.i_poll = 1;
}

// ---------------------------------------------------------------- addressing

static inline u8 z_zp() { return rd(cpu.pc++); }
static inline u8 z_zpx() {
    u8 b = rd(cpu.pc++);
    leer();
    return (u8)(b + cpu.x);
}
static inline u8 z_zpy() {
    u8 b = rd(cpu.pc++);
    leer();
    return (u8)(b + cpu.y);
}
static inline u16 a_abs() {
    u8 lo = rd(cpu.pc++);
    u8 hi = rd(cpu.pc++);
    return (u16)(lo | (hi << 8));
}
static inline u16 idx_r(u16 base, u8 idx) {
    u16 a = (u16)(base + idx);
    if ((a ^ base) & 0xFF00) dummy((u16)((base & 0xFF00) | (a & 0xFF)));
    return a;
}
static inline u16 idx_w(u16 base, u8 idx) {
    u16 a = (u16)(base + idx);
    dummy((u16)((base & 0xFF00) | (a & 0xFF)));
    return a;
}
static inline u16 ptr_zp(u8 p) {
    u8 lo = zrd(p);
    u8 hi = zrd((u8)(p + 1));
    return (u16)(lo | (hi << 8));
}
static inline u16 a_izx() {
    u8 b = rd(cpu.pc++);
    leer();
    return ptr_zp((u8)(b + cpu.x));
}
static inline u16 izy_base() { return ptr_zp(rd(cpu.pc++)); }

// ---------------------------------------------------------------- operations

#define NZ(v) (cpu.n_val = cpu.z_val = (u8)(v))

static inline void op_adc(u8 m) {
    u8 a = cpu.a;
    if (!cpu.d) {
        unsigned sum = a + m + cpu.c;
        cpu.v = ((~(a ^ m) & (a ^ sum)) >> 7) & 1;
        cpu.c = sum > 0xFF;
        cpu.a = (u8)sum;
        NZ(cpu.a);
        return;
    }
    cpu.z_val = (u8)(a + m + cpu.c);
    int lo = (a & 0x0F) + (m & 0x0F) + cpu.c;
    if (lo >= 0x0A) lo = ((lo + 6) & 0x0F) + 0x10;
    int s = (int)(int8_t)(a & 0xF0) + (int)(int8_t)(m & 0xF0) + lo;
    cpu.n_val = (u8)s;
    cpu.v = (s < -128 || s > 127) ? 1 : 0;
    int hi = (a & 0xF0) + (m & 0xF0) + lo;
    if (hi >= 0xA0) hi += 0x60;
    cpu.a = (u8)hi;
    cpu.c = hi >= 0x100;
}

static inline void op_sbc(u8 m) {
    u8 a = cpu.a;
    int borrow = 1 - cpu.c;
    int diff = a - m - borrow;
    cpu.v = (((a ^ m) & (a ^ diff)) >> 7) & 1;
    NZ(diff);
    cpu.c = diff >= 0;
    if (!cpu.d) {
        cpu.a = (u8)diff;
        return;
    }
    int lo = (a & 0x0F) - (m & 0x0F) - borrow;
    if (lo < 0) lo = ((lo - 6) & 0x0F) - 0x10;
    int t = (a & 0xF0) - (m & 0xF0) + lo;
    if (t < 0) t -= 0x60;
    cpu.a = (u8)t;
}

static inline void op_cmp(u8 r, u8 m) {
    cpu.c = r >= m;
    NZ(r - m);
}

static inline u8 op_asl(u8 v) {
    cpu.c = v >> 7;
    v = (u8)(v << 1);
    NZ(v);
    return v;
}
static inline u8 op_lsr(u8 v) {
    cpu.c = v & 1;
    v >>= 1;
    NZ(v);
    return v;
}
static inline u8 op_rol(u8 v) {
    u8 r = (u8)((v << 1) | cpu.c);
    cpu.c = v >> 7;
    NZ(r);
    return r;
}
static inline u8 op_ror(u8 v) {
    u8 r = (u8)((v >> 1) | (cpu.c << 7));
    cpu.c = v & 1;
    NZ(r);
    return r;
}
static inline u8 op_inc(u8 v) {
    v++;
    NZ(v);
    return v;
}
static inline u8 op_dec(u8 v) {
    v--;
    NZ(v);
    return v;
}
static inline u8 op_slo(u8 v) {
    v = op_asl(v);
    cpu.a |= v;
    NZ(cpu.a);
    return v;
}
static inline u8 op_rla(u8 v) {
    v = op_rol(v);
    cpu.a &= v;
    NZ(cpu.a);
    return v;
}
static inline u8 op_sre(u8 v) {
    v = op_lsr(v);
    cpu.a ^= v;
    NZ(cpu.a);
    return v;
}
static inline u8 op_rra(u8 v) {
    v = op_ror(v);
    op_adc(v);
    return v;
}
static inline u8 op_dcp(u8 v) {
    v--;
    op_cmp(cpu.a, v);
    return v;
}
static inline u8 op_isc(u8 v) {
    v++;
    op_sbc(v);
    return v;
}

static inline void op_arr(u8 m) {
    u8 t = cpu.a & m;
    u8 r = (u8)((t >> 1) | (cpu.c << 7));
    cpu.v = ((t >> 6) ^ (t >> 7)) & 1;
    if (!cpu.d) {
        cpu.a = r;
        NZ(r);
        cpu.c = t >> 7;
        return;
    }
    cpu.n_val = (u8)(cpu.c << 7);
    cpu.z_val = r;
    if ((t & 0x0F) + (t & 0x01) > 5) r = (u8)((r & 0xF0) | ((r + 6) & 0x0F));
    cpu.c = ((t & 0xF0) + (t & 0x10)) > 0x50;
    cpu.a = cpu.c ? (u8)(r + 0x60) : r;
}

// SHA, SHX, SHY, TAS: store value AND (H + 1); on a page cross the high
// byte of the address is replaced by the stored value.
static inline void sh_store(u16 base, u8 idx, u8 val) {
    u16 a = (u16)(base + idx);
    dummy((u16)((base & 0xFF00) | (a & 0xFF)));
    u8 v = (u8)(val & ((base >> 8) + 1));
    if ((a ^ base) & 0xFF00) a = (u16)((a & 0x00FF) | (v << 8));
    wr(a, v);
}

// A loop to itself: jump over whole iterations up to the next thing that
// can change what the loop sees.
static inline void idle_skip(u64 period) {
    u64 target = ev.next_event < cpu.limit ? ev.next_event : cpu.limit;
    if (ev.nmi_pending && ev.nmi_time + 2 < target) target = ev.nmi_time + 2;
    if (ev.irq_asserted && !cpu.i && ev.irq_time + 2 < target) target = ev.irq_time + 2;
    if (cpu.cycle < target) cpu.cycle += (target - cpu.cycle + period - 1) / period * period;
}

static inline void branch(bool take, u16 opc_pc) {
    int8_t off = (int8_t)rd(cpu.pc++);
    if (!take) return;
    dummy(cpu.pc);
    u16 t = (u16)(cpu.pc + off);
    bool cross = ((t ^ cpu.pc) & 0xFF00) != 0;
    if (cross) dummy((u16)((cpu.pc & 0xFF00) | (t & 0xFF)));
    cpu.pc = t;
    if (t == opc_pc) idle_skip(cross ? 4 : 3);
}

// The trace looks at memory without touching I/O.
static u8 peek_code(u16 a, bool opcode) {
    u8* const* map = opcode ? fetch_map : read_map;
    const u8* p = map[a >> 8];
    return p ? p[a & 0xFF] : mem.ram[a];
}

static void trace_line() {
    const u16 pc = cpu.pc;
    const unsigned op = peek_code(pc, true);
    const unsigned b1 = peek_code((u16)(pc + 1), false);
    const unsigned b2 = peek_code((u16)(pc + 2), false);
    fprintf(stderr, "%10llu %04X  %02X %02X %02X  A=%02X X=%02X Y=%02X S=%02X P=%02X $01=%02X\n",
            (unsigned long long)cpu.cycle, pc, op, b1, b2, cpu.a, cpu.x, cpu.y, cpu.s, cpu_get_p(0), port.port);
}

// ---------------------------------------------------------------- opcode table

#define M_IMM rd(cpu.pc++)
#define M_ZP zrd(z_zp())
#define M_ZPX zrd(z_zpx())
#define M_ZPY zrd(z_zpy())
#define M_ABS rd(a_abs())
#define M_ABX rd(idx_r(a_abs(), cpu.x))
#define M_ABY rd(idx_r(a_abs(), cpu.y))
#define M_IZX rd(a_izx())
#define M_IZY rd(idx_r(izy_base(), cpu.y))

// The eight modes of the accumulator group (ORA, AND, EOR, ADC, LDA, CMP, SBC).
#define READ_GROUP(base, OP)                \
    case base + 0x01: { u8 m = M_IZX; OP; } break; \
    case base + 0x05: { u8 m = M_ZP; OP; } break;  \
    case base + 0x09: { u8 m = M_IMM; OP; } break; \
    case base + 0x0D: { u8 m = M_ABS; OP; } break; \
    case base + 0x11: { u8 m = M_IZY; OP; } break; \
    case base + 0x15: { u8 m = M_ZPX; OP; } break; \
    case base + 0x19: { u8 m = M_ABY; OP; } break; \
    case base + 0x1D: { u8 m = M_ABX; OP; } break;

// Read-modify-write: the old value is written back before the result.
#define RMW_Z(adexpr, F)   \
    {                      \
        u8 ad = adexpr;    \
        u8 v = zrd(ad);    \
        zwr(ad, v);        \
        v = F(v);          \
        zwr(ad, v);        \
    }
#define RMW_A(adexpr, F)   \
    {                      \
        u16 ad = adexpr;   \
        u8 v = rd(ad);     \
        wr(ad, v);         \
        v = F(v);          \
        wr(ad, v);         \
    }

#define RMW_GROUP(base, F)                                       \
    case base + 0x06: RMW_Z(z_zp(), F) break;                    \
    case base + 0x16: RMW_Z(z_zpx(), F) break;                   \
    case base + 0x0E: RMW_A(a_abs(), F) break;                   \
    case base + 0x1E: RMW_A(idx_w(a_abs(), cpu.x), F) break;

#define UNDOC_RMW_GROUP(base, F)                                 \
    case base + 0x03: RMW_A(a_izx(), F) break;                   \
    case base + 0x07: RMW_Z(z_zp(), F) break;                    \
    case base + 0x0F: RMW_A(a_abs(), F) break;                   \
    case base + 0x13: RMW_A(idx_w(izy_base(), cpu.y), F) break;  \
    case base + 0x17: RMW_Z(z_zpx(), F) break;                   \
    case base + 0x1B: RMW_A(idx_w(a_abs(), cpu.y), F) break;     \
    case base + 0x1F: RMW_A(idx_w(a_abs(), cpu.x), F) break;

#define IMPLIED dummy(cpu.pc)

int cpu_run(u64 limit) {
    cpu.limit = limit;
    for (;;) {
        if (cpu.cycle >= limit) return RUN_LIMIT;
        if (cpu.cycle >= ev.next_event) events_run(cpu.cycle);
        if (ev.nmi_pending && cpu.cycle >= ev.nmi_time + 2) {
            ev.nmi_pending = 0;
            irq_enter(0xFFFA);
            continue;
        }
        if (ev.irq_asserted && !cpu.i_poll && cpu.cycle >= ev.irq_time + 2) {
            if (cpu.kernal_irq_check && read_map[0xFF][0xFE] == 0x48 && read_map[0xFF][0xFF] == 0xFF &&
                mem.ram[0x0314] == 0x31 && mem.ram[0x0315] == 0xEA)
                return RUN_KERNAL_IRQ;
            irq_enter(0xFFFE);
            continue;
        }
        if (cpu.pc == 0xFFFF) {
            if (cpu.depth > 0 && cpu.calls[cpu.depth - 1].s == cpu.s) return RUN_RETURNED;
            if (cpu.idle) {
                u64 target = ev.next_event < limit ? ev.next_event : limit;
                if (ev.nmi_pending && ev.nmi_time + 2 < target) target = ev.nmi_time + 2;
                if (ev.irq_asserted && !cpu.i_poll && ev.irq_time + 2 < target) target = ev.irq_time + 2;
                cpu.cycle = cpu.cycle < target ? target : cpu.cycle + 1;
                continue;
            }
        }
        if (__builtin_expect(cpu.trace_left > 0, 0)) {
            trace_line();
            cpu.trace_left--;
        }

        const u16 opc_pc = cpu.pc;
        const u8 old_i = cpu.i;
        const u8 op = fetch(cpu.pc++);
        switch (op) {
            READ_GROUP(0x00, cpu.a |= m; NZ(cpu.a))
            READ_GROUP(0x20, cpu.a &= m; NZ(cpu.a))
            READ_GROUP(0x40, cpu.a ^= m; NZ(cpu.a))
            READ_GROUP(0x60, op_adc(m))
            READ_GROUP(0xA0, cpu.a = m; NZ(m))
            READ_GROUP(0xC0, op_cmp(cpu.a, m))
            READ_GROUP(0xE0, op_sbc(m))

            RMW_GROUP(0x00, op_asl)
            RMW_GROUP(0x20, op_rol)
            RMW_GROUP(0x40, op_lsr)
            RMW_GROUP(0x60, op_ror)
            RMW_GROUP(0xC0, op_dec)
            RMW_GROUP(0xE0, op_inc)

            UNDOC_RMW_GROUP(0x00, op_slo)
            UNDOC_RMW_GROUP(0x20, op_rla)
            UNDOC_RMW_GROUP(0x40, op_sre)
            UNDOC_RMW_GROUP(0x60, op_rra)
            UNDOC_RMW_GROUP(0xC0, op_dcp)
            UNDOC_RMW_GROUP(0xE0, op_isc)

            // accumulator shifts
            case 0x0A: IMPLIED; cpu.a = op_asl(cpu.a); break;
            case 0x2A: IMPLIED; cpu.a = op_rol(cpu.a); break;
            case 0x4A: IMPLIED; cpu.a = op_lsr(cpu.a); break;
            case 0x6A: IMPLIED; cpu.a = op_ror(cpu.a); break;

            // stores
            case 0x81: wr(a_izx(), cpu.a); break;
            case 0x85: zwr(z_zp(), cpu.a); break;
            case 0x8D: wr(a_abs(), cpu.a); break;
            case 0x91: wr(idx_w(izy_base(), cpu.y), cpu.a); break;
            case 0x95: zwr(z_zpx(), cpu.a); break;
            case 0x99: wr(idx_w(a_abs(), cpu.y), cpu.a); break;
            case 0x9D: wr(idx_w(a_abs(), cpu.x), cpu.a); break;
            case 0x86: zwr(z_zp(), cpu.x); break;
            case 0x8E: wr(a_abs(), cpu.x); break;
            case 0x96: zwr(z_zpy(), cpu.x); break;
            case 0x84: zwr(z_zp(), cpu.y); break;
            case 0x8C: wr(a_abs(), cpu.y); break;
            case 0x94: zwr(z_zpx(), cpu.y); break;
            case 0x83: wr(a_izx(), cpu.a & cpu.x); break;
            case 0x87: zwr(z_zp(), cpu.a & cpu.x); break;
            case 0x8F: wr(a_abs(), cpu.a & cpu.x); break;
            case 0x97: zwr(z_zpy(), cpu.a & cpu.x); break;

            // loads
            case 0xA2: cpu.x = M_IMM; NZ(cpu.x); break;
            case 0xA6: cpu.x = M_ZP; NZ(cpu.x); break;
            case 0xAE: cpu.x = M_ABS; NZ(cpu.x); break;
            case 0xB6: cpu.x = M_ZPY; NZ(cpu.x); break;
            case 0xBE: cpu.x = M_ABY; NZ(cpu.x); break;
            case 0xA0: cpu.y = M_IMM; NZ(cpu.y); break;
            case 0xA4: cpu.y = M_ZP; NZ(cpu.y); break;
            case 0xAC: cpu.y = M_ABS; NZ(cpu.y); break;
            case 0xB4: cpu.y = M_ZPX; NZ(cpu.y); break;
            case 0xBC: cpu.y = M_ABX; NZ(cpu.y); break;
            case 0xA3: cpu.a = cpu.x = M_IZX; NZ(cpu.a); break;
            case 0xA7: cpu.a = cpu.x = M_ZP; NZ(cpu.a); break;
            case 0xAF: cpu.a = cpu.x = M_ABS; NZ(cpu.a); break;
            case 0xB3: cpu.a = cpu.x = M_IZY; NZ(cpu.a); break;
            case 0xB7: cpu.a = cpu.x = M_ZPY; NZ(cpu.a); break;
            case 0xBF: cpu.a = cpu.x = M_ABY; NZ(cpu.a); break;

            // compares with X and Y, BIT
            case 0xE0: op_cmp(cpu.x, M_IMM); break;
            case 0xE4: op_cmp(cpu.x, M_ZP); break;
            case 0xEC: op_cmp(cpu.x, M_ABS); break;
            case 0xC0: op_cmp(cpu.y, M_IMM); break;
            case 0xC4: op_cmp(cpu.y, M_ZP); break;
            case 0xCC: op_cmp(cpu.y, M_ABS); break;
            case 0x24: { u8 m = M_ZP; cpu.n_val = m; cpu.v = (m >> 6) & 1; cpu.z_val = cpu.a & m; } break;
            case 0x2C: { u8 m = M_ABS; cpu.n_val = m; cpu.v = (m >> 6) & 1; cpu.z_val = cpu.a & m; } break;

            // branches
            case 0x10: branch(!(cpu.n_val & 0x80), opc_pc); break;
            case 0x30: branch(cpu.n_val & 0x80, opc_pc); break;
            case 0x50: branch(!cpu.v, opc_pc); break;
            case 0x70: branch(cpu.v, opc_pc); break;
            case 0x90: branch(!cpu.c, opc_pc); break;
            case 0xB0: branch(cpu.c, opc_pc); break;
            case 0xD0: branch(cpu.z_val != 0, opc_pc); break;
            case 0xF0: branch(cpu.z_val == 0, opc_pc); break;

            // flags; CLI, SEI and PLP keep polling with the old I
            case 0x18: IMPLIED; cpu.c = 0; break;
            case 0x38: IMPLIED; cpu.c = 1; break;
            case 0x58: IMPLIED; cpu.i = 0; cpu.i_poll = old_i; continue;
            case 0x78: IMPLIED; cpu.i = 1; cpu.i_poll = old_i; continue;
            case 0xB8: IMPLIED; cpu.v = 0; break;
            case 0xD8: IMPLIED; cpu.d = 0; break;
            case 0xF8: IMPLIED; cpu.d = 1; break;

            // register transfers, increments
            case 0xAA: IMPLIED; cpu.x = cpu.a; NZ(cpu.x); break;
            case 0x8A: IMPLIED; cpu.a = cpu.x; NZ(cpu.a); break;
            case 0xA8: IMPLIED; cpu.y = cpu.a; NZ(cpu.y); break;
            case 0x98: IMPLIED; cpu.a = cpu.y; NZ(cpu.a); break;
            case 0xBA: IMPLIED; cpu.x = cpu.s; NZ(cpu.x); break;
            case 0x9A: IMPLIED; cpu.s = cpu.x; break;
            case 0xE8: IMPLIED; cpu.x++; NZ(cpu.x); break;
            case 0xC8: IMPLIED; cpu.y++; NZ(cpu.y); break;
            case 0xCA: IMPLIED; cpu.x--; NZ(cpu.x); break;
            case 0x88: IMPLIED; cpu.y--; NZ(cpu.y); break;

            // stack
            case 0x48: IMPLIED; push(cpu.a); break;
            case 0x08: IMPLIED; push(cpu_get_p(1)); break;
            case 0x68: IMPLIED; leer(); cpu.a = pull(); NZ(cpu.a); break;
            case 0x28: IMPLIED; leer(); cpu_set_p(pull()); cpu.i_poll = old_i; continue;

            // jumps and returns
            case 0x20: {
                u8 lo = rd(cpu.pc++);
                leer();
                push(cpu.pc >> 8);
                push(cpu.pc & 0xFF);
                u8 hi = rd(cpu.pc);
                cpu.pc = (u16)(lo | (hi << 8));
            } break;
            case 0x60: {
                IMPLIED;
                leer();
                u8 lo = pull();
                u8 hi = pull();
                u16 a = (u16)(lo | (hi << 8));
                dummy(a);
                cpu.pc = (u16)(a + 1);
            } break;
            case 0x40: {
                IMPLIED;
                leer();
                cpu_set_p(pull());
                u8 lo = pull();
                u8 hi = pull();
                cpu.pc = (u16)(lo | (hi << 8));
            } break;
            case 0x4C: {
                u8 lo = rd(cpu.pc++);
                u8 hi = rd(cpu.pc);
                cpu.pc = (u16)(lo | (hi << 8));
                if (cpu.pc == opc_pc) idle_skip(3);
            } break;
            case 0x6C: {
                u16 p = a_abs();
                u8 lo = rd(p);
                u8 hi = rd((u16)((p & 0xFF00) | ((p + 1) & 0xFF)));
                cpu.pc = (u16)(lo | (hi << 8));
            } break;
            case 0x00: {
                rd(cpu.pc++);
                push(cpu.pc >> 8);
                push(cpu.pc & 0xFF);
                push(cpu_get_p(1));
                cpu.i = 1;
                u8 lo = vec_rd(0xFFFE);
                u8 hi = vec_rd(0xFFFF);
                cpu.pc = (u16)(lo | (hi << 8));
            } break;

            // undocumented immediates
            case 0x0B:
            case 0x2B: cpu.a &= M_IMM; NZ(cpu.a); cpu.c = cpu.a >> 7; break;
            case 0x4B: { u8 t = cpu.a & M_IMM; cpu.c = t & 1; cpu.a = t >> 1; NZ(cpu.a); } break;
            case 0x6B: op_arr(M_IMM); break;
            case 0x8B: cpu.a = (cpu.a | 0xEE) & cpu.x & M_IMM; NZ(cpu.a); break;
            case 0xAB: cpu.a = cpu.x = (cpu.a | 0xEE) & M_IMM; NZ(cpu.a); break;
            case 0xCB: {
                u8 m = M_IMM;
                u8 t = cpu.a & cpu.x;
                cpu.c = t >= m;
                cpu.x = (u8)(t - m);
                NZ(cpu.x);
            } break;
            case 0xEB: op_sbc(M_IMM); break;

            // undocumented stores with the high-byte quirk, LAS
            case 0x93: sh_store(izy_base(), cpu.y, cpu.a & cpu.x); break;
            case 0x9F: sh_store(a_abs(), cpu.y, cpu.a & cpu.x); break;
            case 0x9E: sh_store(a_abs(), cpu.y, cpu.x); break;
            case 0x9C: sh_store(a_abs(), cpu.x, cpu.y); break;
            case 0x9B: {
                u16 base = a_abs();
                cpu.s = cpu.a & cpu.x;
                sh_store(base, cpu.y, cpu.s);
            } break;
            case 0xBB: {
                u8 m = M_ABY;
                cpu.a = cpu.x = cpu.s = m & cpu.s;
                NZ(cpu.a);
            } break;

            // NOPs with their bus cycles
            case 0xEA:
            case 0x1A:
            case 0x3A:
            case 0x5A:
            case 0x7A:
            case 0xDA:
            case 0xFA: IMPLIED; break;
            case 0x80:
            case 0x82:
            case 0x89:
            case 0xC2:
            case 0xE2: rd(cpu.pc++); break;
            case 0x04:
            case 0x44:
            case 0x64: (void)M_ZP; break;
            case 0x14:
            case 0x34:
            case 0x54:
            case 0x74:
            case 0xD4:
            case 0xF4: (void)M_ZPX; break;
            case 0x0C: (void)M_ABS; break;
            case 0x1C:
            case 0x3C:
            case 0x5C:
            case 0x7C:
            case 0xDC:
            case 0xFC: (void)M_ABX; break;

            // JAM: one cycle, the processor stops on the opcode
            case 0x02:
            case 0x12:
            case 0x22:
            case 0x32:
            case 0x42:
            case 0x52:
            case 0x62:
            case 0x72:
            case 0x92:
            case 0xB2:
            case 0xD2:
            case 0xF2:
                cpu.pc = opc_pc;
                cpu.jammed = 1;
                return RUN_JAM;
        }
        cpu.i_poll = cpu.i;
    }
}
