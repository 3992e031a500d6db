// 65C816 core. One cpu_step executes one instruction, one interrupt entry, or
// one idle cycle (WAI, STP). Every bus access goes through the hooks and is
// preceded by exactly one increment of cycles; the only cycles that are not
// bus accesses are the 2-cycle minimum, the taken-branch cycle and the two
// extra cycles per byte of MVN/MVP.
//
// Decoding is one switch over the opcode. Addressing modes and register
// widths are template parameters, so every case compiles to straight code;
// the width is picked once per instruction from E, M and X.
#include "cpu65816.h"

#include <cstddef>
#include <cstring>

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
    IMM,   // #imm (8 or 16 bits by width)
    DP,    // dp
    DPX,   // dp,X
    DPY,   // dp,Y
    DPI,   // (dp)
    DPIX,  // (dp,X)
    DPIY,  // (dp),Y
    DPL,   // [dp]
    DPLY,  // [dp],Y
    ABS,   // abs
    ABX,   // abs,X
    ABY,   // abs,Y
    LNG,   // long
    LNX,   // long,X
    SR,    // sr,S
    SRIY,  // (sr,S),Y
};

// ---- bus access: one cycle, then the access -------------------------------

HEISS uint8_t rd(Cpu& c, uint32_t a) {
    c.cycles++;
    return c.rd(c.ctx, a & MASK24);
}

HEISS void wr(Cpu& c, uint32_t a, uint8_t v) {
    c.cycles++;
    c.wr(c.ctx, a & MASK24, v);
}

// Operand fetch from PBR:PC; PC wraps within the program bank.
HEISS uint8_t f8(Cpu& c) {
    uint8_t v = rd(c, (uint32_t(c.PBR) << 16) | c.PC);
    c.PC = uint16_t(c.PC + 1);
    return v;
}

HEISS uint16_t f16(Cpu& c) {
    uint16_t lo = f8(c);
    return uint16_t(lo | (f8(c) << 8));
}

HEISS uint32_t f24(Cpu& c) {
    uint32_t lo = f16(c);
    return lo | (uint32_t(f8(c)) << 16);
}

// Pointer word in bank 0: the second byte is at the next 16-bit address.
HEISS uint16_t rd16_bank0(Cpu& c, uint16_t a) {
    uint16_t lo = rd(c, a);
    return uint16_t(lo | (rd(c, uint16_t(a + 1)) << 8));
}

// ---- stack ---------------------------------------------------------------
// In emulation mode every push and pull keeps S in page 1.

HEISS void push8(Cpu& c, uint8_t v) {
    wr(c, c.S, v);
    c.S = c.E ? uint16_t(0x100 | ((c.S - 1) & 0xFF)) : uint16_t(c.S - 1);
}

HEISS uint8_t pull8(Cpu& c) {
    c.S = c.E ? uint16_t(0x100 | ((c.S + 1) & 0xFF)) : uint16_t(c.S + 1);
    return rd(c, c.S);
}

HEISS void push16(Cpu& c, uint16_t v) {
    push8(c, uint8_t(v >> 8));
    push8(c, uint8_t(v));
}

HEISS uint16_t pull16(Cpu& c) {
    uint16_t lo = pull8(c);
    return uint16_t(lo | (pull8(c) << 8));
}

// ---- flags ---------------------------------------------------------------

HEISS void setf(Cpu& c, uint8_t f, bool on) {
    c.P = on ? uint8_t(c.P | f) : uint8_t(c.P & ~f);
}

template <bool W>
HEISS void nz(Cpu& c, uint16_t v) {
    uint16_t sign = W ? 0x8000 : 0x80;
    uint16_t mask = W ? 0xFFFF : 0xFF;
    c.P = uint8_t((c.P & ~(P_N | P_Z)) | ((v & sign) ? P_N : 0) | ((v & mask) ? 0 : P_Z));
}

