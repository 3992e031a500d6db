// Video register page, palette ports, colour ramps, video interrupts and the
// incremental colour conversion of the current line.
#include "video.h"
#include "video_pixels.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// 4-bit colour component to 8 bits (15 -> 255).
inline uint32_t nib8(uint32_t n) { return (n & 15) * 17; }

// The line number is -1 after a reset and 240 or more during the vertical blank, and in both cases
// the line buffers belong to no visible row.
inline bool shows_line(const Video* v) { return v->disp_line >= 0 && v->disp_line < VID_H; }

// Catch-up: convert the current line up to the beam before a write that
// changes colours, so that pixels left of the beam keep the old colours.
inline void catch_up(Video* v, int beam_x) {
    // With conv_pos at 40 and the beam at 100, pixels 40 to 99 are converted here and the write
    // then colours pixel 100 onwards. A second write at the same beam position converts nothing
    // more. In the blank the write simply takes effect.
    if (shows_line(v)) vid_conv(v, beam_x);
}

// The registers $C041-$C046 of the selected ramp, as byte pointers (R is
// ColourRamp or const ColourRamp).
template <class R>
auto ramp_byte(R* r, uint8_t a) -> decltype(&r->index) {
    // Any address outside $41-$46 gives null. vid_wr and vid_rd dereference the result untested,
    // so their case labels must stay within this range.
    switch (a) {
        case 0x41: return &r->index;
        case 0x42: return &r->first;
        case 0x43: return &r->last;
        case 0x44: return &r->r0;
        case 0x45: return &r->g0;
        case 0x46: return &r->b0;
        default: return nullptr;
    }
}

// Steps are signed 16-bit, set and read byte by byte ($C047-$C04C).
template <class R>
auto ramp_step(R* r, uint8_t a) -> decltype(&r->dr) {
    // Both addresses of a pair lead to the same 16-bit step; step_high tells the callers which
    // half is meant.
    switch (a) {
        case 0x47:
        case 0x48: return &r->dr;
        case 0x49:
        case 0x4A: return &r->dg;
        case 0x4B:
        case 0x4C: return &r->db;
        default: return nullptr;
    }
}

// The pairs begin at the odd address $47 with the low byte, so $48, $4A and $4C are the high
// bytes.
inline bool step_high(uint8_t a) { return ((a - 0x47) & 1) != 0; }

// One component of a ramp for a line after its first line.
uint8_t ramp_next(uint16_t* acc, int16_t step) {
    int32_t t = int32_t(*acc) + step;
    // The accumulator itself is held at the limit, not just the result, so a step that later
    // changes sign moves away from it at once.
    if (t < 0) {
        *acc = 0;
        return 0;
    }
    if (t > 65535) t = 65535;
    *acc = uint16_t(t);
    return uint8_t(t >> 8);
}

// The added 128 is half a colour level, which turns the truncating shift in ramp_next into
// rounding. It does not alter the first line, whose colour is the start value itself.
uint8_t ramp_start(uint16_t* acc, uint8_t start) {
    *acc = uint16_t(start * 256 + 128);
    return start;
}

} // namespace

