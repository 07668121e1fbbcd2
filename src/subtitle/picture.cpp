// Subtitle pictures of image cues: compressed cues decoded when they are drawn, every rectangle
// painted into one picture, pictures scaled to the video and laid over one another.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "player/player.hpp"
#include "subtitle/render.hpp"
#include "subtitle/runtime.hpp"
#include "subtitle/subtitle.hpp"

namespace {

// Feeding a decoder more than this many earlier events to reach a cue: start afresh instead.
constexpr int32_t k_catch_up_events = 32;
// Events fed before the wanted one when a decoder starts afresh: bitmap streams may refer to
// regions and palettes of the events just before.
constexpr int32_t k_warm_up_events = 4;

// Straight-alpha "over": s is laid over the pixel at d.
void blend(uint8_t *d, const uint8_t *s) {
    const uint32_t sa = s[3];
    if (sa == 0) return;
    // Both cases come out as s itself, so the pixel is copied without arithmetic. The return above
    // also keeps the divisor a below from being zero.
    if (sa == 255 || d[3] == 0) {
        memcpy(d, s, 4);
        return;
    }
    // m is the share of d that still shows through s. With s at alpha 128 and value 200 over an
    // opaque d of value 100, m is 127, a is 255 and the channel becomes (200 * 128 + 100 * 127) /
    // 255 = 150. The sum a cannot pass 255, so it fits the byte.
    const uint32_t m = d[3] * (255 - sa) / 255;
    const uint32_t a = sa + m;
    for (int ch = 0; ch < 3; ch++) d[ch] = static_cast<uint8_t>((s[ch] * sa + d[ch] * m) / a);
    d[3] = static_cast<uint8_t>(a);
}

// Paints palette pixels (index rows `stride` apart) whose top-left lies at (x, y) of dst.
void paint_indexed(tavo_sub_pic *dst, int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t *idx,
                   ptrdiff_t stride, const uint32_t *palette, int32_t colors) {
    // Entries past the palette stay fully transparent, so a pixel with such an index, or every
    // pixel when the palette is null, leaves dst as it was.
    uint8_t lut[256][4] = {};
    colors = palette ? std::clamp(colors, 0, 256) : 0;
    for (int i = 0; i < colors; i++) {
        // An entry is one number with alpha in its top byte: 0x80FF0000 becomes the bytes FF 00 00
        // 80. Shifting makes this independent of the machine's byte order.
        const uint32_t argb = palette[i];
        lut[i][0] = static_cast<uint8_t>(argb >> 16);
        lut[i][1] = static_cast<uint8_t>(argb >> 8);
        lut[i][2] = static_cast<uint8_t>(argb);
        lut[i][3] = static_cast<uint8_t>(argb >> 24);
    }
    for (int32_t r = 0; r < h; r++) {
        // Rows and columns outside dst are skipped, since a decoded rectangle need not lie within
        // the box dst was made for. The 64-bit sum keeps a large y from overflowing.
        const int64_t Y = static_cast<int64_t>(y) + r - dst->y;
        if (Y < 0 || Y >= dst->h) continue;
        for (int32_t k = 0; k < w; k++) {
            const int64_t X = static_cast<int64_t>(x) + k - dst->x;
            if (X < 0 || X >= dst->w) continue;
            blend(dst->rgba + (Y * dst->w + X) * 4, lut[idx[r * stride + k]]);
        }
    }
}

// The decoder that draws the image cues of stream s, fed up to cue k; sub receives cue k.
bool decode_for_drawing(tavo_player *p, tavo_subs_rt *rt, tavo_stream *s, int32_t k, AVSubtitle *sub) {
    const int32_t slot = s->index;
    tavo_sub_dec &d = rt->draw_dec[slot];
    int32_t from = rt->draw_next[slot];
    // The open decoder goes on only when cue k lies at or shortly after the next unfed one. With
    // draw_next at 10, cue 12 feeds 10 to 12; cue 9 lies behind, so a new decoder is fed 5 to 9;
    // cue 43 is 33 ahead and starts afresh at 39. Drawing the same cue twice also starts afresh.
    if (!d.ctx || k < from || k - from > k_catch_up_events) {
        avcodec_free_context(&d.ctx);
        d.ctx = tavo_sub_decoder_open(p, s->st, nullptr);
        if (!d.ctx) return false;
        from = std::max(0, k - k_warm_up_events);
    }
    tavo_packet_ptr pkt(av_packet_alloc());
    if (!pkt) return false;
    bool ok = false;
    for (int32_t i = from; i <= k; i++) {
        const tavo_cue *c = &s->cues[i];
        if (!c->pkt) continue;
        // The packet only borrows the cue's bytes: it holds no buffer reference, so freeing it
        // leaves them to the cue.
        pkt->data = c->pkt;
        pkt->size = c->pkt_size;
        pkt->pts = c->pkt_pts;
        AVSubtitle out;
        memset(&out, 0, sizeof out);
        int got = 0;
        int e = avcodec_decode_subtitle2(d.ctx, &out, &got, pkt.get());
        // Earlier events are decoded only for the state they leave in the decoder. The wanted one
        // is handed over by a shallow copy, so its rectangles now belong to the caller, who frees
        // them with avsubtitle_free.
        if (i == k && e >= 0 && got) {
            *sub = out;
            ok = true;
        } else {
            avsubtitle_free(&out);
        }
    }
    pkt->data = nullptr;
    pkt->size = 0;
    rt->draw_next[slot] = k + 1;
    return ok;
}

}  // namespace

