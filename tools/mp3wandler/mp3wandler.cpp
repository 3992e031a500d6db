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

static int g_rate;          // requested output rate, 0 = source rate
static int g_src;           // rate of the current source, 0 before the first frame
static double g_r;          // source rate / output rate
static double g_pos;        // position in input samples
static double g_next;       // end of the current output interval
static double g_al, g_ar, g_aw;
static int g_have;          // a previous sample exists (upsampling)
static double g_pl, g_pr;   // the previous sample

// ---------------------------------------------------------------- output

int block_frames() { return g_n; }

// Set when the output pipe has no reader any more.
static bool g_leser_weg = false;

void block_ausgeben() {
  if (g_n > 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (int i = 0; i < g_n; i++)
      for (int c = 0; c < 2; c++) g_out[i][c] = (int16_t)__builtin_bswap16((uint16_t)g_out[i][c]);
#endif
    // Write errors are not looked at: the filter goes on with its input.
    // Only a reader that has gone away ends it (quietly, with 0): there is
    // nobody left to decode for.
    if (fwrite(g_out, 4, (size_t)g_n, g_aus) != (size_t)g_n && errno == EPIPE) g_leser_weg = true;
    g_n = 0;
  }
  if (fflush(g_aus) != 0 && errno == EPIPE) g_leser_weg = true;
}

static inline int16_t wert(double v) {
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return (int16_t)std::round(v);  // halves away from zero
}

void emit(double l, double r) {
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
      emit(g_al / g_aw, g_ar / g_aw);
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
    emit(g_pl + g_pos * (L - g_pl), g_pr + g_pos * (R - g_pr));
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
  if (g_r >= 1) {
    for (; i < n; i++) mitteln(pcm[i * kanaele], pcm[i * kanaele + rechts]);
  } else {
    for (; i < n; i++) zwischen(pcm[i * kanaele], pcm[i * kanaele + rechts]);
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
  // interpolation never ends: such a rate keeps the source rate.
  return rate < 0 ? 0 : rate;
}

// ---------------------------------------------------------------- decoder

static mpg123_handle* g_dec;
static long g_dec_rate;
static int g_dec_kanaele = 2;
static long g_ohne;  // bytes handed to the decoder since its last frame

// The decoder keeps a partial frame between passes itself, so the whole
// buffer is handed over in each pass. Its output format is pinned to the
// stream's own rate and channel count in 16 bits: rate conversion is ours.
static bool decoder_oeffnen() {
  if (!g_dec) {
    mpg123_init();  // needed by older library versions, harmless in newer
    int fehler = 0;
    g_dec = mpg123_new(nullptr, &fehler);
    if (!g_dec) return false;
    // Every frame is decoded as it stands (no gap trimming), junk of any
    // length is skipped, the library stays silent.
    mpg123_param(g_dec, MPG123_FLAGS, MPG123_QUIET, 0);
    mpg123_param(g_dec, MPG123_RESYNC_LIMIT, -1, 0);
    mpg123_format_none(g_dec);
    const long* raten;
    size_t anzahl;
    mpg123_rates(&raten, &anzahl);
    for (size_t i = 0; i < anzahl; i++)
      mpg123_format(g_dec, raten[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  g_ohne = 0;
  return mpg123_open_feed(g_dec) == MPG123_OK;
}

// One decode pass over the bytes handed over; returns whether a frame was
// found.
static bool durchgang(const unsigned char* p, size_t n) {
  if (n > 0 && mpg123_feed(g_dec, p, n) != MPG123_OK) {
    decoder_oeffnen();
    return false;
  }
  g_ohne += (long)n;
  bool gefunden = false;
  for (;;) {
    off_t num;
    unsigned char* audio;
    size_t bytes;
    int rc = mpg123_decode_frame(g_dec, &num, &audio, &bytes);
    if (rc == MPG123_NEW_FORMAT) {
      int enc;
      mpg123_getformat(g_dec, &g_dec_rate, &g_dec_kanaele, &enc);
      gefunden = true;
      continue;
    }
    if (rc == MPG123_OK) {
      gefunden = true;
      g_ohne = 0;
      int k = g_dec_kanaele > 0 ? g_dec_kanaele : 1;
      if (bytes > 0)
        wandler_frame((int)g_dec_rate, (const int16_t*)(const void*)audio, (int)(bytes / (2 * (size_t)k)), k);
      continue;
    }
    if (rc != MPG123_NEED_MORE) decoder_oeffnen();  // an error or an end: start afresh
    break;
  }
  // A long stretch without a single frame is thrown away, so that junk
  // cannot fill the decoder's buffers.
  if (!gefunden && g_ohne > MW_VOLL) decoder_oeffnen();
  return gefunden;
}

int mp3wandler_main(int argc, char** argv) {
  wandler_start(rate_lesen(argc, argv), stdout);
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
  if (!decoder_oeffnen()) return 0;
  bool ende = false;
  while (!ende && !g_leser_weg) {
    while (!ende && g_count <= MW_VOLL) {
      ssize_t r = read(0, g_in + g_count, (size_t)(MW_PUFFER - g_count));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        ende = true;
        break;
      }
      g_count += (int)r;
      if (g_count >= MW_MINDEST) break;
    }
    // Before the end a pass waits for 2048 bytes; at the end the rest goes
    // to the decoder, which completes the frame it holds.
    int m = ende ? 1 : MW_MINDEST;
    if (g_count >= m) {
      durchgang(g_in, (size_t)g_count);
      g_count = 0;
    }
    block_ausgeben();
  }
  block_ausgeben();
  mpg123_delete(g_dec);
  g_dec = nullptr;
  return 0;
}