void vid_reset(Video* v) {
    std::memset(v->vregs, 0, sizeof v->vregs);
    // These two registers start at 2, so this has to follow the clearing of the whole register
    // array.
    v->vregs[0x36] = v->vregs[0x37] = 2;
    std::memset(v->palette, 0, sizeof v->palette);
    v->vid_irq_enable = v->vid_irq_flags = 0;
    v->raster_line = 0;
    // With no line on display, colour writes made before the first vid_begin_line skip the
    // conversion.
    v->disp_line = -1;
    v->conv_pos = 0;
    for (ColourRamp& r : v->ramps) {
        // The start colours survive a reset; everything else is cleared.
        uint8_t r0 = r.r0, g0 = r.g0, b0 = r.b0;
        // This also clears the accumulators, which vid_apply_ramps loads again on the ramp's first
        // line.
        r = ColourRamp{};
        r.r0 = r0;
        r.g0 = g0;
        r.b0 = b0;
    }
    v->ramp_select = 0;
    v->ramp_enable = 0;
    std::memset(v->glow_mask, 0, sizeof v->glow_mask);
    // glow_bit repeats glow_mask in another layout and must be cleared with it: the mixed-colour
    // AVX2 path reads the mask, the other paths read the bytes.
    std::memset(v->glow_bit, 0, sizeof v->glow_bit);
    v->glow_index = 0;
    std::memset(v->next_index, 0, sizeof v->next_index);
    std::memset(v->next_shadow, 0, sizeof v->next_shadow);
    std::memset(v->cur_index, 0, sizeof v->cur_index);
    std::memset(v->cur_shadow, 0, sizeof v->cur_shadow);
    std::memset(v->line_rgb, 0, sizeof v->line_rgb);
    std::memset(v->glow_src, 0, sizeof v->glow_src);
    std::memset(v->glow_flag, 0, sizeof v->glow_flag);
    std::memset(v->glow_hist, 0, sizeof v->glow_hist);
    // The flags must agree with the rows cleared above, because the vertical blank clears just
    // those rows that are marked here.
    std::memset(v->hist_live, 0, sizeof v->hist_live);
    v->glow_head = 0;
    v->glow_live = 0;
    std::memset(v->shadow_hist, 0, sizeof v->shadow_hist);
    std::memset(v->layer1_mask, 0, sizeof v->layer1_mask);
    std::memset(v->sprite_shown, 0, sizeof v->sprite_shown);
    std::memset(&v->sprite_line, 0, sizeof v->sprite_line);
    std::memset(v->sprite_mem, 0, sizeof v->sprite_mem);
    v->sprite_ptr = 0;
    v->sprite_enable = 0;
    v->sprite_hits = 0;
    // Kept: palette port indexes and latches, frame_count, lines_per_frame.
}

#if defined(__SSE2__)

