// End of a visible line: the glow blur (a triangular filter 31 pixels wide,
// built from two 16-wide box sums so its cost does not depend on the width)
// and the mix of the blur with the two previous lines into the frame buffer.
#include "video.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t ALPHA = 0xFF000000u;

#if defined(__SSE2__)
__attribute__((target("avx2"))) void wide_plain(const Video* v, uint32_t* row) {
    const __m256i alpha = _mm256_set1_epi32(int32_t(ALPHA));
    for (int x = 0; x < VID_W; x += 8)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(row + x),
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v->line_rgb + x)),
                            alpha));
}
#endif

// Frame buffer row without halo: the converted colours with alpha.
void copy_plain(const Video* v, uint32_t* row) {
#if defined(__SSE2__)
    if (vid_avx2) return wide_plain(v, row);
#endif
    for (int x = 0; x < VID_W; ++x) row[x] = v->line_rgb[x] | ALPHA;
}

#if defined(__SSE2__)

// Per-byte mask of four pixels: 0xFF where the pixel takes a halo (its own
// colour does not glow).
inline __m128i halo_take(const uint8_t* flag) {
    int32_t f4;
    std::memcpy(&f4, flag, 4);
    __m128i f = _mm_cvtsi32_si128(f4);
    f = _mm_unpacklo_epi8(f, f);
    f = _mm_unpacklo_epi16(f, f);
    return _mm_cmpeq_epi8(f, _mm_setzero_si128());
}

// v = rgb + (((B + prev2 + 2 * prev1) >> 2) * k) >> 3 per component,
// limited to 255, with k = 0 on pixels whose own colour glows, else s.
void mix_halo(const Video* v, const uint32_t* blur, const uint32_t* prev1, const uint32_t* prev2,
              int s, uint32_t* row) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i kv = _mm_set1_epi16(int16_t(s));
    const __m128i alpha = _mm_set1_epi32(int32_t(ALPHA));
    for (int x = 0; x < VID_W; x += 4) {
        const __m128i rgb = _mm_load_si128(reinterpret_cast<const __m128i*>(v->line_rgb + x));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(blur + x));
        const __m128i p1 = _mm_load_si128(reinterpret_cast<const __m128i*>(prev1 + x));
        const __m128i p2 = _mm_load_si128(reinterpret_cast<const __m128i*>(prev2 + x));
        const __m128i take = halo_take(v->glow_flag + x);

        __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(p2, zero));
        lo = _mm_add_epi16(lo, _mm_slli_epi16(_mm_unpacklo_epi8(p1, zero), 1));
        lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_srli_epi16(lo, 2), kv), 3);
        __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(p2, zero));
        hi = _mm_add_epi16(hi, _mm_slli_epi16(_mm_unpackhi_epi8(p1, zero), 1));
        hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_srli_epi16(hi, 2), kv), 3);
        lo = _mm_and_si128(lo, _mm_unpacklo_epi8(take, take));
        hi = _mm_and_si128(hi, _mm_unpackhi_epi8(take, take));
        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(rgb, zero));
        hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(rgb, zero));
        const __m128i out = _mm_or_si128(_mm_packus_epi16(lo, hi), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), out);
    }
}

#else

void mix_halo(const Video* v, const uint32_t* blur, const uint32_t* prev1, const uint32_t* prev2,
              int s, uint32_t* row) {
    for (int x = 0; x < VID_W; ++x) {
        const int k = v->glow_flag[x] ? 0 : s;
        uint32_t px = ALPHA;
        for (int sh = 0; sh <= 16; sh += 8) {
            const uint32_t sum =
                (blur[x] >> sh & 255) + (prev2[x] >> sh & 255) + 2 * (prev1[x] >> sh & 255);
            uint32_t c = (v->line_rgb[x] >> sh & 255) + (((sum >> 2) * k) >> 3);
            if (c > 255) c = 255;
            px |= c << sh;
        }
        row[x] = px;
    }
}

#endif

} // namespace

#if defined(__SSE2__)

