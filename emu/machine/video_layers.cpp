// Line composer: the two background layers (text, tiles, 4-bit and 8-bit
// bitmaps), the sprite overlay and the drop shadows of one visible line.
// Every video memory address is taken modulo 256 KB, so no register value
// can lead the composer outside RAM.
#include "video.h"
#include "video_pixels.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum { MODE_OFF = 0, MODE_TEXT = 1, MODE_TILES = 2, MODE_BMP4 = 3, MODE_BMP8 = 4 };

inline uint32_t addr24(const uint8_t* r) { return r[0] | r[1] << 8 | uint32_t(r[2]) << 16; }
inline uint8_t vram(const uint8_t* ram, uint32_t a) { return ram[a & VRAM_MASK]; }
// Four bytes from a, lowest first, each address wrapped on its own (one
// load unless the four straddle the end of video memory).
inline uint32_t vram4(const uint8_t* ram, uint32_t a) {
    a &= VRAM_MASK;
    if (a <= VRAM_MASK - 3) {
        uint32_t w;
        std::memcpy(&w, ram + a, 4);
        return w;
    }
    return vram(ram, a) | vram(ram, a + 1) << 8 | uint32_t(vram(ram, a + 2)) << 16 |
           uint32_t(vram(ram, a + 3)) << 24;
}

// 40 or 80 columns × 30 rows of (character, colours), font of 8 bytes a glyph.
void draw_text(const uint8_t* ram, const uint8_t* r, int y, uint8_t* out) {
    const uint32_t base = addr24(r + 2), font = addr24(r + 5);
    const bool wide = r[1] & 1;
    const int cols = wide ? 80 : 40;
    const uint32_t row_start = base + 2u * uint32_t((y >> 3) * cols);
    const int g = y & 7;
    for (int i = 0; i < cols; ++i) {
        const uint32_t cell = row_start + 2u * uint32_t(i);
        const uint8_t ch = vram(ram, cell);
        const uint8_t at = vram(ram, cell + 1);
        const uint8_t bits = vram(ram, font + ch * 8u + uint32_t(g));
        // Set glyph bits take the foreground (low nibble), clear ones the
        // background (high nibble).
        const uint64_t bg = vpx::splat(at >> 4);
        const uint64_t px = bg ^ (vpx::splat((at & 15) ^ (at >> 4)) & vpx::bit_masks.m[bits]);
        if (wide)
            vpx::put8(out + 8 * i, px);
        else
            vpx::put16(out + 16 * i, px);
    }
}

