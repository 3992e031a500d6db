#include "mp3wandler.h"

#include <mpg123.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// ---------------------------------------------------------------- state

static unsigned char g_in[MW_PUFFER];
static int g_count;

static int16_t g_out[MW_BLOCK][2];
static int g_n;
static FILE* g_aus;

static int g_rate;    // requested output rate, 0 = source rate
static int g_src;     // rate of the current source, 0 before the first frame
static double g_r;    // source rate / output rate
static double g_pos;  // position in input samples
static double g_next; // end of the current output interval
static double g_al, g_ar, g_aw;
static int g_have;        // a previous sample exists (upsampling)
static double g_pl, g_pr; // the previous sample

// ---------------------------------------------------------------- output

int block_frames() { return g_n; }

// Set when the output pipe has no reader any more.
static bool g_leser_weg = false;

void block_ausgeben() {
    if (g_n > 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        for (int i = 0; i < g_n; i++)
            for (int c = 0; c < 2; c++)
                g_out[i][c] = (int16_t)__builtin_bswap16((uint16_t)g_out[i][c]);
#endif
        // Write errors are not looked at: the filter goes on with its input.
        // Only a reader that has gone away ends it (quietly, with 0): there is
        // nobody left to decode for.
        if (fwrite(g_out, 4, (size_t)g_n, g_aus) != (size_t)g_n && errno == EPIPE)
            g_leser_weg = true;
        g_n = 0;
    }
    if (fflush(g_aus) != 0 && errno == EPIPE) g_leser_weg = true;
}

static inline int16_t wert(double v) {
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return (int16_t)std::round(v); // halves away from zero
}

void frame_ablegen(double l, double r) {
    g_out[g_n][0] = wert(l);
    g_out[g_n][1] = wert(r);
    if (++g_n == MW_BLOCK) block_ausgeben();
}

// ---------------------------------------------------------------- resampler

void wandler_start(int rate, FILE* aus) {
    g_rate = rate < 0 ? 0 : rate;
    g_aus = aus;
    g_n = 0;
    g_src = 0;
    g_r = 1;
    g_pos = g_next = 0;
    g_al = g_ar = g_aw = 0;
    g_have = 0;
    g_pl = g_pr = 0;
}

// Box averaging (downsampling and equal rates): the sample covers
// [g_pos, g_pos + 1); each output frame is the overlap-weighted mean of the
// input that falls into its interval.
static inline void mitteln(double L, double R) {
    double lo = g_pos, hi = g_pos + 1;
    double e;
    do {
        e = g_next < hi ? g_next : hi;
        double w = e - lo;
        g_al += L * w;
        g_ar += R * w;
        g_aw += w;
        lo = e;
        if (e >= g_next - 1e-12) {
            frame_ablegen(g_al / g_aw, g_ar / g_aw);
            g_next += g_r;
            g_al = g_ar = g_aw = 0;
        }
    } while (e < hi - 1e-12);
    g_pos = hi;
}

// Linear interpolation (upsampling) between the previous and this sample.
static inline void zwischen(double L, double R) {
    if (!g_have) {
        g_pl = L;
        g_pr = R;
        g_have = 1;
        g_pos = 0;
        return;
    }
    while (g_pos < 1) {
        frame_ablegen(g_pl + g_pos * (L - g_pl), g_pr + g_pos * (R - g_pr));
        g_pos += g_r;
    }
    g_pl = L;
    g_pr = R;
    g_pos -= 1;
}

// A new source rate: what was produced so far goes out first; a partly
// summed output frame of the old rate is dropped.
static void einrichten(int hz) {
    block_ausgeben();
    g_src = hz;
    int aus = g_rate != 0 ? g_rate : hz;
    g_r = (double)hz / aus;
    g_al = g_ar = g_aw = 0;
    g_have = 0;
    g_pos = 0;
    g_next = g_r;
}

void wandler_frame(int hz, const int16_t* pcm, int n, int kanaele) {
    if (n <= 0 || hz <= 0) return;
    int rechts = kanaele > 1 ? 1 : 0;
    int i = 0;
    if (hz != g_src) {
        einrichten(hz);
        if (g_r < 1) {
            g_pl = pcm[0];
            g_pr = pcm[rechts];
            g_have = 1;
            g_pos = 0;
            i = 1;
        }
    }
    // Once the reader has gone, nothing more is produced.
    if (g_r >= 1) {
        for (; i < n && !g_leser_weg; i++) mitteln(pcm[i * kanaele], pcm[i * kanaele + rechts]);
    } else {
        for (; i < n && !g_leser_weg; i++) zwischen(pcm[i * kanaele], pcm[i * kanaele + rechts]);
    }
}

// ---------------------------------------------------------------- command line

static int zahl(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (*s - '0');
        if (v > (long long)INT_MAX + 1) v = (long long)INT_MAX + 1;
    }
    if (neg) return (int)(-v);
    return v > INT_MAX ? INT_MAX : (int)v;
}

