#include <climits>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libswscale/swscale.h>
}

#include <string>

#include "engine/engine.hpp"
#include "engine/position.hpp"
#include "player/player.hpp"
#include "tools/tools.hpp"
#include "util/ff.hpp"

namespace {

constexpr int64_t k_search_deadline_ns = 3000000000LL;
constexpr int k_step_limit = 20000;


// Width and height after defaulting to the coded size; false when they are not usable. The
// image size must fit a positive int32 before any buffer is sized.
bool grab_size(const tavo_stream *s, int32_t *w, int32_t *h, int32_t *n) {
    if (*w <= 0) *w = s->st->codecpar->width;
    if (*h <= 0) *h = s->st->codecpar->height;
    if (*w <= 0 || *h <= 0) return false;
    int64_t bytes = static_cast<int64_t>(*w) * 4 * *h;
    if (bytes > INT32_MAX) return false;
    *n = static_cast<int32_t>(bytes);
    return true;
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
    tavo_sws_ptr sws(sws_getContext(frame->width, frame->height,
                                                             static_cast<AVPixelFormat>(frame->format), w, h,
                                                             AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) return tavo_set_err(p, TAVO_ERR_DECODE, "grab: swscale");
    uint8_t *dst[4] = {out, nullptr, nullptr, nullptr};
    int dst_stride[4] = {w * 4, 0, 0, 0};
    sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
    return n;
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
    return tavo_grab_to_file(p, time_ticks, width, height, path, true);
}

}  // extern "C"