namespace {

// This runs from the initialiser of vid_avx2, before main, when the compiler's CPU data may not be
// set up yet; hence the explicit init call before the query.
bool host_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Pixels i … i + 31 of a conversion, eight at a time in 256-bit lanes. The
// glow flags come straight from the 256-bit mask: byte (c >> 3) picked by
// a table shuffle, bit (c & 7) tested. Returns the OR of the glow sources.
__attribute__((target("avx2"))) uint32_t conv32_avx2(Video* v, int i, uint32_t on) {
    // The caller guarantees that i + 32 does not pass the end of the line, as every load and store
    // here covers full vectors. The value of on is all ones or zero and is used as a mask.
    const uint8_t* idx = v->cur_index + i;
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, _mm256_set1_epi8(char(idx[0])))) == -1) {
        // One index over all 32 pixels (blank screen areas): one lookup.
        const uint32_t colour = v->palette[idx[0]];
        const uint8_t g = v->glow_bit[idx[0]];
        const __m256i col = _mm256_set1_epi32(int32_t(colour));
        // One shift halves all three components, and the mask removes the bit that drops from one
        // component into the next: 0xFF1101 becomes 0x7F8880 and then 0x7F0800, which is 127, 8
        // and 0.
        const __m256i dim = _mm256_set1_epi32(int32_t((colour >> 1) & 0x7F7F7F));
        // The glow source is the full colour, not the halved one, so a shadow darkens the pixel
        // without weakening its glow.
        const uint32_t glow = g ? colour & on : 0;
        const __m256i gs = _mm256_set1_epi32(int32_t(glow));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v->glow_flag + i),
                            _mm256_set1_epi8(char(g)));
        const __m256i sh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v->cur_shadow + i));
        // If none of the 32 pixels is in shadow, the four blends are skipped.
        const bool plain = _mm256_testz_si256(sh, sh);
        for (int q = 0; q < 4; ++q) {
            __m256i px = col;
            if (!plain) {
                const __m256i half = _mm256_cmpgt_epi32(
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(
                        reinterpret_cast<const __m128i*>(v->cur_shadow + i + 8 * q))),
                    _mm256_setzero_si256());
                px = _mm256_blendv_epi8(col, dim, half);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(v->line_rgb + i + 8 * q), px);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(v->glow_src + i + 8 * q), gs);
        }
        return glow;
    }
    // A 256-bit byte shuffle looks up 16 entries within its own 128-bit lane, so the 32 mask bytes
    // are split into two tables and each table is repeated in both lanes.
    const __m256i m0 = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(v->glow_mask)));
    const __m256i m1 = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(v->glow_mask + 16)));
    // AVX2 has no shift on single bytes. The 16-bit shift pulls in bits from the neighbouring
    // byte, and the AND with 31 removes them.
    const __m256i byte_no = _mm256_and_si256(_mm256_srli_epi16(c, 3), _mm256_set1_epi8(31));
    const __m256i sel = _mm256_and_si256(byte_no, _mm256_set1_epi8(15));
    const __m256i upper = _mm256_slli_epi16(_mm256_and_si256(byte_no, _mm256_set1_epi8(16)),
                                            3); // bit 7 if byte >= 16
    // The blend looks at bit 7 of each selector byte alone. For index 0xA5 the byte number is 20,
    // so entry 4 of the second table is taken, and bit 5 (value 32) is tested in it below.
    const __m256i mask_byte =
        _mm256_blendv_epi8(_mm256_shuffle_epi8(m0, sel), _mm256_shuffle_epi8(m1, sel), upper);
    const __m256i bit = _mm256_shuffle_epi8(
        _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                         32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128),
        _mm256_and_si256(c, _mm256_set1_epi8(7)));
    const __m256i glows =
        _mm256_cmpeq_epi8(_mm256_and_si256(mask_byte, bit), bit); // 0xFF where the colour glows
    // The compare gives 0xFF, but the flag row holds 0 or 1 as on the other paths, so the mask is
    // reduced before it is stored.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v->glow_flag + i),
                        _mm256_and_si256(glows, _mm256_set1_epi8(1)));
    const __m128i g_lo = _mm256_castsi256_si128(glows), g_hi = _mm256_extracti128_si256(glows, 1);
    // The widening below reads the low eight bytes of a register, so the 32 results are laid out
    // as four registers, one for each group of eight pixels.
    const __m128i g8[4] = {g_lo, _mm_srli_si128(g_lo, 8), g_hi, _mm_srli_si128(g_hi, 8)};

    const uint32_t* pal = v->palette;
    const __m256i onv = _mm256_set1_epi32(int32_t(on)), low7 = _mm256_set1_epi32(0x7F7F7F);
    __m256i acc = _mm256_setzero_si256();
    uint32_t* rgb = v->line_rgb + i;
    uint32_t* src = v->glow_src + i;
    for (int q = 0; q < 4; ++q) {
        uint64_t n;
        // Eight indexes are loaded at once and picked out by shifts; on this little-endian host
        // the lowest byte is the leftmost pixel.
        std::memcpy(&n, idx + 8 * q, 8);
        const __m128i a =
            _mm_setr_epi32(int32_t(pal[uint8_t(n)]), int32_t(pal[uint8_t(n >> 8)]),
                           int32_t(pal[uint8_t(n >> 16)]), int32_t(pal[uint8_t(n >> 24)]));
        const __m128i b =
            _mm_setr_epi32(int32_t(pal[uint8_t(n >> 32)]), int32_t(pal[uint8_t(n >> 40)]),
                           int32_t(pal[uint8_t(n >> 48)]), int32_t(pal[uint8_t(n >> 56)]));
        const __m256i col = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
        const __m256i half = _mm256_cmpgt_epi32(
            _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v->cur_shadow + i + 8 * q))),
            _mm256_setzero_si256());
        const __m256i dim = _mm256_and_si256(_mm256_srli_epi32(col, 1), low7);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgb + 8 * q),
                            _mm256_blendv_epi8(col, dim, half));
        // Sign extension turns 0xFF into a lane of all ones and 0 into zero, so the result can
        // mask the undimmed colour directly.
        const __m256i g = _mm256_and_si256(_mm256_and_si256(_mm256_cvtepi8_epi32(g8[q]), onv), col);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(src + 8 * q), g);
        acc = _mm256_or_si256(acc, g);
    }
    // The eight lanes are folded by OR into one word, which is non-zero exactly when some pixel
    // supplied a glow source.
    const __m128i a = _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    const __m128i b = _mm_or_si128(a, _mm_srli_si128(a, 8));
    return uint32_t(_mm_cvtsi128_si32(_mm_or_si128(b, _mm_srli_si128(b, 4))));
}

} // namespace

