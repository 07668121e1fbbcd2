// Subtitle pictures: palette cues expanded to RGBA, libass image lists composited into a frame.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "subtitle/render.hpp"

// Turns subtitle pictures into straight-alpha RGBA bytes in a new heap block that the caller must
// free. Palette cues go through a 256-entry lookup table, one index byte per pixel with no row
// padding. Image lists are blended in list order onto one frame. Null means bad dimensions, a
// missing bitmap or no memory.
uint8_t *tavo_palette_rgba(const tavo_cue *c) {
    if (!c || !c->bitmap || c->w <= 0 || c->h <= 0) return nullptr;
    size_t n = static_cast<size_t>(c->w) * static_cast<size_t>(c->h);
    auto *out = static_cast<uint8_t *>(malloc(n * 4));
    if (!out) return nullptr;
    // the pixel bytes of every possible index; an index outside the palette is transparent
    uint8_t lut[256][4] = {};
    const int colors = c->palette ? std::min(c->nb_colors, 256) : 0;
    for (int i = 0; i < colors; i++) {
        uint32_t argb = c->palette[i];
        lut[i][0] = static_cast<uint8_t>(argb >> 16);
        lut[i][1] = static_cast<uint8_t>(argb >> 8);
        lut[i][2] = static_cast<uint8_t>(argb);
        lut[i][3] = static_cast<uint8_t>(argb >> 24);
    }
    for (size_t i = 0; i < n; i++) memcpy(out + i * 4, lut[c->bitmap[i]], 4);
    return out;
}

uint8_t *tavo_images_rgba(const ASS_Image *img, int32_t w, int32_t h, int32_t *stride) {
    if (w <= 0 || h <= 0) return nullptr;
    const size_t row = static_cast<size_t>(w) * 4;
    // Zeroed memory is a fully transparent frame, so an empty list still returns a picture.
    auto *out = static_cast<uint8_t *>(calloc(row, static_cast<size_t>(h)));
    if (!out) return nullptr;
    if (stride) *stride = static_cast<int32_t>(row);
    for (; img; img = img->next) {
        if (!img->bitmap || img->w <= 0 || img->h <= 0) continue;
        const uint32_t c = img->color;
        const uint32_t src[3] = {c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF};
        // The low byte of the colour is transparency: 0x40 gives opacity 191.
        const uint32_t opacity = 255 - (c & 0xFF);
        // the part of the bitmap that lies inside the frame
        const int64_t k0 = std::max<int64_t>(0, -static_cast<int64_t>(img->dst_x));
        // With w = 100, a 30-wide bitmap at dst_x = 90 stops at column 10; one wholly outside
        // gives k1 <= k0 and draws nothing.
        const int64_t k1 = std::min<int64_t>(img->w, static_cast<int64_t>(w) - img->dst_x);
        const int64_t r0 = std::max<int64_t>(0, -static_cast<int64_t>(img->dst_y));
        const int64_t r1 = std::min<int64_t>(img->h, static_cast<int64_t>(h) - img->dst_y);
        for (int64_t r = r0; r < r1; r++) {
            const uint8_t *cov = img->bitmap + r * img->stride;
            uint8_t *dst = out + (img->dst_y + r) * static_cast<int64_t>(row);
            for (int64_t k = k0; k < k1; k++) {
                const uint32_t a = cov[k] * opacity / 255;
                uint8_t *px = dst + (img->dst_x + k) * 4;
                // m is the destination's remaining weight scaled by 255: a = 128 over opaque black
                // gives m = 32385, alpha 255, and white becomes 128.
                const uint32_t m = (255 - a) * px[3];
                const uint32_t alpha = a + m / 255;
                // Also keeps the division below from dividing by zero.
                if (alpha == 0) continue;
                for (int ch = 0; ch < 3; ch++) {
                    // a faint pixel over a faint destination can round above 8 bits
                    const uint32_t v = (a * src[ch] + m * px[ch] / 255) / alpha;
                    px[ch] = static_cast<uint8_t>(std::min<uint32_t>(v, 255));
                }
                px[3] = static_cast<uint8_t>(alpha);
            }
        }
    }
    return out;
}
