// Model of the 6581/8580 sound interface chip: three voices with 24-bit
// phase accumulators, the envelope generators, the multi-mode filter, the
// volume stage and the low-/high-pass of the output stage on the board.
//
// The digital part (oscillators, noise, sync, envelopes) is exact to the
// cycle. The analogue part (mixer, filter, output stage) runs once per block
// of SID_BLOCK cycles: for the resample method on the average of the voice
// outputs over the block's cycles, for fast and interpolate on the voice
// outputs at the block's middle, which lets the voice loops jump from
// event to event and keeps one chip far faster than real time. The fast
// method takes voices with a combined waveform, routed direct, cycle by
// cycle through the volume and output stages instead, so that each sample
// sees their value at its own cycle (their sound is mostly aliasing).
#pragma once
#include <cstdint>
#include <vector>

enum SidModell { SID_6581 = 0, SID_8580 = 1 };
enum SidMethode { SID_FAST = 0, SID_INTERPOLATE = 1, SID_RESAMPLE = 2 };

// Cycles per analogue step.
constexpr int SID_BLOCK = 4;

struct SidStimme {
    uint32_t acc;  // 24-bit phase accumulator
    uint32_t freq; // 16-bit
    uint32_t pw;   // 12-bit
    uint8_t ctrl;  // noise pulse saw tri | test ring sync gate
    uint32_t lfsr; // 23-bit noise shift register
    uint8_t ad, sr;
    // envelope generator
    uint8_t env;           // 8-bit envelope counter
    uint8_t zustand;       // 0 attack, 1 decay/sustain, 2 release
    uint8_t halt_null;     // counter frozen at zero
    uint32_t rate_zaehler; // 15-bit
    uint32_t rate_periode; // compare value of the rate counter
    uint32_t exp_zaehler, exp_periode;
    uint32_t welle_alt; // last waveform output (osc3 read-back)
};

struct Sid {
    SidModell modell;
    SidStimme v[3];
    uint8_t reg[32]; // last written values
    uint32_t fc;     // 11-bit cutoff
    uint8_t res_filt, mode_vol;
    bool filter_an, ext_an;
    uint32_t maske; // voice mask: bits 0..2 voices, bit 3 external input

    // analogue block accumulation
    int block_n;
    int64_t sum_direkt, sum_filter;

    // filter state and coefficients (block rate)
    float lp, bp, hp;
    float w_filter, daempfung;
    float g_lp, g_bp, g_hp; // output gains at this cutoff and resonance
    // 6581: the integrators' large-signal current (0 on the 8580, whose
    // filter stays linear): threshold, its pull by the integrator's output,
    // strength and bound (see filter_koeff)
    float vcr_g, vcr_ab, vcr_k, vcr_tmax;
    float ext_lp, ext_hp, a_ext_lp, a_ext_hp;
    float dc_mixer;      // mixer offset of the model, in voice units
    int32_t null_welle;  // waveform value that gives no voice output
    float skala;         // voice units to 16-bit output
    double filter_skala; // scales the cutoff curve

    // sampling
    double takt, abtast;
    SidMethode methode;
    uint64_t zeit;          // cycles clocked
    uint64_t faellig;       // due time of the next sample: whole cycles
    uint32_t faellig_bruch; // and fraction (1/2^32)
    uint64_t schritt;       // cycles per sample: whole
    uint32_t schritt_bruch; // and fraction
    uint64_t analog_nr;     // analogue values made; value m covers cycles
                            // m*SID_BLOCK .. (m+1)*SID_BLOCK-1
    // history ring of analogue values and the resampling kernel
    std::vector<float> hist; // power-of-two size
    uint32_t hist_maske;
    std::vector<float> kern; // taps * SID_PHASEN + 1 values
    int kern_taps;

    // fast method: the per-cycle path of the voices with a waveform in
    // genau_wellen (bit n: waveform bits n), routed direct (see genau_lauf)
    uint16_t genau_wellen = 0x00E8;    // the combined waveforms $30 $50 $60 $70
    std::vector<int32_t> zyklus_summe; // one pass, a value per cycle
    std::vector<float> genau;          // ring of per-cycle output values
    float genau_lp, genau_hp;          // its output stage
    float a_zyk_lp, a_zyk_hp;
    bool genau_an; // the ring holds values (something is still sounding)

    // The plain forms of the loops that have a fast form beside them, for
    // the tests that compare the two (same output to the bit).
    bool schlicht = false;
};

void sid_reset(Sid& s);
void sid_set_chip_model(Sid& s, SidModell m);
void sid_enable_filter(Sid& s, bool an);
void sid_enable_external_filter(Sid& s, bool an);
void sid_set_voice_mask(Sid& s, unsigned maske);
// clock: cycles per second; sample_freq: samples per second; pass_freq < 0
// picks the default pass band for the resample method. Returns false when
// the parameters cannot be used (and leaves the chip unchanged).
bool sid_set_sampling_parameters(Sid& s, double clock, SidMethode methode, double sample_freq,
                                 double pass_freq = -1, double filter_scale = 0.97);
void sid_write(Sid& s, int reg, uint8_t wert);
// Read-back registers $19-$1C (pots read $FF, osc3, env3); others read the
// last value written, as the bus would hold it.
uint8_t sid_read(const Sid& s, int reg);
// Clocks at most `cycles` cycles, stops early when n samples are made.
// `cycles` is left with the cycles not used; returns the samples made.
int sid_clock(Sid& s, int& cycles, int16_t* buf, int n, int interleave = 1);
// Filter cutoff in Hz for an 11-bit cutoff value on the chip's model, at
// the resonance last written.
double sid_cutoff_hz(const Sid& s, uint32_t fc);
