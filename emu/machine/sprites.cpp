// Sprites: pattern pixels, the evaluation of all 32 sprites into the sprite
// line of one composed line (priority, outlines, collisions), and the state
// behind the sprite port registers.
#include "video.h"
#include "video_pixels.h"

#include <cstring>

namespace {

enum { SPRITES = 32 };

// Attribute bytes of sprite s (8 per sprite in the 256-byte table).
struct Attr {
    int x, y;           // 9-bit coordinates, 32 = the left / top screen edge
    uint8_t flags;      // byte 5: bank, flips, behind, double size
    uint8_t ctrl;       // byte 6: enable, outline, casts a shadow
    const uint8_t* pat; // the pattern's 128 bytes in sprite memory
};

inline Attr attr_of(const Video* v, const uint8_t* attr, int s) {
    const uint8_t* a = attr + 8 * (s & 31);
    return Attr{a[0] | (a[1] & 1) << 8, a[2] | (a[3] & 1) << 8, a[5], a[6],
                v->sprite_mem + (a[4] & 0x7F) * 128};
}

inline uint8_t nib(const Attr& a, int row, int col) {
    if (a.flags & 0x80) {
        if (row < 0 || row > 31 || col < 0 || col > 31) return 0;
        row >>= 1;
        col >>= 1;
    } else if (row < 0 || row > 15 || col < 0 || col > 15) {
        return 0;
    }
    if (a.flags & 0x20) row = 15 - row;
    if (a.flags & 0x10) col = 15 - col;
    const uint8_t b = a.pat[row * 8 + (col >> 1)];
    return (col & 1) ? b & 15 : b >> 4;
}

// A decoded sprite row: the pixel of column col at px[ROW_OFF + col], 0 for
// every column outside the sprite. The zero margins are wide enough that a
// run of 16 cells anywhere over the sprite's span, and the neighbours of
// those cells, read inside the row.
constexpr int ROW_OFF = 24;
constexpr int ROW_LEN = 80;

// Pixels of one sprite row (a row outside the sprite: all 0), the pattern
// row decoded as a whole, mirrored and doubled as the flags say (the same
// pixels as nib()).
void row_pixels(const Attr& a, int row, int size, uint8_t* px) {
    std::memset(px, 0, ROW_LEN);
    if (row < 0 || row >= size) return;
    if (a.flags & 0x80) row >>= 1;
    if (a.flags & 0x20) row = 15 - row;
    const uint8_t* b = a.pat + row * 8;
    uint32_t lo, hi;
    std::memcpy(&lo, b, 4);
    std::memcpy(&hi, b + 4, 4);
    uint64_t left = vpx::nibbles8(lo), right = vpx::nibbles8(hi);
    if (a.flags & 0x10) {
        const uint64_t t = vpx::mirror(left);
        left = vpx::mirror(right);
        right = t;
    }
    uint8_t* out = px + ROW_OFF;
    if (a.flags & 0x80) {
        vpx::put16(out, left);
        vpx::put16(out + 16, right);
    } else {
        vpx::put8(out, left);
        vpx::put8(out + 8, right);
    }
}

// What one sprite lays on the cells of the line.
struct Pass {
    const uint8_t* here;  // its row, decoded
    const uint8_t* above; // the rows above and below (outlined sprites)
    const uint8_t* below;
    bool outlined;
    int x0;       // grid column of the sprite's column 0 (X - 32)
    uint8_t bank; // (byte 5 & 15) * 16
    uint8_t behind, casts, owner, outline_colour;
};

#if defined(__SSE2__)

inline __m128i ld(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void st(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i blend(__m128i take, __m128i now, __m128i old) {
    return _mm_or_si128(_mm_and_si128(take, now), _mm_andnot_si128(take, old));
}

// Cells k0 … k1 - 1, sixteen at a time on the 16-cell grid (320 is a
// multiple of 16, so no run leaves the line). Cells of a run outside the
// sprite's span read 0 from the row margins and are left as they are.
void lay(Video* v, const Pass& p, int k0, int k1) {
    SpriteLine& L = v->sprite_line;
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    const __m128i bank = _mm_set1_epi8(char(p.bank)), outc = _mm_set1_epi8(char(p.outline_colour));
    const __m128i behind = _mm_set1_epi8(char(p.behind)), casts = _mm_set1_epi8(char(p.casts));
    const __m128i owner = _mm_set1_epi8(char(p.owner));
    uint32_t hits = 0;
    for (int k = k0 & ~15; k < k1; k += 16) {
        const int i = ROW_OFF + (k - p.x0);
        const __m128i n = ld(p.here + i);
        __m128i nb = zero;
        if (p.outlined)
            nb = _mm_or_si128(_mm_or_si128(ld(p.here + i - 1), ld(p.here + i + 1)),
                              _mm_or_si128(ld(p.above + i), ld(p.below + i)));
        const __m128i clear = _mm_cmpeq_epi8(n, zero);  // transparent pixels
        const __m128i alone = _mm_cmpeq_epi8(nb, zero); // no opaque neighbour
        if (_mm_movemask_epi8(_mm_and_si128(clear, alone)) == 0xFFFF) continue;
        const __m128i occ = ld(L.occupied + k);
        const __m128i free = _mm_cmpeq_epi8(occ, zero);
        // Opaque pixels take free cells; transparent ones next to an opaque
        // one take free cells as outline pixels; an opaque pixel on another
        // sprite's opaque pixel collides.
        const __m128i solid = _mm_andnot_si128(clear, free);
        const __m128i edge = _mm_andnot_si128(alone, _mm_and_si128(clear, free));
        const __m128i take = _mm_or_si128(solid, edge);
        const __m128i hit =
            _mm_andnot_si128(_mm_or_si128(clear, free), _mm_cmpeq_epi8(ld(L.outline + k), zero));
        const __m128i colour =
            _mm_or_si128(_mm_and_si128(solid, _mm_or_si128(n, bank)), _mm_and_si128(edge, outc));
        st(L.occupied + k, _mm_or_si128(occ, _mm_and_si128(take, one)));
        st(L.colour + k, blend(take, colour, ld(L.colour + k)));
        st(L.behind + k, blend(take, behind, ld(L.behind + k)));
        st(L.casts_shadow + k, blend(take, casts, ld(L.casts_shadow + k)));
        st(L.outline + k, blend(take, _mm_and_si128(edge, one), ld(L.outline + k)));
        for (uint32_t m = uint32_t(_mm_movemask_epi8(hit)); m; m &= m - 1)
            hits |= 1u << (L.owner[k + __builtin_ctz(m)] & 31);
        st(L.owner + k, blend(take, owner, ld(L.owner + k)));
    }
    if (hits) v->sprite_hits |= hits | 1u << p.owner;
}

#else

void occupy(SpriteLine& L, int k, const Pass& p, uint8_t colour, uint8_t outline) {
    L.occupied[k] = 1;
    L.colour[k] = colour;
    L.behind[k] = p.behind;
    L.casts_shadow[k] = p.casts;
    L.outline[k] = outline;
    L.owner[k] = p.owner;
}

// Cells k0 … k1 - 1 one at a time: an opaque pixel takes a free cell, is
// hidden by an outline pixel and collides with another opaque pixel; a
// transparent pixel next to an opaque one (in its row or column) takes a
// free cell as an outline pixel.
void lay(Video* v, const Pass& p, int k0, int k1) {
    SpriteLine& L = v->sprite_line;
    for (int k = k0; k < k1; ++k) {
        const int i = ROW_OFF + (k - p.x0);
        const uint8_t n = p.here[i];
        if (n) {
            if (!L.occupied[k])
                occupy(L, k, p, uint8_t(p.bank | n), 0);
            else if (!L.outline[k])
                v->sprite_hits |= (1u << p.owner) | (1u << (L.owner[k] & 31));
        } else if (p.outlined && !L.occupied[k] &&
                   (p.here[i - 1] | p.here[i + 1] | p.above[i] | p.below[i])) {
            occupy(L, k, p, p.outline_colour, 1);
        }
    }
}

#endif

} // namespace

uint8_t vid_spr_nib(const Video* v, const uint8_t* attr, int s, int row, int col) {
    return nib(attr_of(v, attr, s), row, col);
}

bool vid_sprites(Video* v, const uint8_t* attr, int y) {
    vpx::clear(&v->sprite_line, sizeof v->sprite_line);
    const bool outlines = v->vregs[0x34] & 1;
    bool any = false;
    uint8_t above[ROW_LEN], here[ROW_LEN], below[ROW_LEN];
    for (int s = 0; s < SPRITES; ++s) {
        const Attr a = attr_of(v, attr, s);
        if (!(a.ctrl & 1)) continue;
        const int size = (a.flags & 0x80) ? 32 : 16;
        const Pass p{here,
                     above,
                     below,
                     outlines && (a.ctrl & 2),
                     a.x - 32,
                     uint8_t((a.flags & 15) << 4),
                     uint8_t((a.flags >> 6) & 1),
                     uint8_t((a.ctrl >> 2) & 1),
                     uint8_t(s),
                     v->vregs[0x35]};
        // An outlined sprite visits rows -1 … size (one extra row and column
        // on every side of the pattern), any other rows 0 … size - 1; the
        // row numbers wrap as the 10- and 9-bit sums do.
        int row;
        if (p.outlined) {
            const int r = (y + 33 - a.y) & 0x3FF;
            if (r > size + 1) continue;
            row = r - 1;
            row_pixels(a, row - 1, size, above);
            row_pixels(a, row + 1, size, below);
        } else {
            row = (y + 32 - a.y) & 0x1FF;
            if (row >= size) continue;
        }
        any = true;
        row_pixels(a, row, size, here);
        // The cells the columns reach, clipped to the line once: column c
        // lands on cell X - 32 + c; cells past 319, and the negative ones
        // (which wrap to 704 and above), are not shown.
        const int first = p.x0 + (p.outlined ? -1 : 0);
        const int end = p.x0 + (p.outlined ? size + 1 : size);
        const int k0 = first < 0 ? 0 : first, k1 = end > VID_CELLS ? VID_CELLS : end;
        if (k0 < k1) lay(v, p, k0, k1);
    }
    return any;
}

void vid_sprite_wr(Video* v, uint8_t a, uint8_t val) {
    switch (a) {
        case 0x00: v->sprite_ptr = uint16_t((v->sprite_ptr & 0x3F00) | val); return;
        case 0x01: v->sprite_ptr = uint16_t((v->sprite_ptr & 0x00FF) | (val & 0x3F) << 8); return;
        case 0x02:
            v->sprite_mem[v->sprite_ptr & (SPRITE_MEM - 1)] = val;
            v->sprite_ptr = (v->sprite_ptr + 1) & (SPRITE_MEM - 1);
            return;
        case 0x03: v->sprite_enable = val & 1; return;
        case 0x04: v->sprite_hits = 0; return;
        default: return;
    }
}

uint8_t vid_sprite_rd(const Video* v, uint8_t a) {
    switch (a) {
        case 0x00: return uint8_t(v->sprite_ptr);
        case 0x01: return uint8_t(v->sprite_ptr >> 8 & 0x3F);
        case 0x03: return v->sprite_enable;
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07: return uint8_t(v->sprite_hits >> 8 * (a - 4));
        default: return 0xFF;
    }
}