// After P was loaded (REP, SEP, PLP, RTI): emulation keeps M and X set, and
// 8-bit index registers have no high byte.
HEISS void fixp(Cpu& c) {
    if (c.E) c.P |= P_M | P_X;
    if (c.P & P_X) {
        c.X &= 0xFF;
        c.Y &= 0xFF;
    }
}

// Accumulator result at the current width; B is kept at 8 bits.
template <bool W>
HEISS void setA(Cpu& c, uint16_t v) {
    if (W) c.A = v;
    else c.A = uint16_t((c.A & 0xFF00) | (v & 0xFF));
    nz<W>(c, v);
}

// Index register result at the current width; 8-bit index has no high byte.
template <bool W>
HEISS void setXY(Cpu& c, uint16_t& r, uint16_t v) {
    r = W ? v : uint16_t(v & 0xFF);
    nz<W>(c, v);
}

// ---- addressing ------------------------------------------------------------

// Direct page indexed: in emulation mode with D low byte 0 the sum wraps
// within the page, otherwise within bank 0.
HEISS uint16_t dp_indexed(Cpu& c, uint8_t off, uint16_t idx) {
    if (c.E && (c.D & 0xFF) == 0) return uint16_t((c.D & 0xFF00) | ((off + idx) & 0xFF));
    return uint16_t(c.D + off + idx);
}

HEISS uint32_t data_bank(Cpu& c) { return uint32_t(c.DBR) << 16; }

// Effective 24-bit address of a data operand (not used for IMM).
template <int MD>
HEISS uint32_t ea(Cpu& c) {
    switch (MD) {
    case DP: return uint16_t(c.D + f8(c));
    case DPX: return dp_indexed(c, f8(c), c.X);
    case DPY: return dp_indexed(c, f8(c), c.Y);
    case DPI: return data_bank(c) | rd16_bank0(c, uint16_t(c.D + f8(c)));
    case DPIX: return data_bank(c) | rd16_bank0(c, dp_indexed(c, f8(c), c.X));
    case DPIY: return ((data_bank(c) | rd16_bank0(c, uint16_t(c.D + f8(c)))) + c.Y) & MASK24;
    case DPL:
    case DPLY: {
        uint16_t p = uint16_t(c.D + f8(c));
        uint32_t lo = rd(c, p);
        uint32_t mid = rd(c, uint16_t(p + 1));
        uint32_t bank = rd(c, uint16_t(p + 2));
        uint32_t a = lo | (mid << 8) | (bank << 16);
        return MD == DPLY ? (a + c.Y) & MASK24 : a;
    }
    case ABS: return data_bank(c) | f16(c);
    case ABX: return ((data_bank(c) | f16(c)) + c.X) & MASK24;
    case ABY: return ((data_bank(c) | f16(c)) + c.Y) & MASK24;
    case LNG: return f24(c);
    case LNX: return (f24(c) + c.X) & MASK24;
    case SR: return uint16_t(c.S + f8(c));
    case SRIY: return ((data_bank(c) | rd16_bank0(c, uint16_t(c.S + f8(c)))) + c.Y) & MASK24;
    default: return 0;
    }
}

// Data word: low byte at a, high byte at a + 1 with a 24-bit wrap.
template <bool W>
HEISS uint16_t rdw(Cpu& c, uint32_t a) {
    uint16_t lo = rd(c, a);
    if (!W) return lo;
    return uint16_t(lo | (rd(c, a + 1) << 8));
}

template <bool W>
HEISS void wrw(Cpu& c, uint32_t a, uint16_t v) {
    wr(c, a, uint8_t(v));
    if (W) wr(c, a + 1, uint8_t(v >> 8));
}