// 64 × 32 map of 16-bit entries (tile number, flips, palette bank) over
// 8 × 8 tiles of 4-bit pixels; the playfield wraps at 512 × 256 pixels.
// Whole tile rows are decoded into a padded line, starting fine X pixels
// left of the screen edge.
void draw_tiles(const uint8_t* ram, const uint8_t* r, int y, uint8_t* out) {
    const uint32_t map = addr24(r + 2), gfx = addr24(r + 5);
    const uint32_t sx = r[0x10] | r[0x11] << 8;
    const uint32_t yy = r[0x12] + uint32_t(y);
    const uint32_t map_row = (map + 2u * (((yy >> 3) & 31) * 64)) & VRAM_MASK;
    const uint32_t fy = yy & 7;
    const int fx0 = int(sx & 7);
    // The map row's 64 entries, read at once unless the row straddles the
    // end of video memory.
    uint8_t entries[128];
    if (map_row + sizeof entries <= VRAM_MASK + 1)
        vpx::copy(entries, ram + map_row, sizeof entries);
    else
        for (uint32_t i = 0; i < sizeof entries; ++i) entries[i] = vram(ram, map_row + i);
    // Tile k covers screen pixels 2 * (8k - fine X) onward; 41 tiles reach
    // across the line, 44 are decoded (whole groups of four).
    constexpr int PAD = 16, TILES = 44;
    uint8_t line[PAD + 16 * TILES];
    uint8_t* at = line + PAD - 2 * fx0;
#if defined(__SSE2__)
    // Per tile the row's four bytes, mirrored if the tile is flipped, and
    // the bank; then four tiles at a time into pixels.
    alignas(16) uint32_t rows[TILES], banks[TILES];
    for (int k = 0; k < TILES; ++k) {
        const uint32_t e = 2u * (((sx >> 3) + uint32_t(k)) & 63);
        const uint32_t entry = entries[e] | entries[e + 1] << 8;
        const uint32_t row = (entry & 0x800) ? 7 - fy : fy;
        uint32_t w = vram4(ram, gfx + (entry & 0x3FF) * 32 + row * 4);
        if (entry & 0x400) {
            // Pixels 7 … 0: the bytes reversed and the two pixels of each
            // byte swapped.
            w = __builtin_bswap32(w);
            w = (w >> 4 & 0x0F0F0F0Fu) | (w << 4 & 0xF0F0F0F0u);
        }
        rows[k] = w;
        banks[k] = ((entry >> 12) << 4) * 0x01010101u;
    }
    const __m128i low = _mm_set1_epi8(15), zero = _mm_setzero_si128();
    for (int k = 0; k < TILES; k += 4) {
        const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(rows + k));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(banks + k));
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(w, 4), low), lo = _mm_and_si128(w, low);
        const __m128i px[2] = {_mm_unpacklo_epi8(hi, lo),
                               _mm_unpackhi_epi8(hi, lo)}; // tiles k, k+1 | k+2, k+3
        const __m128i bank[2] = {_mm_unpacklo_epi32(b, b), _mm_unpackhi_epi32(b, b)};
        for (int h = 0; h < 2; ++h) {
            // Colour 0 stays 0 (transparent); the others get the bank.
            const __m128i p =
                _mm_or_si128(px[h], _mm_andnot_si128(_mm_cmpeq_epi8(px[h], zero), bank[h]));
            uint8_t* d = at + 16 * (k + 2 * h);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(p, p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi8(p, p));
        }
    }
#else
    for (int k = 0; 8 * k - fx0 < VID_CELLS; ++k) {
        const uint32_t e = 2u * (((sx >> 3) + uint32_t(k)) & 63);
        const uint32_t entry = entries[e] | entries[e + 1] << 8;
        const uint32_t row = (entry & 0x800) ? 7 - fy : fy;
        const uint32_t t = gfx + (entry & 0x3FF) * 32 + row * 4;
        uint64_t p = vpx::nibbles8(vram4(ram, t));
        if (entry & 0x400) p = vpx::mirror(p);
        // Colour 0 stays 0 (transparent); the others get the bank.
        p = (p | vpx::splat(uint8_t((entry >> 12) << 4))) & vpx::nonzero(p);
        vpx::put16(at + 16 * k, p);
    }
#endif
    vpx::copy(out, line + PAD, VID_W);
}

void draw_bmp4(const uint8_t* ram, const uint8_t* r, int y, uint8_t* out) {
    const uint32_t a = addr24(r + 2) + 160u * uint32_t(y);
    const uint64_t bank = vpx::splat(r[1] & 0xF0);
    for (int i = 0; i < 160; i += 4) {
        vpx::put16(out + 4 * i, vpx::nibbles8(vram4(ram, a + uint32_t(i))) | bank);
    }
}

void draw_bmp8(const uint8_t* ram, const uint8_t* r, int y, uint8_t* out) {
    const uint32_t a = addr24(r + 2) + 320u * uint32_t(y);
    for (int i = 0; i < VID_CELLS; i += 4) {
        vpx::put8(out + 2 * i, vpx::double4(vram4(ram, a + uint32_t(i))));
    }
}

} // namespace

