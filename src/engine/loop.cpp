// Loops: at B the engine goes back to A by itself, without a flush. When the demuxer has read
// every selected stream up to B (or to the end of the input), it is put at the key frame at or
// before A and reads on: those packets wait in the loop's own queues. Each stream plays the
// current pass out (its decoder is drained as at the end of the input, what lies past B is
// cut) and then takes its next pass's queue over with a flushed decoder. The sound jumps first:
// the device keeps what it holds, the audio map takes the jump and the next writes go on right
// after it. The clock follows when the device reaches the jump (the system clock is moved back
// when it reaches B, the video clock at once); the first frame from A is decoded while the last
// ones before B are still shown and waits for the clock's jump.
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "backend/callback.hpp"
#include "engine/audio_landing.hpp"
#include "engine/engine.hpp"
#include "engine/loop.hpp"
#include "engine/passthrough.hpp"
#include "engine/position.hpp"
#include "player/player.hpp"
#include "report/events.hpp"

namespace {

constexpr int32_t k_video = 0;
constexpr int32_t k_audio = 1;
// A loop set this little after its B (B marked at the position playing) still jumps there.
constexpr int64_t k_set_slack = 5000000;

// The loop will jump (or is jumping) back.
bool active(const tavo_loop &l) { return l.remaining != 0 || l.wrapped; }

// Which of the loop's streams slot pos is: k_video, k_audio or -1.
int32_t which(const tavo_player *p, int32_t pos) {
    if (pos < 0) return -1;
    if (pos == p->eng.sel_video) return k_video;
    if (pos == p->eng.sel_audio) return k_audio;
    return -1;
}

int32_t which_slot(const tavo_player *p, const tavo_stream *s) { return which(p, static_cast<int32_t>(s - p->streams)); }

// A packet's decoding time (else its presentation time) in ticks; INT64_MIN when it has none.
int64_t packet_ticks(const tavo_player *p, const tavo_stream *s, const AVPacket *pkt) {
    const int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    return ts == AV_NOPTS_VALUE ? INT64_MIN : tavo_pts(p, s->st->time_base, ts);
}

// Every selected stream that plays has reached B.
bool all_past(const tavo_player *p) {
    const tavo_loop &l = p->eng.loop;
    const int32_t sel[2] = {p->eng.sel_video, p->eng.sel_audio};
    bool any = false;
    for (int32_t k = 0; k < 2; k++) {
        if (!tavo_stream_plays(p, sel[k])) continue;
        any = true;
        if (!l.past[k]) return false;
    }
    return any;
}

// The demuxer goes back to A; what it reads from now on is the next pass.
void wrap(tavo_player *p) {
    tavo_loop &l = p->eng.loop;
    const int32_t v = p->eng.sel_video;
    const AVStream *video = v >= 0 && v < p->nb_streams ? p->streams[v].st : nullptr;
    const int e = tavo_demux_position(p, l.a, video);
    if (e < 0) {  // the current pass plays out and playback ends there
        tavo_set_err_av(p, TAVO_ERR_SEEK, e, "loop: av_seek_frame");
        tavo_event_error(p, TAVO_ERR_SEEK, 1);
        l.remaining = 0;
        p->eng.eof = 1;
        tavo_event_input_end(p, k_end_of_input);
        return;
    }
    if (l.remaining > 0) l.remaining--;
    l.wrapped = 1;
    l.clock_jumped = 0;
    const int32_t sel[2] = {p->eng.sel_video, p->eng.sel_audio};
    for (int32_t k = 0; k < 2; k++) {
        l.moved[k] = 0;
        l.slot[k] = tavo_stream_plays(p, sel[k]) ? sel[k] : -1;
        if (l.slot[k] < 0) continue;
        const int32_t cap = p->streams[l.slot[k]].queue.cap;
        if (l.next[k].cap != cap || !l.next[k].items) {
            tavo_q_free(&l.next[k]);
            tavo_q_init(&l.next[k], cap);
        }
        tavo_q_clear(&l.next[k]);
    }
    p->eng.moved = 0;
    tavo_source_forget_end(&p->src);
    tavo_source_read_again(&p->src, p->src.bytes_read - l.pass_bytes);
    l.pass_bytes = p->src.bytes_read;
}

// The input ended in the current pass: every stream has reached the loop's end.
bool wrap_at_end(tavo_player *p) {
    tavo_loop &l = p->eng.loop;
    const int32_t sel[2] = {p->eng.sel_video, p->eng.sel_audio};
    for (int32_t k = 0; k < 2; k++) l.past[k] = tavo_stream_plays(p, sel[k]) ? 1 : 0;
    if (!all_past(p)) return false;
    l.pass_end = -1;  // known once the streams have played out
    wrap(p);
    return true;
}

// Where the current pass ends: B, or for a loop to the end, the end of what played.
int64_t pass_end(const tavo_loop &l) { return l.pass_end >= 0 ? l.pass_end : l.b; }

void note_end(tavo_loop &l, int64_t end) {
    if (l.b < 0 || l.pass_end != l.b) {  // a loop to the end: the longest stream
        if (end > l.pass_end) l.pass_end = end;
    }
}

// The slot takes the next pass over: its decoder starts afresh, its queue is the next pass's.
void take_next_pass(tavo_player *p, tavo_stream *s, int32_t k) {
    tavo_loop &l = p->eng.loop;
    tavo_slot_reset(p, s, k_reset_seek);
    std::swap(s->queue, l.next[k]);  // the slot's queue is empty: the current pass is played out
    // what comes before A is passed over: frames before the one at A, the sound before A itself
    if (k == k_audio) {
        tavo_audio_trim_at(s, l.a);
    } else {
        s->progress.skip_armed = 1;
        s->progress.skip_before = tavo_sub_sat(l.a, tavo_half_frame_ticks(s->st));
    }
    l.moved[k] = 1;
    l.past[k] = 0;
}

void switch_audio(tavo_player *p, tavo_stream *s) {
    tavo_loop &l = p->eng.loop;
    const int64_t end = p->eng.audio_end_ticks;
    note_end(l, end);
    l.audio_shift = tavo_sub_sat(end, l.a);
    tavo_audio_map_jump(p, l.a, tavo_audio_speed(p));
    l.jump_dev = p->clock.audio_map.dev_end;
    p->eng.audio_end_ticks = l.a;
    p->eng.audio_end_silent = 0;
    const tavo_backend *be = p->backend;
    if (be && be->abi >= 2 && be->audio_discontinuity) tavo_be_call(p, be->audio_discontinuity, be->user, l.jump_dev);
    take_next_pass(p, s, k_audio);
    tavo_pt_reset(p, s);  // a new burst sequence
}

void switch_video(tavo_player *p, tavo_stream *s) {
    tavo_loop &l = p->eng.loop;
    if (s->held.dur > 0 || s->held.pts > 0) note_end(l, tavo_add_sat(s->held.pts, s->held.dur));
    take_next_pass(p, s, k_video);
    p->eng.drop_run_ns = 0;
    p->eng.video_behind = 0;
    if (p->clock.clock_source == k_clock_video) {  // the clock is the picture: it jumps with it
        tavo_clock_restart_at(p, l.a);
        l.clock_jumped = 1;
    }
}

// The pass's end is known: B, or every stream of a loop to the end has played out.
bool end_known(const tavo_player *p) {
    const tavo_loop &l = p->eng.loop;
    if (l.b >= 0 && l.pass_end == l.b) return true;
    for (int32_t k = 0; k < 2; k++) {
        const int32_t s = l.slot[k];
        if (s >= 0 && !l.moved[k] && !p->streams[s].progress.ended) return false;
    }
    return l.pass_end >= 0;
}

// Whether the clock has reached the next pass; the system clock is moved there at B.
void follow_clock(tavo_player *p) {
    tavo_loop &l = p->eng.loop;
    if (l.clock_jumped) return;
    const tavo_clock &c = p->clock;
    if (c.clock_source == k_clock_audio) {
        if (l.moved[k_audio] && c.audio_clock_last >= l.jump_dev) l.clock_jumped = 1;
    } else if (c.clock_source == k_clock_system) {
        const bool sound_jumped = l.slot[k_audio] < 0 || l.moved[k_audio];
        if (sound_jumped && end_known(p) && c.clock_last >= pass_end(l)) {
            tavo_clock_restart_at(p, tavo_add_sat(l.a, c.clock_last - pass_end(l)));
            l.clock_jumped = 1;
        }
    }
}

void replay_held(tavo_player *p);

// The jump is complete: every stream plays the next pass and the clock reads it.
void finish(tavo_player *p) {
    tavo_loop &l = p->eng.loop;
    l.wrapped = 0;
    l.past[0] = l.past[1] = 0;
    l.slot[0] = l.slot[1] = -1;
    l.jumps++;
    tavo_event_post(p, k_event_loop, {.code = l.remaining, .ticks = l.a, .value = pass_end(l)});
    l.pass_end = l.b;
    if (l.eof_pending) {  // the pass now playing was read to its end already
        l.eof_pending = 0;
        if (l.remaining == 0 || !wrap_at_end(p)) {
            p->eng.eof = 1;
            tavo_event_input_end(p, k_end_of_input);
        }
    }
    replay_held(p);
}

// The packet that waited for the switch goes the way of a packet just read.
void replay_held(tavo_player *p) {
    tavo_loop &l = p->eng.loop;
    if (!l.held || p->eng.pending_pkt || l.wrapped) return;
    AVPacket *pkt = l.held;
    l.held = nullptr;
    const int32_t pos = tavo_slot_of(p, pkt->stream_index);
    if (which(p, pos) < 0 || tavo_loop_take_packet(p, pos, pkt)) {
        av_packet_free(&pkt);
        return;
    }
    if (tavo_q_push(&p->streams[pos].queue, pkt) == 0) av_packet_free(&pkt);
    else p->eng.pending_pkt = pkt;  // placed by the demux step once there is room
}

}  // namespace