// Zeroing the picture makes a second call harmless, as free accepts null.
void tavo_pic_free(tavo_sub_pic *pic) {
    free(pic->rgba);
    memset(pic, 0, sizeof *pic);
}

// Whatever pic held is overwritten, not freed, so the caller releases old pixels first. On failure
// pic is left all zero; on success every pixel starts transparent.
bool tavo_pic_alloc(tavo_sub_pic *pic, int32_t x, int32_t y, int32_t w, int32_t h) {
    memset(pic, 0, sizeof *pic);
    // Keeps the byte count, four per pixel, within an int32_t, and so the row strides computed
    // from w as well.
    if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > INT32_MAX / 4) return false;
    pic->rgba = static_cast<uint8_t *>(calloc(static_cast<size_t>(w) * static_cast<size_t>(h), 4));
    if (!pic->rgba) return false;
    pic->x = x;
    pic->y = y;
    pic->w = w;
    pic->h = h;
    return true;
}

// Draws the cues in the order of idx into one picture covering all their boxes, later ones on top.
// Rising indices let decode_for_drawing continue with its decoder, while a step back makes it
// start again. On success the caller owns the pixels of out; on failure out stays zeroed.
bool tavo_pic_image_cues(tavo_player *p, tavo_stream *s, const int32_t *idx, int32_t n, tavo_sub_pic *out) {
    memset(out, 0, sizeof *out);
    tavo_subs_rt *rt = tavo_subs_rt_get(p);
    if (!rt || n <= 0) return false;
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (int32_t i = 0; i < n; i++) {
        const tavo_cue *c = &s->cues[idx[i]];
        x0 = std::min<int64_t>(x0, c->x);
        y0 = std::min<int64_t>(y0, c->y);
        x1 = std::max<int64_t>(x1, static_cast<int64_t>(c->x) + c->w);
        y1 = std::max<int64_t>(y1, static_cast<int64_t>(c->y) + c->h);
    }
    if (x1 - x0 > INT32_MAX || y1 - y0 > INT32_MAX) return false;
    tavo_sub_pic pic;
    if (!tavo_pic_alloc(&pic, static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                        static_cast<int32_t>(y1 - y0)))
        return false;
    bool painted = false;
    for (int32_t i = 0; i < n; i++) {
        const tavo_cue *c = &s->cues[idx[i]];
        if (c->bitmap) {  // a picture held decoded
            paint_indexed(&pic, c->x, c->y, c->w, c->h, c->bitmap, c->w, c->palette, c->nb_colors);
            painted = true;
            continue;
        }
        AVSubtitle sub;
        memset(&sub, 0, sizeof sub);
        // A cue without a packet or one that fails to decode is passed over, and the others are
        // still drawn.
        if (!c->pkt || !decode_for_drawing(p, rt, s, idx[i], &sub)) continue;
        for (unsigned r = 0; sub.rects && r < sub.num_rects; r++) {
            const AVSubtitleRect *rect = sub.rects[r];
            if (!rect || !rect->data[0] || rect->w <= 0 || rect->h <= 0) continue;
            // For a bitmap rectangle FFmpeg keeps the indices in data[0] and the palette in
            // data[1].
            paint_indexed(&pic, rect->x, rect->y, rect->w, rect->h, rect->data[0], rect->linesize[0],
                          reinterpret_cast<const uint32_t *>(rect->data[1]), rect->nb_colors);
            painted = true;
        }
        avsubtitle_free(&sub);
    }
    if (!painted) {
        tavo_pic_free(&pic);
        return false;
    }
    *out = pic;
    return true;
}

