// Conversion of decoded pictures to the pixel format the host asked for ("video_format").
// The scaler keeps the size and uses the flags of FFmpeg's own programs (bicubic), so that the
// planes equal those of `ffmpeg -pix_fmt NAME`.
#include "engine/convert.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

AVPixelFormat tavo_convert_format_of(const char *name) {
    if (!name || !*name) return AV_PIX_FMT_NONE;
    const AVPixelFormat f = av_get_pix_fmt(name);
    if (f == AV_PIX_FMT_NONE || !sws_isSupportedOutput(f)) return AV_PIX_FMT_NONE;
    return f;
}

const AVFrame *tavo_convert_frame(tavo_convert *c, const AVFrame *f, AVPixelFormat format) {
    if (f->format == format) return f;
    if (!sws_isSupportedInput(static_cast<AVPixelFormat>(f->format))) return nullptr;
    const bool same = c->sws && c->out && c->src_width == f->width && c->src_height == f->height &&
                      c->src_format == f->format && c->dst_format == format;
    if (!same) {
        tavo_convert_close(c);
        c->sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                format, SWS_BICUBIC, nullptr, nullptr, nullptr);
        c->out = av_frame_alloc();
        if (!c->sws || !c->out) {
            tavo_convert_close(c);
            return nullptr;
        }
        c->out->width = f->width;
        c->out->height = f->height;
        c->out->format = format;
        if (av_frame_get_buffer(c->out, 0) < 0) {
            tavo_convert_close(c);
            return nullptr;
        }
        c->src_width = f->width;
        c->src_height = f->height;
        c->src_format = f->format;
        c->dst_format = format;
    }
    // the scaler writes into the frame it made; nothing else holds a reference to it
    if (sws_scale(c->sws, f->data, f->linesize, 0, f->height, c->out->data, c->out->linesize) != f->height)
        return nullptr;
    c->out->pts = f->pts;
    c->out->best_effort_timestamp = f->best_effort_timestamp;
    return c->out;
}

void tavo_convert_close(tavo_convert *c) {
    if (c->sws) sws_freeContext(c->sws);
    av_frame_free(&c->out);
    c->sws = nullptr;
    c->src_width = c->src_height = 0;
    c->src_format = c->dst_format = AV_PIX_FMT_NONE;
}
