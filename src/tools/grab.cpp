#include <climits>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <memory>
#include <string>

#include "backend/callback.hpp"
#include "core/rotation.hpp"
#include "engine/engine.hpp"
#include "engine/position.hpp"
#include "player/player.hpp"
#include "tools/tools.hpp"
#include "util/ff.hpp"

namespace {

constexpr int64_t k_search_deadline_ns = 3000000000LL;
constexpr int k_step_limit = 20000;


// Width and height after defaulting to the upright size (the coded size, its sides exchanged
// for a clip shown turned a quarter); false when they are not usable. The image size must fit
// a positive int32 before any buffer is sized.
bool grab_size(const tavo_stream *s, int32_t *w, int32_t *h, int32_t *n) {
    const bool sideways = tavo_upright_quarters(tavo_stream_rotation(s->st)) % 2 == 1;
    if (*w <= 0) *w = sideways ? s->st->codecpar->height : s->st->codecpar->width;
    if (*h <= 0) *h = sideways ? s->st->codecpar->width : s->st->codecpar->height;
    if (*w <= 0 || *h <= 0) return false;
    int64_t bytes = static_cast<int64_t>(*w) * 4 * *h;
    if (bytes > INT32_MAX) return false;
    *n = static_cast<int32_t>(bytes);
    return true;
}

// Scales a picture into packed RGBA rows of w x h: 0, or a negative code with the error set. The scaler writes into a frame of its own first: its vector code stores whole
// blocks of pixels and may run past the end of a row that is not a multiple of them, which the
// caller's tight buffer has no room for.
int32_t scale_rgba(tavo_player *p, const uint8_t *const planes[], const int strides[], int32_t sw, int32_t sh,
                AVPixelFormat format, int32_t w, int32_t h, uint8_t *out) {
    tavo_sws_ptr sws(sws_getContext(sw, sh, format, w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    tavo_frame_ptr rgba(av_frame_alloc());
    if (!sws || !rgba) return tavo_set_err(p, TAVO_ERR_DECODE, "grab: swscale");
    rgba->format = AV_PIX_FMT_RGBA;
    rgba->width = w;
    rgba->height = h;
    if (av_frame_get_buffer(rgba.get(), 0) < 0)
        return tavo_set_err(p, TAVO_ERR_NOMEM, "grab: no memory for a %dx%d picture", w, h);
    sws_scale(sws.get(), planes, strides, 0, sh, rgba->data, rgba->linesize);
    av_image_copy_plane(out, w * 4, rgba->data[0], rgba->linesize[0], w * 4, h);
    return 0;
}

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

// Positions a decoder of its own at the first frame at or after t, as a seek does, then scales
// that frame into out. Returns the image size or a negative code.
int32_t grab_decode(tavo_player *p, tavo_stream *s, int64_t t, int32_t w, int32_t h, uint8_t *out, int32_t n) {
    const AVStream *st = s->st;
    tavo_codec_ptr dec;
    switch (tavo_open_sw_decoder(st->codecpar, st->time_base, 1, &dec, nullptr)) {
    case k_dec_ok: break;
    case k_dec_no_codec: return tavo_set_err(p, TAVO_ERR_DECODE, "grab: no software decoder");
    case k_dec_no_memory: return tavo_set_err(p, TAVO_ERR_NOMEM, "grab: no memory for the decoder");
    case k_dec_params:
    case k_dec_open: return tavo_set_err(p, TAVO_ERR_DECODE, "grab: decoder open failed");
    }

    tavo_frame_ptr frame(av_frame_alloc());
    if (!frame) return tavo_set_err(p, TAVO_ERR_DECODE, "grab: no memory for a frame");
    tavo_position_req rq{};
    rq.dec = dec.get();
    rq.st = st;
    rq.target = t;
    rq.take_from = t;
    rq.deadline_ns = tavo_now_ns() + k_search_deadline_ns;
    rq.max_steps = k_step_limit;
    tavo_position_out pos;
    const tavo_position_result r = tavo_position(p, &rq, frame.get(), &pos);
    if (r == k_position_seek_failed && pos.steps == 0) return tavo_set_err(p, TAVO_ERR_SEEK, "grab: seek failed");
    if (r != k_position_found)
        return tavo_set_err(p, TAVO_ERR_DECODE, "grab: no frame decoded at %lld ticks", static_cast<long long>(t));
    dec.reset();
    // A clip shown turned is turned before it is scaled, as FFmpeg's programs do: the scaling
    // is done on the upright picture.
    const int32_t quarters = tavo_upright_quarters(tavo_stream_rotation(st));
    tavo_frame_ptr turned;
    if (quarters) {
        turned.reset(turn_frame(frame.get(), quarters));
        if (!turned) {
            tavo_frame_ptr rgba(as_rgba(frame.get()));
            if (rgba) turned.reset(turn_frame(rgba.get(), quarters));
        }
        if (!turned) return tavo_set_err(p, TAVO_ERR_DECODE, "grab: the picture cannot be turned upright");
    }
    const AVFrame *pic = quarters ? turned.get() : frame.get();
    const int32_t e = scale_rgba(p, pic->data, pic->linesize, pic->width, pic->height,
                                 static_cast<AVPixelFormat>(pic->format), w, h, out);
    return e < 0 ? e : n;
}

// Encodes the RGBA image as PNG into path; false when any step fails (nothing written then).
// A short write or a failed close is reported through write_failed.
bool write_png(const uint8_t *rgba, int32_t w, int32_t h, const char *path, bool *write_failed) {
    const AVCodec *enc = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!enc) return false;
    tavo_codec_ptr ctx(avcodec_alloc_context3(enc));
    tavo_frame_ptr frame(av_frame_alloc());
    tavo_packet_ptr pkt(av_packet_alloc());
    if (!ctx || !frame || !pkt) return false;
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_RGBA;
    ctx->time_base = AVRational{1, 25};
    if (avcodec_open2(ctx.get(), enc, nullptr) < 0) return false;
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = w;
    frame->height = h;
    frame->data[0] = const_cast<uint8_t *>(rgba);  // borrowed: cleared before the frame is freed
    frame->linesize[0] = w * 4;
    int e = avcodec_send_frame(ctx.get(), frame.get());
    frame->data[0] = nullptr;
    if (e < 0 || avcodec_receive_packet(ctx.get(), pkt.get()) < 0) return false;
    FILE *f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(pkt->data, 1, pkt->size, f) == static_cast<size_t>(pkt->size);
    if (fclose(f) != 0) ok = false;
    *write_failed = !ok;
    return true;
}

bool write_ppm(const uint8_t *rgba, int32_t w, int32_t h, FILE *f) {
    bool ok = fprintf(f, "P6\n%d %d\n255\n", w, h) > 0;
    int64_t pixels = static_cast<int64_t>(w) * h;
    for (int64_t i = 0; ok && i < pixels; i++) ok = fwrite(rgba + i * 4, 1, 3, f) == 3;
    return ok;
}

// Seeks the player back to where it plays. A failed grab keeps its own error as the last one:
// the restoring seek's outcome does not replace it.
void seek_back(tavo_player *p, int32_t result) {
    const int32_t code = p->err.last_err;
    const std::string msg = result < 0 ? tavo_last_error(p) : "";
    int64_t landed = 0;
    tavo_seek_common(p, tavo_clock_now(p), 0, &landed);
    if (result < 0) tavo_set_err(p, code, "%s", msg.c_str());
}

}  // namespace

int32_t tavo_grab_to_file(tavo_player *p, int64_t time_ticks, int32_t width, int32_t height, const char *path,
                          bool png) {
    if (!p) return TAVO_ERR_ARG;
    if (!path || !p->src.fmt) return tavo_set_err(p, TAVO_ERR_ARG, "grab: no file name or no source");
    if (p->eng.sel_video < 0) return tavo_set_err(p, TAVO_ERR_RANGE, "grab: no video stream");
    int32_t w = width, h = height, n = 0;
    if (!grab_size(&p->streams[p->eng.sel_video], &w, &h, &n) || n == 0)
        return tavo_set_err(p, TAVO_ERR_OPEN, "grab: no picture size for %dx%d", width, height);
    std::unique_ptr<uint8_t, decltype(&free)> buf(static_cast<uint8_t *>(malloc(n)), &free);
    if (!buf) return tavo_set_err(p, TAVO_ERR_NOMEM, "grab: no memory for %d bytes", n);
    int32_t r = tavo_grab_frame(p, time_ticks, width, height, buf.get(), n);
    if (r < 0) return r;
    bool write_failed = false;
    if (png && write_png(buf.get(), w, h, path, &write_failed)) {
        if (write_failed) return tavo_set_err(p, TAVO_ERR_IO, "grab: cannot write %s", path);
        return 1;
    }
    FILE *f = fopen(path, "wb");
    if (!f) return tavo_set_err(p, TAVO_ERR_IO, "grab: cannot write %s", path);
    bool ok = write_ppm(buf.get(), w, h, f);
    if (fclose(f) != 0) ok = false;
    if (!ok) return tavo_set_err(p, TAVO_ERR_IO, "grab: cannot write %s", path);
    return 2;
}

extern "C" {

TAVO_API int32_t tavo_grab_frame(tavo_player *p, int64_t time_ticks, int32_t width, int32_t height, uint8_t *out,
                                 int32_t out_size) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (!p->src.fmt) return tavo_set_err(p, TAVO_ERR_ARG, "grab: no source");
    if (p->eng.sel_video < 0) return tavo_set_err(p, TAVO_ERR_RANGE, "grab: no video stream");
    int32_t n = 0;
    const int32_t asked_w = width, asked_h = height;
    if (!grab_size(&p->streams[p->eng.sel_video], &width, &height, &n))
        return tavo_set_err(p, TAVO_ERR_OPEN, "grab: no picture size for %dx%d", asked_w, asked_h);
    if (!out || out_size < n) return n;
    if (time_ticks < 0) time_ticks = tavo_clock_now(p);
    const int32_t result = grab_decode(p, &p->streams[p->eng.sel_video], time_ticks, width, height, out, n);
    seek_back(p, result);
    return result;
}

TAVO_API int32_t tavo_grab_frame_to_file(tavo_player *p, int64_t time_ticks, int32_t width, int32_t height,
                                         const char *path) {
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    return tavo_grab_to_file(p, time_ticks, width, height, path, true);
}

}  // extern "C"
