// Conversion of decoded pictures to the pixel format the host asked for ("video_format").
// The scaler keeps the size and uses the flags of FFmpeg's own programs (bicubic), so that the
// planes equal those of `ffmpeg -pix_fmt NAME`.
#include "engine/engine.hpp"
#include "util/owners.hpp"

const AVFrame *tavo_convert_frame(tavo_convert *c, const AVFrame *f, int32_t format) {
    if (f->format == format) return f;
    const auto src = static_cast<AVPixelFormat>(f->format), dst = static_cast<AVPixelFormat>(format);
    const bool same = c->sws && c->out && c->src_width == f->width && c->src_height == f->height &&
                      c->src_format == f->format && c->dst_format == format;
    if (!same) {
        tavo_convert_close(c);
        if (!sws_isSupportedInput(src) || !sws_isSupportedOutput(dst)) return nullptr;
        tavo_sws_ptr sws(sws_getContext(f->width, f->height, src, f->width, f->height, dst, SWS_BICUBIC, nullptr,
                                        nullptr, nullptr));
        tavo_frame_ptr out(av_frame_alloc());
        if (!sws || !out) return nullptr;
        out->width = f->width;
        out->height = f->height;
        out->format = format;
        if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
        c->sws = sws.release();
        c->out = out.release();
        c->src_width = f->width;
        c->src_height = f->height;
        c->src_format = f->format;
        c->dst_format = format;
    }
    // the scaler writes into the frame it made; nothing else holds a reference to it
    if (sws_scale(c->sws, f->data, f->linesize, 0, f->height, c->out->data, c->out->linesize) != f->height)
        return nullptr;
    return c->out;
}

void tavo_convert_close(tavo_convert *c) {
    if (c->sws) sws_freeContext(c->sws);
    av_frame_free(&c->out);
    c->sws = nullptr;
    c->src_width = c->src_height = 0;
    c->src_format = c->dst_format = AV_PIX_FMT_NONE;
}
