// mp3wandler: reads an MP3 stream on standard input and writes raw 16-bit
// stereo PCM (little-endian, left first) at a requested rate on standard
// output, continuously and with little delay. It prints no messages and
// ends with exit code 0.
//
// All state is static. The resampler and the output block are reachable on
// their own so that they can be checked without a decoder.
#pragma once
#include <cstdint>
#include <cstdio>

enum {
  MW_PUFFER = 65536,     // input buffer
  MW_VOLL = 0xDFFF,      // beyond this many bytes without a frame: discard
  MW_MINDEST = 2048,     // bytes buffered before a pass, until the input ends
  MW_BLOCK = 8192,       // stereo frames of the output block
};

// The requested rate from the command line: the last "-r N" or "--rate N"
// wins, N read like atoi; an option without a value ends the scanning.
// Rates below 0 are treated like 0 (keep the source rate).
int rate_lesen(int argc, char** argv);

// Resets the resampler and the output block: rate 0 keeps the source rate;
// the output block goes to aus.
void wandler_start(int rate, FILE* aus);

// Feeds n sample frames of a decoded frame at hz (kanaele 1 or 2,
// interleaved) to the resampler; mono is duplicated to both sides.
void wandler_frame(int hz, const int16_t* pcm, int n, int kanaele);

// Stores one output frame, rounded and clamped; a full block is written.
void emit(double l, double r);

// Writes the frames of the output block, flushes and empties it.
void block_ausgeben();

// Number of frames in the output block.
int block_frames();

// The program: standard input to standard output. Returns 0.
int mp3wandler_main(int argc, char** argv);
