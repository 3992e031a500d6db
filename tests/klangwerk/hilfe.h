// Test helpers: a small TRE stream writer, running the klangwerk program
// on a stream, and measurements on the PCM it writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Builds a TRE stream: header, events at absolute cycles, end record.
struct TreSchreiber {
    std::vector<uint8_t> bytes;
    uint64_t letzte = 0;

    explicit TreSchreiber(const std::string& kopf);
    void leb(uint64_t d);
    // register write at absolute cycle t
    void ev(uint64_t t, int chip, int reg, int wert);
    void ende(uint64_t t);
};

// Header in the writer's form with the keys klangwerk reads.
std::string kopf_json(unsigned cps, const char* modell, int chips);

struct Lauf {
    int rc = -1; // exit code, or 128 + signal
    std::vector<uint8_t> aus;
    std::string fehler;
};

// Runs klangwerk with the arguments on the given input.
Lauf klangwerk(const std::vector<std::string>& args, const std::vector<uint8_t>& ein);
// Runs any program with its standard output into a file; returns the exit code.
int programm(const std::vector<std::string>& argv, const std::string& aus_datei);

std::vector<int16_t> als_s16(const std::vector<uint8_t>& b);

double rms(const std::vector<int16_t>& x, size_t von, size_t bis);
// Amplitude of the component at frequency f (Hz) at sample rate fs.
double goertzel(const std::vector<int16_t>& x, size_t von, size_t bis, double f, double fs);
// Frequency from the times of rising zero crossings (linear interpolation).
double frequenz(const std::vector<int16_t>& x, size_t von, size_t bis, double fs);

// Voice register helpers: frequency value for a pitch, and the writes that
// set one voice going.
int freq_wert(double hz, double cps);
void stimme(TreSchreiber& w, uint64_t t, int chip, int v, int freq, int ctrl, int ad, int sr,
            int pw = 0x800);

std::string klangwerk_pfad();
