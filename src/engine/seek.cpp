// Seek and flush: reposition the demuxer, throw away what was queued and decoded for the old
// position, tell the backend, and (software video) decode forward to the frame at the target.
#include "backend/callback.hpp"
#include "engine/audio_landing.hpp"
#include "core/compat.hpp"
#include "engine/engine.hpp"
#include "engine/loop.hpp"
#include "engine/passthrough.hpp"
#include "engine/position.hpp"
#include "engine/subs_hooks.hpp"
#include "player/player.hpp"
#include "report/events.hpp"
#include "util/ff.hpp"

namespace {

constexpr int64_t k_landing_ns = 3000000000LL;
constexpr int32_t k_landing_steps = 20000;

// Decodes forward from where the demuxer was put to the frame at t (accurate mode) or to the
// first frame (key-frame mode) and holds it for the video pump. Writes the landed time through t.
// Whatever the outcome, the pump shows no frame from before the window of the target.
// Frame stepping takes from the target itself and counts the frames decoded in *decoded.
void land(tavo_player *p, tavo_stream *s, tavo_stream *audio, int64_t *t, int32_t keyframe, bool exact,
          int64_t *decoded) {
    const int64_t target = *t;
    const int64_t from = exact ? target : keyframe ? INT64_MIN : tavo_sub_sat(target, tavo_half_frame_ticks(s->st));
    s->progress.skip_armed = 1;
    s->progress.skip_before = from;
    tavo_frame_ptr frame(av_frame_alloc());
    if (!frame) return;

    tavo_position_req rq{};
    rq.dec = s->dec.ctx;
    rq.st = s->st;
    rq.target = target;
    rq.take_from = from;
    rq.first_frame = keyframe ? 1 : 0;
    rq.positioned = 1;
    rq.deadline_ns = tavo_now_ns() + k_landing_ns;
    rq.max_steps = k_landing_steps;
    if (exact) {  // frame stepping keeps the last frames before the target
        rq.passed_frame = tavo_step_keep_frame;
        rq.passed_user = p;
    }
    // the sound read on the way is kept from a preroll before the earliest landing
    tavo_audio_keep keep{p, audio, audio ? tavo_sub_sat(from, tavo_audio_preroll_ticks(audio)) : 0};
    if (audio && audio->pt.pt_mode != k_pt_bitstream) {
        rq.other_packet = tavo_audio_keep_packet;
        rq.other_user = &keep;
    }
    tavo_position_out out;
    const tavo_position_result r = tavo_position(p, &rq, frame.get(), &out);
    if (decoded) {  // frame stepping: the stream that plays on knows where the landing read to
        *decoded += out.frames;
        if (out.fed) {
            p->eng.moved = 1;
            s->progress.read_any = 1;
            s->progress.last_pos = out.last_pos;
            s->progress.last_ts = out.last_ts;
        }
    }
    if (r == k_position_seek_failed) tavo_set_err_av(p, TAVO_ERR_SEEK, out.av_error, "av_seek_frame");
    if (r == k_position_decode_failed) tavo_set_err_av(p, TAVO_ERR_DECODE, out.av_error, "avcodec_receive_frame");
    if (r != k_position_found) return;

    if (exact) tavo_step_keep_frame(p, frame.get(), out.frame_ticks);
    AVFrame *held = av_frame_clone(frame.get());
    if (!held) return;
    av_frame_free(&s->held.frame);
    s->held.frame = held;
    s->held.pts = out.frame_ticks;
    const int64_t own = tavo_frame_duration(frame.get());
    s->held.dur = own > 0 ? tavo_ts(s->st->time_base, own) : tavo_default_frame_ticks(s->st);
    s->progress.skip_armed = 0;
    *t = out.frame_ticks;
}

// Without a landing (a hardware decoder) the pump passes over the frames before the target.
void skip_to(tavo_stream *s, int64_t t) {
    s->progress.skip_armed = 1;
    s->progress.skip_before = tavo_sub_sat(t, tavo_half_frame_ticks(s->st));
}

// The pacing of the video pump and the end of playback start over at the new position.
void restart_pacing(tavo_player *p) {
    p->eng.playback_ended = 0;
    p->eng.last_present_ns = 0;
    p->eng.drop_run_ns = 0;
    p->eng.video_behind = 0;
}

// The backend drops the audio it holds and (ABI 2) hears where playback goes on; a passthrough
// stream starts a new burst sequence.
void tell_backend_audio(tavo_player *p, int64_t t) {
    const tavo_backend *be = p->backend;
    if (be && be->audio_flush) tavo_be_call(p, be->audio_flush, be->user);
    if (be && be->abi >= 2 && be->audio_discontinuity) tavo_be_call(p, be->audio_discontinuity, be->user, t);
    if (p->eng.sel_audio >= 0 && p->eng.sel_audio < p->nb_streams) tavo_pt_reset(p, &p->streams[p->eng.sel_audio]);
}

void drop_audio_and_pending(tavo_player *p) {
    p->eng.audio_end_ticks = 0;
    av_packet_free(&p->eng.pending_pkt);
}

}  // namespace

