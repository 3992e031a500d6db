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
    MW_PUFFER = 65536,    // input buffer
    MW_VOLL = 0xDFFF,     // beyond this many bytes without a frame: discard
    MW_MINDEST = 2048,    // bytes buffered before a pass, until the input ends
    MW_BLOCK = 8192,      // stereo frames of the output block
    MW_KETTE = 4,         // fitting frames in a row that lock the stream
    MW_FREI = 4096,       // longest free-format frame looked for
    MW_RATE_MAX = 384000, // highest output rate; higher requests are held here
};

// The requested rate from the command line: the last "-r N" or "--rate N"
// wins, N read like atoi; an option without a value ends the scanning.
// Rates below 0 are treated like 0 (keep the source rate), rates above
// MW_RATE_MAX like MW_RATE_MAX.
int rate_lesen(int argc, char** argv);

// Bytes of the MPEG audio frame whose 4-byte header is at h; 0 for free
// format, -1 when h is no valid header.
int kopf_laenge(const unsigned char* h);

// Whether two headers belong to one stream (version, layer, sample rate,
// free format or not).
bool kopf_passt(const unsigned char* a, const unsigned char* b);

// Resets the resampler and the output block: rate 0 keeps the source rate;
// the output block goes to aus.
void wandler_start(int rate, FILE* aus);

// Feeds n sample frames of a decoded frame at hz (kanaele 1 or 2,
// interleaved) to the resampler; mono is duplicated to both sides.
void wandler_frame(int hz, const int16_t* pcm, int n, int kanaele);

// Stores one output frame, rounded and clamped; a full block is written.
void frame_ablegen(double l, double r);

// Writes the frames of the output block, flushes and empties it.
void block_ausgeben();

// Number of frames in the output block.
int block_frames();

// Decodes the MP3 stream read from the descriptor ein to aus at rate (as
// from rate_lesen) until the input ends or aus has no reader. Returns 0.
int mp3wandler_strom(int ein, FILE* aus, int rate);

// The program: standard input to standard output. Returns 0.
int mp3wandler_main(int argc, char** argv);