bool tavo_loop_take_packet(tavo_player *p, int32_t pos, AVPacket *pkt) {
    tavo_loop &l = p->eng.loop;
    if (!active(l)) return false;
    const int32_t k = which(p, pos);
    if (k < 0) return false;
    const int64_t t = packet_ticks(p, &p->streams[pos], pkt);
    if (!l.wrapped) {
        if (!l.armed || l.b < 0 || t == INT64_MIN || t < l.b) return false;
        l.past[k] = 1;  // dropped: the stream's current pass ends here
        if (all_past(p)) {
            l.pass_end = l.b;
            wrap(p);
        }
        return true;
    }
    if (l.slot[k] != pos) return true;  // not a stream of this wrap
    // The next pass reaches B before the switch (a loop shorter than what is read ahead): the
    // packet waits, and so does reading.
    const bool again = l.remaining != 0 && l.b >= 0 && t != INT64_MIN && t >= l.b;
    if (!again && l.moved[k]) return false;  // the slot plays the next pass: its own queue takes it
    if (again || tavo_q_push(&l.next[k], pkt) != 0) l.held = av_packet_clone(pkt);
    return true;
}

bool tavo_loop_at_input_end(tavo_player *p) {
    tavo_loop &l = p->eng.loop;
    if (l.wrapped) {
        if (l.remaining == 0) return false;
        l.eof_pending = 1;
        return true;
    }
    if (!l.armed || l.remaining == 0) return false;
    return wrap_at_end(p);
}