// The blur from double prefix sums. With P(j) = src[0] + … + src[j] and
// Q(j) = P(0) + … + P(j) (both 0 for j < 0),
//   Q(x + 15) - 2 Q(x - 1) + Q(x - 17) = sum (16 - |d|) src[x + d], |d| <= 15,
// because the three ramps a source pixel adds to Q cancel left of the
// window. The sums run in 16-bit lanes (blue, green, red, 0 per pixel) modulo
// 65536: the combination is linear and its true value is at most 256 × 255,
// so the wrap-around cancels out.
//
// The prefix sums are a chain from pixel to pixel; to halve its length the
// line is summed as two halves side by side, pixels 0 … 327 in the low half
// of each vector and 328 … 639 in the high half. A half's sums may start at
// any pixel up to 15 left of the first pixel it serves (sources further left
// have weight 0 there), so the right half starts at pixel 311.
namespace {

constexpr int SPLIT = 328;                 // first pixel of the right half
constexpr int RIGHT0 = SPLIT - 17;         // the right half's sums start here
constexpr int STEPS = VID_W + 15 - RIGHT0; // Q(j) up to j = 654 on the right
constexpr int LEAD = 17;                   // zero entries for Q(-17) … Q(-1)

struct BlurSums {
    // left[4 * (LEAD + j)] = Q(j) of the left half, j = -17 … STEPS - 1;
    // right[4 * (j - RIGHT0)] = Q(j) of the right half.
    alignas(16) uint16_t left[4 * (LEAD + STEPS)];
    alignas(16) uint16_t right[4 * STEPS];
};

void blur_sums(const uint32_t* src, BlurSums* q) {
    std::memset(q->left, 0, 8 * LEAD);
    const __m128i zero = _mm_setzero_si128();
    __m128i p = zero, s = zero;
    auto step = [&](int t, int32_t a, int32_t b) {
        const __m128i in =
            _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)), zero);
        p = _mm_add_epi16(p, in);
        s = _mm_add_epi16(s, p);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q->left + 4 * (LEAD + t)), s);
        _mm_storeh_pi(reinterpret_cast<__m64*>(q->right + 4 * t), _mm_castsi128_ps(s));
    };
    int t = 0;
    for (; RIGHT0 + t < VID_W; ++t) step(t, int32_t(src[t]), int32_t(src[RIGHT0 + t]));
    for (; t < STEPS; ++t) step(t, int32_t(src[t]), 0);
}

// The blur of pixels x … x + 3 as 16-bit lanes (pixels x, x + 1 in lo).
inline void blur_at(const BlurSums& q, int x, __m128i* lo, __m128i* hi) {
    // Q(x - 17), Q(x - 1) and Q(x + 15) are 0, 16 and 32 entries apart.
    const uint16_t* a = x < SPLIT ? q.left + 4 * x : q.right + 4 * (x - SPLIT);
    auto at = [&](int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(a + i)); };
    auto d = [&](int i) {
        const __m128i mid = at(64 + i);
        return _mm_srli_epi16(
            _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(at(128 + i), at(i)), mid), mid), 8);
    };
    *lo = d(0);
    *hi = d(8);
}

// With AVX2 the line is summed as four quarters side by side (pixels 160g …
// 160g + 159 in the 64-bit lane g), each quarter's sums starting 17 pixels
// left of it as the halves above do.
constexpr int QUARTER = VID_W / 4;
constexpr int WIDE_STEPS = QUARTER + 32; // Q(j) for j = 160g - 17 … 160g + 174

struct WideSums {
    alignas(32) uint16_t q[4][4 * WIDE_STEPS]; // q[g][4 * t] = Q(160g - 17 + t)
};

__attribute__((target("avx2"))) void wide_sums(const uint32_t* src, WideSums* w) {
    // The first quarter starts 17 pixels left of the line and the last one
    // ends 15 pixels right of it: those reads come from short zero-padded
    // copies of the line's ends (head[i] = pixel i - 17, tail[i] = pixel
    // 639 + i).
    uint32_t head[LEAD + 3] = {}, tail[16] = {};
    std::memcpy(head + LEAD, src, 3 * sizeof *src);
    tail[0] = src[VID_W - 1];
    __m256i p = _mm256_setzero_si256(), s = p;
    for (int t = 0; t < WIDE_STEPS; t += 4) {
        // Four pixels of each quarter, turned so that row r holds step t + r
        // of all four quarters.
        const int last = 3 * QUARTER - LEAD + t; // first pixel of the last quarter's four
        const uint32_t* q0 = t < LEAD ? head + t : src + (t - LEAD);
        const uint32_t* q3 = last + 4 > VID_W ? tail + (last - (VID_W - 1)) : src + last;
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0));
        const __m128i a1 =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + QUARTER - LEAD + t));
        const __m128i a2 =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * QUARTER - LEAD + t));
        const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q3));
        const __m128i t0 = _mm_unpacklo_epi32(a0, a1), t1 = _mm_unpackhi_epi32(a0, a1);
        const __m128i t2 = _mm_unpacklo_epi32(a2, a3), t3 = _mm_unpackhi_epi32(a2, a3);
        const __m128i rows[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                                 _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};
        __m256i sum[4];
        for (int r = 0; r < 4; ++r) {
            p = _mm256_add_epi16(p, _mm256_cvtepu8_epi16(rows[r]));
            s = _mm256_add_epi16(s, p);
            sum[r] = s;
        }
        // Each sum holds the four quarters' Q (64 bits each, quarters 0 1 |
        // 2 3); turned around, four steps of one quarter go out as one store.
        const __m256i u0 = _mm256_unpacklo_epi64(sum[0], sum[1]),
                      u1 = _mm256_unpackhi_epi64(sum[0], sum[1]);
        const __m256i u2 = _mm256_unpacklo_epi64(sum[2], sum[3]),
                      u3 = _mm256_unpackhi_epi64(sum[2], sum[3]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(w->q[0] + 4 * t),
                           _mm256_permute2x128_si256(u0, u2, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(w->q[1] + 4 * t),
                           _mm256_permute2x128_si256(u1, u3, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(w->q[2] + 4 * t),
                           _mm256_permute2x128_si256(u0, u2, 0x31));
        _mm256_store_si256(reinterpret_cast<__m256i*>(w->q[3] + 4 * t),
                           _mm256_permute2x128_si256(u1, u3, 0x31));
    }
}