void vid_layer(Video* v, const uint8_t* ram, int n, int line, uint8_t* dst, uint8_t* mask) {
    const uint8_t* r = v->vregs + 0x20 * (n & 1);
    uint8_t* out = n == 0 ? dst : v->scratch;
    // Every drawing mode writes all 640 pixels; the others draw index 0.
    switch (r[0] & 7) {
        case MODE_TEXT: draw_text(ram, r, line, out); break;
        case MODE_TILES: draw_tiles(ram, r, line, out); break;
        case MODE_BMP4: draw_bmp4(ram, r, line, out); break;
        case MODE_BMP8: draw_bmp8(ram, r, line, out); break;
        default:
            if (n == 1) return; // nothing to lay over layer 0
            vpx::clear(out, VID_W);
            break;
    }
    if (n == 0) return;
    // Layer 1: index 0 is transparent in every mode.
    const uint8_t* __restrict o = out;
    uint8_t* __restrict d = dst;
    uint8_t* __restrict mk = mask;
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    for (; x < VID_W; x += 16) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + x));
        const __m128i empty = _mm_cmpeq_epi8(px, zero);
        __m128i* dp = reinterpret_cast<__m128i*>(d + x);
        __m128i* mp = reinterpret_cast<__m128i*>(mk + x);
        _mm_storeu_si128(dp, _mm_or_si128(px, _mm_and_si128(empty, _mm_loadu_si128(dp))));
        _mm_storeu_si128(mp, _mm_or_si128(_mm_loadu_si128(mp), _mm_andnot_si128(empty, one)));
    }
#endif
    for (; x < VID_W; ++x) {
        const uint8_t drawn = o[x] != 0;
        d[x] = drawn ? o[x] : d[x];
        mk[x] |= drawn;
    }
}

namespace {

// Per-line inputs of the overlay and shadow passes.
struct Overlay {
    const SpriteLine* L;
    const uint8_t* mask; // layer1_mask
    uint8_t* dst;        // next_index
    uint8_t* shown;      // sprite_shown
    uint8_t* hist;       // shadow history row of this line
    uint8_t spr_shadow, l1_shadow;
};

// Shadow flags of cells s0 … s1 - 1 (s0 >= dx) from the history row `from`:
// h bit 0 (sprite shadow) darkens anything, h bit 1 (layer 1 shadow) only
// pixels where layer 1 is empty; shown sprite pixels never.
void shadow_cells(const Overlay& o, const uint8_t* from, int dx, uint8_t* shadow, int s0, int s1) {
    for (int s = s0; s < s1; ++s) {
        const uint8_t h = from[s - dx];
        const uint8_t by_sprite = h & o.spr_shadow;
        const uint8_t by_layer1 = (h >> 1) & o.l1_shadow;
        for (int x = 2 * s; x < 2 * s + 2; ++x)
            shadow[x] = uint8_t((by_sprite | (by_layer1 & (o.mask[x] ^ 1))) & (o.shown[x] ^ 1));
    }
}

#if defined(__SSE2__)

inline __m128i load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i twice(__m128i v) { return _mm_unpacklo_epi8(v, v); } // 8 cells -> 16 pixels

// overlay_cells for all 320 cells, eight cells (16 pixels) at a time; every
// flag byte is 0 or 1.
void overlay_line(const Overlay& o) {
    const SpriteLine& L = *o.L;
    const __m128i zero = _mm_setzero_si128(), even = _mm_set1_epi16(0x00FF);
    const __m128i sprv = _mm_set1_epi8(char(o.spr_shadow)), l1v = _mm_set1_epi8(char(o.l1_shadow));
    for (int s = 0; s < VID_CELLS; s += 8) {
        const __m128i occ = load8(L.occupied + s);
        const __m128i m = load16(o.mask + 2 * s);
        const __m128i show =
            _mm_andnot_si128(_mm_and_si128(twice(load8(L.behind + s)), m), twice(occ));
        const __m128i sel = _mm_sub_epi8(zero, show);
        const __m128i d = load16(o.dst + 2 * s);
        store16(o.dst + 2 * s, _mm_or_si128(_mm_and_si128(sel, twice(load8(L.colour + s))),
                                            _mm_andnot_si128(sel, d)));
        store16(o.shown + 2 * s, show);
        const __m128i l1 = _mm_and_si128(_mm_packus_epi16(_mm_and_si128(m, even), zero), l1v);
        const __m128i cast = _mm_and_si128(_mm_and_si128(occ, load8(L.casts_shadow + s)), sprv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o.hist + s),
                         _mm_or_si128(cast, _mm_add_epi8(l1, l1)));
    }
}