bool tavo_loop_holds_reading(const tavo_player *p) { return p->eng.loop.held || p->eng.loop.eof_pending; }

int32_t tavo_loop_queued(const tavo_player *p) {
    const tavo_loop &l = p->eng.loop;
    return l.wrapped ? tavo_q_depth(&l.next[0]) + tavo_q_depth(&l.next[1]) : 0;
}

bool tavo_loop_slot_done(const tavo_player *p, const tavo_stream *s) {
    const tavo_loop &l = p->eng.loop;
    const int32_t k = which_slot(p, s);
    return k >= 0 && l.past[k] && active(l);
}

bool tavo_loop_cuts(const tavo_player *p, const tavo_stream *s, int64_t t) {
    const tavo_loop &l = p->eng.loop;
    const int32_t k = which_slot(p, s);
    if (k < 0 || l.b < 0 || t < l.b) return false;
    if (l.wrapped && !l.moved[k]) return true;
    return l.armed && l.remaining != 0;
}

bool tavo_loop_video_waits(const tavo_player *p, const tavo_stream *s) {
    const tavo_loop &l = p->eng.loop;
    return l.wrapped && l.moved[k_video] && !l.clock_jumped && which_slot(p, s) == k_video;
}

int64_t tavo_loop_audio_keep(const tavo_player *p, const tavo_stream *s, int64_t t, int32_t rate, int64_t frames) {
    const tavo_loop &l = p->eng.loop;
    if (t < 0 || rate <= 0 || which_slot(p, s) != k_audio) return frames;
    if (!tavo_loop_cuts(p, s, tavo_add_sat(t, frames * k_ticks_per_second / rate))) return frames;
    const int64_t upto = l.b > t ? av_rescale(l.b - t, rate, k_ticks_per_second) : 0;
    return upto < frames ? upto : frames;
}

int64_t tavo_loop_audio_clock(const tavo_player *p, int64_t c) {
    const tavo_loop &l = p->eng.loop;
    if (!l.wrapped || !l.moved[k_audio] || l.clock_jumped) return c;
    return tavo_sub_sat(c, l.audio_shift);
}