// The blur of pixels x … x + 7 as bytes in pixel order.
__attribute__((target("avx2"))) inline __m256i wide_at(const WideSums& w, int x) {
    const uint16_t* a = w.q[x / QUARTER] + 4 * (x % QUARTER);
    const __m256i* q = reinterpret_cast<const __m256i*>(a);
    // Q(x - 17), Q(x - 1) and Q(x + 15) are 0, 16 and 32 entries apart.
    const __m256i mid0 = _mm256_load_si256(q + 4), mid1 = _mm256_load_si256(q + 5);
    const __m256i d0 = _mm256_srli_epi16(
        _mm256_sub_epi16(
            _mm256_sub_epi16(_mm256_add_epi16(_mm256_load_si256(q + 8), _mm256_load_si256(q)),
                             mid0),
            mid0),
        8);
    const __m256i d1 = _mm256_srli_epi16(
        _mm256_sub_epi16(
            _mm256_sub_epi16(_mm256_add_epi16(_mm256_load_si256(q + 9), _mm256_load_si256(q + 1)),
                             mid1),
            mid1),
        8);
    // Packing works per 128-bit half: pixels 0 1 4 5 | 2 3 6 7, put in order.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(d0, d1), 0xD8);
}

__attribute__((target("avx2"))) void wide_blur(const uint32_t* src, uint32_t* out) {
    WideSums w;
    wide_sums(src, &w);
    for (int x = 0; x < VID_W; x += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), wide_at(w, x));
}

// floor((a + b) / 2) per byte (the vector average rounds up).
__attribute__((target("avx2"))) inline __m256i wide_half(__m256i a, __m256i b) {
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                           _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

// blur_mix (below) eight pixels at a time.
__attribute__((target("avx2"))) void wide_blur_mix(const Video* v, const uint32_t* prev1,
                                                   const uint32_t* prev2, int s, uint32_t* blur,
                                                   uint32_t* row) {
    WideSums w;
    wide_sums(v->glow_src, &w);
    const __m256i zero = _mm256_setzero_si256();
    // (m * k) >> 3 as the high half of (m << 8) * (k << 5).
    const __m256i kv = _mm256_set1_epi16(int16_t(s << 5));
    const __m256i alpha = _mm256_set1_epi32(int32_t(ALPHA));
    for (int x = 0; x < VID_W; x += 8) {
        const __m256i b = wide_at(w, x);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(blur + x), b);
        const __m256i rgb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v->line_rgb + x));
        const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev1 + x));
        const __m256i p2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev2 + x));
        const __m256i take = _mm256_cmpeq_epi32(
            _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v->glow_flag + x))),
            zero);
        const __m256i m = wide_half(wide_half(b, p2), p1);
        const __m256i mlo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, m), kv);
        const __m256i mhi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, m), kv);
        const __m256i h = _mm256_and_si256(_mm256_packus_epi16(mlo, mhi), take);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x),
                            _mm256_or_si256(_mm256_adds_epu8(rgb, h), alpha));
    }
}

} // namespace

void glow_blur(const uint32_t* src, uint32_t* out) {
    if (vid_avx2) return wide_blur(src, out);
    BlurSums q;
    blur_sums(src, &q);
    // Four pixels at a time; B never exceeds 255 (the weights add up to 256).
    for (int x = 0; x < VID_W; x += 4) {
        __m128i b01, b23;
        blur_at(q, x, &b01, &b23);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(b01, b23));
    }
}

