// Line composer: the two background layers (text, tiles, 4-bit and 8-bit
// bitmaps), the sprite overlay and the drop shadows of one visible line.
// Every video memory address is taken modulo 256 KB, so no register value
// can lead the composer outside RAM.
#include "video.h"

#include <cstring>

namespace {

enum { MODE_OFF = 0, MODE_TEXT = 1, MODE_TILES = 2, MODE_BMP4 = 3, MODE_BMP8 = 4 };

inline uint32_t addr24(const uint8_t* r) { return r[0] | r[1] << 8 | uint32_t(r[2]) << 16; }
inline uint8_t vram(const uint8_t* ram, uint32_t a) { return ram[a & VRAM_MASK]; }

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
        // Glyph bits pick foreground or background without branching.
        const uint8_t fg = at & 15, bg = at >> 4, diff = fg ^ bg;
        if (wide) {
            uint8_t* o = out + 8 * i;
            for (int k = 0; k < 8; ++k) o[k] = uint8_t(bg ^ (diff & (0u - ((bits >> (7 - k)) & 1u))));
        } else {
            uint8_t* o = out + 16 * i;
            for (int k = 0; k < 8; ++k)
                o[2 * k] = o[2 * k + 1] = uint8_t(bg ^ (diff & (0u - ((bits >> (7 - k)) & 1u))));
        }
    }
}

// 64 × 32 map of 16-bit entries (tile number, flips, palette bank) over
// 8 × 8 tiles of 4-bit pixels; the playfield wraps at 512 × 256 pixels.
void draw_tiles(const uint8_t* ram, const uint8_t* r, int y, uint8_t* out) {
    const uint32_t map = addr24(r + 2), gfx = addr24(r + 5);
    const uint32_t sx = r[0x10] | r[0x11] << 8;
    const uint32_t yy = r[0x12] + uint32_t(y);
    const uint32_t map_row = map + 2u * (((yy >> 3) & 31) * 64);
    const uint32_t fy = yy & 7;
    int i = 0;
    while (i < VID_CELLS) {
        const uint32_t X = sx + uint32_t(i);
        const uint32_t ea = map_row + 2u * ((X >> 3) & 63);
        const uint32_t entry = vram(ram, ea) | vram(ram, ea + 1) << 8;
        const uint32_t row = (entry & 0x800) ? 7 - fy : fy;
        const uint32_t tile = gfx + (entry & 0x3FF) * 32 + row * 4;
        const uint8_t bank = uint8_t((entry >> 12) << 4);
        const bool hflip = entry & 0x400;
        // The rest of this tile's row, up to the end of the line.
        int run = 8 - int(X & 7);
        if (run > VID_CELLS - i) run = VID_CELLS - i;
        for (uint32_t fx0 = X & 7; run > 0; --run, ++fx0, ++i) {
            const uint32_t fx = hflip ? 7 - fx0 : fx0;
            const uint8_t b = vram(ram, tile + (fx >> 1));
            const uint8_t nib = (fx & 1) ? b & 15 : b >> 4;
            out[2 * i] = out[2 * i + 1] = uint8_t((bank + nib) & (0u - (nib != 0)));
        }
    }
}

void draw_bmp4(const uint8_t* ram, const uint8_t* r, int y, uint8_t* out) {
    const uint32_t line = addr24(r + 2) + 160u * uint32_t(y);
    const uint8_t bank = r[1] & 0xF0;
    for (int i = 0; i < VID_CELLS; i += 2) {
        const uint8_t b = vram(ram, line + uint32_t(i >> 1));
        out[2 * i] = out[2 * i + 1] = uint8_t((b >> 4) + bank);
        out[2 * i + 2] = out[2 * i + 3] = uint8_t((b & 15) + bank);
    }
}

void draw_bmp8(const uint8_t* ram, const uint8_t* r, int y, uint8_t* out) {
    const uint32_t line = addr24(r + 2) + 320u * uint32_t(y);
    for (int i = 0; i < VID_CELLS; ++i) out[2 * i] = out[2 * i + 1] = vram(ram, line + uint32_t(i));
}

} // namespace