int64_t tavo_loop_refill_clock(const tavo_player *p, int64_t c) {
    if (p->clock.clock_source == k_clock_audio && p->clock.audio_clock_seen) return c;
    return tavo_loop_audio_clock(p, c);
}

void tavo_loop_step(tavo_player *p) {
    tavo_loop &l = p->eng.loop;
    if (!l.wrapped) {
        replay_held(p);
        return;
    }
    const int32_t as = l.slot[k_audio];
    if (as >= 0 && !l.moved[k_audio] && p->streams[as].progress.ended) switch_audio(p, &p->streams[as]);
    follow_clock(p);
    const int32_t vs = l.slot[k_video];
    if (vs >= 0 && !l.moved[k_video]) {
        tavo_stream *s = &p->streams[vs];
        // A picture that fell behind the clock's jump gives the rest of its pass up.
        if (s->progress.ended || l.clock_jumped) switch_video(p, s);
    }
    follow_clock(p);
    const bool all_moved = (l.slot[k_video] < 0 || l.moved[k_video]) && (l.slot[k_audio] < 0 || l.moved[k_audio]);
    if (all_moved && l.clock_jumped) finish(p);
}

void tavo_loop_forget(tavo_player *p, int64_t t) {
    tavo_loop &l = p->eng.loop;
    tavo_q_clear(&l.next[0]);
    tavo_q_clear(&l.next[1]);
    av_packet_free(&l.held);
    l.wrapped = 0;
    l.past[0] = l.past[1] = 0;
    l.moved[0] = l.moved[1] = 0;
    l.slot[0] = l.slot[1] = -1;
    l.eof_pending = 0;
    l.clock_jumped = 0;
    l.pass_end = l.b;
    if (t >= 0) l.armed = l.b < 0 || t < l.b;
}

void tavo_loop_close(tavo_player *p) {
    tavo_loop &l = p->eng.loop;
    tavo_q_free(&l.next[0]);
    tavo_q_free(&l.next[1]);
    av_packet_free(&l.held);
}

extern "C" {

TAVO_API int32_t tavo_set_loop(tavo_player *p, int64_t a_ticks, int64_t b_ticks, int32_t count) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (p->closed) return TAVO_ERR_CLOSED;
    if (!p->src.fmt) return tavo_set_err(p, TAVO_ERR_ARG, "tavo_set_loop: no source");
    if (count < -1) return tavo_set_err(p, TAVO_ERR_ARG, "tavo_set_loop: count %d is below -1", count);
    if (count != 0) {
        if (a_ticks < 0) return tavo_set_err(p, TAVO_ERR_ARG, "tavo_set_loop: a_ticks %lld is negative", static_cast<long long>(a_ticks));
        if (b_ticks != -1 && b_ticks <= a_ticks)
            return tavo_set_err(p, TAVO_ERR_ARG, "tavo_set_loop: b_ticks %lld is neither after a_ticks nor -1",
                                static_cast<long long>(b_ticks));
        const int64_t dur = p->media.duration_ticks;
        if (dur > 0 && a_ticks >= dur)
            return tavo_set_err(p, TAVO_ERR_ARG, "tavo_set_loop: a_ticks %lld is not before the end (%lld)",
                                static_cast<long long>(a_ticks), static_cast<long long>(dur));
    }
    tavo_loop &l = p->eng.loop;
    // The demuxer reads from A already: playback goes on from where it is, as after a seek.
    if (l.wrapped) tavo_seek_common(p, tavo_clock_now(p), 0, nullptr);
    l.a = a_ticks;
    l.b = b_ticks;
    l.remaining = count;
    l.jumps = 0;
    l.pass_end = b_ticks;
    l.armed = b_ticks < 0 || tavo_clock_now(p) < tavo_add_sat(b_ticks, k_set_slack);
    // Streams the demuxer has read up to B already end their pass there: what is queued past B
    // is cut, and the demuxer goes back to A when every stream is there.
    l.past[0] = l.past[1] = 0;
    if (count == 0 || !l.armed || b_ticks < 0) return 0;
    const int32_t sel[2] = {p->eng.sel_video, p->eng.sel_audio};
    for (int32_t k = 0; k < 2; k++) {
        if (!tavo_stream_plays(p, sel[k])) continue;
        const tavo_stream &s = p->streams[sel[k]];
        const tavo_slot_progress &g = s.progress;
        if (g.read_any && g.last_ts != AV_NOPTS_VALUE && tavo_pts(p, s.st->time_base, g.last_ts) >= b_ticks) l.past[k] = 1;
    }
    if (all_past(p)) {
        l.pass_end = b_ticks;
        wrap(p);
    }
    return 0;
}

}  // extern "C"
