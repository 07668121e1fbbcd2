// Decoders of the stream slots: the backend's hardware decoder first for the selected video
// stream, FFmpeg's software decoder otherwise, with every hardware-to-software switch logged.
#include <cstring>

#include "backend/callback.hpp"
#include "engine/engine.hpp"
#include "report/events.hpp"
#include "player/player.hpp"
#include "util/ff.hpp"

namespace {

// The request offered to hw_probe and hw_open; codec_name is the caller's 64-byte area.
void build_request(const tavo_stream *s, char *codec_name, size_t codec_size, tavo_hw_request *req) {
    const AVCodecParameters *cp = s->st->codecpar;
    const AVCodecDescriptor *desc = avcodec_descriptor_get(cp->codec_id);
    snprintf(codec_name, codec_size, "%s", desc ? desc->name : "unknown");
    memset(req, 0, sizeof *req);
    req->codec = codec_name;
    req->extradata = cp->extradata;
    req->extradata_size = cp->extradata_size;
    req->width = cp->width;
    req->height = cp->height;
    req->profile = cp->profile;
    req->level = cp->level;
    req->format = cp->format;
    req->bit_depth = cp->bits_per_raw_sample > 0 ? cp->bits_per_raw_sample : 8;
    req->sample_rate = cp->sample_rate;
    req->channels = cp->ch_layout.nb_channels;
    req->color_primaries = tavo_color_primaries(&cp->color_primaries);
    req->color_trc = tavo_color_transfer(&cp->color_trc);
    req->color_space = tavo_color_matrix(&cp->color_space);
    req->color_range = tavo_color_range(&cp->color_range);
    req->time_base_num = s->st->time_base.num;
    req->time_base_den = s->st->time_base.den;
    req->codecpar = cp;
}

int32_t open_software(tavo_player *p, tavo_stream *s) {
    const AVCodecParameters *cp = s->st->codecpar;
    avcodec_free_context(&s->dec.ctx);  // a failed open leaves the slot without a context
    tavo_codec_ptr ctx;
    int e = 0;
    // "decode_threads" is FFmpeg's thread count: 1 by default, 0 for FFmpeg's choice
    const tavo_dec_step r = tavo_open_sw_decoder(cp, s->st->time_base, p->cfg.decode_threads, &ctx, &e);
    // Only a lack of memory may pass: any other failure stays, so the stream is given up.
    if (r != k_dec_ok && r != k_dec_no_memory) s->dec.failed = 1;
    switch (r) {
    case k_dec_ok: break;
    case k_dec_no_codec:
        return tavo_set_err(p, TAVO_ERR_DECODE, "no decoder for codec_id %d", static_cast<int>(cp->codec_id));
    case k_dec_no_memory: return tavo_set_err(p, TAVO_ERR_NOMEM, "avcodec_alloc_context3");
    case k_dec_params: return tavo_set_err(p, TAVO_ERR_DECODE, "avcodec_parameters_to_context");
    case k_dec_open: return tavo_set_err_av(p, TAVO_ERR_DECODE, e, "avcodec_open2");
    }
    s->dec.ctx = ctx.release();
    s->dec.open = 1;
    s->dec.sw = 1;
    return 0;
}

}  // namespace

int32_t tavo_decoder_open(tavo_player *p, tavo_stream *s, int32_t software_only) {
    if (!p || !s || !s->st) return TAVO_ERR_ARG;
    if (s->dec.open) return 0;
    const tavo_backend *be = p->backend;
    if (!software_only && be && be->hw_probe && !p->cfg.force_sw) {
        char codec_name[64];
        tavo_hw_request req;
        build_request(s, codec_name, sizeof codec_name, &req);
        if (tavo_be_call(p, be->hw_probe, be->user, &req) == 0) return tavo_use_fallback(p, s, TAVO_FALLBACK_DECLINED);
        void *handle = be->hw_open ? tavo_be_call(p, be->hw_open, be->user, &req) : nullptr;
        if (!handle) return tavo_use_fallback(p, s, TAVO_FALLBACK_OPEN_FAILED);
        s->dec.hw = handle;
        s->dec.open = 1;
        s->dec.sw = 0;
        return 0;
    }
    return open_software(p, s);
}

int32_t tavo_decoder_force_software(tavo_player *p, tavo_stream *s) {
    if (s->dec.sw && s->dec.open) return 0;
    const tavo_backend *be = p->backend;
    if (s->dec.hw && be && be->hw_close) tavo_be_call(p, be->hw_close, be->user, s->dec.hw);
    s->dec.hw = nullptr;
    s->dec.open = 0;
    s->dec.sw = 1;
    return tavo_decoder_open(p, s, 1);
}

void tavo_decode_error(tavo_player *p, tavo_stream *s, int e, const char *label) {
    p->stats.decode_errors++;
    const int64_t n = ++s->dec.damaged;
    tavo_set_err_av(p, TAVO_ERR_DECODE, e, label);
    // The host hears of the 1st, 2nd, 4th, 8th ... damaged packet of a stream, so that a stream
    // whose every packet fails does not push the other events out of the queue.
    if ((n & (n - 1)) == 0)
        tavo_event_post(p, k_event_warning, {.what = k_warn_damaged_packet, .stream = s->index, .code = TAVO_ERR_DECODE,
                                             .value = n, .text = tavo_buf_text(&p->err.err_buf, "")});
}

int32_t tavo_use_fallback(tavo_player *p, tavo_stream *s, int32_t reason) {
    if (!p || !s) return TAVO_ERR_ARG;
    if (s->dec.sw && s->dec.open) return 0;
    const tavo_backend *be = p->backend;
    if (s->dec.hw && be && be->hw_close) tavo_be_call(p, be->hw_close, be->user, s->dec.hw);
    s->dec.hw = nullptr;
    s->dec.fallback_reason = reason;
    s->dec.open = 0;
    s->dec.sw = 1;
    tavo_log_fallback(p, s->index, reason);
    return tavo_decoder_open(p, s, 1);
}

extern "C" {

TAVO_API int32_t tavo_codec_supported(tavo_player *p, const char *codec_name) {
    if (!codec_name || !*codec_name) return 0;
    const AVCodecDescriptor *desc = avcodec_descriptor_get_by_name(codec_name);
    const AVCodec *sw = desc ? avcodec_find_decoder(desc->id) : avcodec_find_decoder_by_name(codec_name);
    if (p && desc && p->backend && p->backend->hw_probe) {
        tavo_hw_request req;
        memset(&req, 0, sizeof req);
        req.codec = desc->name;
        if (tavo_be_call(p, p->backend->hw_probe, p->backend->user, &req) != 0) return 2;
    }
    return sw ? 1 : 0;
}

}  // extern "C"

AVFrame *tavo_take_frame(tavo_stream *s) {
    AVFrame *f = s->held.spare;
    s->held.spare = nullptr;
    return f ? f : av_frame_alloc();
}

void tavo_give_back_frame(tavo_stream *s, AVFrame *f) {
    if (s->held.spare) {
        av_frame_free(&f);
        return;
    }
    av_frame_unref(f);
    s->held.spare = f;
}
