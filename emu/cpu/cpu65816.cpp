// 65C816 core. One cpu_step executes one instruction, one interrupt entry, or
// one idle cycle (WAI, STP). Every bus access goes through the hooks (or
// straight to a direct page, see Cpu::rd_pages) and is preceded by exactly
// one increment of cycles; the only cycles that are not
// bus accesses are the 2-cycle minimum, the taken-branch cycle and the two
// extra cycles per byte of MVN/MVP.
//
// Decoding is one table of small functions, one per opcode and register
// width. Addressing modes and widths are template parameters, so every
// instruction compiles to straight code; the width is picked once per
// instruction from E, M and X.
#include "cpu65816.h"

#include <utility>

namespace {

// The helpers below are a handful of instructions each; they must melt into
// the instruction cases, which the compiler will not do on its own for a
// function as large as execute().
#if defined(__GNUC__)
#define HEISS inline __attribute__((always_inline))
#else
#define HEISS inline
#endif

constexpr uint32_t MASK24 = 0xFFFFFF;

// Addressing modes of the data instructions.
enum Mode {
    IMM,  // #imm (8 or 16 bits by width)
    DP,   // dp
    DPX,  // dp,X
    DPY,  // dp,Y
    DPI,  // (dp)
    DPIX, // (dp,X)
    DPIY, // (dp),Y
    DPL,  // [dp]
    DPLY, // [dp],Y
    ABS,  // abs
    ABX,  // abs,X
    ABY,  // abs,Y
    LNG,  // long
    LNX,  // long,X
    SR,   // sr,S
    SRIY, // (sr,S),Y
};

// Working view of the Cpu for one step. PC and the cycles of the step (n,
// counted from the cycle counter at the start of the step) change with
// nearly every bus access, so they live in host registers while the step
// runs and go back into the Cpu when it ends; the cycle counter is also
// written through before every hook call, since the machine reads it to
// place an access in time. Keeping n rather than the counter itself lets
// the compiler fold it to a constant wherever the instruction's accesses
// are fixed. The other registers stay in the Cpu.
struct K {
    // n: cycles of this step already in the Cpu's counter.
    K(Cpu& c, uint32_t n0)
        : A(c.A), X(c.X), Y(c.Y), S(c.S), D(c.D), DBR(c.DBR), PBR(c.PBR), P(c.P), E(c.E), PC(c.PC),
          n(n0), start(c.cycles - n0), cpu(&c) {}
    // After the opcode fetch: pc is one past the opcode (wrapped here),
    // counter the cycle counter with the fetch counted.
    K(Cpu& c, uint32_t pc, uint64_t counter)
        : A(c.A), X(c.X), Y(c.Y), S(c.S), D(c.D), DBR(c.DBR), PBR(c.PBR), P(c.P), E(c.E),
          PC(uint16_t(pc)), n(1), start(counter - 1), cpu(&c) {}
    void sichern() {
        cpu->PC = PC;
        cpu->cycles = start + n;
    }
    uint16_t &A, &X, &Y, &S, &D;
    uint8_t &DBR, &PBR, &P, &E;
    uint16_t PC;
    uint32_t n;
    uint64_t start;
    Cpu* cpu;
};

// ---- bus access: one cycle, then the access -------------------------------

// A direct page is plain memory: nothing but the hook reads the counter, so
// it is stored only on the way to the hook.
HEISS uint8_t rd(K& c, uint32_t a) {
    ++c.n;
    a &= MASK24;
    if (const uint8_t* const* t = c.cpu->rd_pages)
        if (const uint8_t* p = t[a >> CPU_PAGE_BITS]) return p[a & ((1u << CPU_PAGE_BITS) - 1)];
    c.cpu->cycles = c.start + c.n;
    return c.cpu->rd(c.cpu->ctx, a);
}

HEISS void wr(K& c, uint32_t a, uint8_t v) {
    ++c.n;
    a &= MASK24;
    if (uint8_t* const* t = c.cpu->wr_pages)
        if (uint8_t* p = t[a >> CPU_PAGE_BITS]) {
            p[a & ((1u << CPU_PAGE_BITS) - 1)] = v;
            return;
        }
    c.cpu->cycles = c.start + c.n;
    c.cpu->wr(c.cpu->ctx, a, v);
}

// Operand fetch from PBR:PC; PC wraps within the program bank.
HEISS uint8_t f8(K& c) {
    uint8_t v = rd(c, (uint32_t(c.PBR) << 16) | c.PC);
    c.PC = uint16_t(c.PC + 1);
    return v;
}

HEISS uint16_t f16(K& c) {
    uint16_t lo = f8(c);
    return uint16_t(lo | (f8(c) << 8));
}

HEISS uint32_t f24(K& c) {
    uint32_t lo = f16(c);
    return lo | (uint32_t(f8(c)) << 16);
}

// Pointer word in bank 0: the second byte is at the next 16-bit address.
HEISS uint16_t rd16_bank0(K& c, uint16_t a) {
    uint16_t lo = rd(c, a);
    return uint16_t(lo | (rd(c, uint16_t(a + 1)) << 8));
}

// ---- stack ---------------------------------------------------------------
// In emulation mode every push and pull keeps S in page 1.

HEISS void push8(K& c, uint8_t v) {
    wr(c, c.S, v);
    c.S = c.E ? uint16_t(0x100 | ((c.S - 1) & 0xFF)) : uint16_t(c.S - 1);
}

HEISS uint8_t pull8(K& c) {
    c.S = c.E ? uint16_t(0x100 | ((c.S + 1) & 0xFF)) : uint16_t(c.S + 1);
    return rd(c, c.S);
}

HEISS void push16(K& c, uint16_t v) {
    push8(c, uint8_t(v >> 8));
    push8(c, uint8_t(v));
}

HEISS uint16_t pull16(K& c) {
    uint16_t lo = pull8(c);
    return uint16_t(lo | (pull8(c) << 8));
}

// ---- flags ---------------------------------------------------------------

HEISS void setf(K& c, uint8_t f, bool on) { c.P = on ? uint8_t(c.P | f) : uint8_t(c.P & ~f); }

template <bool W>
HEISS void nz(K& c, uint16_t v) {
    uint16_t sign = W ? 0x8000 : 0x80;
    uint16_t mask = W ? 0xFFFF : 0xFF;
    c.P = uint8_t((c.P & ~(P_N | P_Z)) | ((v & sign) ? P_N : 0) | ((v & mask) ? 0 : P_Z));
}

// After P was loaded (REP, SEP, PLP, RTI): emulation keeps M and X set, and
// 8-bit index registers have no high byte.
HEISS void fixp(K& c) {
    if (c.E) c.P |= P_M | P_X;
    if (c.P & P_X) {
        c.X &= 0xFF;
        c.Y &= 0xFF;
    }
}

// Accumulator result at the current width; B is kept at 8 bits.
template <bool W>
HEISS void setA(K& c, uint16_t v) {
    if (W)
        c.A = v;
    else
        c.A = uint16_t((c.A & 0xFF00) | (v & 0xFF));
    nz<W>(c, v);
}

// Index register result at the current width; 8-bit index has no high byte.
template <bool W>
HEISS void setXY(K& c, uint16_t& r, uint16_t v) {
    r = W ? v : uint16_t(v & 0xFF);
    nz<W>(c, v);
}

// ---- addressing ------------------------------------------------------------

// Direct page indexed: in emulation mode with D low byte 0 the sum wraps
// within the page, otherwise within bank 0.
HEISS uint16_t dp_indexed(K& c, uint8_t off, uint16_t idx) {
    if (c.E && (c.D & 0xFF) == 0) return uint16_t((c.D & 0xFF00) | ((off + idx) & 0xFF));
    return uint16_t(c.D + off + idx);
}

HEISS uint32_t data_bank(K& c) { return uint32_t(c.DBR) << 16; }

// Effective 24-bit address of a data operand (not used for IMM). Operand
// and pointer bytes are fetched before any register is read: the hooks
// cannot change the registers, and a register read first would have to be
// kept in a saved host register across the hook calls.
template <int MD>
HEISS uint32_t ea(K& c) {
    switch (MD) {
        case DP: {
            const uint8_t o = f8(c);
            return uint16_t(c.D + o);
        }
        case DPX: {
            const uint8_t o = f8(c);
            return dp_indexed(c, o, c.X);
        }
        case DPY: {
            const uint8_t o = f8(c);
            return dp_indexed(c, o, c.Y);
        }
        case DPI: {
            const uint8_t o = f8(c);
            const uint16_t p = rd16_bank0(c, uint16_t(c.D + o));
            return data_bank(c) | p;
        }
        case DPIX: {
            const uint8_t o = f8(c);
            const uint16_t p = rd16_bank0(c, dp_indexed(c, o, c.X));
            return data_bank(c) | p;
        }
        case DPIY: {
            const uint8_t o = f8(c);
            const uint16_t p = rd16_bank0(c, uint16_t(c.D + o));
            return ((data_bank(c) | p) + c.Y) & MASK24;
        }
        case DPL:
        case DPLY: {
            const uint8_t o = f8(c);
            uint16_t p = uint16_t(c.D + o);
            uint32_t lo = rd(c, p);
            uint32_t mid = rd(c, uint16_t(p + 1));
            uint32_t bank = rd(c, uint16_t(p + 2));
            uint32_t a = lo | (mid << 8) | (bank << 16);
            return MD == DPLY ? (a + c.Y) & MASK24 : a;
        }
        case ABS: {
            const uint16_t o = f16(c);
            return data_bank(c) | o;
        }
        case ABX: {
            const uint16_t o = f16(c);
            return ((data_bank(c) | o) + c.X) & MASK24;
        }
        case ABY: {
            const uint16_t o = f16(c);
            return ((data_bank(c) | o) + c.Y) & MASK24;
        }
        case LNG: return f24(c);
        case LNX: {
            const uint32_t o = f24(c);
            return (o + c.X) & MASK24;
        }
        case SR: {
            const uint8_t o = f8(c);
            return uint16_t(c.S + o);
        }
        case SRIY: {
            const uint8_t o = f8(c);
            const uint16_t p = rd16_bank0(c, uint16_t(c.S + o));
            return ((data_bank(c) | p) + c.Y) & MASK24;
        }
        default: return 0;
    }
}

// Data word: low byte at a, high byte at a + 1 with a 24-bit wrap.
template <bool W>
HEISS uint16_t rdw(K& c, uint32_t a) {
    uint16_t lo = rd(c, a);
    if (!W) return lo;
    return uint16_t(lo | (rd(c, a + 1) << 8));
}

template <bool W>
HEISS void wrw(K& c, uint32_t a, uint16_t v) {
    wr(c, a, uint8_t(v));
    if (W) wr(c, a + 1, uint8_t(v >> 8));
}

template <bool W, int MD>
HEISS uint16_t rdm(K& c) {
    if (MD == IMM) return W ? f16(c) : f8(c);
    return rdw<W>(c, ea<MD>(c));
}

// ---- arithmetic ------------------------------------------------------------

// Decimal digits from the lowest up; digits above 9 run through the same steps.
template <bool W>
HEISS uint32_t dec_add(uint32_t a, uint32_t b, uint32_t carry, bool& cout) {
    uint32_t r = 0;
    for (int s = 0; s < (W ? 16 : 8); s += 4) {
        uint32_t d = ((a >> s) & 15) + ((b >> s) & 15) + carry;
        if (d > 9) d += 6;
        carry = d > 15;
        r |= (d & 15) << s;
    }
    cout = carry;
    return r;
}

template <bool W>
HEISS uint32_t dec_sub(uint32_t a, uint32_t b, uint32_t cin, bool& cout) {
    uint32_t r = 0;
    int borrow = !cin;
    for (int s = 0; s < (W ? 16 : 8); s += 4) {
        int d = int((a >> s) & 15) - int((b >> s) & 15) - borrow;
        borrow = d < 0;
        if (borrow) d -= 6;
        r |= uint32_t(d & 15) << s;
    }
    cout = !borrow;
    return r;
}

// ADC and SBC. V always comes from the binary sum A + operand + C (SBC adds
// the complement); in decimal mode the result and C come from the digits.
template <bool W, bool SUB>
HEISS void adc(K& c, uint16_t v) {
    constexpr uint32_t mask = W ? 0xFFFF : 0xFF, sign = W ? 0x8000 : 0x80;
    uint32_t a = c.A & mask, b = v & mask, cin = c.P & P_C;
    uint32_t nb = SUB ? b ^ mask : b;
    uint32_t bin = a + nb + cin;
    setf(c, P_V, (~(a ^ nb) & (a ^ bin) & sign) != 0);
    uint32_t r;
    bool cout;
    if (c.P & P_D) {
        r = SUB ? dec_sub<W>(a, b, cin, cout) : dec_add<W>(a, b, cin, cout);
    } else {
        r = bin & mask;
        cout = bin > mask;
    }
    setf(c, P_C, cout);
    setA<W>(c, uint16_t(r));
}

template <bool W>
HEISS void cmp(K& c, uint16_t reg, uint16_t v) {
    constexpr uint32_t mask = W ? 0xFFFF : 0xFF;
    uint32_t a = reg & mask, b = v & mask;
    setf(c, P_C, a >= b);
    nz<W>(c, uint16_t(a - b));
}

// Shift, rotate, increment and decrement of a value at width W.
enum Shf { ASL, ROL, LSR, ROR, INC, DEC };

template <bool W, int OP>
HEISS uint16_t shf(K& c, uint16_t v) {
    constexpr uint16_t sign = W ? 0x8000 : 0x80;
    uint16_t r;
    switch (OP) {
        case ASL:
            setf(c, P_C, v & sign);
            r = uint16_t(v << 1);
            break;
        case ROL:
            r = uint16_t((v << 1) | (c.P & P_C));
            setf(c, P_C, v & sign);
            break;
        case LSR:
            setf(c, P_C, v & 1);
            r = uint16_t((v & (W ? 0xFFFF : 0xFF)) >> 1);
            break;
        case ROR:
            r = uint16_t(((v & (W ? 0xFFFF : 0xFF)) >> 1) | ((c.P & P_C) ? sign : 0));
            setf(c, P_C, v & 1);
            break;
        case INC: r = uint16_t(v + 1); break;
        default: r = uint16_t(v - 1); break;
    }
    if (!W) r &= 0xFF;
    nz<W>(c, r);
    return r;
}

// ---- instruction bodies ------------------------------------------------------

enum Alu { ORA, AND, EOR, ADC, LDA, CMP, SBC, BIT };

template <bool W, int MD, int OP>
HEISS void alu(K& c) {
    uint16_t v = rdm<W, MD>(c);
    switch (OP) {
        case ORA: setA<W>(c, c.A | v); break;
        case AND: setA<W>(c, c.A & v); break;
        case EOR: setA<W>(c, c.A ^ v); break;
        case ADC: adc<W, false>(c, v); break;
        case LDA: setA<W>(c, v); break;
        case CMP: cmp<W>(c, c.A, v); break;
        case SBC: adc<W, true>(c, v); break;
        case BIT: {
            constexpr uint16_t sign = W ? 0x8000 : 0x80;
            setf(c, P_Z, (c.A & v & (W ? 0xFFFF : 0xFF)) == 0);
            if (MD != IMM) { // BIT #imm changes only Z
                setf(c, P_N, v & sign);
                setf(c, P_V, v & (sign >> 1));
            }
            break;
        }
    }
}

// The value is read once the address is known (see ea).
template <bool W, int MD>
HEISS void store(K& c, const uint16_t& v) {
    const uint32_t a = ea<MD>(c);
    wrw<W>(c, a, v);
}

// Read-modify-write: data read low, high, result written low, high.
template <bool W, int MD, int OP>
HEISS void rmw(K& c) {
    uint32_t a = ea<MD>(c);
    uint16_t v = rdw<W>(c, a);
    wrw<W>(c, a, shf<W, OP>(c, v));
}

// TSB / TRB: Z from A AND memory, then set or clear A's bits in memory.
template <bool W, int MD, bool SET>
HEISS void tsb(K& c) {
    uint32_t a = ea<MD>(c);
    uint16_t v = rdw<W>(c, a);
    setf(c, P_Z, (c.A & v & (W ? 0xFFFF : 0xFF)) == 0);
    wrw<W>(c, a, SET ? uint16_t(v | c.A) : uint16_t(v & ~c.A));
}

template <bool W, int MD>
HEISS void ldxy(K& c, uint16_t& r) {
    setXY<W>(c, r, rdm<W, MD>(c));
}

// Branch: offset fetched always; a taken branch costs one more cycle. The
// branch is taken when flag F is SET (F = 0: always). The condition is
// looked at after the fetch, so that it need not be kept across the hook
// call, and it stays a host branch: the host predicts it, while a
// branch-free PC would wait for the flags on every following fetch.
template <uint8_t F, bool SET>
HEISS void branch(K& c) {
    int8_t off = int8_t(f8(c));
    if (F == 0 || ((c.P & F) != 0) == SET) {
        c.PC = uint16_t(c.PC + off);
        c.n++;
    }
}

// Interrupt entry for IRQ, NMI, BRK and COP.
HEISS void intr(K& c, uint16_t vec, bool brk) {
    if (!c.E) push8(c, c.PBR);
    push16(c, c.PC);
    push8(c, c.E ? uint8_t((c.P & 0xCF) | 0x20 | (brk ? 0x10 : 0)) : c.P);
    c.PBR = 0;
    c.P = uint8_t((c.P & ~P_D) | P_I);
    c.PC = rd16_bank0(c, vec);
}

// Block move, one byte per step.
HEISS void block_move(K& c, int dir) {
    uint8_t dst = f8(c);
    uint8_t src = f8(c);
    uint8_t v = rd(c, (uint32_t(src) << 16) | c.X);
    wr(c, (uint32_t(dst) << 16) | c.Y, v);
    c.DBR = dst;
    if (c.E || (c.P & P_X)) {
        c.X = uint16_t((c.X + dir) & 0xFF);
        c.Y = uint16_t((c.Y + dir) & 0xFF);
    } else {
        c.X = uint16_t(c.X + dir);
        c.Y = uint16_t(c.Y + dir);
    }
    uint16_t before = c.A;
    c.A = uint16_t(c.A - 1);
    if (before != 0) c.PC = uint16_t(c.PC - 3);
    c.n += 2;
}

// ---- the instruction table --------------------------------------------------
//
// Every opcode is one small function, reached through a table indexed by the
// opcode and the width flags. The widths are template parameters, so each
// function is straight code for one width: the step decides the widths once,
// by picking the table row. An opcode is declared with the widths it depends
// on (BEF: none, BEF_M: accumulator, BEF_X: index); the body sees m16 or x16
// only where it is declared, so a body that needs a width it did not declare
// does not compile.

template <int OP>
struct Op; // one specialisation per opcode

// Width row of the table: bit 0 = X flag (8-bit index), bit 1 = M flag
// (8-bit accumulator), as P holds them in bits 4 and 5.
enum : int { ZEILE_X = 1, ZEILE_M = 2 };

#define BEF_FORM(code, zeilen, vorspann, ...) \
    template <>                               \
    struct Op<code> {                         \
        static constexpr int maske = zeilen;  \
        template <int W>                      \
        HEISS static void run(K& c) {         \
            vorspann __VA_ARGS__;             \
        }                                     \
    };
#define BEF(code, ...) BEF_FORM(code, 0, , __VA_ARGS__)
#define BEF_M(code, ...) BEF_FORM(code, ZEILE_M, constexpr bool m16 = !(W & ZEILE_M);, __VA_ARGS__)
#define BEF_X(code, ...) BEF_FORM(code, ZEILE_X, constexpr bool x16 = !(W & ZEILE_X);, __VA_ARGS__)

// The bodies: each picks the 8- or 16-bit instance by m16 / x16.
#define ALU(MD, OP) alu<m16, MD, OP>(c)
#define STA(MD) store<m16, MD>(c, c.A)
#define STZ(MD) store<m16, MD>(c, 0)
#define STXY(MD, R) store<x16, MD>(c, c.R)
#define LDXY(MD, R) ldxy<x16, MD>(c, c.R)
#define CPXY(MD, R)                     \
    const uint16_t v = rdm<x16, MD>(c); \
    cmp<x16>(c, c.R, v)
#define RMW(MD, OP) rmw<m16, MD, OP>(c)
#define SHA(OP)                      \
    if (m16)                         \
        c.A = shf<true, OP>(c, c.A); \
    else                             \
        c.A = uint16_t((c.A & 0xFF00) | shf<false, OP>(c, uint16_t(c.A & 0xFF)))
#define INXY(R, OP)                  \
    if (x16)                         \
        c.R = shf<true, OP>(c, c.R); \
    else                             \
        c.R = shf<false, OP>(c, uint16_t(c.R & 0xFF))
#define TSBC(MD, SET) tsb<m16, MD, SET>(c)
// Transfer into an index register at index width.
#define TIDX(DST, SRC) setXY<x16>(c, c.DST, c.SRC)
// Transfer into the accumulator at accumulator width.
#define TACC(SRC) setA<m16>(c, c.SRC)

// From here the instruction table is laid out by opcode, one group of rows
// per operation; the formatter would merge the rows and cannot follow the
// braces inside the macro arguments, so the rest of the file keeps its own
// layout.
// clang-format off
// The eight accumulator operations in their fifteen addressing modes; base
// is the opcode of the (dp,X) form minus 1.
#define ALU_OPS(base, OP)                                                \
    BEF_M(base + 0x01, ALU(DPIX, OP)) BEF_M(base + 0x03, ALU(SR, OP))     \
    BEF_M(base + 0x05, ALU(DP, OP))   BEF_M(base + 0x07, ALU(DPL, OP))    \
    BEF_M(base + 0x09, ALU(IMM, OP))  BEF_M(base + 0x0D, ALU(ABS, OP))    \
    BEF_M(base + 0x0F, ALU(LNG, OP))  BEF_M(base + 0x11, ALU(DPIY, OP))   \
    BEF_M(base + 0x12, ALU(DPI, OP))  BEF_M(base + 0x13, ALU(SRIY, OP))   \
    BEF_M(base + 0x15, ALU(DPX, OP))  BEF_M(base + 0x17, ALU(DPLY, OP))   \
    BEF_M(base + 0x19, ALU(ABY, OP))  BEF_M(base + 0x1D, ALU(ABX, OP))    \
    BEF_M(base + 0x1F, ALU(LNX, OP))

ALU_OPS(0x00, ORA)
ALU_OPS(0x20, AND)
ALU_OPS(0x40, EOR)
ALU_OPS(0x60, ADC)
ALU_OPS(0xA0, LDA)
ALU_OPS(0xC0, CMP)
ALU_OPS(0xE0, SBC)

BEF_M(0x81, STA(DPIX)) BEF_M(0x83, STA(SR))   BEF_M(0x85, STA(DP))   BEF_M(0x87, STA(DPL))
BEF_M(0x8D, STA(ABS))  BEF_M(0x8F, STA(LNG))  BEF_M(0x91, STA(DPIY)) BEF_M(0x92, STA(DPI))
BEF_M(0x93, STA(SRIY)) BEF_M(0x95, STA(DPX))  BEF_M(0x97, STA(DPLY)) BEF_M(0x99, STA(ABY))
BEF_M(0x9D, STA(ABX))  BEF_M(0x9F, STA(LNX))

BEF_M(0x64, STZ(DP)) BEF_M(0x74, STZ(DPX)) BEF_M(0x9C, STZ(ABS)) BEF_M(0x9E, STZ(ABX))

BEF_X(0x86, STXY(DP, X)) BEF_X(0x96, STXY(DPY, X)) BEF_X(0x8E, STXY(ABS, X))
BEF_X(0x84, STXY(DP, Y)) BEF_X(0x94, STXY(DPX, Y)) BEF_X(0x8C, STXY(ABS, Y))

BEF_X(0xA2, LDXY(IMM, X)) BEF_X(0xA6, LDXY(DP, X)) BEF_X(0xB6, LDXY(DPY, X))
BEF_X(0xAE, LDXY(ABS, X)) BEF_X(0xBE, LDXY(ABY, X))
BEF_X(0xA0, LDXY(IMM, Y)) BEF_X(0xA4, LDXY(DP, Y)) BEF_X(0xB4, LDXY(DPX, Y))
BEF_X(0xAC, LDXY(ABS, Y)) BEF_X(0xBC, LDXY(ABX, Y))

BEF_X(0xE0, CPXY(IMM, X)) BEF_X(0xE4, CPXY(DP, X)) BEF_X(0xEC, CPXY(ABS, X))
BEF_X(0xC0, CPXY(IMM, Y)) BEF_X(0xC4, CPXY(DP, Y)) BEF_X(0xCC, CPXY(ABS, Y))

BEF_M(0x89, ALU(IMM, BIT)) BEF_M(0x24, ALU(DP, BIT)) BEF_M(0x2C, ALU(ABS, BIT))
BEF_M(0x34, ALU(DPX, BIT)) BEF_M(0x3C, ALU(ABX, BIT))

BEF_M(0x04, TSBC(DP, true))  BEF_M(0x0C, TSBC(ABS, true))
BEF_M(0x14, TSBC(DP, false)) BEF_M(0x1C, TSBC(ABS, false))

BEF_M(0x06, RMW(DP, ASL)) BEF_M(0x0E, RMW(ABS, ASL)) BEF_M(0x16, RMW(DPX, ASL)) BEF_M(0x1E, RMW(ABX, ASL))
BEF_M(0x26, RMW(DP, ROL)) BEF_M(0x2E, RMW(ABS, ROL)) BEF_M(0x36, RMW(DPX, ROL)) BEF_M(0x3E, RMW(ABX, ROL))
BEF_M(0x46, RMW(DP, LSR)) BEF_M(0x4E, RMW(ABS, LSR)) BEF_M(0x56, RMW(DPX, LSR)) BEF_M(0x5E, RMW(ABX, LSR))
BEF_M(0x66, RMW(DP, ROR)) BEF_M(0x6E, RMW(ABS, ROR)) BEF_M(0x76, RMW(DPX, ROR)) BEF_M(0x7E, RMW(ABX, ROR))
BEF_M(0xE6, RMW(DP, INC)) BEF_M(0xEE, RMW(ABS, INC)) BEF_M(0xF6, RMW(DPX, INC)) BEF_M(0xFE, RMW(ABX, INC))
BEF_M(0xC6, RMW(DP, DEC)) BEF_M(0xCE, RMW(ABS, DEC)) BEF_M(0xD6, RMW(DPX, DEC)) BEF_M(0xDE, RMW(ABX, DEC))

BEF_M(0x0A, SHA(ASL)) BEF_M(0x2A, SHA(ROL)) BEF_M(0x4A, SHA(LSR)) BEF_M(0x6A, SHA(ROR))
BEF_M(0x1A, SHA(INC)) BEF_M(0x3A, SHA(DEC))

BEF_X(0xE8, INXY(X, INC)) BEF_X(0xCA, INXY(X, DEC))
BEF_X(0xC8, INXY(Y, INC)) BEF_X(0x88, INXY(Y, DEC))

// Branches
BEF(0x10, branch<P_N, false>(c))
BEF(0x30, branch<P_N, true>(c))
BEF(0x50, branch<P_V, false>(c))
BEF(0x70, branch<P_V, true>(c))
BEF(0x90, branch<P_C, false>(c))
BEF(0xB0, branch<P_C, true>(c))
BEF(0xD0, branch<P_Z, false>(c))
BEF(0xF0, branch<P_Z, true>(c))
BEF(0x80, branch<0, true>(c))
BEF(0x82, {  // BRL
    uint16_t off = f16(c);
    c.PC = uint16_t(c.PC + off);
})

// Jumps and calls
BEF(0x4C, c.PC = f16(c))
BEF(0x5C, {  // JML long
    uint32_t a = f24(c);
    c.PC = uint16_t(a);
    c.PBR = uint8_t(a >> 16);
})
BEF(0x6C, c.PC = rd16_bank0(c, f16(c)))  // JMP (abs)
BEF(0x7C, {                              // JMP (abs,X): pointer in the program bank
    uint16_t p = uint16_t(f16(c) + c.X);
    uint32_t bank = uint32_t(c.PBR) << 16;
    uint16_t lo = rd(c, bank | p);
    c.PC = uint16_t(lo | (rd(c, bank | uint16_t(p + 1)) << 8));
})
BEF(0xDC, {  // JML [abs]: pointer in bank 0
    uint16_t p = f16(c);
    uint16_t lo = rd(c, p);
    uint16_t hi = rd(c, uint16_t(p + 1));
    c.PBR = rd(c, uint16_t(p + 2));
    c.PC = uint16_t(lo | (hi << 8));
})
BEF(0x20, {  // JSR abs
    uint16_t a = f16(c);
    push16(c, uint16_t(c.PC - 1));
    c.PC = a;
})
BEF(0xFC, {  // JSR (abs,X)
    uint16_t p = uint16_t(f16(c) + c.X);
    push16(c, uint16_t(c.PC - 1));
    uint32_t bank = uint32_t(c.PBR) << 16;
    uint16_t lo = rd(c, bank | p);
    c.PC = uint16_t(lo | (rd(c, bank | uint16_t(p + 1)) << 8));
})
BEF(0x22, {  // JSL
    uint32_t a = f24(c);
    push8(c, c.PBR);
    push16(c, uint16_t(c.PC - 1));
    c.PC = uint16_t(a);
    c.PBR = uint8_t(a >> 16);
})
BEF(0x60, c.PC = uint16_t(pull16(c) + 1))  // RTS
BEF(0x6B, {                                // RTL
    uint16_t pc = pull16(c);
    c.PBR = pull8(c);
    c.PC = uint16_t(pc + 1);
})
BEF(0x40, {  // RTI
    c.P = pull8(c);
    fixp(c);
    c.PC = pull16(c);
    if (!c.E) c.PBR = pull8(c);
})
BEF(0x00, f8(c); intr(c, c.E ? 0xFFFE : 0xFFE6, true))   // BRK
BEF(0x02, f8(c); intr(c, c.E ? 0xFFF4 : 0xFFE4, false))  // COP

// Stack
BEF_M(0x48, if (m16) push16(c, c.A); else push8(c, uint8_t(c.A)))  // PHA
BEF_X(0xDA, if (x16) push16(c, c.X); else push8(c, uint8_t(c.X)))  // PHX
BEF_X(0x5A, if (x16) push16(c, c.Y); else push8(c, uint8_t(c.Y)))  // PHY
BEF_M(0x68, if (m16) setA<true>(c, pull16(c)); else setA<false>(c, pull8(c)))  // PLA
BEF_X(0xFA, if (x16) setXY<true>(c, c.X, pull16(c)); else setXY<false>(c, c.X, pull8(c)))  // PLX
BEF_X(0x7A, if (x16) setXY<true>(c, c.Y, pull16(c)); else setXY<false>(c, c.Y, pull8(c)))  // PLY
BEF(0x08, push8(c, c.E ? uint8_t(c.P | 0x30) : c.P))  // PHP
BEF(0x28, c.P = pull8(c); fixp(c))                     // PLP
BEF(0x8B, push8(c, c.DBR))                             // PHB
BEF(0xAB, c.DBR = pull8(c); nz<false>(c, c.DBR))       // PLB
BEF(0x4B, push8(c, c.PBR))                             // PHK
BEF(0x0B, push16(c, c.D))                              // PHD
BEF(0x2B, c.D = pull16(c); nz<true>(c, c.D))           // PLD
BEF(0xF4, push16(c, f16(c)))                           // PEA
BEF(0xD4, push16(c, rd16_bank0(c, uint16_t(c.D + f8(c)))))  // PEI
BEF(0x62, {                                            // PER
    uint16_t off = f16(c);
    push16(c, uint16_t(c.PC + off));
})

// Transfers
BEF_X(0xAA, TIDX(X, A)) BEF_X(0xA8, TIDX(Y, A))
BEF_X(0xBA, TIDX(X, S)) BEF_X(0x9B, TIDX(Y, X)) BEF_X(0xBB, TIDX(X, Y))
BEF_M(0x8A, TACC(X)) BEF_M(0x98, TACC(Y))
BEF(0x9A, c.S = c.E ? uint16_t(0x100 | (c.X & 0xFF)) : c.X)  // TXS
BEF(0x1B, c.S = c.E ? uint16_t(0x100 | (c.A & 0xFF)) : c.A)  // TCS
BEF(0x3B, c.A = c.S; nz<true>(c, c.A))                       // TSC
BEF(0x5B, c.D = c.A; nz<true>(c, c.D))                       // TCD
BEF(0x7B, c.A = c.D; nz<true>(c, c.A))                       // TDC
BEF(0xEB, {                                                  // XBA
    c.A = uint16_t((c.A >> 8) | (c.A << 8));
    nz<false>(c, c.A);
})

// Flags and modes
BEF(0x18, c.P &= ~P_C)
BEF(0x38, c.P |= P_C)
BEF(0x58, c.P &= ~P_I)
BEF(0x78, c.P |= P_I)
BEF(0xB8, c.P &= ~P_V)
BEF(0xD8, c.P &= ~P_D)
BEF(0xF8, c.P |= P_D)
BEF(0xC2, c.P &= ~f8(c); fixp(c))  // REP
BEF(0xE2, c.P |= f8(c); fixp(c))   // SEP
BEF(0xFB, {                        // XCE
    uint8_t carry = c.P & P_C;
    setf(c, P_C, c.E);
    c.E = carry;
    if (c.E) {
        c.P |= P_M | P_X;
        c.X &= 0xFF;
        c.Y &= 0xFF;
        c.S = uint16_t(0x100 | (c.S & 0xFF));
    }
})

// Block moves
BEF(0x54, block_move(c, 1))   // MVN
BEF(0x44, block_move(c, -1))  // MVP

// Misc
BEF(0xEA, (void)c)          // NOP
BEF(0x42, f8(c))            // WDM
BEF(0xCB, c.cpu->waiting = 1)  // WAI
BEF(0xDB, c.cpu->stopped = 1)  // STP

// One instruction after its opcode fetch, with PC past the opcode and the
// cycle counter (see K). Returns the cycles of the whole instruction.
template <int OP, int W>
uint32_t befehl(Cpu& cpu, uint32_t pc, uint64_t counter) {
    K c(cpu, pc, counter);
    Op<OP>::template run<W>(c);
    // An instruction that made only its opcode fetch still takes 2 cycles.
    if (c.n < 2) c.n = 2;
    c.sichern();
    return c.n;
}

using Befehl = uint32_t (*)(Cpu&, uint32_t, uint64_t);

// Row W of the table: every opcode at the widths of row W, reduced to the
// widths the opcode depends on, so that width-blind opcodes exist once.
template <int W, int... OP>
constexpr Befehl zeile_eintrag(int op, std::integer_sequence<int, OP...>) {
    constexpr Befehl row[] = {&befehl<OP, W & Op<OP>::maske>...};
    return row[op];
}

struct Tabelle {
    Befehl t[4 * 256];
};

constexpr Tabelle tabelle_bauen() {
    Tabelle tab{};
    for (int op = 0; op < 256; ++op) {
        tab.t[0 * 256 + op] = zeile_eintrag<0>(op, std::make_integer_sequence<int, 256>());
        tab.t[1 * 256 + op] = zeile_eintrag<1>(op, std::make_integer_sequence<int, 256>());
        tab.t[2 * 256 + op] = zeile_eintrag<2>(op, std::make_integer_sequence<int, 256>());
        tab.t[3 * 256 + op] = zeile_eintrag<3>(op, std::make_integer_sequence<int, 256>());
    }
    return tab;
}

constexpr Tabelle tabelle = tabelle_bauen();

// Every step that is not simply the next instruction: STP, WAI, NMI, IRQ.
// Returns the step's cycles, or 0 when the core is to run the next
// instruction. Kept out of line so that the common path stays small.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
uint32_t special_step(Cpu& cpu) {
    K c(cpu, 0);
    if (cpu.stopped) {
        c.n = 1;
    } else if (cpu.nmi_pending) {
        cpu.waiting = 0;
        cpu.nmi_pending = 0;
        intr(c, c.E ? 0xFFFA : 0xFFEA, false);
    } else if (cpu.irq_line) {
        // A waiting core wakes up; with I set it runs the next instruction.
        cpu.waiting = 0;
        if (c.P & P_I) return 0;
        intr(c, c.E ? 0xFFFE : 0xFFEE, false);
    } else if (cpu.waiting) {
        c.n = 1;
    } else {
        return 0;
    }
    c.sichern();
    return c.n;
}

}  // namespace

