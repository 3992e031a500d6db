// Shared by the fuzz targets: a private temporary file for the input bytes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline const char* als_datei(const uint8_t* d, size_t n, const char* endung) {
    static std::string pfad;
    if (pfad.empty()) {
        char vorlage[] = "/tmp/talviren_fuzz_XXXXXX";
        const char* dir = mkdtemp(vorlage);
        if (!dir) abort();
        pfad = std::string(dir) + "/eingabe";
    }
    static std::string voll;
    voll = pfad + endung;
    FILE* f = fopen(voll.c_str(), "wb");
    if (!f) abort();
    if (n) fwrite(d, 1, n, f);
    fclose(f);
    return voll.c_str();
}
