// Cycle counts, bus-access addresses and wrap rules, one instruction per case.
#include "hilfe.h"

#include <string>

namespace {

// Runs single instructions on the recording bus and compares the log and the registers with table
// rows. A row passes through mode(), the register fields and code() to step(), which clears the
// log first, so entry 0 is the first access of the instruction under test. Cycle rows check the
// count and the moment of each access; address rows drop the instruction bytes through
// addrs_from() and compare the remaining accesses in order. mode() has to run before a case sets P
// or S, because for the native modes it overwrites both. Interrupt entry and program bank wrapping
// have their own tests after the tables.
struct CycleCase {
    const char* name;
    Md mode;
    std::vector<uint8_t> code;
    uint32_t cycles;
    // The log must hold cycles - extra entries. NOP takes 2 cycles with 1 extra, so only its
    // opcode fetch is logged.
    uint32_t extra;   // cycles that are not bus accesses
    // ORed into P after mode(), so a row can set flags but not clear one that the mode has set.
    uint8_t p_or = 0; // flags set before the step
    uint16_t x = 0;
    // Rows are filled by position, with x before d here but d before x in AddrCase. The row ending
    // in 3, 0, 0, 0, 0x0001 therefore sets D to 1 and leaves X at 0.
    uint16_t d = 0;
    // 24-bit address. The page-crossing BNE starts at $80F8: the next instruction is at $80FA, and
    // adding $10 gives $810A, still 3 cycles.
    uint32_t pc = 0x8000;
};

// The counts follow from the accesses. LDA dp is 2 fetches and 1 read, so 3 cycles, and a 16-bit A
// adds one read for 4. A 16-bit read-modify-write adds two, a read and a write: ASL dp goes from 4
// to 6. Crossing a page, a nonzero low byte of D and decimal mode add nothing in these rows. MVN
// is 3 fetches, a read and a write plus 2 extra cycles, which makes 7 for one byte moved.
const CycleCase cycle_cases[] = {
    // accumulator loads, every addressing mode, both widths
    {"LDA #", EMU, {0xA9, 0x01}, 2, 0},
    {"LDA # 16", N16, {0xA9, 0x01, 0x02}, 3, 0},
    {"LDA dp", EMU, {0xA5, 0x10}, 3, 0},
    {"LDA dp 16", N16, {0xA5, 0x10}, 4, 0},
    {"LDA dp D low byte not 0", N8, {0xA5, 0x10}, 3, 0, 0, 0, 0x0001},
    {"LDA dp,X", EMU, {0xB5, 0x10}, 3, 0},
    {"LDA (dp)", EMU, {0xB2, 0x10}, 5, 0},
    {"LDA (dp,X)", EMU, {0xA1, 0x10}, 5, 0},
    {"LDA (dp),Y", EMU, {0xB1, 0x10}, 5, 0},
    {"LDA (dp),Y 16", N16, {0xB1, 0x10}, 6, 0},
    {"LDA [dp]", N8, {0xA7, 0x10}, 6, 0},
    {"LDA [dp],Y", N8, {0xB7, 0x10}, 6, 0},
    {"LDA [dp],Y 16", N16, {0xB7, 0x10}, 7, 0},
    {"LDA abs", EMU, {0xAD, 0x34, 0x12}, 4, 0},
    {"LDA abs,X", EMU, {0xBD, 0x34, 0x12}, 4, 0},
    {"LDA abs,X across a page", EMU, {0xBD, 0xFF, 0x12}, 4, 0, 0, 0xFF},
    {"LDA abs,Y 16", N16, {0xB9, 0x34, 0x12}, 5, 0},
    {"LDA long", N8, {0xAF, 0x34, 0x12, 0x01}, 5, 0},
    {"LDA long,X 16", N16, {0xBF, 0x34, 0x12, 0x01}, 6, 0},
    {"LDA sr,S", N8, {0xA3, 0x03}, 3, 0},
    {"LDA (sr,S),Y", N8, {0xB3, 0x03}, 5, 0},
    {"LDA (sr,S),Y 16", N16, {0xB3, 0x03}, 6, 0},
    {"ADC dp 16 decimal", N16, {0x65, 0x10}, 4, 0, P_D},
    {"SBC abs,X decimal", EMU, {0xFD, 0x34, 0x12}, 4, 0, P_D},
    // index loads and compares
    {"LDX # 16", NX16, {0xA2, 0x01, 0x02}, 3, 0},
    {"LDX # with 16-bit A", NM16, {0xA2, 0x01}, 2, 0},
    {"LDY dp,X", EMU, {0xB4, 0x10}, 3, 0},
    {"CPX abs 16", NX16, {0xEC, 0x34, 0x12}, 5, 0},
    {"BIT dp", EMU, {0x24, 0x10}, 3, 0},
    {"BIT # 16", N16, {0x89, 0x00, 0x80}, 3, 0},
    // stores
    {"STA abs", EMU, {0x8D, 0x34, 0x12}, 4, 0},
    {"STA abs 16", N16, {0x8D, 0x34, 0x12}, 5, 0},
    {"STA (dp),Y", EMU, {0x91, 0x10}, 5, 0},
    {"STA [dp],Y 16", N16, {0x97, 0x10}, 7, 0},
    {"STZ dp 16", N16, {0x64, 0x10}, 4, 0},
    {"STX dp,Y", EMU, {0x96, 0x10}, 3, 0},
    {"STY abs 16", NX16, {0x8C, 0x34, 0x12}, 5, 0},
    // read-modify-write
    {"ASL A", EMU, {0x0A}, 2, 1},
    {"ROR A 16", N16, {0x6A}, 2, 1},
    {"ASL dp", EMU, {0x06, 0x10}, 4, 0},
    {"ASL dp 16", N16, {0x06, 0x10}, 6, 0},
    {"INC abs", EMU, {0xEE, 0x34, 0x12}, 5, 0},
    {"INC abs,X 16", N16, {0xFE, 0x34, 0x12}, 7, 0},
    {"TSB dp", EMU, {0x04, 0x10}, 4, 0},
    {"TRB abs 16", N16, {0x1C, 0x34, 0x12}, 7, 0},
    // stack
    {"PHA", EMU, {0x48}, 2, 0},
    {"PHA 16", N16, {0x48}, 3, 0},
    {"PLA", EMU, {0x68}, 2, 0},
    {"PLA 16", N16, {0x68}, 3, 0},
    {"PHX 16", NX16, {0xDA}, 3, 0},
    {"PLY", EMU, {0x7A}, 2, 0},
    {"PHP", EMU, {0x08}, 2, 0},
    {"PLP", EMU, {0x28}, 2, 0},
    {"PHD", N8, {0x0B}, 3, 0},
    {"PLD", N8, {0x2B}, 3, 0},
    {"PHB", EMU, {0x8B}, 2, 0},
    {"PHK", EMU, {0x4B}, 2, 0},
    {"PLB", EMU, {0xAB}, 2, 0},
    {"PEA", EMU, {0xF4, 0x34, 0x12}, 5, 0},
    {"PEI", EMU, {0xD4, 0x10}, 6, 0},
    {"PER", EMU, {0x62, 0x34, 0x12}, 5, 0},
    // jumps, calls, returns
    {"JSR abs", EMU, {0x20, 0x34, 0x12}, 5, 0},
    {"JSL", EMU, {0x22, 0x34, 0x12, 0x01}, 7, 0},
    {"JSL native", N16, {0x22, 0x34, 0x12, 0x01}, 7, 0},
    {"JSR (abs,X)", EMU, {0xFC, 0x34, 0x12}, 7, 0},
    {"RTS", EMU, {0x60}, 3, 0},
    {"RTL", EMU, {0x6B}, 4, 0},
    {"RTI emulation", EMU, {0x40}, 4, 0},
    {"RTI native", N8, {0x40}, 5, 0},
    {"JMP abs", EMU, {0x4C, 0x34, 0x12}, 3, 0},
    {"JMP (abs)", EMU, {0x6C, 0x34, 0x12}, 5, 0},
    {"JMP (abs,X)", EMU, {0x7C, 0x34, 0x12}, 5, 0},
    {"JML long", EMU, {0x5C, 0x34, 0x12, 0x01}, 4, 0},
    {"JML [abs]", EMU, {0xDC, 0x34, 0x12}, 6, 0},
    {"BRK emulation", EMU, {0x00, 0x00}, 7, 0},
    {"BRK native", N8, {0x00, 0x00}, 8, 0},
    {"COP emulation", EMU, {0x02, 0x00}, 7, 0},
    {"COP native", N16, {0x02, 0x00}, 8, 0},
    // branches
    {"BRA", EMU, {0x80, 0x10}, 3, 1},
    {"BRA backwards across a page", EMU, {0x80, 0x80}, 3, 1},
    {"BRL", EMU, {0x82, 0x00, 0x10}, 3, 0},
    {"BNE not taken", EMU, {0xD0, 0x10}, 2, 0, P_Z},
    {"BNE taken", EMU, {0xD0, 0x10}, 3, 1},
    {"BNE taken across a page", EMU, {0xD0, 0x10}, 3, 1, 0, 0, 0, 0x80F8},
    {"BCS taken native", N16, {0xB0, 0xFE}, 3, 1, P_C},
    {"BVC not taken", EMU, {0x50, 0x10}, 2, 0, P_V},
    // implied
    {"NOP", EMU, {0xEA}, 2, 1},
    {"WDM", EMU, {0x42, 0x00}, 2, 0},
    {"CLC", EMU, {0x18}, 2, 1},
    {"TAX", EMU, {0xAA}, 2, 1},
    {"TCS native", N16, {0x1B}, 2, 1},
    {"INX 16", NX16, {0xE8}, 2, 1},
    {"DEC A 16", N16, {0x3A}, 2, 1},
    {"XBA", EMU, {0xEB}, 2, 1},
    {"XCE", EMU, {0xFB}, 2, 1, P_C},
    {"REP", N8, {0xC2, 0x00}, 2, 0},
    {"SEP", N16, {0xE2, 0x00}, 2, 0},
    {"WAI", EMU, {0xCB}, 2, 1},
    {"STP", EMU, {0xDB}, 2, 1},
    // block moves: 2 extra cycles per byte
    {"MVN", N16, {0x54, 0x01, 0x02}, 7, 2},
    {"MVP emulation", EMU, {0x44, 0x01, 0x02}, 7, 2},
};

// GoogleTest finds this overload through the argument's namespace and prints the row name in
// failure messages. Without it the parameter would be shown as a dump of its raw bytes.
void PrintTo(const CycleCase& t, std::ostream* os) { *os << t.name; }

// CpuT already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class Cycles : public CpuT, public ::testing::WithParamInterface<CycleCase> {};

// Checks the count in two places, the return value of cpu_step and the advance of c.cycles, and
// then where each access falls within those cycles.
TEST_P(Cycles, CountAndAccessTiming) {
    const CycleCase& t = GetParam();
    // Must precede the flags below: a native mode assigns P as a whole and would wipe out p_or.
    mode(t.mode);
    c.P |= t.p_or;
    c.X = t.x;
    c.D = t.d;
    code(t.pc, t.code);
    // The counter is compared relative to this value, so it does not matter where it stands after
    // the reset.
    uint64_t start = c.cycles;
    uint32_t n = step();
    EXPECT_EQ(n, t.cycles);
    EXPECT_EQ(c.cycles, start + t.cycles);
    EXPECT_EQ(bus.log.size(), t.cycles - t.extra) << "bus accesses";
    // Because access k must carry start + 1 + k, extra cycles may only come after the last access.
    // A taken BRA has its fetches at start + 1 and start + 2 and its idle cycle third; an idle
    // cycle between the fetches would fail here.
    expect_consecutive(start);
    // All instruction bytes have to be fetched first and in order, even where pushes follow, as in
    // JSL. The second bound keeps a log that is too short from being read past its end; the size
    // check above reports that case.
    for (size_t k = 0; k < t.code.size() && k < bus.log.size(); k++)
        EXPECT_EQ(bus.log[k].addr, (t.pc & 0xFF0000) | ((t.pc + k) & 0xFFFF)) << "fetch " << k;
}

// Test names may hold only letters, digits and underscores and must be unique. "LDA (dp)" and "LDA
// [dp]" both turn into LDA__dp_, so the appended table index keeps them apart.
std::string case_name(const ::testing::TestParamInfo<CycleCase>& i) {
    std::string s;
    // isalnum is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (const char* p = i.param.name; *p; p++)
        s += (isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return s + "_" + std::to_string(i.index);
}

INSTANTIATE_TEST_SUITE_P(Table, Cycles, ::testing::ValuesIn(cycle_cases), case_name);

// Entry in emulation mode is 3 pushes and 2 vector reads, 5 cycles. Native mode also pushes the
// program bank, which makes 6.
TEST_F(CpuT, IrqAndNmiEntryCycles) {
    struct {
        bool native;
        bool nmi;
        uint32_t cycles;
    } cases[] = {{false, false, 5}, {false, true, 5}, {true, false, 6}, {true, true, 6}};
    for (auto& t : cases) {
        // GoogleTest calls SetUp once per test, but this body walks through four rows, so each one
        // goes through the reset again by hand.
        SetUp();
        if (t.native) mode(N8);
        c.P &= ~P_I;
        // The NOP is there to be interrupted; its opcode must not be fetched during the entry
        // step.
        code(0x8000, {0xEA});
        if (t.nmi)
            c.nmi_pending = 1;
        else
            c.irq_line = 1;
        uint64_t start = c.cycles;
        EXPECT_EQ(step(), t.cycles) << t.native << t.nmi;
        // As many accesses as cycles means that the entry has neither an idle cycle nor an opcode
        // fetch.
        EXPECT_EQ(bus.log.size(), t.cycles);
        expect_consecutive(start);
    }
}

// Addresses of the accesses that follow the instruction bytes.
struct AddrCase {
    const char* name;
    Md mode;
    std::vector<uint8_t> code;
    // Full 24-bit addresses in the order of the accesses, reads and writes alike. A missing,
    // additional or swapped access fails the row.
    std::vector<uint32_t> addrs;
    uint16_t d = 0, x = 0, y = 0;
    uint8_t dbr = 0;
    // Since 0 stands for the default, a row cannot start with S = 0. Native modes default to
    // $1FF0.
    uint16_t s = 0;       // 0: the mode's default
    uint16_t s_after = 0; // 0: not checked
    uint32_t pc = 0x8000;
    // Blocks of bytes with their start address, for pointers and operands that the instruction
    // reads.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> mem = {};
};

void PrintTo(const AddrCase& t, std::ostream* os) { *os << t.name; }

class Addrs : public CpuT, public ::testing::WithParamInterface<AddrCase> {};

// Compares the accesses behind the instruction bytes, then S where the row gives it, then the
// address width.
TEST_P(Addrs, AccessAddresses) {
    const AddrCase& t = GetParam();
    mode(t.mode);
    c.D = t.d;
    c.X = t.x;
    c.Y = t.y;
    c.DBR = t.dbr;
    // Has to follow mode(), which sets S to $1FF0 for the native modes.
    if (t.s) c.S = t.s;
    // The address runs on without wrapping, so a pointer that straddles the bank end is given as
    // two blocks, such as one byte at $FFFF and one at $0000.
    for (auto& m : t.mem)
        for (size_t i = 0; i < m.second.size(); i++) bus.mem[m.first + i] = m.second[i];
    code(t.pc, t.code);
    step();
    // Skipping t.code.size() entries relies on each row listing exactly the bytes the instruction
    // fetches.
    EXPECT_EQ(addrs_from(t.code.size()), t.addrs);
    if (t.s_after) {
        EXPECT_EQ(c.S, t.s_after);
    }
    // The address list cannot catch a missing 24-bit wrap, because the bus masks an address before
    // logging it. For [dp],Y with pointer $FFFFFF and Y = 1, a core passing on $1000000 would
    // still be logged as 0; only this flag tells the difference.
    EXPECT_FALSE(bus.out_of_range);
}

// After the addresses a row gives d, x, y, dbr, s, s_after, pc and mem. With D = 0, operand $FF
// and X = 2 the sum $0101 becomes $0001 in emulation mode but stays $0101 in native mode. Pointer
// bytes wrap inside bank 0, so a (dp) pointer at $FFFF continues at $0000, whereas a data word at
// $FFFF has its high byte at $010000. Indexing an absolute or pointer address carries into the
// next bank: $12FFFF plus 1 is $130000.
const AddrCase wrap_cases[] = {
    // direct page indexed: page wrap only in emulation with D low byte 0
    {"dp,X emulation D=0 wraps in the page", EMU, {0xB5, 0xFF}, {0x0001}, 0, 2},
    {"dp,X native D=0 does not", N8, {0xB5, 0xFF}, {0x0101}, 0, 2},
    {"dp,X emulation D=$0100 wraps in page 1", EMU, {0xB5, 0xFF}, {0x0101}, 0x0100, 2},
    {"dp,X emulation D low byte not 0", EMU, {0xB5, 0xFF}, {0x0281}, 0x0180, 2},
    {"dp,Y emulation D=0 wraps in the page", EMU, {0xB6, 0xFF}, {0x0001}, 0, 0, 2},
    {"dp,X native wraps in bank 0", N16, {0xB5, 0x10}, {0x1010, 0x1011}, 0x8000, 0x9000},
    {"(dp,X) emulation pointer address wraps",
     EMU,
     {0xA1, 0xFE},
     {0x00FF, 0x0100, 0x1234},
     0,
     1,
     0,
     0,
     0,
     0,
     0x8000,
     {{0x00FF, {0x34}}, {0x0100, {0x12}}}},
    {"(dp,X) emulation pointer address wraps to 0",
     EMU,
     {0xA1, 0xFE},
     {0x0000, 0x0001, 0x1234},
     0,
     2,
     0,
     0,
     0,
     0,
     0x8000,
     {{0x0000, {0x34, 0x12}}}},
    {"(dp,X) native",
     N8,
     {0xA1, 0xFE},
     {0x0100, 0x0101, 0x5678},
     0,
     2,
     0,
     0,
     0,
     0,
     0x8000,
     {{0x0100, {0x78, 0x56}}}},
    {"(dp) pointer crosses the page in emulation",
     EMU,
     {0xB2, 0xFF},
     {0x00FF, 0x0100, 0x122000},
     0,
     0,
     0,
     0x12,
     0,
     0,
     0x8000,
     {{0x00FF, {0x00, 0x20}}}},
    {"(dp) pointer crosses the page in native mode",
     N8,
     {0xB2, 0xFF},
     {0x00FF, 0x0100, 0x2000},
     0,
     0,
     0,
     0,
     0,
     0,
     0x8000,
     {{0x00FF, {0x00, 0x20}}}},
    {"(dp) pointer wraps in bank 0",
     N8,
     {0xB2, 0x00},
     {0xFFFF, 0x0000, 0x7E3000},
     0xFFFF,
     0,
     0,
     0x7E,
     0,
     0,
     0x8000,
     {{0xFFFF, {0x00}}, {0x0000, {0x30}}}},
    {"dp word at $FFFF has its high byte at $010000",
     N16,
     {0xA5, 0xFF},
     {0x00FFFF, 0x010000},
     0xFF00},
    {"sr,S word at $FFFF has its high byte at $010000",
     N16,
     {0xA3, 0x0F},
     {0x00FFFF, 0x010000},
     0,
     0,
     0,
     0,
     0xFFF0},
    {"sr,S in emulation leaves page 1", EMU, {0xA3, 0x20}, {0x0210}, 0, 0, 0, 0, 0x01F0},
    {"(sr,S),Y pointer wraps in bank 0, data crosses the bank",
     N8,
     {0xB3, 0x02},
     {0x0000, 0x0001, 0x130000},
     0,
     0,
     1,
     0x12,
     0xFFFE,
     0,
     0x8000,
     {{0x0000, {0xFF, 0xFF}}}},
    {"abs,X crosses into the next bank", EMU, {0xBD, 0xFF, 0xFF}, {0x130000}, 0, 1, 0, 0x12},
    {"abs word at the bank end", N16, {0xAD, 0xFF, 0xFF}, {0x12FFFF, 0x130000}, 0, 0, 0, 0x12},
    {"abs,Y 16-bit index crosses the bank",
     NX16,
     {0xB9, 0x00, 0x80},
     {0x130000},
     0,
     0,
     0x8000,
     0x12},
    {"(dp),Y crosses into the next bank",
     EMU,
     {0xB1, 0x10},
     {0x0010, 0x0011, 0x130001},
     0,
     0,
     2,
     0x12,
     0,
     0,
     0x8000,
     {{0x0010, {0xFF, 0xFF}}}},
    {"[dp] pointer bytes wrap in bank 0",
     N8,
     {0xA7, 0x01},
     {0xFFFF, 0x0000, 0x0001, 0x123456},
     0xFFFE,
     0,
     0,
     0,
     0,
     0,
     0x8000,
     {{0xFFFF, {0x56}}, {0x0000, {0x34, 0x12}}}},
    {"[dp],Y wraps at 24 bits",
     N8,
     {0xB7, 0x10},
     {0x0010, 0x0011, 0x0012, 0x000000},
     0,
     0,
     1,
     0,
     0,
     0,
     0x8000,
     {{0x0010, {0xFF, 0xFF, 0xFF}}}},
    {"long,X wraps at 24 bits", N8, {0xBF, 0xFF, 0xFF, 0xFF}, {0x000000}, 0, 1},
    {"long word at $FFFFFF", N16, {0xAF, 0xFF, 0xFF, 0xFF}, {0xFFFFFF, 0x000000}},
    {"JMP (abs) pointer crosses the page, bank 0",
     EMU,
     {0x6C, 0xFF, 0x20},
     {0x20FF, 0x2100},
     0,
     0,
     0,
     0x12},
    {"JMP (abs) pointer wraps in bank 0", EMU, {0x6C, 0xFF, 0xFF}, {0xFFFF, 0x0000}, 0, 0, 0, 0x12},
    {"JML [abs] pointer wraps in bank 0",
     N8,
     {0xDC, 0xFE, 0xFF},
     {0xFFFE, 0xFFFF, 0x0000},
     0,
     0,
     0,
     0x12},
    {"JMP (abs,X) pointer in the program bank",
     N8,
     {0x7C, 0xFE, 0xFF},
     {0x05FFFF, 0x050000},
     0,
     1,
     0,
     0x12,
     0,
     0,
     0x058000},
    {"JSR (abs,X) pushes, then reads its pointer",
     N8,
     {0xFC, 0x00, 0x90},
     {0x1FF0, 0x1FEF, 0x059002, 0x059003},
     0,
     2,
     0,
     0,
     0,
     0,
     0x058000},
    {"PEI pointer crosses the page", EMU, {0xD4, 0xFF}, {0x00FF, 0x0100, 0x01FF, 0x01FE}},
    {"MVN reads source bank:X, writes destination bank:Y",
     N16,
     {0x54, 0x7E, 0x12},
     {0x123456, 0x7E789A},
     0,
     0x3456,
     0x789A},
};

INSTANTIATE_TEST_SUITE_P(Wrap, Addrs, ::testing::ValuesIn(wrap_cases),
                         [](const ::testing::TestParamInfo<AddrCase>& i) {
                             // The row names contain characters that test names do not allow, so
                             // the index is used: w0 is the first row of wrap_cases.
                             return "w" + std::to_string(i.index);
                         });

// Emulation mode keeps S in page 1 for every push and pull.
const AddrCase stack_cases[] = {
    {"PEA", EMU, {0xF4, 0x34, 0x12}, {0x0100, 0x01FF}, 0, 0, 0, 0, 0x0100, 0x01FE},
    {"PEA native leaves page 1",
     N8,
     {0xF4, 0x34, 0x12},
     {0x0100, 0x00FF},
     0,
     0,
     0,
     0,
     0x0100,
     0x00FE},
    {"PEI", EMU, {0xD4, 0x10}, {0x0010, 0x0011, 0x0100, 0x01FF}, 0, 0, 0, 0, 0x0100, 0x01FE},
    {"PER", EMU, {0x62, 0x00, 0x00}, {0x0100, 0x01FF}, 0, 0, 0, 0, 0x0100, 0x01FE},
    {"PHD", EMU, {0x0B}, {0x0100, 0x01FF}, 0, 0, 0, 0, 0x0100, 0x01FE},
    {"PLD", EMU, {0x2B}, {0x0100, 0x0101}, 0, 0, 0, 0, 0x01FF, 0x0101},
    {"PLD native wraps in bank 0", N8, {0x2B}, {0x0000, 0x0001}, 0, 0, 0, 0, 0xFFFF, 0x0001},
    {"PHB", EMU, {0x8B}, {0x0100}, 0, 0, 0, 0, 0x0100, 0x01FF},
    {"PLB", EMU, {0xAB}, {0x0100}, 0, 0, 0, 0, 0x01FF, 0x0100},
    {"PHK", EMU, {0x4B}, {0x0100}, 0, 0, 0, 0, 0x0100, 0x01FF},
    {"PHA", EMU, {0x48}, {0x0100}, 0, 0, 0, 0, 0x0100, 0x01FF},
    {"JSR", EMU, {0x20, 0x00, 0x90}, {0x0100, 0x01FF}, 0, 0, 0, 0, 0x0100, 0x01FE},
    {"JSL", EMU, {0x22, 0x00, 0x90, 0x00}, {0x0101, 0x0100, 0x01FF}, 0, 0, 0, 0, 0x0101, 0x01FE},
    {"RTS", EMU, {0x60}, {0x0100, 0x0101}, 0, 0, 0, 0, 0x01FF, 0x0101},
    {"RTL", EMU, {0x6B}, {0x01FF, 0x0100, 0x0101}, 0, 0, 0, 0, 0x01FE, 0x0101},
    {"RTI", EMU, {0x40}, {0x01FF, 0x0100, 0x0101}, 0, 0, 0, 0, 0x01FE, 0x0101},
    {"BRK",
     EMU,
     {0x00, 0x00},
     {0x0101, 0x0100, 0x01FF, 0xFFFE, 0xFFFF},
     0,
     0,
     0,
     0,
     0x0101,
     0x01FE},
    {"COP",
     EMU,
     {0x02, 0x00},
     {0x0100, 0x01FF, 0x01FE, 0xFFF4, 0xFFF5},
     0,
     0,
     0,
     0,
     0x0100,
     0x01FD},
};

INSTANTIATE_TEST_SUITE_P(EmuStack, Addrs, ::testing::ValuesIn(stack_cases),
                         [](const ::testing::TestParamInfo<AddrCase>& i) {
                             // The letter s tells these apart from the wrap rows, which run
                             // through the same test body.
                             return "s" + std::to_string(i.index);
                         });

// From S = $0101 the three pushes go to $0101, $0100 and, after wrapping, $01FF, which leaves S at
// $01FE. The list starts at entry 0 because an interrupt entry fetches no instruction bytes.
TEST_F(CpuT, IrqEntryKeepsStackInPage1) {
    c.S = 0x0101;
    c.P &= ~P_I;
    c.irq_line = 1;
    code(0x8000, {0xEA});
    step();
    EXPECT_EQ(addrs_from(0), (std::vector<uint32_t>{0x0101, 0x0100, 0x01FF, 0xFFFE, 0xFFFF}));
    EXPECT_EQ(c.S, 0x01FE);
}

// Program counter and branch targets wrap within the program bank.
TEST_F(CpuT, ProgramBankWrap) {
    // The byte after $03FFFF is $030000: PC becomes 0 and no carry reaches PBR.
    code(0x03FFFF, {0xEA});
    step();
    EXPECT_EQ(c.PC, 0x0000);
    EXPECT_EQ(c.PBR, 0x03);

    // The operand is placed by hand, since code() would put a second byte at $040000 instead of
    // wrapping inside the bank.
    bus.mem[0x030000] = 0x42;
    code(0x03FFFF, {0xA9});
    step();
    EXPECT_EQ(addrs_from(0), (std::vector<uint32_t>{0x03FFFF, 0x030000}));
    EXPECT_EQ(c.A & 0xFF, 0x42);

    // The wider A makes LDA # three bytes long, so the wrap now falls between the two operand
    // bytes. The branches below run in this mode too.
    mode(N16);
    code(0x03FFFE, {0xA9, 0x34});
    bus.mem[0x030000] = 0x12;
    step();
    EXPECT_EQ(addrs_from(0), (std::vector<uint32_t>{0x03FFFE, 0x03FFFF, 0x030000}));
    EXPECT_EQ(c.A, 0x1234);

    // The displacement counts from the address after the instruction. The first BRA gives $FFF2 +
    // $20 = $10012, cut to $0012; the second gives $0002 - $10 = $FFF2; the last BRL gives $0013 -
    // $8000, which is $8013 in 16 bits.
    struct {
        uint32_t pc;
        std::vector<uint8_t> code;
        uint16_t target;
    } br[] = {
        {0x02FFF0, {0x80, 0x20}, 0x0012},       // BRA forward over the bank end
        {0x020000, {0x80, 0xF0}, 0xFFF2},       // BRA backwards below 0
        {0x02FFF0, {0x82, 0x00, 0x01}, 0x00F3}, // BRL forward
        {0x020010, {0x82, 0x00, 0x80}, 0x8013}, // BRL by -32768
    };
    for (auto& b : br) {
        code(b.pc, b.code);
        step();
        EXPECT_EQ(c.PC, b.target) << std::hex << b.pc;
        EXPECT_EQ(c.PBR, 0x02);
    }
}

} // namespace
