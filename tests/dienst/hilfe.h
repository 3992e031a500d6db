// Small helpers of the service tests: whole files and a fresh folder.
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

inline std::string lesen(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void schreiben(const std::string& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// A new folder below $TMPDIR (or /tmp) whose name starts with praefix; ""
// when it cannot be made.
inline std::string neuer_ordner(const char* praefix) {
    const char* basis = getenv("TMPDIR");
    std::string muster = std::string(basis && *basis ? basis : "/tmp") + "/" + praefix + "-XXXXXX";
    std::vector<char> b(muster.begin(), muster.end());
    b.push_back(0);
    return mkdtemp(b.data()) ? std::string(b.data()) : std::string();
}