// glow_blur and mix_halo in one pass: the blur goes to `blur` for the next
// two lines and, still in 16-bit lanes, straight into the mix.
static void blur_mix(const Video* v, const uint32_t* prev1, const uint32_t* prev2, int s,
                     uint32_t* blur, uint32_t* row) {
    if (vid_avx2) return wide_blur_mix(v, prev1, prev2, s, blur, row);
    BlurSums q;
    blur_sums(v->glow_src, &q);
    const __m128i zero = _mm_setzero_si128();
    // (m * k) >> 3 as the high half of (m << 8) * (k << 5).
    const __m128i kv = _mm_set1_epi16(int16_t(s << 5));
    const __m128i alpha = _mm_set1_epi32(int32_t(ALPHA));
    const __m128i low1 = _mm_set1_epi8(1);
    // floor((a + b) / 2) per byte (the vector average rounds up).
    auto half = [&](__m128i a, __m128i b) {
        return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), low1));
    };
    for (int x = 0; x < VID_W; x += 4) {
        __m128i lo, hi;
        blur_at(q, x, &lo, &hi);
        const __m128i b = _mm_packus_epi16(lo, hi);
        _mm_store_si128(reinterpret_cast<__m128i*>(blur + x), b);
        const __m128i rgb = _mm_load_si128(reinterpret_cast<const __m128i*>(v->line_rgb + x));
        const __m128i p1 = _mm_load_si128(reinterpret_cast<const __m128i*>(prev1 + x));
        const __m128i p2 = _mm_load_si128(reinterpret_cast<const __m128i*>(prev2 + x));
        const __m128i take = halo_take(v->glow_flag + x);
        // (B + prev2 + 2 * prev1) >> 2 == floor((floor((B + prev2) / 2) + prev1) / 2),
        // so the sum never needs more than a byte.
        const __m128i m = half(half(b, p2), p1);
        const __m128i mlo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, m), kv);
        const __m128i mhi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, m), kv);
        // The halo saturates at 255 twice: on packing and when added.
        const __m128i h = _mm_and_si128(_mm_packus_epi16(mlo, mhi), take);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                         _mm_or_si128(_mm_adds_epu8(rgb, h), alpha));
    }
}

#else

void glow_blur(const uint32_t* src, uint32_t* out) {
    int32_t R[VID_W + 16];
    for (int x = 0; x < VID_W; ++x) out[x] = 0;
    auto at = [&](int i, int sh) { return i >= 0 && i < VID_W ? int32_t(src[i] >> sh & 255) : 0; };
    for (int sh = 0; sh <= 16; sh += 8) {
        int32_t b1 = 0;
        R[0] = 0;
        for (int j = 0; j < VID_W + 15; ++j) {
            b1 += at(j, sh) - at(j - 16, sh);
            R[j + 1] = R[j] + b1;
        }
        for (int x = 0; x < VID_W; ++x) {
            int32_t b = (R[x + 16] - R[x]) >> 8;
            if (b > 255) b = 255;
            out[x] |= uint32_t(b) << sh;
        }
    }
}

static void blur_mix(const Video* v, const uint32_t* prev1, const uint32_t* prev2, int s,
                     uint32_t* blur, uint32_t* row) {
    glow_blur(v->glow_src, blur);
    mix_halo(v, blur, prev1, prev2, s, row);
}

#endif

void vid_finish(Video* v, uint32_t* row) {
    vid_conv(v, VID_W);
    const int s = v->vregs[0x52] & 15;
    const int h1 = v->glow_head, h2 = (h1 + 2) % 3, hb = (h1 + 1) % 3;
    uint32_t* blur = v->glow_hist[hb]; // the oldest row, no longer needed
    const bool blur_live = s != 0 && v->glow_live;
    if (blur_live) {
        blur_mix(v, v->glow_hist[h1], v->glow_hist[h2], s, blur, row);
    } else {
        if (v->hist_live[hb]) std::memset(blur, 0, sizeof v->glow_hist[hb]);
        // With no glow strength, or nothing to spread on this and the two
        // previous lines, every halo term is 0.
        if (s == 0 || !(v->hist_live[h1] || v->hist_live[h2]))
            copy_plain(v, row);
        else
            mix_halo(v, blur, v->glow_hist[h1], v->glow_hist[h2], s, row);
    }

    v->hist_live[hb] = blur_live;
    v->glow_head = uint8_t(hb);
}