template <bool W, int MD>
HEISS uint16_t rdm(Cpu& c) {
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
HEISS void adc(Cpu& c, uint16_t v) {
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
HEISS void cmp(Cpu& c, uint16_t reg, uint16_t v) {
    constexpr uint32_t mask = W ? 0xFFFF : 0xFF;
    uint32_t a = reg & mask, b = v & mask;
    setf(c, P_C, a >= b);
    nz<W>(c, uint16_t(a - b));
}

// Shift, rotate, increment and decrement of a value at width W.
enum Shf { ASL, ROL, LSR, ROR, INC, DEC };

template <bool W, int OP>
HEISS uint16_t shf(Cpu& c, uint16_t v) {
    constexpr uint16_t sign = W ? 0x8000 : 0x80;
    uint16_t r;
    switch (OP) {
    case ASL: setf(c, P_C, v & sign); r = uint16_t(v << 1); break;
    case ROL: r = uint16_t((v << 1) | (c.P & P_C)); setf(c, P_C, v & sign); break;
    case LSR: setf(c, P_C, v & 1); r = uint16_t((v & (W ? 0xFFFF : 0xFF)) >> 1); break;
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
HEISS void alu(Cpu& c) {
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
        if (MD != IMM) {  // BIT #imm changes only Z
            setf(c, P_N, v & sign);
            setf(c, P_V, v & (sign >> 1));
        }
        break;
    }
    }
}

template <bool W, int MD>
HEISS void store(Cpu& c, uint16_t v) {
    wrw<W>(c, ea<MD>(c), v);
}

// Read-modify-write: data read low, high, result written low, high.
template <bool W, int MD, int OP>
HEISS void rmw(Cpu& c) {
    uint32_t a = ea<MD>(c);
    uint16_t v = rdw<W>(c, a);
    wrw<W>(c, a, shf<W, OP>(c, v));
}

// TSB / TRB: Z from A AND memory, then set or clear A's bits in memory.
template <bool W, int MD, bool SET>
HEISS void tsb(Cpu& c) {
    uint32_t a = ea<MD>(c);
    uint16_t v = rdw<W>(c, a);
    setf(c, P_Z, (c.A & v & (W ? 0xFFFF : 0xFF)) == 0);
    wrw<W>(c, a, SET ? uint16_t(v | c.A) : uint16_t(v & ~c.A));
}

template <bool W, int MD>
HEISS void ldxy(Cpu& c, uint16_t& r) {
    setXY<W>(c, r, rdm<W, MD>(c));
}

// Branch: offset fetched always; a taken branch costs one more cycle.
HEISS void branch(Cpu& c, bool take) {
    int8_t off = int8_t(f8(c));
    if (take) {
        c.PC = uint16_t(c.PC + off);
        c.cycles++;
    }
}

// Interrupt entry for IRQ, NMI, BRK and COP.
HEISS void intr(Cpu& c, uint16_t vec, bool brk) {
    if (!c.E) push8(c, c.PBR);
    push16(c, c.PC);
    push8(c, c.E ? uint8_t((c.P & 0xCF) | 0x20 | (brk ? 0x10 : 0)) : c.P);
    c.PBR = 0;
    c.P = uint8_t((c.P & ~P_D) | P_I);
    c.PC = rd16_bank0(c, vec);
}

// Block move, one byte per step.
HEISS void block_move(Cpu& c, int dir) {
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
    c.cycles += 2;
}

// Each case picks the 8- or 16-bit instance by the width flags m16 / x16
// computed once per instruction in execute().

// The eight accumulator operations in their fifteen (or, for STA, fourteen)
// addressing modes; base is the opcode of the (dp,X) form minus 1.
#define ALU_CASES(base, OP)                                         \
    case base + 0x01: ALU(DPIX, OP); case base + 0x03: ALU(SR, OP);   \
    case base + 0x05: ALU(DP, OP);   case base + 0x07: ALU(DPL, OP);  \
    case base + 0x09: ALU(IMM, OP);  case base + 0x0D: ALU(ABS, OP);  \
    case base + 0x0F: ALU(LNG, OP);  case base + 0x11: ALU(DPIY, OP); \
    case base + 0x12: ALU(DPI, OP);  case base + 0x13: ALU(SRIY, OP); \
    case base + 0x15: ALU(DPX, OP);  case base + 0x17: ALU(DPLY, OP); \
    case base + 0x19: ALU(ABY, OP);  case base + 0x1D: ALU(ABX, OP);  \
    case base + 0x1F: ALU(LNX, OP);

#define ALU(MD, OP)                                            \
    if (m16) alu<true, MD, OP>(c); else alu<false, MD, OP>(c); \
    break

#define STA(MD)                                                                \
    if (m16) store<true, MD>(c, c.A); else store<false, MD>(c, c.A); \
    break

#define STZ(MD)                                                        \
    if (m16) store<true, MD>(c, 0); else store<false, MD>(c, 0); \
    break

#define STXY(MD, R)                                                  \
    if (x16) store<true, MD>(c, c.R); else store<false, MD>(c, c.R); \
    break

#define LDXY(MD, R)                                                  \
    if (x16) ldxy<true, MD>(c, c.R); else ldxy<false, MD>(c, c.R); \
    break

#define CPXY(MD, R)                                                              \
    if (x16) cmp<true>(c, c.R, rdm<true, MD>(c)); else cmp<false>(c, c.R, rdm<false, MD>(c)); \
    break

#define RMW(MD, OP)                                            \
    if (m16) rmw<true, MD, OP>(c); else rmw<false, MD, OP>(c); \
    break

#define SHA(OP)                                                                   \
    if (m16) c.A = shf<true, OP>(c, c.A);                                         \
    else c.A = uint16_t((c.A & 0xFF00) | shf<false, OP>(c, uint16_t(c.A & 0xFF))); \
    break

#define INXY(R, OP)                                                              \
    if (x16) c.R = shf<true, OP>(c, c.R); else c.R = shf<false, OP>(c, uint16_t(c.R & 0xFF)); \
    break

#define TSBC(MD, SET)                                                    \
    if (m16) tsb<true, MD, SET>(c); else tsb<false, MD, SET>(c); \
    break

// Transfer into an index register at index width.
#define TIDX(DST, SRC)                                                       \
    if (x16) setXY<true>(c, c.DST, c.SRC); else setXY<false>(c, c.DST, c.SRC); \
    break

// Transfer into the accumulator at accumulator width.
#define TACC(SRC)                                                  \
    if (m16) setA<true>(c, c.SRC); else setA<false>(c, c.SRC); \
    break

HEISS void execute(Cpu& c, uint8_t op) {
    const bool m16 = !(c.E | (c.P & P_M));
    const bool x16 = !(c.E | (c.P & P_X));
    switch (op) {
    ALU_CASES(0x00, ORA)
    ALU_CASES(0x20, AND)
    ALU_CASES(0x40, EOR)
    ALU_CASES(0x60, ADC)
    ALU_CASES(0xA0, LDA)
    ALU_CASES(0xC0, CMP)
    ALU_CASES(0xE0, SBC)

    case 0x81: STA(DPIX); case 0x83: STA(SR);   case 0x85: STA(DP);  case 0x87: STA(DPL);
    case 0x8D: STA(ABS);  case 0x8F: STA(LNG);  case 0x91: STA(DPIY); case 0x92: STA(DPI);
    case 0x93: STA(SRIY); case 0x95: STA(DPX);  case 0x97: STA(DPLY); case 0x99: STA(ABY);
    case 0x9D: STA(ABX);  case 0x9F: STA(LNX);

    case 0x64: STZ(DP); case 0x74: STZ(DPX); case 0x9C: STZ(ABS); case 0x9E: STZ(ABX);

    case 0x86: STXY(DP, X); case 0x96: STXY(DPY, X); case 0x8E: STXY(ABS, X);
    case 0x84: STXY(DP, Y); case 0x94: STXY(DPX, Y); case 0x8C: STXY(ABS, Y);

    case 0xA2: LDXY(IMM, X); case 0xA6: LDXY(DP, X); case 0xB6: LDXY(DPY, X);
    case 0xAE: LDXY(ABS, X); case 0xBE: LDXY(ABY, X);
    case 0xA0: LDXY(IMM, Y); case 0xA4: LDXY(DP, Y); case 0xB4: LDXY(DPX, Y);
    case 0xAC: LDXY(ABS, Y); case 0xBC: LDXY(ABX, Y);

    case 0xE0: CPXY(IMM, X); case 0xE4: CPXY(DP, X); case 0xEC: CPXY(ABS, X);
    case 0xC0: CPXY(IMM, Y); case 0xC4: CPXY(DP, Y); case 0xCC: CPXY(ABS, Y);

    case 0x89: ALU(IMM, BIT); case 0x24: ALU(DP, BIT); case 0x2C: ALU(ABS, BIT);
    case 0x34: ALU(DPX, BIT); case 0x3C: ALU(ABX, BIT);

    case 0x04: TSBC(DP, true);  case 0x0C: TSBC(ABS, true);
    case 0x14: TSBC(DP, false); case 0x1C: TSBC(ABS, false);

    case 0x06: RMW(DP, ASL); case 0x0E: RMW(ABS, ASL); case 0x16: RMW(DPX, ASL); case 0x1E: RMW(ABX, ASL);
    case 0x26: RMW(DP, ROL); case 0x2E: RMW(ABS, ROL); case 0x36: RMW(DPX, ROL); case 0x3E: RMW(ABX, ROL);
    case 0x46: RMW(DP, LSR); case 0x4E: RMW(ABS, LSR); case 0x56: RMW(DPX, LSR); case 0x5E: RMW(ABX, LSR);
    case 0x66: RMW(DP, ROR); case 0x6E: RMW(ABS, ROR); case 0x76: RMW(DPX, ROR); case 0x7E: RMW(ABX, ROR);
    case 0xE6: RMW(DP, INC); case 0xEE: RMW(ABS, INC); case 0xF6: RMW(DPX, INC); case 0xFE: RMW(ABX, INC);
    case 0xC6: RMW(DP, DEC); case 0xCE: RMW(ABS, DEC); case 0xD6: RMW(DPX, DEC); case 0xDE: RMW(ABX, DEC);

    case 0x0A: SHA(ASL); case 0x2A: SHA(ROL); case 0x4A: SHA(LSR); case 0x6A: SHA(ROR);
    case 0x1A: SHA(INC); case 0x3A: SHA(DEC);

    case 0xE8: INXY(X, INC); case 0xCA: INXY(X, DEC);
    case 0xC8: INXY(Y, INC); case 0x88: INXY(Y, DEC);

    // Branches
    case 0x10: branch(c, !(c.P & P_N)); break;
    case 0x30: branch(c, c.P & P_N); break;
    case 0x50: branch(c, !(c.P & P_V)); break;
    case 0x70: branch(c, c.P & P_V); break;
    case 0x90: branch(c, !(c.P & P_C)); break;
    case 0xB0: branch(c, c.P & P_C); break;
    case 0xD0: branch(c, !(c.P & P_Z)); break;
    case 0xF0: branch(c, c.P & P_Z); break;
    case 0x80: branch(c, true); break;
    case 0x82: {  // BRL
        uint16_t off = f16(c);
        c.PC = uint16_t(c.PC + off);
        break;
    }

    // Jumps and calls
    case 0x4C: c.PC = f16(c); break;
    case 0x5C: {  // JML long
        uint32_t a = f24(c);
        c.PC = uint16_t(a);
        c.PBR = uint8_t(a >> 16);
        break;
    }
    case 0x6C: c.PC = rd16_bank0(c, f16(c)); break;  // JMP (abs)
    case 0x7C: {                                      // JMP (abs,X): pointer in the program bank
        uint16_t p = uint16_t(f16(c) + c.X);
        uint32_t bank = uint32_t(c.PBR) << 16;
        uint16_t lo = rd(c, bank | p);
        c.PC = uint16_t(lo | (rd(c, bank | uint16_t(p + 1)) << 8));
        break;
    }
    case 0xDC: {  // JML [abs]: pointer in bank 0
        uint16_t p = f16(c);
        uint16_t lo = rd(c, p);
        uint16_t hi = rd(c, uint16_t(p + 1));
        c.PBR = rd(c, uint16_t(p + 2));
        c.PC = uint16_t(lo | (hi << 8));
        break;
    }
    case 0x20: {  // JSR abs
        uint16_t a = f16(c);
        push16(c, uint16_t(c.PC - 1));
        c.PC = a;
        break;
    }
    case 0xFC: {  // JSR (abs,X)
        uint16_t p = uint16_t(f16(c) + c.X);
        push16(c, uint16_t(c.PC - 1));
        uint32_t bank = uint32_t(c.PBR) << 16;
        uint16_t lo = rd(c, bank | p);
        c.PC = uint16_t(lo | (rd(c, bank | uint16_t(p + 1)) << 8));
        break;
    }
    case 0x22: {  // JSL
        uint32_t a = f24(c);
        push8(c, c.PBR);
        push16(c, uint16_t(c.PC - 1));
        c.PC = uint16_t(a);
        c.PBR = uint8_t(a >> 16);
        break;
    }
    case 0x60: c.PC = uint16_t(pull16(c) + 1); break;  // RTS
    case 0x6B: {                                        // RTL
        uint16_t pc = pull16(c);
        c.PBR = pull8(c);
        c.PC = uint16_t(pc + 1);
        break;
    }
    case 0x40: {  // RTI
        c.P = pull8(c);
        fixp(c);
        c.PC = pull16(c);
        if (!c.E) c.PBR = pull8(c);
        break;
    }
    case 0x00: f8(c); intr(c, c.E ? 0xFFFE : 0xFFE6, true); break;   // BRK
    case 0x02: f8(c); intr(c, c.E ? 0xFFF4 : 0xFFE4, false); break;  // COP

    // Stack
    case 0x48: if (m16) push16(c, c.A); else push8(c, uint8_t(c.A)); break;  // PHA
    case 0xDA: if (x16) push16(c, c.X); else push8(c, uint8_t(c.X)); break;  // PHX
    case 0x5A: if (x16) push16(c, c.Y); else push8(c, uint8_t(c.Y)); break;  // PHY
    case 0x68: if (m16) setA<true>(c, pull16(c)); else setA<false>(c, pull8(c)); break;
    case 0xFA: if (x16) setXY<true>(c, c.X, pull16(c)); else setXY<false>(c, c.X, pull8(c)); break;
    case 0x7A: if (x16) setXY<true>(c, c.Y, pull16(c)); else setXY<false>(c, c.Y, pull8(c)); break;
    case 0x08: push8(c, c.E ? uint8_t(c.P | 0x30) : c.P); break;  // PHP
    case 0x28: c.P = pull8(c); fixp(c); break;                     // PLP
    case 0x8B: push8(c, c.DBR); break;                             // PHB
    case 0xAB: c.DBR = pull8(c); nz<false>(c, c.DBR); break;       // PLB
    case 0x4B: push8(c, c.PBR); break;                             // PHK
    case 0x0B: push16(c, c.D); break;                              // PHD
    case 0x2B: c.D = pull16(c); nz<true>(c, c.D); break;           // PLD
    case 0xF4: push16(c, f16(c)); break;                           // PEA
    case 0xD4: push16(c, rd16_bank0(c, uint16_t(c.D + f8(c)))); break;  // PEI
    case 0x62: {                                                   // PER
        uint16_t off = f16(c);
        push16(c, uint16_t(c.PC + off));
        break;
    }

    // Transfers
    case 0xAA: TIDX(X, A); case 0xA8: TIDX(Y, A);
    case 0xBA: TIDX(X, S); case 0x9B: TIDX(Y, X); case 0xBB: TIDX(X, Y);
    case 0x8A: TACC(X); case 0x98: TACC(Y);
    case 0x9A: c.S = c.E ? uint16_t(0x100 | (c.X & 0xFF)) : c.X; break;  // TXS
    case 0x1B: c.S = c.E ? uint16_t(0x100 | (c.A & 0xFF)) : c.A; break;  // TCS
    case 0x3B: c.A = c.S; nz<true>(c, c.A); break;                       // TSC
    case 0x5B: c.D = c.A; nz<true>(c, c.D); break;                       // TCD
    case 0x7B: c.A = c.D; nz<true>(c, c.A); break;                       // TDC
    case 0xEB:                                                           // XBA
        c.A = uint16_t((c.A >> 8) | (c.A << 8));
        nz<false>(c, c.A);
        break;

    // Flags and modes
    case 0x18: c.P &= ~P_C; break;
    case 0x38: c.P |= P_C; break;
    case 0x58: c.P &= ~P_I; break;
    case 0x78: c.P |= P_I; break;
    case 0xB8: c.P &= ~P_V; break;
    case 0xD8: c.P &= ~P_D; break;
    case 0xF8: c.P |= P_D; break;
    case 0xC2: c.P &= ~f8(c); fixp(c); break;  // REP
    case 0xE2: c.P |= f8(c); fixp(c); break;   // SEP
    case 0xFB: {                               // XCE
        uint8_t carry = c.P & P_C;
        setf(c, P_C, c.E);
        c.E = carry;
        if (c.E) {
            c.P |= P_M | P_X;
            c.X &= 0xFF;
            c.Y &= 0xFF;
            c.S = uint16_t(0x100 | (c.S & 0xFF));
        }
        break;
    }

    // Block moves
    case 0x54: block_move(c, 1); break;   // MVN
    case 0x44: block_move(c, -1); break;  // MVP

    // Misc
    case 0xEA: break;         // NOP
    case 0x42: f8(c); break;  // WDM
    case 0xCB: c.waiting = 1; break;
    case 0xDB: c.stopped = 1; break;
    }
}

// Every step that is not simply the next instruction: STP, WAI, NMI, IRQ.
// Returns true with the step's cycles in n when the step is done; false when
// the core is to run the next instruction. Kept out of line so that the
// common path stays small.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
bool special_step(Cpu& c, uint32_t& n) {
    const uint64_t start = c.cycles;
    if (c.stopped) {
        c.cycles++;
        n = 1;
        return true;
    }
    if (c.nmi_pending) {
        c.waiting = 0;
        c.nmi_pending = 0;
        intr(c, c.E ? 0xFFFA : 0xFFEA, false);
        n = uint32_t(c.cycles - start);
        return true;
    }
    if (c.irq_line) {
        // A waiting core wakes up; with I set it runs the next instruction.
        c.waiting = 0;
        if (!(c.P & P_I)) {
            intr(c, c.E ? 0xFFFE : 0xFFEE, false);
            n = uint32_t(c.cycles - start);
            return true;
        }
        return false;
    }
    if (c.waiting) {
        c.cycles++;
        n = 1;
        return true;
    }
    return false;
}

}  // namespace

void cpu_reset(Cpu* cpu) {
    Cpu& c = *cpu;
    c.D = 0;
    c.DBR = 0;
    c.PBR = 0;
    c.P = 0x34;
    c.A = c.X = c.Y = 0;
    c.S = 0x01FF;
    c.E = 1;
    c.stopped = c.waiting = c.nmi_pending = 0;
    c.cycles = 0;  // the two vector reads bring it to 2
    c.PC = rd16_bank0(c, 0xFFFC);
}

uint32_t cpu_step(Cpu* cpu) {
    Cpu& c = *cpu;
    // The four state bytes are adjacent: one test covers the common case.
    static_assert(offsetof(Cpu, irq_line) == offsetof(Cpu, stopped) + 3, "state bytes must be adjacent");
    uint32_t state;
    std::memcpy(&state, &c.stopped, sizeof state);
    if (state) {
        uint32_t n;
        if (special_step(c, n)) return n;
    }
    const uint64_t start = c.cycles;
    execute(c, f8(c));
    // An instruction that made only its opcode fetch still takes 2 cycles.
    if (c.cycles - start < 2) c.cycles = start + 2;
    return uint32_t(c.cycles - start);
}
