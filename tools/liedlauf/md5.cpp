// MD5 message digest (RFC 1321) as 32 lower-case hex digits.
#include "liedlauf.h"

#include <cstring>

// The shift counts come from R and lie between 4 and 23, so neither shift reaches 0 or 32 bits.
static inline u32 rotl(u32 x, int c) { return (x << c) | (x >> (32 - c)); }

static const u32 K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

static const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                          5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                          4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                          6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Mixes one 64-byte block into h in place, so blocks must be fed in message order.
static void block(u32 h[4], const u8* p) {
    u32 m[16];
    // Words are read low byte first. The top byte is cast to u32 before the shift, since a
    // promoted int would be shifted into its sign bit.
    for (int k = 0; k < 16; k++)
        m[k] = p[4 * k] | (p[4 * k + 1] << 8) | (p[4 * k + 2] << 16) | ((u32)p[4 * k + 3] << 24);
    u32 a = h[0], b = h[1], c = h[2], d = h[3];
    for (int k = 0; k < 64; k++) {
        u32 f;
        int g;
        // Each group of 16 rounds has its own mixing function and word order; & 15 keeps the index
        // inside m. Round 16 takes word (5 * 16 + 1) & 15 = 1, round 32 word 5.
        if (k < 16) {
            f = (b & c) | (~b & d);
            g = k;
        } else if (k < 32) {
            f = (d & b) | (~d & c);
            g = (5 * k + 1) & 15;
        } else if (k < 48) {
            f = b ^ c ^ d;
            g = (3 * k + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * k) & 15;
        }
        u32 tmp = d;
        d = c;
        c = b;
        b = b + rotl(a + f + K[k] + m[g], R[k]);
        a = tmp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

// Needs room for 33 characters in out: 32 digits and the terminating zero.
void md5_hex(const u8* bytes, size_t count, char out[33]) {
    u32 h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    size_t k = 0;
    for (; k + 64 <= count; k += 64) block(h, bytes + k);
    // At most 63 bytes are left over, so 128 bytes always hold them with the 0x80 marker and the 8
    // length bytes.
    u8 tail[128] = {0};
    size_t rest = count - k;
    memcpy(tail, bytes + k, rest);
    tail[rest] = 0x80;
    // 55 left-over bytes still fit one block (55 + 1 + 8 = 64); 56 need a second one.
    size_t len = rest + 1 + 8 <= 64 ? 64 : 128;
    u64 bits = (u64)count * 8;
    for (int b = 0; b < 8; b++) tail[len - 8 + b] = (u8)(bits >> (8 * b));
    block(h, tail);
    if (len == 128) block(h, tail + 64);
    static const char hex[] = "0123456789abcdef";
    // Digits follow the low byte of each word first, so a word 0x67452301 prints as 01234567.
    for (int w = 0; w < 4; w++)
        for (int b = 0; b < 4; b++) {
            u8 v = (u8)(h[w] >> (8 * b));
            out[(w * 4 + b) * 2] = hex[v >> 4];
            out[(w * 4 + b) * 2 + 1] = hex[v & 15];
        }
    out[32] = 0;
}
