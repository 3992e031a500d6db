// A small JSON reader and the quoting for writing, for the debug adapter
// messages. Internal to the monitor.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct Json {
    enum Art { NUL, WAHR_FALSCH, ZAHL, TEXT, LISTE, OBJEKT };
    Art art = NUL;
    bool b = false;
    double z = 0;
    std::string t;
    std::vector<Json> liste;
    std::vector<std::pair<std::string, Json>> obj;

    // The member of that name, or null (also when this is no object).
    const Json* feld(const char* name) const;
    // Member values with defaults for a missing member or one of another type.
    std::string text(const char* name, const char* sonst = "") const;
    double zahl(const char* name, double sonst = 0) const;
    bool wahr(const char* name, bool sonst = false) const;
};

// Parses a whole JSON text (nesting at most 64 deep); false with the
// reason in err.
bool json_lesen(const std::string& text, Json* out, std::string* err);
// A JSON string literal with its quotes.
std::string json_q(const std::string& s);
// Base64 of bytes (readMemory).
std::string base64(const unsigned char* p, size_t n);
// Bytes of a base64 text; false when it is none.
bool base64_lesen(const std::string& t, std::vector<unsigned char>* out);
