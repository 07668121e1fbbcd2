// The frame grab's entry points: the size rules, the files written, and the seek back to the
// clock after the walk over the source (grab_walk.cpp) that finds the pictures.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "backend/callback.hpp"
#include "engine/engine.hpp"
#include "player/player.hpp"
#include "tools/tools.hpp"
#include "util/ff.hpp"

namespace {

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
    // The encoder does not open without a time base; a single picture has no timing that depends
    // on its value.
    ctx->time_base = AVRational{1, 25};
    if (avcodec_open2(ctx.get(), enc, nullptr) < 0) return false;
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = w;
    frame->height = h;
    frame->data[0] = const_cast<uint8_t *>(rgba);  // borrowed: cleared before the frame is freed
    // The rows are packed without padding: a width of 100 gives 400 bytes.
    frame->linesize[0] = w * 4;
    int e = avcodec_send_frame(ctx.get(), frame.get());
    frame->data[0] = nullptr;
    // PNG codes each picture on its own, so the packet is ready without draining the encoder.
    if (e < 0 || avcodec_receive_packet(ctx.get(), pkt.get()) < 0) return false;
    FILE *f = fopen(path, "wb");
    // Still false, so the caller goes on to the PPM route, which tries the same path and reports
    // the error.
    if (!f) return false;
    bool ok = fwrite(pkt->data, 1, pkt->size, f) == static_cast<size_t>(pkt->size);
    if (fclose(f) != 0) ok = false;
    *write_failed = !ok;
    // True even after a failed write: the picture was encoded, and the caller must report the disk
    // error instead of falling back to PPM.
    return true;
}

// Writes a binary PPM, which has no alpha: of every four bytes the first three are kept. The loop
// stops at the first failed write.
bool write_ppm(const uint8_t *rgba, int32_t w, int32_t h, FILE *f) {
    bool ok = fprintf(f, "P6\n%d %d\n255\n", w, h) > 0;
    int64_t pixels = static_cast<int64_t>(w) * h;
    for (int64_t i = 0; ok && i < pixels; i++) ok = fwrite(rgba + i * 4, 1, 3, f) == 3;
    return ok;
}

// Seeks the player back to where it plays. A failed grab keeps its own error as the last one:
// the restoring seek's outcome does not replace it.
void seek_back(tavo_player *p, int32_t result) {
    // Code and text are copied before the seek, which may set an error of its own.
    const int32_t code = p->err.last_err;
    const std::string msg = result < 0 ? tavo_last_error(p) : "";
    int64_t landed = 0;
    tavo_seek_common(p, tavo_clock_now(p), 0, &landed);
    // Passed through "%s" because the saved text may hold percent signs, for example from a file
    // name.
    if (result < 0) tavo_set_err(p, code, "%s", msg.c_str());
}

}  // namespace

// Returns 1 when a PNG was written, 2 for a PPM and a negative code on failure. The PPM is used
// when png is false or when write_png returns false.
int32_t tavo_grab_to_file(tavo_player *p, int64_t time_ticks, int32_t width, int32_t height, const char *path,
                          bool png) {
    if (!p) return TAVO_ERR_ARG;
    if (!path || !p->src.fmt) return tavo_set_err(p, TAVO_ERR_ARG, "grab: no file name or no source");
    if (p->eng.sel_video < 0) return tavo_set_err(p, TAVO_ERR_RANGE, "grab: no video stream");
    // Copies take the resolved size for the buffer and the file header. A side of 0 or less is
    // filled from the upright stream size on its own, without keeping the aspect: 640x0 on an
    // unrotated 1920x1080 stream gives 640x1080.
    int32_t w = width, h = height, n = 0;
    if (!tavo_grab_size(&p->streams[p->eng.sel_video], &w, &h, &n) || n == 0)
        return tavo_set_err(p, TAVO_ERR_OPEN, "grab: no picture size for %dx%d", width, height);
    std::unique_ptr<uint8_t, decltype(&free)> buf(static_cast<uint8_t *>(malloc(n)), &free);
    if (!buf) return tavo_set_err(p, TAVO_ERR_NOMEM, "grab: no memory for %d bytes", n);
    // The buffer has exactly the size that tavo_grab_frame works out from the same request, so
    // this grabs instead of only returning the size. It also seeks the player back and sets the
    // error on failure.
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
    // Buffered bytes may reach the disk only at the close, so a full disk can first show here.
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
    // tavo_grab_size overwrites width and height in place; the error message needs the values
    // asked for.
    const int32_t asked_w = width, asked_h = height;
    if (!tavo_grab_size(&p->streams[p->eng.sel_video], &width, &height, &n))
        return tavo_set_err(p, TAVO_ERR_OPEN, "grab: no picture size for %dx%d", asked_w, asked_h);
    // A null or too small buffer turns the call into a size query: 320x180 returns 230400, and
    // neither the source nor the player is moved.
    if (!out || out_size < n) return n;
    const int32_t r = tavo_grab_batch(p, &time_ticks, 1, width, height, n, false, out);
    // The batch's positive result becomes the byte count of the picture; other results pass
    // unchanged.
    const int32_t result = r > 0 ? n : r;
    // Done after a failure too, since the walk may have moved the source.
    seek_back(p, result);
    return result;
}

TAVO_API int32_t tavo_grab_frames(tavo_player *p, const int64_t *times_ticks, int32_t count, int32_t width,
                                  int32_t height, int32_t flags, uint8_t *out, int64_t out_size) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (!p->src.fmt) return tavo_set_err(p, TAVO_ERR_ARG, "grab: no source");
    if (count < 1 || !times_ticks) return tavo_set_err(p, TAVO_ERR_ARG, "grab: no times");
    if (flags & ~TAVO_GRAB_KEYFRAME) return tavo_set_err(p, TAVO_ERR_ARG, "grab: unknown flags 0x%x", flags);
    if (p->eng.sel_video < 0) return tavo_set_err(p, TAVO_ERR_RANGE, "grab: no video stream");
    int32_t n = 0;
    const int32_t asked_w = width, asked_h = height;
    if (!tavo_grab_size(&p->streams[p->eng.sel_video], &width, &height, &n))
        return tavo_set_err(p, TAVO_ERR_OPEN, "grab: no picture size for %dx%d", asked_w, asked_h);
    // The size query returns the bytes of one picture, not of the whole batch.
    if (!out) return n;
    // Dividing avoids an overflow in count times n, and count is at least 1 here. With 1000000
    // bytes for 4 pictures, 250000 each is enough for 230400.
    if (out_size / count < n)
        return tavo_set_err(p, TAVO_ERR_ARG, "grab: %lld bytes hold fewer than %d pictures of %d bytes",
                            static_cast<long long>(out_size), count, n);
    const int32_t result = tavo_grab_batch(p, times_ticks, count, width, height, n, (flags & TAVO_GRAB_KEYFRAME) != 0, out);
    seek_back(p, result);
    return result;
}

TAVO_API int32_t tavo_grab_frame_to_file(tavo_player *p, int64_t time_ticks, int32_t width, int32_t height,
                                         const char *path) {
    // tavo_grab_frame checks this again, but here the refusal gets this function's name and comes
    // before any buffer is allocated.
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    return tavo_grab_to_file(p, time_ticks, width, height, path, true);
}

}  // extern "C"
