// Shared pieces of the machine tests: a temporary folder, file helpers and a
// fixture with a machine built from the test kernel.
#pragma once
#include <gtest/gtest.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "talviren.h"

// Test kernel RAM cells (see rom/kern.s).
enum : uint32_t {
    K_START = 0x0010,   // word: where reset jumps, 0 = idle loop
    K_EMU = 0x0012,     // non-zero: stay in emulation mode
    K_FIX_SUB = 0x0300, // runs of the routine at $DE82
    K_FIX_END = 0x0301, // passes through $E489
    K_NMI = 0x0302,
    K_NMI_POST = 0x0303,
    K_IRQ = 0x0304,
    K_IRQ_FLAGS = 0x0305,
    K_RESET_VEC = 0xE000,
};

struct TempDir {
    std::string path;
    TempDir() {
        const char* t = std::getenv("TMPDIR");
        std::string muster = std::string(t && *t ? t : "/tmp") + "/talviren-test-XXXXXX";
        std::vector<char> b(muster.begin(), muster.end());
        b.push_back(0);
        if (mkdtemp(b.data())) path = b.data();
    }
    ~TempDir() {
        if (!path.empty())
            nftw(
                path.c_str(),
                [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!data.empty()) {
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    }
    std::fclose(f);
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> d;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return d;
    int c;
    while ((c = std::fgetc(f)) != EOF) d.push_back(uint8_t(c));
    std::fclose(f);
    return d;
}

inline long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// A fresh machine from the test kernel, with SD-RAM unless a test says no.
class MachineTest : public ::testing::Test {
protected:
    Machine* m = nullptr;
    void SetUp() override { neu(TEST_ROMS, true); }
    void TearDown() override { m_free(m); }
    void neu(const char* roms, bool sdram) {
        m_free(m);
        m = m_new(roms, sdram);
        ASSERT_NE(m, nullptr);
    }
    // Places code in RAM at addr and lets reset jump there.
    void code(uint16_t addr, std::vector<uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) m->ram[addr + i] = bytes[i];
        m->ram[K_START] = uint8_t(addr);
        m->ram[K_START + 1] = uint8_t(addr >> 8);
    }
    uint8_t io(uint16_t a) { return bus_rd(m, a); }
    void io(uint16_t a, uint8_t v) { bus_wr(m, a, v); }
};
