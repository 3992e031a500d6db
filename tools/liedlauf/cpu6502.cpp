// NMOS 6502 core: every bus cycle counted, reads subject to the bad-line
// stall window, dummy cycles performed where the real chip's have side
// effects, all 256 opcodes.
#include "liedlauf.h"

#include <cstdio>

// The bus and operation helpers must melt into cpu_run: only then can the
// register copy stay in machine registers.
#define HEISS static inline __attribute__((always_inline))

// The hot registers live in a local copy inside cpu_run, so that byte
// stores into memory cannot force them back to memory on every access;
// the machine's record is brought up to date whenever the core returns.
// The copy carries the machine, whose bus and schedule the helpers use.
struct Reg {
    // Members are references to the locals of LOKAL_REG, so helpers taking a Reg change those
    // locals directly. The machine's record stays stale until store.
    C64* const m;
    u16& pc;
    u8 &a, &x, &y, &s, &n_val, &z_val, &c, &v, &d, &i, &i_poll;
    u64 &cycle, &limit;
};

// clang-format off
// Declares the local registers of machine M and the record r that names them.
#define LOKAL_REG(M)                                                                               \
    C64* const m_ = (M);                                                                           \
    const Cpu6502& c0_ = m_->cpu;                                                                  \
    u16 pc_ = c0_.pc;                                                                              \
    u8 a_ = c0_.a, x_ = c0_.x, y_ = c0_.y, s_ = c0_.s, n_ = c0_.n_val, z_ = c0_.z_val, c_ = c0_.c, \
       v_ = c0_.v, d_ = c0_.d, i_ = c0_.i, ip_ = c0_.i_poll;                                       \
    u64 cycle_ = c0_.cycle, limit_ = c0_.limit;                                                    \
    Reg r{m_, pc_, a_, x_, y_, s_, n_, z_, c_, v_, d_, i_, ip_, cycle_, limit_}
// clang-format on

HEISS void store(const Reg& r) {
    // Anything outside that reads the registers from the record, such as the trace or the caller
    // of cpu_run, needs this call first.
    Cpu6502& cpu = r.m->cpu;
    cpu.pc = r.pc;
    cpu.a = r.a;
    cpu.x = r.x;
    cpu.y = r.y;
    cpu.s = r.s;
    cpu.n_val = r.n_val;
    cpu.z_val = r.z_val;
    cpu.c = r.c;
    cpu.v = r.v;
    cpu.d = r.d;
    cpu.i = r.i;
    cpu.i_poll = r.i_poll;
    cpu.cycle = r.cycle;
    cpu.limit = r.limit;
}

// ---------------------------------------------------------------- bus cycles

// Before every read cycle: wait while the VIC holds the bus.
HEISS void stall_rule(Reg& r) {
    const Ereignisse& ev = r.m->ev;
    // The usual case is a single compare with a window that still lies ahead. Inside the window
    // the clock jumps to its end. Past the window, badline_window is asked for the next one, and
    // the cycle is tested again because it may already be in it.
    if (__builtin_expect(r.cycle >= ev.stall_start, 0)) {
        if (r.cycle < ev.stall_end) {
            r.cycle = ev.stall_end;
        } else {
            badline_window(r.m, r.cycle);
            if (r.cycle >= ev.stall_start && r.cycle < ev.stall_end) r.cycle = ev.stall_end;
        }
    }
}

HEISS u8 rd(Reg& r, u16 a) {
    // The stall comes first, so that an I/O hook is handed the cycle at which the access really
    // happens. The cycle is counted after the access.
    stall_rule(r);
    u8* p = r.m->bus.read_map[a >> 8];
    u8 v = p ? p[a & 0xFF] : r.m->bus.io_rd(r.m, a, r.cycle);
    r.cycle++;
    return v;
}

HEISS u8 fetch(Reg& r, u16 a) {
    stall_rule(r);
    // Opcodes come through fetch_map, operands and data through read_map; a page can differ
    // between the two.
    u8* p = r.m->bus.fetch_map[a >> 8];
    u8 v = p ? p[a & 0xFF] : r.m->bus.io_rd(r.m, a, r.cycle);
    r.cycle++;
    return v;
}

// A read whose value is thrown away: it reaches the I/O hook only where the
// page has no pointer (page 0, visible I/O); elsewhere it is only counted.
HEISS void dummy(Reg& r, u16 a) {
    stall_rule(r);
    if (!r.m->bus.read_map[a >> 8]) r.m->bus.io_rd(r.m, a, r.cycle);
    r.cycle++;
}

// An internal cycle that is a read on the real chip but has no effect here.
HEISS void leer(Reg& r) {
    stall_rule(r);
    r.cycle++;
}

HEISS void wr(Reg& r, u16 a, u8 v) {
    // No stall_rule here: the 6502 can be halted in read cycles but not in write cycles. The same
    // goes for zwr and push.
    u8* p = r.m->bus.write_map[a >> 8];
    if (p)
        p[a & 0xFF] = v;
    else
        r.m->bus.io_wr(r.m, a, v, r.cycle);
    r.cycle++;
}

