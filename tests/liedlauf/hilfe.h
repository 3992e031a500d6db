// Helpers of the liedlauf tests: a machine of the test's own, PSID files
// built in memory, and runs of the built program with captured output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "liedlauf.h"

// A machine of the test's own, zeroed; it stands wherever a C64* is asked for.
struct Rechner {
    std::unique_ptr<C64> p{new C64()};
    operator C64*() const { return p.get(); }
    C64* operator->() const { return p.get(); }
};

struct Kopf {
    const char* magic = "PSID";
    u16 version = 2, offset = 0x7C, load = 0x1000, init = 0, play = 0x1003, songs = 1, start = 1;
    u32 speed = 0;
    u16 flags = 0;
    u8 sid2 = 0, sid3 = 0;
    size_t size = 0x7C + 16; // header plus the data bytes
    std::vector<u8> data;    // placed at the data offset (the file grows to hold it)
    const char* title = "";
};

std::vector<u8> psid_bauen(const Kopf& k);

struct Ergebnis {
    int rc = -1;
    std::string out, err;
};

// Runs the program with the arguments; stdout and stderr are captured.
Ergebnis laufen(const std::vector<std::string>& args);
std::string temp_pfad(const std::string& name);
void datei_schreiben(const std::string& pfad, const std::vector<u8>& d);
std::string datei_lesen(const std::string& pfad);
