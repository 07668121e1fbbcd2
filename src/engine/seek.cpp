// Seek and flush: reposition the demuxer, throw away what was queued and decoded for the old
// position, tell the backend, and (software video) decode forward to the frame at the target.
extern "C" {
#include <libavutil/mathematics.h>
}

#include "core/compat.hpp"
#include "engine/engine.hpp"
#include "engine/passthrough.hpp"
#include "engine/subs_hooks.hpp"
#include "player/player.hpp"
#include "util/ff.hpp"

namespace {

constexpr int64_t k_landing_ns = 3000000000LL;
constexpr int32_t k_landing_steps = 20000;
constexpr int64_t k_half_frame_default = 200000;
constexpr int64_t k_first_step_back = k_ticks_per_second;
constexpr int32_t k_step_back_tries = 4;

// Decodes forward from the demuxer's key frame to the frame at t (accurate mode) or to the first
// frame (key-frame mode) and holds it for the video pump. Writes the landed time through t.
void land(tavo_player *p, tavo_stream *s, int64_t *t, int32_t keyframe) {
    const int64_t start_ns = tavo_now_ns();
    tavo_packet_ptr pkt(av_packet_alloc());
    tavo_frame_ptr frame(av_frame_alloc());
    if (!pkt || !frame) return;

    const AVRational tb = s->st->time_base;
    const int64_t d = tavo_rate_frame_ticks(s->st);
    const int64_t half = d > 0 ? d / 2 : k_half_frame_default;
    const int64_t target = *t;
    const int64_t lo = tavo_sub_sat(target, half);
    const int64_t hi = tavo_add_sat(target, half);
    bool first = true;
    int64_t back = 0;
    int32_t tries = 0;

    // Repositions further back: 1 s, then twice as far each time. False when the seek failed.
    auto step_back = [&]() {
        back = back == 0 ? k_first_step_back : back * 2;
        if (tavo_seek_demux_and_flush(p, target, back) < 0) return false;
        tries++;
        first = true;
        if (s->dec) avcodec_flush_buffers(s->dec);
        return true;
    };

    for (int32_t step = 0; step < k_landing_steps; step++) {
        if (tavo_now_ns() - start_ns > k_landing_ns) return;
        if (!s->dec_open && tavo_decoder_open(p, s, 0) < 0) return;
        if (!s->dec_sw || !s->dec) return;

        int r = avcodec_receive_frame(s->dec, frame.get());
        if (r == AVERROR(EAGAIN)) {
            int e = av_read_frame(p->src.fmt, pkt.get());
            if (e < 0) {
                // The input ended before the decoder gave out any picture since the demuxer was
                // positioned: it was put after the last key frame before the target, and the
                // frames it read cannot be decoded. Start again from further back.
                if (e == AVERROR_EOF && first && target > 0 && tries < k_step_back_tries && step_back()) continue;
                return;
            }
            if (pkt->stream_index == s->st->index) avcodec_send_packet(s->dec, pkt.get());
            av_packet_unref(pkt.get());
            continue;
        }
        if (r == AVERROR_EOF) return;
        if (r < 0) {
            tavo_set_err_av(p, TAVO_ERR_DECODE, r, "avcodec_receive_frame");
            return;
        }

        const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        const int64_t f = tavo_pts(p, tb, ts);
        if (!keyframe && first && target > 0 && f > hi && tries < k_step_back_tries) {
            // the demuxer landed after the target: start again from further back
            av_frame_unref(frame.get());
            if (!step_back()) return;
            continue;
        }
        if (!keyframe) {
            first = false;
            if (f < lo) {
                av_frame_unref(frame.get());
                continue;
            }
        }

        AVFrame *held = av_frame_clone(frame.get());
        if (!held) return;
        av_frame_free(&s->frame);
        s->frame = held;
        s->frame_pts = f;
        const int64_t own = tavo_frame_duration(frame.get());
        s->frame_dur = own > 0 ? tavo_ts(tb, own) : tavo_default_frame_ticks(s->st);
        *t = f;
        return;
    }
}

// The backend drops the audio it holds and (ABI 2) hears where playback goes on; a passthrough
// stream starts a new burst sequence.
void tell_backend_audio(tavo_player *p, int64_t t) {
    const tavo_backend *be = p->backend;
    if (be && be->audio_flush) be->audio_flush(be->user);
    if (be && be->abi >= 2 && be->audio_discontinuity) be->audio_discontinuity(be->user, t);
    if (p->eng.sel_audio >= 0 && p->eng.sel_audio < p->nb_streams) tavo_pt_reset(p, &p->streams[p->eng.sel_audio]);
}

void drop_audio_and_pending(tavo_player *p) {
    p->eng.audio_end_ticks = 0;
    av_packet_free(&p->eng.pending_pkt);
}

}  // namespace