int32_t tavo_seek_demux_and_flush(tavo_player *p, int64_t t, int64_t back) {
    int64_t x = t - back;
    if (x < 0) x = 0;
    const int32_t v = p->eng.sel_video;
    const AVStream *fallback = v >= 0 && v < p->nb_streams ? p->streams[v].st : nullptr;
    const int e = tavo_demux_position(p, x, fallback);
    if (e < 0) return tavo_set_err_av(p, TAVO_ERR_SEEK, e, "av_seek_frame");
    for (int i = 0; i < p->nb_streams; i++) tavo_slot_reset(p, &p->streams[i], k_reset_seek);
    p->eng.moved = 0;
    tavo_loop_forget(p, t);
    return 0;
}

namespace {

bool selected(const tavo_player *p, int32_t pos) {
    return pos >= 0 && pos < p->nb_streams && (pos == p->eng.sel_video || pos == p->eng.sel_audio);
}

// The demuxer goes to the key frame of video stream st at or before x (player timeline), else
// to the key frame of the default stream.
int position_for(tavo_player *p, int64_t x, const AVStream *video) {
    if (video && x > 0 && p->src.fmt->start_time != AV_NOPTS_VALUE) {
        const int64_t us = tavo_add_sat(x / 10, p->media.start_time_us);
        const int64_t ts = av_rescale_q(us, AV_TIME_BASE_Q, video->time_base);
        if (av_seek_frame(p->src.fmt, video->index, ts, AVSEEK_FLAG_BACKWARD) >= 0) return 0;
    }
    return tavo_demux_position(p, x, video);
}

}  // namespace

void tavo_start_selected(tavo_player *p, int32_t video, int32_t audio) {
    tavo_start_selected_at(p, video, audio, tavo_clock_now(p));
}

void tavo_start_selected_at(tavo_player *p, int32_t video, int32_t audio, int64_t c) {
    tavo_loop_forget(p, c);  // the demuxer goes back to the clock
    const int32_t fresh[2] = {video, audio};
    for (int32_t pos : fresh) {
        if (pos < 0 || pos >= p->nb_streams) continue;
        tavo_slot_reset(p, &p->streams[pos], k_reset_seek);  // what it held is from another time
        if (p->eng.pending_pkt && p->eng.pending_pkt->stream_index == p->streams[pos].index)
            av_packet_free(&p->eng.pending_pkt);
    }
    if (audio >= 0 && audio < p->nb_streams) {
        // the backend drops the old stream's sound; the clock goes on from c until the new one plays
        tavo_clock_forget_audio(p);
        p->eng.audio_end_ticks = 0;
        tell_backend_audio(p, c);
        tavo_clock_restart_at(p, c);
    }
    // Packets read since the demuxer was positioned went past the new stream: the demuxer goes
    // back to a key frame at or before the clock, and the streams that play on skip what they
    // read again, up to the last packet they have.
    if (p->src.fmt && p->eng.moved) {
        const AVStream *v = video >= 0 && video < p->nb_streams ? p->streams[video].st : nullptr;
        if (position_for(p, c, v) >= 0) {
            for (int32_t i = 0; i < p->nb_streams; i++) {
                tavo_stream *s = &p->streams[i];
                if (i == video || i == audio) continue;
                s->progress.reread = selected(p, i) && s->progress.read_any;
                if (!selected(p, i)) s->progress.read_any = 0;
            }
            if (p->eng.pending_pkt) {
                const int32_t owner = p->eng.pending_pkt->stream_index;
                bool kept = false;
                for (int32_t i = 0; i < p->nb_streams; i++)
                    if (p->streams[i].index == owner && selected(p, i)) kept = true;
                if (!kept) av_packet_free(&p->eng.pending_pkt);
            }
            p->eng.eof = 0;
            p->eng.read_fail_run = 0;
            p->eng.moved = 0;
            tavo_source_forget_end(&p->src);
        }
    }
    // The new streams start at the clock: what comes before it is passed over.
    for (int32_t pos : fresh) {
        if (pos < 0 || pos >= p->nb_streams) continue;
        tavo_stream *s = &p->streams[pos];
        s->progress.skip_armed = 1;
        s->progress.skip_before = pos == video ? tavo_sub_sat(c, tavo_half_frame_ticks(s->st)) : c;
    }
    if (video >= 0) {
        p->eng.drop_run_ns = 0;
        p->eng.video_behind = 0;
    }
}