// Zero-page modes go straight to RAM, except the processor port.
HEISS u8 zrd(Reg& r, u8 a) {
    stall_rule(r);
    // Addresses 0 and 1 go to the I/O hook while port_io is set. No page lookup is needed for the
    // rest.
    u8 v = (a < 2 && r.m->bus.port_io) ? r.m->bus.io_rd(r.m, a, r.cycle) : r.m->bus.ram[a];
    r.cycle++;
    return v;
}

HEISS void zwr(Reg& r, u8 a, u8 v) {
    if (a < 2 && r.m->bus.port_io)
        r.m->bus.io_wr(r.m, a, v, r.cycle);
    else
        r.m->bus.ram[a] = v;
    r.cycle++;
}

HEISS void push(Reg& r, u8 v) {
    // s is 8 bits wide, so the stack wraps from $0100 to $01FF within its page.
    r.m->bus.ram[0x100 | r.s] = v;
    r.s--;
    r.cycle++;
}

HEISS u8 pull(Reg& r) {
    stall_rule(r);
    // s points at the next free byte, so it moves up before the read.
    r.s++;
    u8 v = r.m->bus.ram[0x100 | r.s];
    r.cycle++;
    return v;
}

HEISS u8 vec_rd(Reg& r, u16 a) {
    stall_rule(r);
    // There is no I/O fallback: page $FF must have a pointer in read_map.
    u8 v = r.m->bus.read_map[0xFF][a & 0xFF];
    r.cycle++;
    return v;
}

// ---------------------------------------------------------------- status byte

// For the local copy and for the record alike.
template <class R>
HEISS u8 get_p(const R& r, int b) {
    // Bit 5 reads 1 at all times, and B exists just in the pushed byte: 1 for PHP and BRK, 0 for
    // interrupts. With n_val and z_val $80, c 1 and the rest 0, the result is $A1 for b = 0.
    return (u8)((r.n_val & 0x80) | (r.v << 6) | 0x20 | ((b ? 1 : 0) << 4) | (r.d << 3) |
                (r.i << 2) | ((r.z_val == 0) << 1) | r.c);
}

HEISS void set_p(Reg& r, u8 p) {
    // The whole byte can go into n_val because bit 7 alone is looked at. z_val gets the inverse of
    // bit 1, since zero means Z set. Bits 4 and 5 are dropped, and i_poll is left to the caller.
    r.n_val = p;
    r.v = (p >> 6) & 1;
    r.d = (p >> 3) & 1;
    r.i = (p >> 2) & 1;
    r.c = p & 1;
    r.z_val = (p & 2) ? 0 : 1;
}

u8 cpu_get_p(const C64* m, int b) { return get_p(m->cpu, b); }

void cpu_set_p(C64* m, u8 p) {
    LOKAL_REG(m);
    set_p(r, p);
    store(r);
}

void cpu_regs_clear(C64* m) {
    Cpu6502& cpu = m->cpu;
    cpu.pc = 0;
    cpu.a = cpu.x = cpu.y = 0;
    cpu.s = 0xFF;
    cpu.n_val = 0;
    // Nonzero, so that Z starts out clear. The cycle counter and the call records are not touched.
    cpu.z_val = 1;
    cpu.c = cpu.v = cpu.d = cpu.i = 0;
    cpu.i_poll = 0;
}

void call_push(C64* m, u8 kind) {
    Cpu6502& cpu = m->cpu;
    // Puts $FFFE on the stack, so that the routine's final RTS lands on $FFFF, which the core loop
    // takes as a return. With s = $FF the bytes go to $01FF and $01FE and s becomes $FD; the RTS
    // brings it back to $FF, the value recorded here for the comparison.
    m->bus.ram[0x100 | cpu.s] = 0xFF;
    m->bus.ram[0x100 | (u8)(cpu.s - 1)] = 0xFE;
    cpu.calls[cpu.depth].kind = kind;
    cpu.calls[cpu.depth].s = cpu.s;
    cpu.depth++;
    cpu.s = (u8)(cpu.s - 2);
}

HEISS void enter(Reg& r, u16 vector) {
    // Interrupt entry takes seven cycles without stalls: two discarded reads, three pushes and two
    // vector reads.
    dummy(r, r.pc);
    dummy(r, r.pc);
    push(r, r.pc >> 8);
    push(r, r.pc & 0xFF);
    push(r, get_p(r, 0));
    r.i = 1;
    u8 lo = vec_rd(r, vector);
    u8 hi = vec_rd(r, vector + 1);
    r.pc = (u16)(lo | (hi << 8));
    // Without this the boundary check before the handler's first instruction would take the same
    // IRQ again.
    r.i_poll = 1;
}

void irq_enter(C64* m, u16 vector) {
    // Interrupt entry for callers outside the core loop. It works on the machine's record, so it
    // must not be used while cpu_run holds newer values in its local copy.
    LOKAL_REG(m);
    enter(r, vector);
    store(r);
}

