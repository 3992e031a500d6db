// Shared by the fuzz targets: a private temporary file for the input bytes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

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

// The input split at zero bytes into words (at most 40), for the command
// line targets.
inline std::vector<std::string> woerter(const uint8_t* d, size_t n) {
    std::vector<std::string> w(1);
    for (size_t i = 0; i < n && w.size() < 40; i++) {
        if (d[i] == 0)
            w.emplace_back();
        else
            w.back() += char(d[i]);
    }
    return w;
}

// An argument vector over the words (which must outlive it).
inline std::vector<char*> als_argv(std::vector<std::string>& w) {
    std::vector<char*> a;
    for (auto& t : w) a.push_back(&t[0]);
    a.push_back(nullptr);
    return a;
}

// A number word held at grenze when it parses above it, so that a command
// line cannot ask for hours of work; other words stay as they are.
inline std::string hoechstens(const std::string& wort, double grenze) {
    char* ende = nullptr;
    double v = strtod(wort.c_str(), &ende);
    return (ende != wort.c_str() && v > grenze) ? std::to_string((long)grenze) : wort;
}

// Whether w is one of the names.
inline bool ist(const std::string& w, std::initializer_list<const char*> namen) {
    for (const char* n : namen)
        if (w == n) return true;
    return false;
}
