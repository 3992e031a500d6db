// 65C816 disassembler: one table row per opcode (mnemonic and addressing
// mode), immediate operands sized by the M and X widths, which REP and SEP
// change for the instructions after them.
#include <cstdio>
#include <cstring>

#include "monitor.h"

namespace {

// clang-format off
enum Art : uint8_t {
    IMP,    // implied
    AKK,    // accumulator: ASL A
    IMM_M,  // #imm, 8 or 16 bits by M
    IMM_X,  // #imm, 8 or 16 bits by X
    IMM8,   // #imm, always 8 bits (REP, SEP)
    SIG,    // the signature byte of BRK, COP, WDM
    DP, DPX, DPY, DPI, DPIX, DPIY, DPL, DPLY,
    ABS, ABX, ABY, ABI, ABIX, ABL,   // ABI: (abs), ABIX: (abs,X), ABL: [abs]
    LNG, LNX,
    SR, SRIY,
    REL8, REL16,
    BLK,    // MVN, MVP: destination bank, then source bank
    IMM16,  // PEA
};
// clang-format on

struct Zeile {
    const char* name;
    Art art;
};

// clang-format off
const Zeile tabelle[256] = {
    {"BRK",SIG},{"ORA",DPIX},{"COP",SIG},{"ORA",SR},{"TSB",DP},{"ORA",DP},{"ASL",DP},{"ORA",DPL},
    {"PHP",IMP},{"ORA",IMM_M},{"ASL",AKK},{"PHD",IMP},{"TSB",ABS},{"ORA",ABS},{"ASL",ABS},{"ORA",LNG},
    {"BPL",REL8},{"ORA",DPIY},{"ORA",DPI},{"ORA",SRIY},{"TRB",DP},{"ORA",DPX},{"ASL",DPX},{"ORA",DPLY},
    {"CLC",IMP},{"ORA",ABY},{"INC",AKK},{"TCS",IMP},{"TRB",ABS},{"ORA",ABX},{"ASL",ABX},{"ORA",LNX},
    {"JSR",ABS},{"AND",DPIX},{"JSL",LNG},{"AND",SR},{"BIT",DP},{"AND",DP},{"ROL",DP},{"AND",DPL},
    {"PLP",IMP},{"AND",IMM_M},{"ROL",AKK},{"PLD",IMP},{"BIT",ABS},{"AND",ABS},{"ROL",ABS},{"AND",LNG},
    {"BMI",REL8},{"AND",DPIY},{"AND",DPI},{"AND",SRIY},{"BIT",DPX},{"AND",DPX},{"ROL",DPX},{"AND",DPLY},
    {"SEC",IMP},{"AND",ABY},{"DEC",AKK},{"TSC",IMP},{"BIT",ABX},{"AND",ABX},{"ROL",ABX},{"AND",LNX},
    {"RTI",IMP},{"EOR",DPIX},{"WDM",SIG},{"EOR",SR},{"MVP",BLK},{"EOR",DP},{"LSR",DP},{"EOR",DPL},
    {"PHA",IMP},{"EOR",IMM_M},{"LSR",AKK},{"PHK",IMP},{"JMP",ABS},{"EOR",ABS},{"LSR",ABS},{"EOR",LNG},
    {"BVC",REL8},{"EOR",DPIY},{"EOR",DPI},{"EOR",SRIY},{"MVN",BLK},{"EOR",DPX},{"LSR",DPX},{"EOR",DPLY},
    {"CLI",IMP},{"EOR",ABY},{"PHY",IMP},{"TCD",IMP},{"JML",LNG},{"EOR",ABX},{"LSR",ABX},{"EOR",LNX},
    {"RTS",IMP},{"ADC",DPIX},{"PER",REL16},{"ADC",SR},{"STZ",DP},{"ADC",DP},{"ROR",DP},{"ADC",DPL},
    {"PLA",IMP},{"ADC",IMM_M},{"ROR",AKK},{"RTL",IMP},{"JMP",ABI},{"ADC",ABS},{"ROR",ABS},{"ADC",LNG},
    {"BVS",REL8},{"ADC",DPIY},{"ADC",DPI},{"ADC",SRIY},{"STZ",DPX},{"ADC",DPX},{"ROR",DPX},{"ADC",DPLY},
    {"SEI",IMP},{"ADC",ABY},{"PLY",IMP},{"TDC",IMP},{"JMP",ABIX},{"ADC",ABX},{"ROR",ABX},{"ADC",LNX},
    {"BRA",REL8},{"STA",DPIX},{"BRL",REL16},{"STA",SR},{"STY",DP},{"STA",DP},{"STX",DP},{"STA",DPL},
    {"DEY",IMP},{"BIT",IMM_M},{"TXA",IMP},{"PHB",IMP},{"STY",ABS},{"STA",ABS},{"STX",ABS},{"STA",LNG},
    {"BCC",REL8},{"STA",DPIY},{"STA",DPI},{"STA",SRIY},{"STY",DPX},{"STA",DPX},{"STX",DPY},{"STA",DPLY},
    {"TYA",IMP},{"STA",ABY},{"TXS",IMP},{"TXY",IMP},{"STZ",ABS},{"STA",ABX},{"STZ",ABX},{"STA",LNX},
    {"LDY",IMM_X},{"LDA",DPIX},{"LDX",IMM_X},{"LDA",SR},{"LDY",DP},{"LDA",DP},{"LDX",DP},{"LDA",DPL},
    {"TAY",IMP},{"LDA",IMM_M},{"TAX",IMP},{"PLB",IMP},{"LDY",ABS},{"LDA",ABS},{"LDX",ABS},{"LDA",LNG},
    {"BCS",REL8},{"LDA",DPIY},{"LDA",DPI},{"LDA",SRIY},{"LDY",DPX},{"LDA",DPX},{"LDX",DPY},{"LDA",DPLY},
    {"CLV",IMP},{"LDA",ABY},{"TSX",IMP},{"TYX",IMP},{"LDY",ABX},{"LDA",ABX},{"LDX",ABY},{"LDA",LNX},
    {"CPY",IMM_X},{"CMP",DPIX},{"REP",IMM8},{"CMP",SR},{"CPY",DP},{"CMP",DP},{"DEC",DP},{"CMP",DPL},
    {"INY",IMP},{"CMP",IMM_M},{"DEX",IMP},{"WAI",IMP},{"CPY",ABS},{"CMP",ABS},{"DEC",ABS},{"CMP",LNG},
    {"BNE",REL8},{"CMP",DPIY},{"CMP",DPI},{"CMP",SRIY},{"PEI",DPI},{"CMP",DPX},{"DEC",DPX},{"CMP",DPLY},
    {"CLD",IMP},{"CMP",ABY},{"PHX",IMP},{"STP",IMP},{"JML",ABL},{"CMP",ABX},{"DEC",ABX},{"CMP",LNX},
    {"CPX",IMM_X},{"SBC",DPIX},{"SEP",IMM8},{"SBC",SR},{"CPX",DP},{"SBC",DP},{"INC",DP},{"SBC",DPL},
    {"INX",IMP},{"SBC",IMM_M},{"NOP",IMP},{"XBA",IMP},{"CPX",ABS},{"SBC",ABS},{"INC",ABS},{"SBC",LNG},
    {"BEQ",REL8},{"SBC",DPIY},{"SBC",DPI},{"SBC",SRIY},{"PEA",IMM16},{"SBC",DPX},{"INC",DPX},{"SBC",DPLY},
    {"SED",IMP},{"SBC",ABY},{"PLX",IMP},{"XCE",IMP},{"JSR",ABIX},{"SBC",ABX},{"INC",ABX},{"SBC",LNX},
};
// clang-format on

// Operand bytes of a mode (without the opcode).
int operand_laenge(Art a, bool m8, bool x8) {
    switch (a) {
        case IMP:
        case AKK: return 0;
        case IMM_M: return m8 ? 1 : 2;
        case IMM_X: return x8 ? 1 : 2;
        case IMM8:
        case SIG:
        case DP:
        case DPX:
        case DPY:
        case DPI:
        case DPIX:
        case DPIY:
        case DPL:
        case DPLY:
        case SR:
        case SRIY:
        case REL8: return 1;
        case ABS:
        case ABX:
        case ABY:
        case ABI:
        case ABIX:
        case ABL:
        case REL16:
        case BLK:
        case IMM16: return 2;
        case LNG:
        case LNX: return 3;
    }
    return 0;
}

// Operands that are one number in a fixed frame (the byte after the
// opcode, or the word of a 3-byte instruction).
struct Rahmen {
    Art art;
    const char* form;
};
// clang-format off
const Rahmen rahmen[] = {
    {IMM8, "#$%02X"},      {SIG, "$%02X"},        {IMM16, "$%04X"},     {DP, "$%02X"},
    {DPX, "$%02X,X"},      {DPY, "$%02X,Y"},      {DPI, "($%02X)"},     {DPIX, "($%02X,X)"},
    {DPIY, "($%02X),Y"},   {DPL, "[$%02X]"},      {DPLY, "[$%02X],Y"},  {SR, "$%02X,S"},
    {SRIY, "($%02X,S),Y"}, {ABI, "($%04X)"},      {ABIX, "($%04X,X)"},  {ABL, "[$%04X]"},
};
// clang-format on

// Jumps and calls take their absolute operand in the program bank; the
// indirect forms read a pointer and are shown as numbers.
bool ist_sprung(uint8_t op) { return op == 0x4C || op == 0x20; }

// A name for a 24-bit address, or the number in the width given.
void ziel_text(char* out, size_t n, const Symbole* s, uint32_t adr, int stellen, uint32_t zahl) {
    if (s)
        if (const Symbol* y = sym_an(*s, adr)) {
            std::snprintf(out, n, "%s", y->name.c_str());
            return;
        }
    std::snprintf(out, n, "$%0*X", stellen, zahl);
}

} // namespace

