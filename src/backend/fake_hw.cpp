// The fake's "hardware" decoder: FFmpeg's software decoders behind the hardware slots.
#include <cstdlib>
#include <cstring>

#include "backend/backend.hpp"
#include "player/player.hpp"
#include "util/ff.hpp"

namespace {

// What tavo_fake_hw_open hands out as the decoder handle.
struct fake_hw_handle {
    AVCodecContext *ctx;
    int32_t tb_num;
    int32_t tb_den;
    int32_t width;
    int32_t height;
    int32_t flushed;  // hw_flush sent the end of input; the next packet restarts the decoder
};

struct handle_free {
    void operator()(fake_hw_handle *h) const {
        avcodec_free_context(&h->ctx);
        free(h);
    }
};

}  // namespace

int32_t tavo_fake_hw_probe(void *user, const tavo_hw_request *req) {
    auto *f = static_cast<tavo_fake *>(user);
    if (!f || !req || !req->codec) return 0;
    if (f->hw_all) return 1;
    const char *c = req->codec;
    if (strcmp(c, "h264") == 0) return f->hw_h264;
    if (strcmp(c, "hevc") == 0) return f->hw_hevc;
    if (strcmp(c, "av1") == 0) return f->hw_av1;
    if (strcmp(c, "vp9") == 0) return f->hw_vp9;
    if (strcmp(c, "mpeg2video") == 0) return f->hw_mpeg2;
    return 0;
}

void *tavo_fake_hw_open(void *, const tavo_hw_request *req) {
    if (!req || !req->codecpar) return nullptr;
    const AVCodecParameters *cp = req->codecpar;
    std::unique_ptr<fake_hw_handle, handle_free> h(
        static_cast<fake_hw_handle *>(calloc(1, sizeof(fake_hw_handle))));
    if (!h) return nullptr;
    h->tb_num = req->time_base_num != 0 ? req->time_base_num : 1;
    h->tb_den = req->time_base_den != 0 ? req->time_base_den : 1000;
    h->width = cp->width;
    h->height = cp->height;
    tavo_codec_ptr ctx;
    if (tavo_open_sw_decoder(cp, AVRational{h->tb_num, h->tb_den}, 1, &ctx, nullptr) != k_dec_ok) return nullptr;
    h->ctx = ctx.release();
    return h.release();
}

int32_t tavo_fake_hw_submit(void *, void *dec, const uint8_t *data, int32_t size, int64_t pts,
                       int64_t dts, int32_t) {
    auto *h = static_cast<fake_hw_handle *>(dec);
    if (!h || !h->ctx) return -1;
    tavo_packet_ptr pkt(av_packet_alloc());
    if (!pkt) return -1;
    if (data && size > 0) {
        if (av_new_packet(pkt.get(), size) < 0) return -1;
        memcpy(pkt->data, data, static_cast<size_t>(size));
    }
    pkt->pts = pts;
    pkt->dts = dts;
    if (h->flushed) {
        // A packet after hw_flush comes from a new position (seek or flush): drop what is in
        // flight and decode on, as a device would after its reset.
        avcodec_flush_buffers(h->ctx);
        h->flushed = 0;
    }
    int e = avcodec_send_packet(h->ctx, pkt.get());
    if (e < 0 && e != AVERROR(EAGAIN)) return -1;
    return 0;  // a packet refused with EAGAIN is dropped
}

int32_t tavo_fake_hw_receive(void *user, void *dec, tavo_hw_frame *out) {
    auto *f = static_cast<tavo_fake *>(user);
    auto *h = static_cast<fake_hw_handle *>(dec);
    if (!h || !h->ctx || !out) return -1;
    if (f) {
        f->hw_receive_calls++;
        if (f->hw_fail_frame > 0 && f->hw_receive_calls == f->hw_fail_frame && f->hw_fail_armed == 1) {
            f->hw_fail_armed = 0;
            return -1;
        }
    }
    tavo_frame_ptr frame(av_frame_alloc());
    if (!frame) return -1;
    int e = avcodec_receive_frame(h->ctx, frame.get());
    if (e == AVERROR(EAGAIN)) return 1;
    if (e == AVERROR_EOF) return 2;
    if (e < 0) return -1;
    int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame->pts;
    memset(out, 0, sizeof *out);
    out->width = frame->width;
    out->height = frame->height;
    out->format = frame->format;
    out->pts = tavo_ts(AVRational{h->tb_num, h->tb_den}, ts);  // stream timeline; 0 without a time
    out->handle = frame.release();  // the record owns the frame until hw_frame_free
    return 0;
}

int32_t tavo_fake_hw_flush(void *, void *dec) {
    auto *h = static_cast<fake_hw_handle *>(dec);
    if (!h || !h->ctx) return 0;
    // A second flush with no packet since the first (a flush or seek, then the end of input):
    // what is still in flight belongs to the old position and is dropped, not drained.
    if (h->flushed) avcodec_flush_buffers(h->ctx);
    avcodec_send_packet(h->ctx, nullptr);  // end of input: the frames still held come out
    h->flushed = 1;
    return 0;
}

void tavo_fake_hw_close(void *, void *dec) {
    auto *h = static_cast<fake_hw_handle *>(dec);
    if (!h) return;
    handle_free{}(h);
}

void tavo_fake_hw_frame_free(void *, tavo_hw_frame *frame) {
    if (!frame || !frame->handle) return;
    AVFrame *fr = static_cast<AVFrame *>(frame->handle);
    av_frame_free(&fr);
    frame->handle = nullptr;
}