int32_t tavo_seek_demux_and_flush(tavo_player *p, int64_t t, int64_t back) {
    // A custom input without a seek callback cannot seek. Some demuxers report success anyway and
    // go on reading from wherever the input happens to be, so the seek is refused here.
    if (p->src.avio && !p->src.io.seek) return tavo_set_err_av(p, TAVO_ERR_SEEK, AVERROR(ESPIPE), "av_seek_frame");
    int64_t x = t - back;
    if (x < 0) x = 0;
    const int64_t us = tavo_add_sat(x / 10, p->media.start_time_us);
    int e = av_seek_frame(p->src.fmt, -1, us, AVSEEK_FLAG_BACKWARD);
    if (e < 0) {
        if (p->eng.sel_video < 0) return tavo_set_err_av(p, TAVO_ERR_SEEK, e, "av_seek_frame");
        const AVStream *st = p->streams[p->eng.sel_video].st;
        const int64_t ts = av_rescale_rnd(x, st->time_base.den, k_ticks_per_second * st->time_base.num, AV_ROUND_ZERO);
        int e2 = av_seek_frame(p->src.fmt, st->index, ts, AVSEEK_FLAG_BACKWARD);
        if (e2 < 0) return tavo_set_err_av(p, TAVO_ERR_SEEK, e2, "av_seek_frame");
    }
    for (int i = 0; i < p->nb_streams; i++) tavo_slot_reset(p, &p->streams[i], k_reset_seek);
    return 0;
}

int32_t tavo_seek_common(tavo_player *p, int64_t target, int32_t keyframe, int64_t *landed) {
    if (!p || !p->src.fmt) return TAVO_ERR_ARG;
    int64_t t = target < 0 ? 0 : target;
    if (p->media.duration_ticks > 0 && t > p->media.duration_ticks) t = p->media.duration_ticks;

    int32_t r = tavo_seek_demux_and_flush(p, t, 0);
    if (r < 0) return r;

    p->eng.eof = 0;
    tavo_clock_forget_audio(p);
    drop_audio_and_pending(p);
    tell_backend_audio(p, t);
    tavo_subs_on_seek(p);

    tavo_clock_restart_at(p, t);
    if (p->eng.sel_video >= 0 && p->eng.sel_video < p->nb_streams) {
        tavo_stream *v = &p->streams[p->eng.sel_video];
        if (tavo_decoder_open(p, v, 0) == 0 && v->dec_sw) land(p, v, &t, keyframe);
    }
    tavo_clock_restart_at(p, t);
    p->eng.last_seek_landed_ticks = t;
    if (landed) *landed = t;
    return 0;
}

extern "C" {

TAVO_API int32_t tavo_seek(tavo_player *p, int64_t target_ticks, int32_t keyframe) {
    if (!p) return TAVO_ERR_ARG;
    if (p->closed) return TAVO_ERR_CLOSED;
    return tavo_seek_common(p, target_ticks, keyframe, nullptr);
}

TAVO_API int32_t tavo_flush(tavo_player *p) {
    if (!p) return TAVO_ERR_ARG;
    for (int i = 0; i < p->nb_streams; i++) tavo_slot_reset(p, &p->streams[i], k_reset_flush);
    tell_backend_audio(p, tavo_clock_now(p));
    tavo_clock_forget_audio(p);
    drop_audio_and_pending(p);
    tavo_subs_on_flush(p);
    return 0;
}

}  // extern "C"