// Until this initialiser has run the flag is false, so a conversion started by another static
// initialiser would take the 128-bit path.
bool vid_avx2 = host_has_avx2();

#else

// Without SSE2 vid_conv is reduced to its one-pixel loop, and the flag has no effect there.
bool vid_avx2 = false;

#endif

// Converts the pixels from conv_pos up to x in falling batch sizes, and all paths must give the
// same result. With AVX2, a run from 10 to 63 takes 32 pixels (10-41), then 16 (42-57), then 4
// (58-61), and the last loop does pixel 62.
void vid_conv(Video* v, int x) {
    if (x > VID_W) x = VID_W;
    const int from = v->conv_pos;
    // A position at or left of conv_pos changes nothing: pixels already converted keep the colours
    // they had when the beam passed them.
    if (from >= x) return;
    // At strength 0 the glow sources are written as zero and glow_live is not raised, while the
    // flags still follow the glow mask.
    const uint32_t on = (v->vregs[0x52] & 15) ? 0xFFFFFFFFu : 0u; // glow strength not 0
    // Local copies: the byte buffers would otherwise alias every field.
    const uint8_t* __restrict idx = v->cur_index;
    const uint8_t* __restrict shadow = v->cur_shadow;
    const uint32_t* __restrict pal = v->palette;
    const uint8_t* __restrict glows = v->glow_bit;
    uint32_t* __restrict rgb = v->line_rgb;
    uint32_t* __restrict src = v->glow_src;
    uint8_t* __restrict flag = v->glow_flag;
    uint32_t live = 0;
    int i = from;
#if defined(__SSE2__)
    if (vid_avx2)
        for (; i + 32 <= x; i += 32) live |= conv32_avx2(v, i, on);
    {
        // Four pixels at a time: the table lookups one by one, the shadow
        // halving and the glow source as vector operations.
        const __m128i zero = _mm_setzero_si128();
        const __m128i low7 = _mm_set1_epi32(0x7F7F7F);
        const __m128i onv = _mm_set1_epi32(int32_t(on));
        __m128i acc = zero;
        // Four 0/1 bytes widened to all-ones or all-zero lanes.
        auto lanes = [&](int32_t b4) {
            __m128i q = _mm_cvtsi32_si128(b4);
            q = _mm_unpacklo_epi16(_mm_unpacklo_epi8(q, zero), zero);
            return _mm_cmpgt_epi32(q, zero);
        };
        // The parameter hides the outer counter, so the sixteen-pixel loop can pass i + q without
        // moving its own position.
        auto four = [&](int i) {
            uint32_t c4;
            int32_t s4;
            std::memcpy(&c4, idx + i, 4);
            std::memcpy(&s4, shadow + i, 4);
            const uint8_t c0 = uint8_t(c4), c1 = uint8_t(c4 >> 8), c2 = uint8_t(c4 >> 16),
                          c3 = uint8_t(c4 >> 24);
            const __m128i col = _mm_set_epi32(int32_t(pal[c3]), int32_t(pal[c2]), int32_t(pal[c1]),
                                              int32_t(pal[c0]));
            const int32_t f4 =
                int32_t(glows[c0] | glows[c1] << 8 | glows[c2] << 16 | uint32_t(glows[c3]) << 24);
            std::memcpy(flag + i, &f4, 4);
            const __m128i half = lanes(s4);
            // SSE2 has no blend instruction, so the choice between full and halved colour is made
            // with AND, AND-NOT and OR.
            const __m128i dim = _mm_and_si128(_mm_srli_epi32(col, 1), low7);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + i),
                             _mm_or_si128(_mm_andnot_si128(half, col), _mm_and_si128(half, dim)));
            const __m128i g = _mm_and_si128(_mm_and_si128(lanes(f4), onv), col);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(src + i), g);
            acc = _mm_or_si128(acc, g);
        };
        // Sixteen pixels of one index (blank screen areas) take one lookup.
        for (; i + 16 <= x; i += 16) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(idx + i));
            // A block of mixed indexes is done as four groups of four, and the loop then tries the
            // next sixteen pixels for a single index again.
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8(char(idx[i])))) != 0xFFFF) {
                for (int q = 0; q < 16; q += 4) four(i + q);
                continue;
            }
            const uint32_t colour = pal[idx[i]];
            const uint8_t gb = glows[idx[i]];
            const __m128i col = _mm_set1_epi32(int32_t(colour));
            const __m128i dim = _mm_set1_epi32(int32_t((colour >> 1) & 0x7F7F7F));
            const __m128i g = _mm_set1_epi32(int32_t(gb ? colour & on : 0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(flag + i), _mm_set1_epi8(char(gb)));
            for (int q = 0; q < 16; q += 4) {
                int32_t s4;
                std::memcpy(&s4, shadow + i + q, 4);
                const __m128i half = lanes(s4);
                _mm_storeu_si128(
                    reinterpret_cast<__m128i*>(rgb + i + q),
                    _mm_or_si128(_mm_andnot_si128(half, col), _mm_and_si128(half, dim)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(src + i + q), g);
            }
            acc = _mm_or_si128(acc, g);
        }
        for (; i + 4 <= x; i += 4) four(i);
        acc = _mm_or_si128(acc, _mm_srli_si128(acc, 8));
        acc = _mm_or_si128(acc, _mm_srli_si128(acc, 4));
        live |= uint32_t(_mm_cvtsi128_si32(acc));
    }