void cpu_read_cycle(C64* m) {
    LOKAL_REG(m);
    // Spends one read cycle, stall included, without touching memory.
    stall_rule(r);
    r.cycle++;
    store(r);
}

// ---------------------------------------------------------------- addressing

HEISS u8 z_zp(Reg& r) { return rd(r, r.pc++); }
HEISS u8 z_zpx(Reg& r) {
    u8 b = rd(r, r.pc++);
    leer(r);
    // The sum stays in page zero: $F0 + $20 gives $10.
    return (u8)(b + r.x);
}
HEISS u8 z_zpy(Reg& r) {
    u8 b = rd(r, r.pc++);
    leer(r);
    return (u8)(b + r.y);
}
HEISS u16 a_abs(Reg& r) {
    u8 lo = rd(r, r.pc++);
    u8 hi = rd(r, r.pc++);
    return (u16)(lo | (hi << 8));
}
HEISS u16 idx_r(Reg& r, u16 base, u8 idx) {
    u16 a = (u16)(base + idx);
    // A read pays an extra cycle just when the index crosses a page: base $12F0 with index $20
    // first reads $1210, then $1310. The first read matters where that page is I/O.
    if ((a ^ base) & 0xFF00) dummy(r, (u16)((base & 0xFF00) | (a & 0xFF)));
    return a;
}
HEISS u16 idx_w(Reg& r, u16 base, u8 idx) {
    u16 a = (u16)(base + idx);
    // Stores and read-modify-write spend this cycle with or without a page cross, because the
    // address must be final before a write.
    dummy(r, (u16)((base & 0xFF00) | (a & 0xFF)));
    return a;
}
HEISS u16 ptr_zp(Reg& r, u8 p) {
    u8 lo = zrd(r, p);
    // The pointer wraps in page zero: for p = $FF the high byte comes from $00.
    u8 hi = zrd(r, (u8)(p + 1));
    return (u16)(lo | (hi << 8));
}
HEISS u16 a_izx(Reg& r) {
    u8 b = rd(r, r.pc++);
    leer(r);
    return ptr_zp(r, (u8)(b + r.x));
}
// Y is not added here; the callers pass the base to idx_r, idx_w or sh_store, which differ in
// their extra cycle.
HEISS u16 izy_base(Reg& r) { return ptr_zp(r, rd(r, r.pc++)); }

// ---------------------------------------------------------------- operations

#define NZ(v) (r.n_val = r.z_val = (u8)(v))

HEISS void op_adc(Reg& r, u8 m) {
    u8 a = r.a;
    if (!r.d) {
        unsigned sum = a + m + r.c;
        // V is set when both operands have the same sign and the sum has the other: $50 + $50 =
        // $A0 sets it.
        r.v = ((~(a ^ m) & (a ^ sum)) >> 7) & 1;
        r.c = sum > 0xFF;
        r.a = (u8)sum;
        NZ(r.a);
        return;
    }
    // Decimal mode takes Z from the binary sum, and N and V from the sum before the high digit is
    // corrected. $58 + $46 with C clear: lo is 14 and becomes $14, s is 164, so N and V are set;
    // hi is $A4, is raised to $104, and leaves A = $04 with C set.
    r.z_val = (u8)(a + m + r.c);
    int lo = (a & 0x0F) + (m & 0x0F) + r.c;
    if (lo >= 0x0A) lo = ((lo + 6) & 0x0F) + 0x10;
    int s = (int)(int8_t)(a & 0xF0) + (int)(int8_t)(m & 0xF0) + lo;
    r.n_val = (u8)s;
    r.v = (s < -128 || s > 127) ? 1 : 0;
    int hi = (a & 0xF0) + (m & 0xF0) + lo;
    if (hi >= 0xA0) hi += 0x60;
    r.a = (u8)hi;
    r.c = hi >= 0x100;
}

HEISS void op_sbc(Reg& r, u8 m) {
    u8 a = r.a;
    int borrow = 1 - r.c;
    int diff = a - m - borrow;
    // All flags come from the binary difference in both modes; decimal mode changes A alone.
    r.v = (((a ^ m) & (a ^ diff)) >> 7) & 1;
    NZ(diff);
    r.c = diff >= 0;
    if (!r.d) {
        r.a = (u8)diff;
        return;
    }
    // Example $42 - $15 with C set: lo is -3 and becomes -9, t is $40 - $10 - 9 = $27. The -$10
    // carries the borrow into the high digit. A negative t is corrected by $60.
    int lo = (a & 0x0F) - (m & 0x0F) - borrow;
    if (lo < 0) lo = ((lo - 6) & 0x0F) - 0x10;
    int t = (a & 0xF0) - (m & 0xF0) + lo;
    if (t < 0) t -= 0x60;
    r.a = (u8)t;
}

HEISS void op_cmp(Reg& r, u8 reg, u8 m) {
    // C means no borrow: it is set for equal or greater. V stays as it was.
    r.c = reg >= m;
    NZ(reg - m);
}