int rate_lesen(int argc, char** argv) {
    int rate = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-r") == 0 || strcmp(argv[i], "--rate") == 0) {
            if (i + 1 >= argc) break;
            rate = zahl(argv[++i]);
        }
    }
    // A negative rate would give a negative ratio, for which the
    // interpolation never ends: such a rate keeps the source rate. Rates
    // above MW_RATE_MAX are held there: at 2^31 Hz one frame of input would
    // make gigabytes of output.
    if (rate < 0) return 0;
    return rate > MW_RATE_MAX ? MW_RATE_MAX : rate;
}

// ---------------------------------------------------------------- framing

// MPEG audio frame headers, read by this program itself: the decoder gets
// only whole frames at positions where the stream is locked, that is where
// a frame is followed by frames that fit it. Random data holds a valid
// header about every 3000 bytes, and a decoder that resynchronises on it
// turns junk into loud noise; a chain of MW_KETTE fitting headers occurs in
// random data about once in 10^12 bytes.

static const short g_kbit[2][3][16] = {
    // MPEG 1: layer I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1}},
    // MPEG 2 and 2.5: layer I, II, III
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1}}};
static const int g_hz[3] = {44100, 48000, 32000}; // MPEG 1; halved for 2, quartered for 2.5

// Bytes of the frame whose header is at h: 0 for free format (the length
// is where the next header is), -1 when h holds no valid header.
int kopf_laenge(const unsigned char* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return -1;
    int version = (h[1] >> 3) & 3, schicht = (h[1] >> 1) & 3; // version 3 = MPEG 1, 2 = 2, 0 = 2.5
    int bit = h[2] >> 4, hz_index = (h[2] >> 2) & 3, fuell = (h[2] >> 1) & 1;
    if (version == 1 || schicht == 0 || bit == 15 || hz_index == 3) return -1;
    if (bit == 0) return 0;
    int hz = g_hz[hz_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    int s = 3 - schicht; // 0 = layer I
    long bps = g_kbit[version == 3 ? 0 : 1][s][bit] * 1000L;
    if (s == 0) return (int)((12 * bps / hz + fuell) * 4);
    if (s == 2 && version != 3) return (int)(72 * bps / hz + fuell);
    return (int)(144 * bps / hz + fuell);
}

// Two headers of one stream: the same version, layer and sample rate, and
// both of free format or neither.
bool kopf_passt(const unsigned char* a, const unsigned char* b) {
    return ((a[1] ^ b[1]) & 0xFE) == 0 && ((a[2] ^ b[2]) & 0x0C) == 0 &&
           ((a[2] & 0xF0) == 0) == ((b[2] & 0xF0) == 0);
}

// Length of the frame at p with n bytes behind p: > 0, 0 when more bytes
// are needed, -1 when there is no frame. A free-format frame reaches to the
// next fitting header (at most MW_FREI bytes on), or to the end of input.
static int frame_laenge(const unsigned char* p, size_t n, bool ende) {
    if (n < 4) return ende ? -1 : 0;
    int l = kopf_laenge(p);
    if (l != 0) return l;
    for (size_t q = 4; q <= MW_FREI; q++) {
        if (q + 4 > n) {
            if (!ende) return 0;
            return q == n ? (int)q : -1;
        }
        if (kopf_laenge(p + q) == 0 && kopf_passt(p, p + q)) return (int)q;
    }
    return -1;
}

// Whether the stream is locked at p: MW_KETTE fitting frames in a row (at
// the end of input, fitting frames that reach exactly to it). 1 locked,
// 0 more bytes needed, -1 not a frame start.
static int kette(const unsigned char* p, size_t n, bool ende) {
    size_t a = 0;
    for (int i = 0; i < MW_KETTE; i++) {
        if (ende && i > 0 && a == n) return 1;
        if (a + 4 > n) return ende ? -1 : 0;
        if (kopf_laenge(p + a) < 0 || !kopf_passt(p, p + a)) return -1;
        int l = frame_laenge(p + a, n - a, ende);
        if (l <= 0) return l;
        a += (size_t)l;
    }
    return 1;
}

// ---------------------------------------------------------------- decoder

static mpg123_handle* g_dec;
static long g_dec_rate;
static int g_dec_kanaele = 2;
static bool g_gerastet;   // the stream is locked at the start of the buffer
static bool g_gefuettert; // frames went to the decoder since it was opened

// The decoder gets whole frames and gives each one back at once. Its output
// format is pinned to the stream's own rate and channel count in 16 bits:
// rate conversion is ours.
static bool decoder_oeffnen() {
    if (!g_dec) {
        mpg123_init(); // needed by older library versions, harmless in newer
        int fehler = 0;
        g_dec = mpg123_new(nullptr, &fehler);
        if (!g_dec) return false;
        // Every frame is decoded as it stands (no gap trimming), the library
        // stays silent.
        mpg123_param(g_dec, MPG123_FLAGS, MPG123_QUIET, 0);
        mpg123_format_none(g_dec);
        const long* raten;
        size_t anzahl;
        mpg123_rates(&raten, &anzahl);
        for (size_t i = 0; i < anzahl; i++)
            mpg123_format(g_dec, raten[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    g_gefuettert = false;
    return mpg123_open_feed(g_dec) == MPG123_OK;
}

// One frame to the decoder, its samples to the resampler. (A layer III
// frame that points back into what was skipped before a restart comes out
// silent from the decoder.)
static void dekodieren(const unsigned char* p, size_t n) {
    g_gefuettert = true;
    if (mpg123_feed(g_dec, p, n) != MPG123_OK) {
        decoder_oeffnen();
        return;
    }
    while (!g_leser_weg) {
        off_t num;
        unsigned char* audio;
        size_t bytes;
        int rc = mpg123_decode_frame(g_dec, &num, &audio, &bytes);
        if (rc == MPG123_NEW_FORMAT) {
            int enc;
            mpg123_getformat(g_dec, &g_dec_rate, &g_dec_kanaele, &enc);
            continue;
        }
        if (rc == MPG123_OK) {
            int k = g_dec_kanaele > 0 ? g_dec_kanaele : 1;
            if (bytes > 0)
                wandler_frame((int)g_dec_rate, (const int16_t*)(const void*)audio,
                              (int)(bytes / (2 * (size_t)k)), k);
            continue;
        }
        if (rc != MPG123_NEED_MORE) decoder_oeffnen(); // an error: start afresh
        break;
    }
}

// A tag that may follow the last frame of a stream (ID3v1, ID3v2).
static bool tag(const unsigned char* p) {
    return (p[0] == 'T' && p[1] == 'A' && p[2] == 'G') ||
           (p[0] == 'I' && p[1] == 'D' && p[2] == '3');
}

// One pass over the n buffered bytes; returns how many of them are done
// with (decoded or skipped). While the stream is not locked, bytes are
// skipped up to the next place where it locks; the decoder starts afresh
// there, so that nothing before the gap mixes into what follows. A locked
// frame goes to the decoder once the next header is in: when that is not a
// valid header, the frame may hold the start of the junk and is dropped.
static size_t durchgang(const unsigned char* d, size_t n, bool ende) {
    size_t p = 0;
    while (!g_leser_weg) {
        if (!g_gerastet) {
            int k = -1;
            while (p + 4 <= n && (k = kette(d + p, n - p, ende)) < 0) p++;
            if (k <= 0) {
                // Junk: what cannot start a header is done with.
                if (k < 0) p = n > 3 ? n - 3 : 0;
                if (ende) p = n;
                break;
            }
            g_gerastet = true;
            if (g_gefuettert) decoder_oeffnen();
        }
        int l = frame_laenge(d + p, n - p, ende);
        if (l < 0) {
            g_gerastet = false;
            p++;
            continue;
        }
        size_t q = p + (size_t)l;
        if (l == 0 || q > n) {
            if (ende) p = n; // a frame cut off by the end of input
            break;
        }
        if (q + 4 > n) {
            if (!ende) break; // the next header decides
            dekodieren(d + p, (size_t)l);
            p = n;
            break;
        }
        if (kopf_laenge(d + q) >= 0) {
            dekodieren(d + p, (size_t)l);
            if (!kopf_passt(d + p, d + q)) g_gerastet = false; // another stream follows
            p = q;
        } else if (tag(d + q)) {
            dekodieren(d + p, (size_t)l);
            g_gerastet = false;
            p = q;
        } else {
            g_gerastet = false;
            p++;
        }
    }
    return p;
}

int mp3wandler_strom(int ein, FILE* aus, int rate) {
    wandler_start(rate, aus);
    g_count = 0;
    g_gerastet = false;
    g_leser_weg = false;
    if (!decoder_oeffnen()) return 0;
    bool ende = false;
    while (!ende && !g_leser_weg) {
        while (!ende && g_count <= MW_VOLL) {
            ssize_t r = read(ein, g_in + g_count, (size_t)(MW_PUFFER - g_count));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                ende = true;
                break;
            }
            g_count += (int)r;
            if (g_count >= MW_MINDEST) break;
        }
        // Before the end a pass waits for 2048 bytes; at the end the rest is
        // decoded as far as it holds whole frames.
        int m = ende ? 1 : MW_MINDEST;
        if (g_count >= m) {
            size_t fertig = durchgang(g_in, (size_t)g_count, ende);
            if (fertig == 0 && g_count > MW_VOLL)
                fertig = (size_t)g_count; // full and no frame: thrown away
            memmove(g_in, g_in + fertig, (size_t)g_count - fertig);
            g_count -= (int)fertig;
        }
        block_ausgeben();
    }
    block_ausgeben();
    mpg123_delete(g_dec);
    g_dec = nullptr;
    return 0;
}

int mp3wandler_main(int argc, char** argv) {
    int rate = rate_lesen(argc, argv);
#if !defined(__SANITIZE_ADDRESS__)
    // The program prints no messages; the decoder library writes a few
    // diagnostics of its own on damaged data, which go nowhere.
    int leer = open("/dev/null", O_WRONLY);
    if (leer >= 0) {
        dup2(leer, 2);
        close(leer);
    }
#endif
    // A closed pipe shows as EPIPE on the next write instead of ending the
    // program by a signal, so that it always ends with 0.
    signal(SIGPIPE, SIG_IGN);
    return mp3wandler_strom(0, stdout, rate);
}