namespace {

// exact (frame stepping): the landing takes the first frame at or after the target, and there
// is no seek event
int32_t seek_to(tavo_player *p, int64_t target, int32_t keyframe, bool exact, int64_t *landed) {
    if (!p || !p->src.fmt) return TAVO_ERR_ARG;
    int64_t t = target < 0 ? 0 : target;
    if (p->media.duration_ticks > 0 && t > p->media.duration_ticks && !exact) t = p->media.duration_ticks;
    tavo_step_attached(p, exact);  // the player plays from here on, whatever a step showed

    const int32_t a = p->eng.sel_audio;
    tavo_stream *audio = a >= 0 && a < p->nb_streams ? &p->streams[a] : nullptr;
    const bool video = p->eng.sel_video >= 0 && p->eng.sel_video < p->nb_streams;
    const int64_t back = tavo_audio_seek_back(p, audio, video ? &p->streams[p->eng.sel_video] : nullptr, t, keyframe);
    int32_t r = tavo_seek_demux_and_flush(p, t, back);
    if (r < 0) return r;

    p->eng.eof = 0;
    tavo_clock_forget_audio(p);
    drop_audio_and_pending(p);
    tell_backend_audio(p, t);
    tavo_subs_on_seek(p);

    tavo_clock_restart_at(p, t);
    if (p->eng.sel_video >= 0 && p->eng.sel_video < p->nb_streams) {
        tavo_stream *v = &p->streams[p->eng.sel_video];
        if (tavo_decoder_open(p, v, 0) == 0 && v->dec.sw)
            land(p, v, audio, &t, keyframe, exact, exact ? &p->eng.step.decoded : nullptr);
        else
            skip_to(v, t);
    }
    if (audio && video) tavo_audio_trim_at(audio, t);  // the sound begins where the picture landed
    else if (audio) tavo_audio_land(p, audio, t);
    tavo_clock_restart_at(p, t);
    restart_pacing(p);
    p->eng.last_seek_landed_ticks = t;
    if (landed) *landed = t;
    if (!exact) tavo_event_seek(p, target, t);
    return 0;
}

}  // namespace

int32_t tavo_seek_common(tavo_player *p, int64_t target, int32_t keyframe, int64_t *landed) {
    return seek_to(p, target, keyframe, false, landed);
}

int32_t tavo_seek_to_frame(tavo_player *p, int64_t t, int64_t *landed) { return seek_to(p, t, 0, true, landed); }

extern "C" {

TAVO_API int32_t tavo_seek(tavo_player *p, int64_t target_ticks, int32_t keyframe) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (p->closed) return TAVO_ERR_CLOSED;
    p->eng.step.hold = 0;  // a seek plays on as before the step
    return tavo_seek_common(p, target_ticks, keyframe, nullptr);
}

TAVO_API int32_t tavo_flush(tavo_player *p) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    for (int i = 0; i < p->nb_streams; i++) tavo_slot_reset(p, &p->streams[i], k_reset_flush);
    tell_backend_audio(p, tavo_clock_now(p));
    tavo_clock_forget_audio(p);
    drop_audio_and_pending(p);
    restart_pacing(p);
    tavo_loop_forget(p, -1);
    tavo_subs_on_flush(p);
    return 0;
}

}  // extern "C"