HEISS u8 op_asl(Reg& r, u8 v) {
    r.c = v >> 7;
    v = (u8)(v << 1);
    NZ(v);
    return v;
}
HEISS u8 op_lsr(Reg& r, u8 v) {
    r.c = v & 1;
    v >>= 1;
    NZ(v);
    return v;
}
HEISS u8 op_rol(Reg& r, u8 v) {
    // The old carry has to enter the result before C takes the bit shifted out; op_ror keeps the
    // same order.
    u8 res = (u8)((v << 1) | r.c);
    r.c = v >> 7;
    NZ(res);
    return res;
}
HEISS u8 op_ror(Reg& r, u8 v) {
    u8 res = (u8)((v >> 1) | (r.c << 7));
    r.c = v & 1;
    NZ(res);
    return res;
}
HEISS u8 op_inc(Reg& r, u8 v) {
    v++;
    NZ(v);
    return v;
}
HEISS u8 op_dec(Reg& r, u8 v) {
    v--;
    NZ(v);
    return v;
}
HEISS u8 op_slo(Reg& r, u8 v) {
    // The combined operations return the value for memory, while A takes the second step. Here C
    // stays from the shift, and NZ is set again from A, overriding the flags of op_asl.
    v = op_asl(r, v);
    r.a |= v;
    NZ(r.a);
    return v;
}
HEISS u8 op_rla(Reg& r, u8 v) {
    v = op_rol(r, v);
    r.a &= v;
    NZ(r.a);
    return v;
}
HEISS u8 op_sre(Reg& r, u8 v) {
    v = op_lsr(r, v);
    r.a ^= v;
    NZ(r.a);
    return v;
}
HEISS u8 op_rra(Reg& r, u8 v) {
    v = op_ror(r, v);
    // The carry out of the rotate goes into the addition: $03 with C clear becomes $01 with C set,
    // so A grows by 2. Decimal mode applies through op_adc.
    op_adc(r, v);
    return v;
}
HEISS u8 op_dcp(Reg& r, u8 v) {
    v--;
    op_cmp(r, r.a, v);
    return v;
}
HEISS u8 op_isc(Reg& r, u8 v) {
    v++;
    op_sbc(r, v);
    return v;
}

HEISS void op_arr(Reg& r, u8 m) {
    u8 t = r.a & m;
    u8 res = (u8)((t >> 1) | (r.c << 7));
    // V is the XOR of bits 6 and 7 of the AND result, in both modes.
    r.v = ((t >> 6) ^ (t >> 7)) & 1;
    if (!r.d) {
        r.a = res;
        NZ(res);
        r.c = t >> 7;
        return;
    }
    // Decimal mode takes N from the old carry and Z from the rotated value before correction. With
    // t = $5A and C clear, res is $2D; 10 > 5 corrects the low digit to give $23, and $60 > $50
    // sets C and gives A = $83.
    r.n_val = (u8)(r.c << 7);
    r.z_val = res;
    if ((t & 0x0F) + (t & 0x01) > 5) res = (u8)((res & 0xF0) | ((res + 6) & 0x0F));
    r.c = ((t & 0xF0) + (t & 0x10)) > 0x50;
    r.a = r.c ? (u8)(res + 0x60) : res;
}

// SHA, SHX, SHY, TAS: store value AND (H + 1); on a page cross the high
// byte of the address is replaced by the stored value.
HEISS void sh_store(Reg& r, u16 base, u8 idx, u8 val) {
    u16 a = (u16)(base + idx);
    dummy(r, (u16)((base & 0xFF00) | (a & 0xFF)));
    // The mask comes from the base's high byte. Base $12F0, index $20 and value $01 give $01 & $13
    // = $01, and since the page is crossed the write goes to $0110 instead of $1310.
    u8 v = (u8)(val & ((base >> 8) + 1));
    if ((a ^ base) & 0xFF00) a = (u16)((a & 0x00FF) | (v << 8));
    wr(r, a, v);
}

// A loop to itself: jump over whole iterations up to the next thing that
// can change what the loop sees.
HEISS void idle_skip(Reg& r, u64 period) {
    const Ereignisse& ev = r.m->ev;
    // The targets are the same conditions the core loop tests at an instruction boundary. r.i is
    // used because i_poll is not yet updated while the jump is still executing.
    u64 target = ev.next_event < r.limit ? ev.next_event : r.limit;
    if (ev.nmi_pending && ev.nmi_time + 2 < target) target = ev.nmi_time + 2;
    if (ev.irq_asserted && !r.i && ev.irq_time + 2 < target) target = ev.irq_time + 2;
    // Rounds up to whole iterations, as the loop could not be left halfway: from cycle 100 to
    // target 110 with period 3 it adds 12 and ends at 112.
    if (r.cycle < target) r.cycle += (target - r.cycle + period - 1) / period * period;
}

