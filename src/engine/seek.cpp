// Seek and flush: reposition the demuxer, throw away what was queued and decoded for the old
// position, tell the backend, and (software video) decode forward to the frame at the target.
extern "C" {
#include <libavutil/mathematics.h>
}

#include "core/compat.hpp"
#include "core/core.hpp"
#include "engine/engine.hpp"
#include "engine/position.hpp"
#include "passthrough/passthrough.hpp"
#include "subtitle/subtitle.hpp"

namespace {

constexpr int64_t k_landing_ns = 3000000000LL;
constexpr int32_t k_landing_steps = 20000;

// Frees what a slot holds for playback at the old position. The seek also clears the
// end-of-stream marks and the held frame's times; the flush keeps them.
void flush_slot(tavo_player *p, tavo_stream *s, bool seeking) {
    const tavo_backend *be = p->backend;
    tavo_q_clear(&s->queue);
    if (s->dec) {
        avcodec_flush_buffers(s->dec);
        s->dec->skip_frame = AVDISCARD_DEFAULT;  // a seek or flush starts with every frame decoded
    }
    if (!s->dec_sw && s->hw_dec && be && be->hw_flush) be->hw_flush(be->user, s->hw_dec);
    if (seeking) s->video_done = 0;
    s->drained = 0;
    av_frame_free(&s->frame);
    if (seeking) s->frame_pts = s->frame_dur = 0;
    s->skip_armed = 0;
    s->ended = 0;
    if (s->hw_frame_held && be && be->hw_frame_free) be->hw_frame_free(be->user, &s->hw_frame);
    s->hw_frame_held = 0;
}

// Decodes forward from where the demuxer was put to the frame at t (accurate mode) or to the
// first frame (key-frame mode) and holds it for the video pump. Writes the landed time through t.
// Whatever the outcome, the pump shows no frame from before the window of the target.
void land(tavo_player *p, tavo_stream *s, int64_t *t, int32_t keyframe) {
    const int64_t target = *t;
    const int64_t from = keyframe ? INT64_MIN : tavo_sub_sat(target, tavo_half_frame_ticks(s->st));
    s->skip_armed = 1;
    s->skip_before = from;
    tavo_frame_ptr frame(av_frame_alloc());
    if (!frame) return;

    tavo_position_req rq{};
    rq.dec = s->dec;
    rq.st = s->st;
    rq.target = target;
    rq.take_from = from;
    rq.first_frame = keyframe ? 1 : 0;
    rq.positioned = 1;
    rq.deadline_ns = tavo_now_ns() + k_landing_ns;
    rq.max_steps = k_landing_steps;
    tavo_position_out out;
    const tavo_position_result r = tavo_position(p, &rq, frame.get(), &out);
    if (r == TAVO_POSITION_SEEK_FAILED) tavo_set_err_av(p, TAVO_ERR_SEEK, out.av_error, "av_seek_frame");
    if (r == TAVO_POSITION_DECODE_FAILED) tavo_set_err_av(p, TAVO_ERR_DECODE, out.av_error, "avcodec_receive_frame");
    if (r != TAVO_POSITION_FOUND) return;

    AVFrame *held = av_frame_clone(frame.get());
    if (!held) return;
    av_frame_free(&s->frame);
    s->frame = held;
    s->frame_pts = out.frame_ticks;
    const int64_t own = tavo_frame_duration(frame.get());
    s->frame_dur = own > 0 ? tavo_ts(s->st->time_base, own) : tavo_frame_ticks(s->st);
    s->skip_armed = 0;
    *t = out.frame_ticks;
}

}  // namespace

int32_t seek_demux_and_flush(tavo_player *p, int64_t t, int64_t back) {
    int64_t x = t - back;
    if (x < 0) x = 0;
    const AVStream *fallback = p->sel_video >= 0 && p->sel_video < p->nb_streams ? p->streams[p->sel_video].st : nullptr;
    const int e = tavo_demux_position(p, x, fallback);
    if (e < 0) return tavo_set_err_av(p, TAVO_ERR_SEEK, e, "av_seek_frame");
    for (int i = 0; i < p->nb_streams; i++) flush_slot(p, &p->streams[i], true);
    return 0;
}

int32_t tavo_seek_common(tavo_player *p, int64_t target, int32_t keyframe, int64_t *landed) {
    if (!p || !p->fmt) return TAVO_ERR_ARG;
    int64_t t = target < 0 ? 0 : target;
    if (p->duration_ticks > 0 && t > p->duration_ticks) t = p->duration_ticks;

    int32_t r = seek_demux_and_flush(p, t, 0);
    if (r < 0) return r;

    p->eof = 0;
    p->audio_clock_seen = 0;
    p->audio_end_ticks = 0;
    av_packet_free(&p->pending_pkt);

    const tavo_backend *be = p->backend;
    if (be && be->audio_flush) be->audio_flush(be->user);
    if (be && be->abi >= 2 && be->audio_discontinuity) be->audio_discontinuity(be->user, t);
    if (p->sel_audio >= 0 && p->sel_audio < p->nb_streams) tavo_pt_reset(p, &p->streams[p->sel_audio]);
    tavo_more_on_seek(p);
    be = p->backend;
    if (be && be->subtitle_clear) be->subtitle_clear(be->user);
    p->overlay_shown = 0;
    p->last_cue[0] = p->last_cue[1] = -1;

    p->clock_base_ticks = t;
    p->clock_base_ns = tavo_now_ns();
    if (p->sel_video >= 0 && p->sel_video < p->nb_streams) {
        tavo_stream *v = &p->streams[p->sel_video];
        if (tavo_decoder_open(p, v, 0) == 0 && v->dec_sw) {
            land(p, v, &t, keyframe);
        } else {
            // no landing (a hardware decoder): the pump passes over the frames before the target
            v->skip_armed = 1;
            v->skip_before = tavo_sub_sat(t, tavo_half_frame_ticks(v->st));
        }
    }
    p->clock_base_ticks = t;
    p->clock_base_ns = tavo_now_ns();
    tavo_clock_rebased(p);
    p->playback_ended = 0;
    p->last_present_ns = 0;
    p->drop_run_ns = 0;
    p->video_behind = 0;
    p->last_seek_landed_ticks = t;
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
    for (int i = 0; i < p->nb_streams; i++) flush_slot(p, &p->streams[i], false);
    const tavo_backend *be = p->backend;
    if (be && be->audio_flush) be->audio_flush(be->user);
    if (be && be->abi >= 2 && be->audio_discontinuity) be->audio_discontinuity(be->user, tavo_clock_now(p));
    if (p->sel_audio >= 0 && p->sel_audio < p->nb_streams) tavo_pt_reset(p, &p->streams[p->sel_audio]);
    p->audio_clock_seen = 0;
    p->audio_end_ticks = 0;
    av_packet_free(&p->pending_pkt);
    p->playback_ended = 0;
    p->last_present_ns = 0;
    p->drop_run_ns = 0;
    p->video_behind = 0;
    p->epoch++;
    return 0;
}

}  // extern "C"