void cpu_reset(Cpu* cpu) {
    K c(*cpu, 0);
    c.start = 0;  // the two vector reads bring the counter to 2
    c.D = 0;
    c.DBR = 0;
    c.PBR = 0;
    c.P = 0x34;
    c.A = c.X = c.Y = 0;
    c.S = 0x01FF;
    c.E = 1;
    cpu->stopped = cpu->waiting = cpu->nmi_pending = 0;
    c.PC = rd16_bank0(c, 0xFFFC);
    c.sichern();
}

uint32_t cpu_step(Cpu* cpu) {
    // The four state bytes are read one by one: the machine writes irq_line
    // as a byte just before the step, and one wider load over it would have
    // to wait until that store has left the core instead of taking the
    // value from it. An IRQ under a set I flag changes nothing for a core
    // that runs (it only ends a wait), so that long stretches of masked
    // code with the line high take the common path.
    if (cpu->stopped | cpu->waiting | cpu->nmi_pending | ((cpu->irq_line != 0) & !(cpu->P & P_I))) {
        if (const uint32_t n = special_step(*cpu)) return n;
    }
    // Opcode fetch. PC and the counter stay in host registers across a
    // hook call and go on to the instruction in registers, so that neither
    // makes a second round trip through memory in this step.
    const uint32_t pc = cpu->PC;
    const uint64_t counter = cpu->cycles + 1;
    const uint32_t a = (uint32_t(cpu->PBR) << 16) | pc;
    uint8_t op;
    const uint8_t* p = cpu->rd_pages ? cpu->rd_pages[a >> CPU_PAGE_BITS] : nullptr;
    if (p) {
        op = p[a & ((1u << CPU_PAGE_BITS) - 1)];
    } else {
        cpu->cycles = counter;
        op = cpu->rd(cpu->ctx, a);
    }
    // Widths as of the opcode fetch; emulation mode means 8 bits for both.
    const uint32_t w = uint32_t(cpu->P | (cpu->E ? 0x30 : 0)) & 0x30;
    return tabelle.t[(w << 4) | op](*cpu, pc + 1, counter);
}