int dis_laenge(uint8_t opcode, bool m8, bool x8) {
    return 1 + operand_laenge(tabelle[opcode].art, m8, x8);
}

void dis_befehl(dis_lesen_fn lesen, void* ctx, uint32_t adr, bool m8, bool x8, uint8_t dbr,
                const Symbole* s, Befehl* out) {
    adr &= 0xFFFFFF;
    const uint32_t bank = adr & 0xFF0000;
    // Operand bytes wrap within the bank, as the processor fetches them.
    auto byte = [&](int i) { return lesen(ctx, bank | ((adr + uint32_t(i)) & 0xFFFF)); };
    const uint8_t op = byte(0);
    const Zeile& z = tabelle[op];
    const int n = 1 + operand_laenge(z.art, m8, x8);
    out->adr = adr;
    out->laenge = n;
    std::memset(out->bytes, 0, sizeof out->bytes);
    for (int i = 0; i < n; ++i) out->bytes[i] = byte(i);
    const uint32_t b1 = out->bytes[1], w = out->bytes[1] | (uint32_t(out->bytes[2]) << 8);
    const uint32_t l = w | (uint32_t(out->bytes[3]) << 16);
    const uint32_t next = (adr + uint32_t(n)) & 0xFFFF;
    char o[48];
    o[0] = 0;
    for (const Rahmen& r : rahmen)
        if (r.art == z.art) std::snprintf(o, sizeof o, r.form, n == 2 ? b1 : w);
    switch (z.art) {
        default: break; // IMP, and the frames above
        case AKK: std::snprintf(o, sizeof o, "A"); break;
        case IMM_M:
        case IMM_X:
            if (n == 2)
                std::snprintf(o, sizeof o, "#$%02X", b1);
            else
                std::snprintf(o, sizeof o, "#$%04X", w);
            break;
        case ABS:
        case ABX:
        case ABY: {
            const uint32_t voll = (ist_sprung(op) ? bank : (uint32_t(dbr) << 16)) | w;
            char t[40];
            ziel_text(t, sizeof t, s, voll, 4, w);
            std::snprintf(o, sizeof o, "%s%s", t, z.art == ABX ? ",X" : z.art == ABY ? ",Y" : "");
            break;
        }
        case LNG:
        case LNX: {
            char t[40];
            ziel_text(t, sizeof t, s, l, 6, l);
            std::snprintf(o, sizeof o, "%s%s", t, z.art == LNX ? ",X" : "");
            break;
        }
        case REL8:
        case REL16: {
            const int32_t d = z.art == REL8 ? int32_t(int8_t(b1)) : int32_t(int16_t(w));
            const uint32_t ziel = (next + uint32_t(d)) & 0xFFFF;
            ziel_text(o, sizeof o, s, bank | ziel, 4, ziel);
            break;
        }
        case BLK: // written source bank first, encoded destination first
            std::snprintf(o, sizeof o, "#$%02X,#$%02X", out->bytes[2], out->bytes[1]);
            break;
    }
    if (o[0])
        std::snprintf(out->text, sizeof out->text, "%s %s", z.name, o);
    else
        std::snprintf(out->text, sizeof out->text, "%s", z.name);
    // Widths for the instructions after this one.
    out->m8 = m8;
    out->x8 = x8;
    if (op == 0xC2) { // REP clears
        if (b1 & 0x20) out->m8 = false;
        if (b1 & 0x10) out->x8 = false;
    } else if (op == 0xE2) { // SEP sets
        if (b1 & 0x20) out->m8 = true;
        if (b1 & 0x10) out->x8 = true;
    }
}