void vid_layer(Video* v, const uint8_t* ram, int n, int line, uint8_t* dst, uint8_t* mask) {
    const uint8_t* r = v->vregs + 0x20 * (n & 1);
    uint8_t* out = n == 0 ? dst : v->scratch;
    std::memset(out, 0, VID_W);
    switch (r[0] & 7) {
    case MODE_TEXT: draw_text(ram, r, line, out); break;
    case MODE_TILES: draw_tiles(ram, r, line, out); break;
    case MODE_BMP4: draw_bmp4(ram, r, line, out); break;
    case MODE_BMP8: draw_bmp8(ram, r, line, out); break;
    default: break;
    }
    if (n == 0) return;
    // Layer 1: index 0 is transparent in every mode.
    const uint8_t* __restrict o = out;
    uint8_t* __restrict d = dst;
    uint8_t* __restrict mk = mask;
    for (int x = 0; x < VID_W; ++x) {
        const uint8_t drawn = o[x] != 0;
        d[x] = drawn ? o[x] : d[x];
        mk[x] |= drawn;
    }
}

void vid_compose(Video* v, const uint8_t* ram, const uint8_t* attr, int y,
                 uint8_t* dst, uint8_t* shadow) {
    if (y < 0 || y >= VID_H) return;
    uint8_t* mask = v->layer1_mask;
    std::memset(mask, 0, VID_W);
    vid_layer(v, ram, 0, y, dst, mask);
    vid_layer(v, ram, 1, y, dst, mask);

    bool occupied = false;
    if (v->sprite_enable & 1) occupied = vid_sprites(v, attr, y);
    else std::memset(&v->sprite_line, 0, sizeof v->sprite_line);

    const uint8_t eff = v->vregs[0x34];
    const uint8_t spr_shadow = (eff >> 1) & 1, l1_shadow = (eff >> 2) & 1;
    const SpriteLine& L = v->sprite_line;
    uint8_t* __restrict shown = v->sprite_shown;
    uint8_t* __restrict hist = v->shadow_hist[y & 7];
    uint8_t* __restrict d = dst;
    const uint8_t* __restrict mk = mask;

    // Sprite overlay; a sprite pixel behind layer 1 gives way where layer 1
    // drew, and that pixel then counts as showing no sprite. Then the
    // shadow history of this line.
    if (occupied) {
        const uint8_t* __restrict occ = L.occupied;
        const uint8_t* __restrict beh = L.behind;
        const uint8_t* __restrict col = L.colour;
        const uint8_t* __restrict cast = L.casts_shadow;
        for (int s = 0; s < VID_CELLS; ++s) {
            const uint8_t show0 = occ[s] & ~(beh[s] & mk[2 * s]) & 1;
            const uint8_t show1 = occ[s] & ~(beh[s] & mk[2 * s + 1]) & 1;
            d[2 * s] = show0 ? col[s] : d[2 * s];
            d[2 * s + 1] = show1 ? col[s] : d[2 * s + 1];
            shown[2 * s] = show0;
            shown[2 * s + 1] = show1;
            hist[s] = uint8_t((occ[s] & cast[s] & spr_shadow) | (mk[2 * s] & l1_shadow) << 1);
        }
    } else {
        std::memset(shown, 0, VID_W);
        for (int s = 0; s < VID_CELLS; ++s) hist[s] = uint8_t((mk[2 * s] & l1_shadow) << 1);
    }

    std::memset(shadow, 0, VID_W);
    if (!(spr_shadow || l1_shadow)) return;
    const int dx = v->vregs[0x36] & 7;
    const int dy = (v->vregs[0x37] & 7) ? (v->vregs[0x37] & 7) : 1;
    if (y < dy) return;
    // h bit 0 (sprite shadow) darkens anything; h bit 1 (layer 1 shadow)
    // only pixels where layer 1 is empty; shown sprite pixels never.
    const uint8_t* __restrict from = v->shadow_hist[(y - dy) & 7];
    uint8_t* __restrict sh = shadow;
    for (int s = dx; s < VID_CELLS; ++s) {
        const uint8_t h = from[s - dx];
        const uint8_t by_sprite = h & spr_shadow;
        const uint8_t by_layer1 = (h >> 1) & l1_shadow;
        sh[2 * s] = uint8_t((by_sprite | (by_layer1 & (mk[2 * s] ^ 1))) & (shown[2 * s] ^ 1));
        sh[2 * s + 1] = uint8_t((by_sprite | (by_layer1 & (mk[2 * s + 1] ^ 1))) & (shown[2 * s + 1] ^ 1));
    }
}