#endif
    // Finishes the up to three pixels left by the vector loops, or does the whole run where SSE2
    // is absent.
    for (; i < x; ++i) {
        const uint8_t c = idx[i];
        const uint32_t col = pal[c];
        // Subtracting 0 or 1 from zero gives a mask of no bits or all bits, which avoids a branch
        // per pixel. The glow term below relies on glow_bit holding just 0 or 1 for the same
        // reason.
        const uint32_t half = 0u - uint32_t(shadow[i] != 0);
        rgb[i] = (col & ~half) | ((col >> 1) & 0x7F7F7F & half);
        flag[i] = glows[c];
        const uint32_t s = col & (0u - uint32_t(glows[c])) & on;
        src[i] = s;
        live |= s;
    }
    // The flag gathers over all partial conversions of a line, since the glowing pixels may lie in
    // an earlier piece; vid_begin_line clears it.
    v->glow_live |= live != 0;
    v->conv_pos = x;
}

void vid_pal_commit(Video* v, uint8_t index, uint8_t latch, uint8_t value, int beam_x) {
    // This has to come before the store, or pixels the beam has already passed would take the new
    // colour.
    catch_up(v, beam_x);
    // The upper half of value is ignored. A latch of 0x5A with value 0xC3 gives red 3, green 5 and
    // blue 10, stored as 0x3355AA.
    v->palette[index] = nib8(value) << 16 | nib8(latch >> 4) << 8 | nib8(latch);
}