// The shadow history of a line without sprite pixels: bit 1 where layer 1
// drew the cell's left pixel (if layer 1 casts shadows).
void layer1_history(const Overlay& o) {
    if (!o.l1_shadow) return vpx::clear(o.hist, VID_CELLS);
    const __m128i even = _mm_set1_epi16(0x00FF);
    for (int s = 0; s < VID_CELLS; s += 16) {
        const __m128i l = _mm_packus_epi16(_mm_and_si128(load16(o.mask + 2 * s), even),
                                           _mm_and_si128(load16(o.mask + 2 * s + 16), even));
        store16(o.hist + s, _mm_add_epi8(l, l));
    }
}

void shadow_line(const Overlay& o, const uint8_t* from, int dx, uint8_t* shadow) {
    const __m128i one = _mm_set1_epi8(1);
    const __m128i sprv = _mm_set1_epi8(char(o.spr_shadow)), l1v = _mm_set1_epi8(char(o.l1_shadow));
    int s = dx;
    for (; s + 8 <= VID_CELLS; s += 8) {
        const __m128i h = twice(load8(from + s - dx));
        const __m128i by_sprite = _mm_and_si128(h, sprv);
        const __m128i by_layer1 = _mm_and_si128(_mm_srli_epi16(h, 1), _mm_and_si128(l1v, one));
        const __m128i dark =
            _mm_or_si128(by_sprite, _mm_andnot_si128(load16(o.mask + 2 * s), by_layer1));
        store16(shadow + 2 * s, _mm_andnot_si128(load16(o.shown + 2 * s), dark));
    }
    shadow_cells(o, from, dx, shadow, s, VID_CELLS);
}

#else

// Sprite overlay of cells s0 … s1 - 1 and their shadow history: a sprite
// pixel behind layer 1 gives way where layer 1 drew, and that screen pixel
// then counts as showing no sprite.
void overlay_cells(const Overlay& o, int s0, int s1) {
    const SpriteLine& L = *o.L;
    for (int s = s0; s < s1; ++s) {
        for (int x = 2 * s; x < 2 * s + 2; ++x) {
            const uint8_t show = L.occupied[s] & ~(L.behind[s] & o.mask[x]) & 1;
            if (show) o.dst[x] = L.colour[s];
            o.shown[x] = show;
        }
        o.hist[s] = uint8_t((L.occupied[s] & L.casts_shadow[s] & o.spr_shadow) |
                            (o.mask[2 * s] & o.l1_shadow) << 1);
    }
}

void overlay_line(const Overlay& o) { overlay_cells(o, 0, VID_CELLS); }
void layer1_history(const Overlay& o) {
    for (int s = 0; s < VID_CELLS; ++s) o.hist[s] = uint8_t((o.mask[2 * s] & o.l1_shadow) << 1);
}
void shadow_line(const Overlay& o, const uint8_t* from, int dx, uint8_t* shadow) {
    shadow_cells(o, from, dx, shadow, dx, VID_CELLS);
}

#endif

} // namespace

void vid_compose(Video* v, const uint8_t* ram, const uint8_t* attr, int y, uint8_t* dst,
                 uint8_t* shadow) {
    if (y < 0 || y >= VID_H) return;
    uint8_t* mask = v->layer1_mask;
    vpx::clear(mask, VID_W);
    vid_layer(v, ram, 0, y, dst, mask);
    vid_layer(v, ram, 1, y, dst, mask);

    bool occupied = false;
    if (v->sprite_enable & 1)
        occupied = vid_sprites(v, attr, y);
    else
        vpx::clear(&v->sprite_line, sizeof v->sprite_line);

    const uint8_t eff = v->vregs[0x34];
    const Overlay o{&v->sprite_line,
                    mask,
                    dst,
                    v->sprite_shown,
                    v->shadow_hist[y & 7],
                    uint8_t((eff >> 1) & 1),
                    uint8_t((eff >> 2) & 1)};
    if (occupied) {
        overlay_line(o);
    } else {
        vpx::clear(o.shown, VID_W);
        layer1_history(o);
    }

    vpx::clear(shadow, VID_W);
    if (!(o.spr_shadow || o.l1_shadow)) return;
    const int dx = v->vregs[0x36] & 7;
    const int dy = (v->vregs[0x37] & 7) ? (v->vregs[0x37] & 7) : 1;
    if (y < dy) return;
    shadow_line(o, v->shadow_hist[(y - dy) & 7], dx, shadow);
}
