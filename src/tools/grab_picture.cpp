// The picture of a grab: the decoded frame turned upright and scaled into the caller's RGBA rows.
extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <climits>
#include <cstring>

#include "core/rotation.hpp"
#include "player/player.hpp"
#include "tools/tools.hpp"

namespace {

// Turns one plane of sw x sh elements of `size` bytes clockwise by quarters (1..3) into dst,
// which is sh x sw elements for one or three quarters and sw x sh for two.
void turn_plane(const uint8_t *src, int src_stride, int32_t sw, int32_t sh, int size, int32_t quarters, uint8_t *dst,
                int dst_stride) {
    const int32_t ow = quarters == 2 ? sw : sh, oh = quarters == 2 ? sh : sw;
    auto at = [&](int32_t col, int32_t row) { return src + static_cast<ptrdiff_t>(row) * src_stride + col * size; };
    for (int32_t y = 0; y < oh; y++) {
        uint8_t *out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
        for (int32_t x = 0; x < ow; x++, out += size) {
            const uint8_t *from = quarters == 1 ? at(y, sh - 1 - x)
                                  : quarters == 2 ? at(sw - 1 - x, sh - 1 - y)
                                                  : at(sw - 1 - y, x);
            memcpy(out, from, size);
        }
    }
}

// The frame turned clockwise by quarters, in its own pixel format: each plane is turned as an
// array of elements (a sample, an NV12 chroma pair, a packed RGB pixel). Null for formats whose
// planes cannot be turned so: packed subsampled chroma, palettes, bit-packed samples, and chroma
// subsampled differently across and down when a quarter turn would exchange the two.
AVFrame *turn_frame(const AVFrame *f, int32_t quarters) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL))) return nullptr;
    if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) && (d->log2_chroma_w || d->log2_chroma_h)) return nullptr;
    if (quarters % 2 && d->log2_chroma_w != d->log2_chroma_h) return nullptr;
    tavo_frame_ptr out(av_frame_alloc());
    if (!out) return nullptr;
    out->format = f->format;
    out->width = quarters == 2 ? f->width : f->height;
    out->height = quarters == 2 ? f->height : f->width;
    if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(f->format));
    for (int i = 0; i < planes; i++) {
        int size = 0;
        bool chroma = false;
        for (int c = 0; c < d->nb_components; c++) {
            if (d->comp[c].plane != i) continue;
            size = d->comp[c].step > size ? d->comp[c].step : size;
            chroma = chroma || ((c == 1 || c == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB));
        }
        if (size <= 0) return nullptr;
        const int32_t pw = chroma ? AV_CEIL_RSHIFT(f->width, d->log2_chroma_w) : f->width;
        const int32_t ph = chroma ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : f->height;
        turn_plane(f->data[i], f->linesize[i], pw, ph, size, quarters, out->data[i], out->linesize[i]);
    }
    return out.release();
}

// A frame of another format converted to RGBA at its own size, so that it can be turned.
AVFrame *as_rgba(const AVFrame *f) {
    tavo_frame_ptr out(av_frame_alloc());
    if (!out) return nullptr;
    out->format = AV_PIX_FMT_RGBA;
    out->width = f->width;
    out->height = f->height;
    if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
    tavo_sws_ptr sws(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                    AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) return nullptr;
    sws_scale(sws.get(), f->data, f->linesize, 0, f->height, out->data, out->linesize);
    return out.release();
}

// Scales a picture into packed RGBA rows of w x h: 0, or a negative code with the error set.
// The scaler writes into a frame of its own first: its vector code stores whole blocks of
// pixels and may run past the end of a row that is not a multiple of them, which the caller's
// tight buffer has no room for. Scaler and frame are kept for the next picture of the same shape.
int32_t scale_rgba(tavo_player *p, tavo_grab_scaler *sc, const AVFrame *pic, int32_t w, int32_t h, uint8_t *out) {
    if (!sc->sws || sc->src_w != pic->width || sc->src_h != pic->height || sc->src_format != pic->format) {
        sc->sws.reset(sws_getContext(pic->width, pic->height, static_cast<AVPixelFormat>(pic->format), w, h,
                                     AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!sc->sws) return tavo_set_err(p, TAVO_ERR_DECODE, "grab: swscale");
        sc->src_w = pic->width;
        sc->src_h = pic->height;
        sc->src_format = pic->format;
    }
    if (!sc->rgba) {
        sc->rgba.reset(av_frame_alloc());
        if (!sc->rgba) return tavo_set_err(p, TAVO_ERR_DECODE, "grab: swscale");
        sc->rgba->format = AV_PIX_FMT_RGBA;
        sc->rgba->width = w;
        sc->rgba->height = h;
        if (av_frame_get_buffer(sc->rgba.get(), 0) < 0) {
            sc->rgba.reset();
            return tavo_set_err(p, TAVO_ERR_NOMEM, "grab: no memory for a %dx%d picture", w, h);
        }
    }
    sws_scale(sc->sws.get(), pic->data, pic->linesize, 0, pic->height, sc->rgba->data, sc->rgba->linesize);
    av_image_copy_plane(out, w * 4, sc->rgba->data[0], sc->rgba->linesize[0], w * 4, h);
    return 0;
}

}  // namespace

bool tavo_grab_size(const tavo_stream *s, int32_t *w, int32_t *h, int32_t *n) {
    const bool sideways = tavo_upright_quarters(tavo_stream_rotation(s->st)) % 2 == 1;
    if (*w <= 0) *w = sideways ? s->st->codecpar->height : s->st->codecpar->width;
    if (*h <= 0) *h = sideways ? s->st->codecpar->width : s->st->codecpar->height;
    if (*w <= 0 || *h <= 0) return false;
    int64_t bytes = static_cast<int64_t>(*w) * 4 * *h;
    if (bytes > INT32_MAX) return false;
    *n = static_cast<int32_t>(bytes);
    return true;
}

int32_t tavo_grab_picture(tavo_player *p, tavo_grab_scaler *sc, const AVFrame *frame, int32_t quarters, int32_t w,
                          int32_t h, uint8_t *out) {
    // A clip shown turned is turned before it is scaled, as FFmpeg's programs do: the scaling
    // is done on the upright picture.
    tavo_frame_ptr turned;
    if (quarters) {
        turned.reset(turn_frame(frame, quarters));
        if (!turned) {
            tavo_frame_ptr rgba(as_rgba(frame));
            if (rgba) turned.reset(turn_frame(rgba.get(), quarters));
        }
        if (!turned) return tavo_set_err(p, TAVO_ERR_DECODE, "grab: the picture cannot be turned upright");
    }
    return scale_rgba(p, sc, quarters ? turned.get() : frame, w, h, out);
}