void vid_port_b(Video* v, uint8_t index, uint8_t latch, uint8_t red, int beam_x) {
    v->pal_index_b = index;
    v->pal_latch_b = latch;
    vid_pal_commit(v, index, latch, red, beam_x);
    // The cast makes index 255 run on to 0, as the increment after a $C02A write does.
    v->pal_index_b = uint8_t(index + 1);
}

// Ramps are applied in rising number, so where two active ones share a palette index the higher
// number wins. The accumulators carry over between lines: a ramp enabled after its first line goes
// on from what they last held.
void vid_apply_ramps(Video* v, int y) {
    for (int n = 0; n < 16; ++n) {
        ColourRamp* r = &v->ramps[n];
        // Both ends are included, so equal first and last lines give a ramp of one line, and a
        // first line greater than the last matches no line.
        if (!((v->ramp_enable >> n) & 1) || y < r->first || y > r->last) continue;
        uint8_t red, green, blue;
        if (y == r->first) {
            red = ramp_start(&r->ar, r->r0);
            green = ramp_start(&r->ag, r->g0);
            blue = ramp_start(&r->ab, r->b0);
        } else {
            red = ramp_next(&r->ar, r->dr);
            green = ramp_next(&r->ag, r->dg);
            blue = ramp_next(&r->ab, r->db);
        }
        // No catch-up is needed, because vid_begin_line has already set conv_pos to 0 and no pixel
        // of this line is converted yet. The colour stays in the palette after the ramp's last
        // line.
        v->palette[r->index] = uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
    }
}

// The previous line must be finished before this call, which restarts the conversion position and,
// for a visible line, overwrites the buffers it is converted from.
void vid_begin_line(Video* v, int y) {
    v->raster_line = y;
    v->disp_line = y;
    v->conv_pos = 0;
    v->glow_live = 0;
    if (y == VID_H) {
        // The enable bit is tested at the moment of the event, so enabling the interrupt later in
        // the blank does not raise it for this frame.
        if (v->vid_irq_enable & 1) v->vid_irq_flags |= 1;
        v->frame_count++;
        for (int r = 0; r < 3; ++r) {
            if (v->hist_live[r]) std::memset(v->glow_hist[r], 0, sizeof v->glow_hist[r]);
            v->hist_live[r] = 0;
        }
    }
    // The compare value uses all 16 bits, so one beyond the last line of the frame does not match.
    // With a compare value of 240 both interrupts can be raised on the same line.
    const int compare = v->vregs[0x0D] | v->vregs[0x0E] << 8;
    if (y == compare && (v->vid_irq_enable & 2)) v->vid_irq_flags |= 2;
    if (y >= 0 && y < VID_H) {
        vpx::copy(v->cur_index, v->next_index, sizeof v->cur_index);
        vpx::copy(v->cur_shadow, v->next_shadow, sizeof v->cur_shadow);
        // The ramps come after the composed line is taken over and before any of it is converted,
        // so their colours hold from pixel 0.
        vid_apply_ramps(v, y);
    }
}