HEISS void branch(Reg& r, bool take, u16 opc_pc) {
    // Two cycles when not taken, three when taken, four when the target lies in another page than
    // the next instruction. A branch at $10FE to itself has its next instruction at $1100, so each
    // round takes four.
    int8_t off = (int8_t)rd(r, r.pc++);
    if (!take) return;
    dummy(r, r.pc);
    u16 t = (u16)(r.pc + off);
    bool cross = ((t ^ r.pc) & 0xFF00) != 0;
    if (cross) dummy(r, (u16)((r.pc & 0xFF00) | (t & 0xFF)));
    r.pc = t;
    if (t == opc_pc) idle_skip(r, cross ? 4 : 3);
}

// The trace looks at memory without touching I/O.
static u8 peek_code(const C64* m, u16 a, bool opcode) {
    u8* const* map = opcode ? m->bus.fetch_map : m->bus.read_map;
    const u8* p = map[a >> 8];
    // A page without a pointer shows the RAM at that address, so tracing cannot trigger a
    // register's read effects.
    return p ? p[a & 0xFF] : m->bus.ram[a];
}

static void trace_line(const C64* m) {
    const Cpu6502& cpu = m->cpu;
    const u16 pc = cpu.pc;
    const unsigned op = peek_code(m, pc, true);
    const unsigned b1 = peek_code(m, (u16)(pc + 1), false);
    const unsigned b2 = peek_code(m, (u16)(pc + 2), false);
    fprintf(stderr, "%10llu %04X  %02X %02X %02X  A=%02X X=%02X Y=%02X S=%02X P=%02X $01=%02X\n",
            (unsigned long long)cpu.cycle, pc, op, b1, b2, cpu.a, cpu.x, cpu.y, cpu.s,
            cpu_get_p(m, 0), m->port.port);
}

// ---------------------------------------------------------------- opcode table

// clang-format off
#define M_IMM rd(r, r.pc++)
// These expansions advance pc and the cycle counter, so an opcode must use its operand macro
// exactly once.
#define M_ZP zrd(r, z_zp(r))
#define M_ZPX zrd(r, z_zpx(r))
#define M_ZPY zrd(r, z_zpy(r))
#define M_ABS rd(r, a_abs(r))
#define M_ABX rd(r, idx_r(r, a_abs(r), r.x))
#define M_ABY rd(r, idx_r(r, a_abs(r), r.y))
#define M_IZX rd(r, a_izx(r))
#define M_IZY rd(r, idx_r(r, izy_base(r), r.y))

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
        u8 v = zrd(r, ad);    \
        zwr(r, ad, v);        \
        v = F(r, v);          \
        zwr(r, ad, v);        \
    }
// Both writes reach the I/O hook when the address is a register, each with its own cycle.
#define RMW_A(adexpr, F)   \
    {                      \
        u16 ad = adexpr;   \
        u8 v = rd(r, ad);     \
        wr(r, ad, v);         \
        v = F(r, v);          \
        wr(r, ad, v);         \
    }

// The indexed absolute form goes through idx_w, so it takes seven cycles even without a page
// cross.
#define RMW_GROUP(base, F)                                       \
    case base + 0x06: RMW_Z(z_zp(r), F) break;                    \
    case base + 0x16: RMW_Z(z_zpx(r), F) break;                   \
    case base + 0x0E: RMW_A(a_abs(r), F) break;                   \
    case base + 0x1E: RMW_A(idx_w(r, a_abs(r), r.x), F) break;

#define UNDOC_RMW_GROUP(base, F)                                 \
    case base + 0x03: RMW_A(a_izx(r), F) break;                   \
    case base + 0x07: RMW_Z(z_zp(r), F) break;                    \
    case base + 0x0F: RMW_A(a_abs(r), F) break;                   \
    case base + 0x13: RMW_A(idx_w(r, izy_base(r), r.y), F) break;  \
    case base + 0x17: RMW_Z(z_zpx(r), F) break;                   \
    case base + 0x1B: RMW_A(idx_w(r, a_abs(r), r.y), F) break;     \
    case base + 0x1F: RMW_A(idx_w(r, a_abs(r), r.x), F) break;

// clang-format on
#define IMPLIED dummy(r, r.pc)

