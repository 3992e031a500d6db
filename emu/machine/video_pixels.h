// Eight palette indexes at a time in one 64-bit word (byte j = pixel j, the
// leftmost pixel in the lowest byte), for the layer and sprite decoders.
// Internal to the video code.
#pragma once
#include <cstdint>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vpx {

// Four bytes of packed 4-bit pixels (high nibble = left pixel) as eight
// pixel bytes.
inline uint64_t nibbles8(uint32_t packed) {
    uint64_t u = packed;
    u = (u | u << 16) & 0x0000FFFF0000FFFFull;
    u = (u | u << 8) & 0x00FF00FF00FF00FFull;
    return ((u >> 4) & 0x000F000F000F000Full) | ((u & 0x000F000F000F000Full) << 8);
}

// The four low bytes, each twice: b0 b0 b1 b1 b2 b2 b3 b3.
inline uint64_t double4(uint32_t x) {
    uint64_t u = x;
    u = (u | u << 16) & 0x0000FFFF0000FFFFull;
    u = (u | u << 8) & 0x00FF00FF00FF00FFull;
    return u | u << 8;
}

// 0xFF in every byte that is not 0 (bytes must be below $80).
inline uint64_t nonzero(uint64_t p) {
    return (((p + 0x7F7F7F7F7F7F7F7Full) & 0x8080808080808080ull) >> 7) * 0xFF;
}

// The same byte in all eight positions.
inline uint64_t splat(uint8_t b) { return b * 0x0101010101010101ull; }

// Mirror of the eight pixels (horizontal flip).
inline uint64_t mirror(uint64_t p) { return __builtin_bswap64(p); }

inline void put8(uint8_t* dst, uint64_t p) { std::memcpy(dst, &p, 8); }

// Eight logical pixels as sixteen screen pixels (each twice).
inline void put16(uint8_t* dst, uint64_t p) {
#if defined(__SSE2__)
    const __m128i v = _mm_cvtsi64_si128(int64_t(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(v, v));
#else
    put8(dst, double4(uint32_t(p)));
    put8(dst + 8, double4(uint32_t(p >> 32)));
#endif
}

// Clearing and copying line buffers (n a multiple of 64) with vector stores:
// for a few hundred bytes the library's string instructions take longer to
// start than these take to finish. (The empty asm keeps the compiler from
// turning the loops back into those library calls.)
inline void clear(void* p, size_t n) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint8_t* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; i += 64) {
        for (size_t k = 0; k < 64; k += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i + k), zero);
        asm("" : "+r"(b));
    }
#else
    std::memset(p, 0, n);
#endif
}

inline void copy(void* d, const void* s, size_t n) {
#if defined(__SSE2__)
    uint8_t* to = static_cast<uint8_t*>(d);
    const uint8_t* from = static_cast<const uint8_t*>(s);
    for (size_t i = 0; i < n; i += 64) {
        for (size_t k = 0; k < 64; k += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + k)));
        asm("" : "+r"(to));
    }
#else
    std::memcpy(d, s, n);
#endif
}

// Bit 7 … bit 0 of a glyph or mask byte as 0xFF / 0x00 pixel bytes.
struct BitMasks {
    uint64_t m[256];
    constexpr BitMasks() : m() {
        for (int b = 0; b < 256; ++b) {
            uint64_t v = 0;
            for (int k = 0; k < 8; ++k)
                if (b & (0x80 >> k)) v |= 0xFFull << (8 * k);
            m[b] = v;
        }
    }
};
constexpr BitMasks bit_masks{};

} // namespace vpx

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the video pixel words assume a little-endian host"
#endif
