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
    int x, y;            // 9-bit coordinates, 32 = the left / top screen edge
    uint8_t flags;       // byte 5: bank, flips, behind, double size
    uint8_t ctrl;        // byte 6: enable, outline, casts a shadow
    const uint8_t* pat;  // the pattern's 128 bytes in sprite memory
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

// Pixels of one sprite row at columns -2 … size + 1 (out[col + 2]), 0 where
// the column or the row is outside the sprite: the pattern row decoded as a
// whole, mirrored and doubled as the flags say (the same pixels as nib()).
void row_pixels(const Attr& a, int row, int size, uint8_t* out) {
    std::memset(out, 0, size_t(size + 4));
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
    if (a.flags & 0x80) {
        vpx::put16(out + 2, left);
        vpx::put16(out + 18, right);
    } else {
        vpx::put8(out + 2, left);
        vpx::put8(out + 10, right);
    }
}

inline void occupy(SpriteLine& L, int k, const Attr& a, int s, uint8_t colour, uint8_t outline) {
    L.occupied[k] = 1;
    L.colour[k] = colour;
    L.behind[k] = (a.flags >> 6) & 1;
    L.casts_shadow[k] = (a.ctrl >> 2) & 1;
    L.outline[k] = outline;
    L.owner[k] = uint8_t(s);
}

// An opaque pixel: a free cell takes it; an outline pixel hides it; another
// opaque pixel keeps its place and both sprites are marked as colliding.
inline void draw(Video* v, int k, const Attr& a, int s, uint8_t n) {
    SpriteLine& L = v->sprite_line;
    if (!L.occupied[k]) occupy(L, k, a, s, uint8_t((a.flags & 15) * 16 + n), 0);
    else if (!L.outline[k]) v->sprite_hits |= (1u << s) | (1u << (L.owner[k] & 31));
}

} // namespace

uint8_t vid_spr_nib(const Video* v, const uint8_t* attr, int s, int row, int col) {
    return nib(attr_of(v, attr, s), row, col);
}

bool vid_sprites(Video* v, const uint8_t* attr, int y) {
    std::memset(&v->sprite_line, 0, sizeof v->sprite_line);
    const bool outlines = v->vregs[0x34] & 1;
    const uint8_t outline_colour = v->vregs[0x35];
    bool any = false;
    uint8_t above[36], here[36], below[36];
    for (int s = 0; s < SPRITES; ++s) {
        const Attr a = attr_of(v, attr, s);
        if (!(a.ctrl & 1)) continue;
        const int size = (a.flags & 0x80) ? 32 : 16;
        if (!(outlines && (a.ctrl & 2))) {
            const int row = (y + 32 - a.y) & 0x1FF;
            if (row >= size) continue;
            any = true;
            row_pixels(a, row, size, here);
            for (int col = 0; col < size; ++col) {
                const int k = (a.x - 32 + col) & 0x3FF;
                const uint8_t n = here[col + 2];
                if (k <= VID_CELLS - 1 && n) draw(v, k, a, s, n);
            }
            continue;
        }
        // Outlined: one extra row and column on every side of the pattern;
        // a transparent pixel next to an opaque one (in its row or column)
        // becomes an outline pixel.
        const int r = (y + 33 - a.y) & 0x3FF;
        if (r > size + 1) continue;
        any = true;
        const int row = r - 1;
        row_pixels(a, row - 1, size, above);
        row_pixels(a, row, size, here);
        row_pixels(a, row + 1, size, below);
        for (int col = -1; col <= size; ++col) {
            const int k = (a.x - 32 + col) & 0x3FF;
            if (k > VID_CELLS - 1) continue;
            const int i = col + 2;
            const uint8_t n = here[i];
            if (n) draw(v, k, a, s, n);
            else if (!v->sprite_line.occupied[k] && (here[i - 1] | here[i + 1] | above[i] | below[i]))
                occupy(v->sprite_line, k, a, s, outline_colour, 1);
        }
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
    case 0x04: case 0x05: case 0x06: case 0x07: return uint8_t(v->sprite_hits >> 8 * (a - 4));
    default: return 0xFF;
    }
}