// The core loop. In the processor-test form it behaves as cpu_run
// (cycle + 1) called once per instruction, without leaving the loop: it
// counts the instructions and stops when one jumps or branches to itself,
// on a JAM, or at the cycle limit.
template <bool TEST>
HEISS int run_impl(C64* m, u64 limit, unsigned long long* befehle) {
    LOKAL_REG(m);
    Cpu6502& cpu = m->cpu;
    Ereignisse& ev = m->ev;
    r.limit = limit;
    unsigned long long gezaehlt = 0;
    for (;;) {
        if (TEST) {
            if (r.cycle >= limit) {
                store(r);
                *befehle += gezaehlt;
                return RUN_LIMIT;
            }
            // A limit one cycle ahead lies behind the clock once the instruction has run, so
            // idle_skip finds nothing to jump over.
            r.limit = r.cycle + 1;
        } else if (r.cycle >= limit) {
            store(r);
            return RUN_LIMIT;
        }
        // The processor test runs in flat mode, where no event, interrupt
        // or driver call exists: these boundary checks cannot fire there.
        if (!TEST) {
            // Due events run before the interrupt checks because they can raise the lines tested
            // below. The cycle is passed along since the record's own is stale here.
            if (r.cycle >= ev.next_event) events_run(m, r.cycle);
            // An interrupt is taken if its line was active at least two cycles before this
            // boundary. NMI is tested first and ignores I. After the entry, continue repeats the
            // checks, as the entry itself took time.
            if (ev.nmi_pending && r.cycle >= ev.nmi_time + 2) {
                ev.nmi_pending = 0;
                enter(r, 0xFFFA);
                continue;
            }
            if (ev.irq_asserted && !r.i_poll && r.cycle >= ev.irq_time + 2) {
                // With the vector at $FF48 and $0314 pointing to $EA31, the standard KERNAL
                // handler would run. The loop returns instead, before anything is pushed, and
                // leaves the interrupt to the caller.
                if (cpu.kernal_irq_check && m->bus.read_map[0xFF][0xFE] == 0x48 &&
                    m->bus.read_map[0xFF][0xFF] == 0xFF && m->bus.ram[0x0314] == 0x31 &&
                    m->bus.ram[0x0315] == 0xEA) {
                    store(r);
                    return RUN_KERNAL_IRQ;
                }
                enter(r, 0xFFFE);
                continue;
            }
            if (r.pc == 0xFFFF) {
                // The stack pointer must be back at the value recorded by call_push. The record is
                // not popped here.
                if (cpu.depth > 0 && cpu.calls[cpu.depth - 1].s == r.s) {
                    store(r);
                    return RUN_RETURNED;
                }
                if (cpu.idle) {
                    // Nothing is executed while idle: the clock moves straight to the next event,
                    // the limit or a takeable interrupt. If that point has passed, one cycle is
                    // added so that the loop still makes progress.
                    u64 target = ev.next_event < limit ? ev.next_event : limit;
                    if (ev.nmi_pending && ev.nmi_time + 2 < target) target = ev.nmi_time + 2;
                    if (ev.irq_asserted && !r.i_poll && ev.irq_time + 2 < target)
                        target = ev.irq_time + 2;
                    r.cycle = r.cycle < target ? target : r.cycle + 1;
                    continue;
                }
            }
        }
        if (__builtin_expect(cpu.trace_left > 0, 0)) {
            // trace_line prints from the machine's record, so the local copy is written out first.
            store(r);
            trace_line(m);
            cpu.trace_left--;
        }

        const u16 opc_pc = r.pc;
        const u8 old_i = r.i;
        const u8 op = fetch(r, r.pc++);
        // clang-format off
        switch (op) {
            // The opcode is the group base plus the mode offset, for example $60 + $0D = $6D for
            // ADC absolute. Base $80 has no group here: its stores are listed below, as they need
            // idx_w instead of idx_r.
            READ_GROUP(0x00, r.a |= m; NZ(r.a))
            READ_GROUP(0x20, r.a &= m; NZ(r.a))
            READ_GROUP(0x40, r.a ^= m; NZ(r.a))
            READ_GROUP(0x60, op_adc(r, m))
            READ_GROUP(0xA0, r.a = m; NZ(m))
            READ_GROUP(0xC0, op_cmp(r, r.a, m))
            READ_GROUP(0xE0, op_sbc(r, m))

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
            case 0x0A: IMPLIED; r.a = op_asl(r, r.a); break;
            case 0x2A: IMPLIED; r.a = op_rol(r, r.a); break;
            case 0x4A: IMPLIED; r.a = op_lsr(r, r.a); break;
            case 0x6A: IMPLIED; r.a = op_ror(r, r.a); break;

            // stores
            case 0x81: wr(r, a_izx(r), r.a); break;
            // Stores change no flags. The indexed ones use idx_w, and those of X and of A AND X
            // index page zero with Y.
            case 0x85: zwr(r, z_zp(r), r.a); break;
            case 0x8D: wr(r, a_abs(r), r.a); break;
            case 0x91: wr(r, idx_w(r, izy_base(r), r.y), r.a); break;
            case 0x95: zwr(r, z_zpx(r), r.a); break;
            case 0x99: wr(r, idx_w(r, a_abs(r), r.y), r.a); break;
            case 0x9D: wr(r, idx_w(r, a_abs(r), r.x), r.a); break;
            case 0x86: zwr(r, z_zp(r), r.x); break;
            case 0x8E: wr(r, a_abs(r), r.x); break;
            case 0x96: zwr(r, z_zpy(r), r.x); break;
            case 0x84: zwr(r, z_zp(r), r.y); break;
            case 0x8C: wr(r, a_abs(r), r.y); break;
            case 0x94: zwr(r, z_zpx(r), r.y); break;
            case 0x83: wr(r, a_izx(r), r.a & r.x); break;
            case 0x87: zwr(r, z_zp(r), r.a & r.x); break;
            case 0x8F: wr(r, a_abs(r), r.a & r.x); break;
            case 0x97: zwr(r, z_zpy(r), r.a & r.x); break;

            // loads
            case 0xA2: r.x = M_IMM; NZ(r.x); break;
            case 0xA6: r.x = M_ZP; NZ(r.x); break;
            case 0xAE: r.x = M_ABS; NZ(r.x); break;
            case 0xB6: r.x = M_ZPY; NZ(r.x); break;
            case 0xBE: r.x = M_ABY; NZ(r.x); break;
            case 0xA0: r.y = M_IMM; NZ(r.y); break;
            case 0xA4: r.y = M_ZP; NZ(r.y); break;
            case 0xAC: r.y = M_ABS; NZ(r.y); break;
            case 0xB4: r.y = M_ZPX; NZ(r.y); break;
            case 0xBC: r.y = M_ABX; NZ(r.y); break;
            case 0xA3: r.a = r.x = M_IZX; NZ(r.a); break;
            case 0xA7: r.a = r.x = M_ZP; NZ(r.a); break;
            case 0xAF: r.a = r.x = M_ABS; NZ(r.a); break;
            case 0xB3: r.a = r.x = M_IZY; NZ(r.a); break;
            case 0xB7: r.a = r.x = M_ZPY; NZ(r.a); break;
            case 0xBF: r.a = r.x = M_ABY; NZ(r.a); break;

            // compares with X and Y, BIT
            case 0xE0: op_cmp(r, r.x, M_IMM); break;
            case 0xE4: op_cmp(r, r.x, M_ZP); break;
            case 0xEC: op_cmp(r, r.x, M_ABS); break;
            case 0xC0: op_cmp(r, r.y, M_IMM); break;
            case 0xC4: op_cmp(r, r.y, M_ZP); break;
            case 0xCC: op_cmp(r, r.y, M_ABS); break;
            // N and V come from memory, Z from the AND with A, which is why n_val and z_val are
            // separate. Memory $C0 with A = $01 sets N, V and Z together.
            case 0x24: { u8 m = M_ZP; r.n_val = m; r.v = (m >> 6) & 1; r.z_val = r.a & m; } break;
            case 0x2C: { u8 m = M_ABS; r.n_val = m; r.v = (m >> 6) & 1; r.z_val = r.a & m; } break;

            // branches
            case 0x10: branch(r, !(r.n_val & 0x80), opc_pc); break;
            case 0x30: branch(r, r.n_val & 0x80, opc_pc); break;
            case 0x50: branch(r, !r.v, opc_pc); break;
            case 0x70: branch(r, r.v, opc_pc); break;
            case 0x90: branch(r, !r.c, opc_pc); break;
            case 0xB0: branch(r, r.c, opc_pc); break;
            case 0xD0: branch(r, r.z_val != 0, opc_pc); break;
            case 0xF0: branch(r, r.z_val == 0, opc_pc); break;

            // flags; CLI, SEI and PLP keep polling with the old I
            case 0x18: IMPLIED; r.c = 0; break;
            case 0x38: IMPLIED; r.c = 1; break;
            case 0x58: IMPLIED; r.i = 0; r.i_poll = old_i; goto nach_befehl;
            case 0x78: IMPLIED; r.i = 1; r.i_poll = old_i; goto nach_befehl;
            case 0xB8: IMPLIED; r.v = 0; break;
            case 0xD8: IMPLIED; r.d = 0; break;
            case 0xF8: IMPLIED; r.d = 1; break;

            // register transfers, increments
            case 0xAA: IMPLIED; r.x = r.a; NZ(r.x); break;
            case 0x8A: IMPLIED; r.a = r.x; NZ(r.a); break;
            case 0xA8: IMPLIED; r.y = r.a; NZ(r.y); break;
            case 0x98: IMPLIED; r.a = r.y; NZ(r.a); break;
            case 0xBA: IMPLIED; r.x = r.s; NZ(r.x); break;
            // Unlike the other transfers, TXS leaves N and Z alone.
            case 0x9A: IMPLIED; r.s = r.x; break;
            case 0xE8: IMPLIED; r.x++; NZ(r.x); break;
            case 0xC8: IMPLIED; r.y++; NZ(r.y); break;
            case 0xCA: IMPLIED; r.x--; NZ(r.x); break;
            case 0x88: IMPLIED; r.y--; NZ(r.y); break;

            // stack
            case 0x48: IMPLIED; push(r, r.a); break;
            case 0x08: IMPLIED; push(r, get_p(r, 1)); break;
            case 0x68: IMPLIED; leer(r); r.a = pull(r); NZ(r.a); break;
            case 0x28: IMPLIED; leer(r); set_p(r, pull(r)); r.i_poll = old_i; goto nach_befehl;

            // jumps and returns
            case 0x20: {
                u8 lo = rd(r, r.pc++);
                leer(r);
                // The high byte of the target is fetched after the pushes, so the stack gets the
                // address of the instruction's last byte. JSR at $1000 pushes $1002, and RTS adds
                // one to continue at $1003.
                push(r, r.pc >> 8);
                push(r, r.pc & 0xFF);
                u8 hi = rd(r, r.pc);
                r.pc = (u16)(lo | (hi << 8));
            } break;
            case 0x60: {
                IMPLIED;
                leer(r);
                u8 lo = pull(r);
                u8 hi = pull(r);
                u16 a = (u16)(lo | (hi << 8));
                dummy(r, a);
                r.pc = (u16)(a + 1);
            } break;
            case 0x40: {
                IMPLIED;
                leer(r);
                set_p(r, pull(r));
                u8 lo = pull(r);
                u8 hi = pull(r);
                r.pc = (u16)(lo | (hi << 8));
            } break;
            case 0x4C: {
                u8 lo = rd(r, r.pc++);
                u8 hi = rd(r, r.pc);
                r.pc = (u16)(lo | (hi << 8));
                if (r.pc == opc_pc) idle_skip(r, 3);
            } break;
            case 0x6C: {
                u16 p = a_abs(r);
                u8 lo = rd(r, p);
                // The pointer's high byte is read without a carry into the page: JMP ($12FF) takes
                // it from $1200.
                u8 hi = rd(r, (u16)((p & 0xFF00) | ((p + 1) & 0xFF)));
                r.pc = (u16)(lo | (hi << 8));
            } break;
            case 0x00: {
                // The byte after the opcode is read and skipped, so the pushed address is the
                // opcode's plus two.
                rd(r, r.pc++);
                push(r, r.pc >> 8);
                push(r, r.pc & 0xFF);
                push(r, get_p(r, 1));
                r.i = 1;
                u8 lo = vec_rd(r, 0xFFFE);
                u8 hi = vec_rd(r, 0xFFFF);
                r.pc = (u16)(lo | (hi << 8));
            } break;

            // undocumented immediates
            case 0x0B:
            case 0x2B: r.a &= M_IMM; NZ(r.a); r.c = r.a >> 7; break;
            case 0x4B: { u8 t = r.a & M_IMM; r.c = t & 1; r.a = t >> 1; NZ(r.a); } break;
            case 0x6B: op_arr(r, M_IMM); break;
            // Bits 0 and 4 alone depend on the old A, as $EE forces the others to 1: A = 0 with X
            // and operand $FF gives $EE.
            case 0x8B: r.a = (r.a | 0xEE) & r.x & M_IMM; NZ(r.a); break;
            case 0xAB: r.a = r.x = (r.a | 0xEE) & M_IMM; NZ(r.a); break;
            case 0xCB: {
                u8 m = M_IMM;
                u8 t = r.a & r.x;
                // Subtracts like a compare: the incoming carry and decimal mode play no part, and
                // V is unchanged.
                r.c = t >= m;
                r.x = (u8)(t - m);
                NZ(r.x);
            } break;
            case 0xEB: op_sbc(r, M_IMM); break;

            // undocumented stores with the high-byte quirk, LAS
            case 0x93: sh_store(r, izy_base(r), r.y, r.a & r.x); break;
            case 0x9F: sh_store(r, a_abs(r), r.y, r.a & r.x); break;
            case 0x9E: sh_store(r, a_abs(r), r.y, r.x); break;
            case 0x9C: sh_store(r, a_abs(r), r.x, r.y); break;
            case 0x9B: {
                u16 base = a_abs(r);
                // The stack pointer takes A AND X in full; just the stored byte is masked further.
                r.s = r.a & r.x;
                sh_store(r, base, r.y, r.s);
            } break;
            case 0xBB: {
                u8 m = M_ABY;
                r.a = r.x = r.s = m & r.s;
                NZ(r.a);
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
            case 0xE2: rd(r, r.pc++); break;
            case 0x04:
            case 0x44:
            // The value is dropped, but the read is performed, so a register or the processor port
            // still sees it.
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
                // pc goes back to the opcode, so another call meets the same JAM. It is not
                // counted as an executed instruction.
                r.pc = opc_pc;
                cpu.jammed = 1;
                store(r);
                if (TEST) *befehle += gezaehlt;
                return RUN_JAM;
        }
        // clang-format on
        r.i_poll = r.i;
    nach_befehl:
        if (TEST) {
            gezaehlt++;
            // Test programs signal their end by a jump or branch to itself. That last instruction
            // is counted, and the caller tells success from failure by pc.
            if (r.pc == opc_pc) {
                store(r);
                *befehle += gezaehlt;
                return RUN_LIMIT;
            }
        }
    }
}

// The null pointer is fine because the count is written in the test form alone.
int cpu_run(C64* m, u64 limit) { return run_impl<false>(m, limit, nullptr); }

int cpu_test_run(C64* m, u64 max_cycles, unsigned long long* befehle) {
    if (m->flat) return run_impl<true>(m, max_cycles, befehle);
    // Outside flat mode, events and interrupts need the full boundary.
    while (m->cpu.cycle < max_cycles) {
        const u16 pc = m->cpu.pc;
        // A limit one cycle ahead makes cpu_run come back after one instruction or one interrupt
        // entry; either adds one to the count.
        if (cpu_run(m, m->cpu.cycle + 1) == RUN_JAM) return RUN_JAM;
        (*befehle)++;
        if (m->cpu.pc == pc) break;
    }
    return RUN_LIMIT;
}