// Position and size are scaled alike, so the picture keeps its place on the scaled canvas: x 100
// and width 50 at 1.5 become 150 and 75. On failure pic is unchanged.
bool tavo_pic_scale(tavo_sub_pic *pic, double sx, double sy) {
    if (!pic->rgba || (sx == 1.0 && sy == 1.0)) return true;
    const int64_t nx = llround(pic->x * sx), ny = llround(pic->y * sy);
    // A side that would round to nothing keeps one pixel, since an empty picture cannot be
    // allocated.
    const int64_t nw = std::max<int64_t>(1, llround(pic->w * sx)), nh = std::max<int64_t>(1, llround(pic->h * sy));
    if (nw > INT32_MAX / 4 || nh > INT32_MAX / 4 || nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX)
        return false;
    tavo_sub_pic out;
    if (!tavo_pic_alloc(&out, static_cast<int32_t>(nx), static_cast<int32_t>(ny), static_cast<int32_t>(nw),
                        static_cast<int32_t>(nh)))
        return false;
    SwsContext *sws = sws_getContext(pic->w, pic->h, AV_PIX_FMT_RGBA, out.w, out.h, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    if (!sws) {
        tavo_pic_free(&out);
        return false;
    }
    const uint8_t *src[4] = {pic->rgba, nullptr, nullptr, nullptr};
    const int src_stride[4] = {pic->w * 4, 0, 0, 0};
    uint8_t *dst[4] = {out.rgba, nullptr, nullptr, nullptr};
    const int dst_stride[4] = {out.w * 4, 0, 0, 0};
    sws_scale(sws, src, src_stride, 0, pic->h, dst, dst_stride);
    sws_freeContext(sws);
    // The old pixels go only now, after scaling has read them; pic then takes over the buffer of
    // out.
    tavo_pic_free(pic);
    *pic = out;
    return true;
}

// Makes a new picture covering both inputs, which stay as they are. out must be neither of them,
// because allocating it clears it first. An under at x 10, width 20, and an over at x 25, width
// 10, give x 10, width 25.
bool tavo_pic_over(const tavo_sub_pic *under, const tavo_sub_pic *over, tavo_sub_pic *out) {
    const int64_t x0 = std::min(under->x, over->x), y0 = std::min(under->y, over->y);
    const int64_t x1 = std::max<int64_t>(static_cast<int64_t>(under->x) + under->w, static_cast<int64_t>(over->x) + over->w);
    const int64_t y1 = std::max<int64_t>(static_cast<int64_t>(under->y) + under->h, static_cast<int64_t>(over->y) + over->h);
    if (x1 - x0 > INT32_MAX || y1 - y0 > INT32_MAX) return false;
    if (!tavo_pic_alloc(out, static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                        static_cast<int32_t>(y1 - y0)))
        return false;
    // The order matters: under lands on transparent pixels and is copied, then over is blended
    // onto it.
    for (const tavo_sub_pic *src : {under, over}) {
        for (int32_t r = 0; r < src->h; r++) {
            // No clipping is needed here, because the new box contains both pictures.
            uint8_t *d = out->rgba + ((static_cast<int64_t>(src->y) - y0 + r) * out->w + (src->x - x0)) * 4;
            const uint8_t *s = src->rgba + static_cast<int64_t>(r) * src->w * 4;
            for (int32_t k = 0; k < src->w; k++) blend(d + k * 4, s + k * 4);
        }
    }
    return true;
}
