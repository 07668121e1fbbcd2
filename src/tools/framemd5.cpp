#include <cstdio>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "backend/callback.hpp"
#include "core/compat.hpp"
#include "engine/engine.hpp"
#include "engine/position.hpp"
#include "player/player.hpp"
#include "tools/tools.hpp"

namespace {

constexpr int k_step_limit = 200000;

void append_header(tavo_buf *b, const AVStream *st, AVRational tb) {
    AVRational sar = st->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
    char head[768];
    snprintf(head, sizeof head,
             "#format: frame checksums\n#version: 2\n#hash: MD5\n#software: Lavf63.1.102\n#tb 0: %d/%d\n"
             "#media_type 0: video\n#codec_id 0: rawvideo\n#dimensions 0: %dx%d\n#sar 0: %d/%d\n"
             "#stream#, dts,        pts, duration,     size, hash\n",
             tb.num, tb.den, st->codecpar->width, st->codecpar->height, sar.num, sar.den);
    tavo_buf_puts(b, head);
}

// The packed image of one frame; its block is kept across frames so that a walk of equal frames
// allocates once.
struct packed_image {
    uint8_t *bytes = nullptr;
    int cap = 0;
    ~packed_image() { av_free(bytes); }
};

// Packs the frame without row gaps and hashes it; false when the walk must end.
bool hash_frame(const AVFrame *f, packed_image *img, int *size, uint8_t digest[16]) {
    auto fmt = static_cast<AVPixelFormat>(f->format);
    int n = av_image_get_buffer_size(fmt, f->width, f->height, 1);
    if (n < 0) return false;
    if (n > img->cap || !img->bytes) {
        av_free(img->bytes);
        img->bytes = static_cast<uint8_t *>(av_malloc(n > 0 ? n : 1));
        img->cap = img->bytes ? n : 0;
        if (!img->bytes) return false;
    }
    av_image_copy_to_buffer(img->bytes, n, f->data, f->linesize, fmt, f->width, f->height, 1);
    AVMD5 *md5 = av_md5_alloc();
    if (md5) {
        av_md5_init(md5);
        av_md5_update(md5, img->bytes, n);
        av_md5_final(md5, digest);
        av_free(md5);
    } else {
        for (int i = 0; i < 16; i++) digest[i] = 0;
    }
    *size = n;
    return true;
}

}  // namespace