void vid_wr(Video* v, uint8_t a, uint8_t val, int beam_x) {
    // The ramp is chosen before the write is decoded, so a write to $C040 affects the ramp
    // registers from the next access on.
    ColourRamp* ramp = &v->ramps[v->ramp_select & 15];
    switch (a) {
        case 0x08: v->pal_index_a = val; return;
        case 0x09: v->pal_latch_a = val; return;
        case 0x0A:
            vid_pal_commit(v, v->pal_index_a, v->pal_latch_a, val, beam_x);
            v->pal_index_a++;
            return;
        case 0x0B: v->vid_irq_enable = val & 3; return;
        // Writing a 1 clears that flag and writing a 0 leaves it, so one interrupt can be
        // acknowledged without losing the other.
        case 0x0C: v->vid_irq_flags &= uint8_t(~val); return;
        case 0x0D:
        case 0x0E: v->vregs[a] = val; return;
        // A write to the frame counter's address is dropped.
        case 0x0F: return;
        case 0x28: v->pal_index_b = val; return;
        case 0x29: v->pal_latch_b = val; return;
        case 0x2A:
            vid_pal_commit(v, v->pal_index_b, v->pal_latch_b, val, beam_x);
            v->pal_index_b++;
            return;
        case 0x36:
        case 0x37: v->vregs[a] = val & 7; return;
        case 0x40: v->ramp_select = val & 15; return;
        case 0x41:
        case 0x42:
        case 0x43:
        case 0x44:
        case 0x45:
        // Ramp registers need no catch-up: they reach the palette through vid_apply_ramps at the
        // start of a line, not at the time of the write.
        case 0x46: *ramp_byte(ramp, a) = val; return;
        case 0x47:
        case 0x48:
        case 0x49:
        case 0x4A:
        case 0x4B:
        case 0x4C: {
            int16_t* st = ramp_step(ramp, a);
            uint16_t u = uint16_t(*st);
            // The halves are merged as unsigned values and the sign returns with the cast. A step
            // of 0x0040 with $FF written to $C048 becomes 0xFF40, which is -192.
            u = step_high(a) ? uint16_t((u & 0x00FF) | val << 8) : uint16_t((u & 0xFF00) | val);
            *st = int16_t(u);
            return;
        }
        case 0x4D: v->ramp_enable = uint16_t((v->ramp_enable & 0xFF00) | val); return;
        case 0x4E: v->ramp_enable = uint16_t((v->ramp_enable & 0x00FF) | val << 8); return;
        case 0x50: v->glow_index = val & 31; return;
        case 0x51:
            catch_up(v, beam_x);
            v->glow_mask[v->glow_index & 31] = val;
            // Bit b of mask byte n belongs to palette index n * 8 + b, so byte 20 covers indexes
            // 160 to 167.
            for (int b = 0; b < 8; ++b) v->glow_bit[(v->glow_index & 31) * 8 + b] = (val >> b) & 1;
            // The index wraps from 31 to 0, so 32 writes in a row fill the whole mask from any
            // starting point.
            v->glow_index = (v->glow_index + 1) & 31;
            return;
        case 0x52:
            // The strength decides whether vid_conv records glow sources, so pixels left of the
            // beam are converted under the old value first.
            catch_up(v, beam_x);
            v->vregs[0x52] = val & 15;
            return;
        default: v->vregs[a] = val; return;
    }
}

// Reading changes nothing: the interrupt flags stay set, and the glow index does not advance as it
// does on a write.
uint8_t vid_rd(const Video* v, uint8_t a) {
    const ColourRamp* ramp = &v->ramps[v->ramp_select & 15];
    switch (a) {
        // These registers accept writes but read as 0; the port indexes and latches cannot be read
        // back.
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x28:
        case 0x29:
        case 0x2A: return 0;
        case 0x0C: return v->vid_irq_flags;
        case 0x0D: return uint8_t(v->raster_line);
        case 0x0E: return uint8_t(v->raster_line >> 8);
        case 0x0F: return v->frame_count;
        case 0x40: return v->ramp_select;
        case 0x41:
        case 0x42:
        case 0x43:
        case 0x44:
        case 0x45:
        case 0x46: return *ramp_byte(ramp, a);
        case 0x47:
        case 0x48:
        case 0x49:
        case 0x4A:
        case 0x4B:
        case 0x4C: {
            uint16_t u = uint16_t(*ramp_step(ramp, a));
            return step_high(a) ? uint8_t(u >> 8) : uint8_t(u);
        }
        case 0x4D: return uint8_t(v->ramp_enable);
        case 0x4E: return uint8_t(v->ramp_enable >> 8);
        case 0x50: return v->glow_index;
        case 0x51: return v->glow_mask[v->glow_index & 31];
        default: return v->vregs[a];
    }
}