extern "C" {

TAVO_API int32_t tavo_framemd5(tavo_player *p, int32_t stream, const char *pix_fmt) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (stream < 0 || stream >= p->nb_streams) return tavo_set_err(p, TAVO_ERR_RANGE, "framemd5: no stream %d", stream);
    tavo_stream *s = &p->streams[stream];
    if (s->kind != TAVO_KIND_VIDEO) return tavo_set_err(p, TAVO_ERR_ARG, "framemd5: stream %d is not video", stream);
    AVPixelFormat target = AV_PIX_FMT_NONE;
    if (pix_fmt && *pix_fmt) {
        target = av_get_pix_fmt(pix_fmt);
        if (target == AV_PIX_FMT_NONE) return tavo_set_err(p, TAVO_ERR_ARG, "framemd5: unknown pixel format %s", pix_fmt);
    }
    int32_t r = tavo_decoder_force_software(p, s);
    if (r < 0) return r;
    tavo_engine_lend_slot(p, s);

    const AVStream *st = s->st;
    AVRational fr = st->avg_frame_rate;
    AVRational out_tb = (fr.num > 0 && fr.den > 0) ? AVRational{fr.den, fr.num} : st->time_base;
    tavo_buf_reset(&p->texts.md5_buf);
    append_header(&p->texts.md5_buf, st, out_tb);

    tavo_packet_ptr pkt(av_packet_alloc());
    tavo_frame_ptr frame(av_frame_alloc());
    if (!pkt || !frame) return tavo_set_err(p, TAVO_ERR_NOMEM, "framemd5: no memory for a packet or frame");

    // The walk starts at the very first frame, positioned as a seek to the start is.
    tavo_position_req rq{};
    rq.dec = s->dec.ctx;
    rq.st = st;
    rq.target = 0;
    rq.take_from = INT64_MIN;
    rq.first_frame = 1;
    rq.max_steps = k_step_limit;
    tavo_position_out pos;
    const tavo_position_result at_start = tavo_position(p, &rq, frame.get(), &pos);
    // A source that can seek but found no way back would be listed from the middle, its first
    // frames missing; custom input without a seek callback is walked from where it is.
    if (at_start == k_position_seek_failed && !(p->src.avio && !p->src.io.seek))
        return tavo_set_err_av(p, TAVO_ERR_SEEK, pos.av_error, "framemd5: cannot go back to the first frame");
    bool have_frame = at_start == k_position_found;
    tavo_sws_ptr sws;
    packed_image img;
    int sws_fmt = AV_PIX_FMT_NONE, sws_w = 0, sws_h = 0;
    int64_t lines = 0;
    int64_t last_t = 0;  // time of the last line, in the output time base
    int steps = pos.steps;
    // unseekable: walked from where it is; a first frame that failed to decode is skipped
    bool walking = have_frame || at_start == k_position_seek_failed || at_start == k_position_decode_failed;
    bool drained = false;
    while (walking && steps < k_step_limit) {
        int e = have_frame ? 0 : avcodec_receive_frame(s->dec.ctx, frame.get());
        have_frame = false;
        // A frame that fails to decode is skipped as FFmpeg's programs skip it: the walk goes on
        // with the next packet, and lists every frame that decodes.
        if (e < 0 && e != AVERROR(EAGAIN) && e != AVERROR_EOF && !drained) e = AVERROR(EAGAIN);
        if (e == AVERROR(EAGAIN)) {
            if (drained) break;  // a decoder that asks for more after its end
            if (av_read_frame(p->src.fmt, pkt.get()) < 0) {
                avcodec_send_packet(s->dec.ctx, nullptr);
                drained = true;
            } else {
                if (pkt->stream_index == s->index) avcodec_send_packet(s->dec.ctx, pkt.get());
                av_packet_unref(pkt.get());
            }
            steps++;
            continue;
        }
        if (e < 0) break;
        int64_t t = frame->best_effort_timestamp;
        if (t == AV_NOPTS_VALUE) t = frame->pts;
        // A frame without any timestamp follows the line before it by its duration (one unit
        // when the output time base is one frame), as FFmpeg places it; the first is at 0.
        if (t != AV_NOPTS_VALUE) {
            t = av_rescale_q(t, st->time_base, out_tb);
        } else if (lines > 0) {
            const int64_t d = tavo_frame_duration(frame.get());
            const int64_t step = d > 0 ? av_rescale_q(d, st->time_base, out_tb) : 1;
            t = last_t + (step > 0 ? step : 1);
        } else {
            t = 0;
        }
        last_t = t;
        tavo_frame_ptr copy(av_frame_clone(frame.get()));
        av_frame_unref(frame.get());
        if (!copy) break;
        if (target != AV_PIX_FMT_NONE && copy->format != target) {
            if (!sws || sws_fmt != copy->format || sws_w != copy->width || sws_h != copy->height) {
                sws.reset(sws_getContext(copy->width, copy->height, static_cast<AVPixelFormat>(copy->format),
                                         copy->width, copy->height, target, SWS_BILINEAR, nullptr, nullptr,
                                         nullptr));
                if (!sws) break;
                sws_fmt = copy->format;
                sws_w = copy->width;
                sws_h = copy->height;
            }
            tavo_frame_ptr conv(av_frame_alloc());
            if (!conv) break;
            conv->format = target;
            conv->width = copy->width;
            conv->height = copy->height;
            if (av_frame_get_buffer(conv.get(), 32) < 0) break;
            sws_scale(sws.get(), copy->data, copy->linesize, 0, copy->height, conv->data, conv->linesize);
            copy = std::move(conv);
        }
        int size = 0;
        uint8_t digest[16];
        walking = hash_frame(copy.get(), &img, &size, digest);
        if (!walking) break;
        char hex[33];
        for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        char line[256];
        snprintf(line, sizeof line, "0, %10lld, %10lld, %8lld, %8d, %s\n", (long long)t, (long long)t, 1LL, size, hex);
        tavo_buf_puts(&p->texts.md5_buf, line);
        lines++;
        steps++;
    }
    return lines > 0 ? 0 : 2;
}

TAVO_API const char *tavo_framemd5_text(tavo_player *p) {
    if (!p) return "";
    return tavo_buf_text(&p->texts.md5_buf, "");
}

}  // extern "C"
