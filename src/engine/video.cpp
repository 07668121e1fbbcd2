// The video pump: feeds the selected video stream's decoder, holds the next decoded frame and
// presents, drops or keeps it against the playback clock, at most one presented frame per call.
#include <cstdint>

#include "backend/callback.hpp"
#include "core/compat.hpp"
#include "engine/engine.hpp"
#include "engine/loop.hpp"
#include "player/player.hpp"
#include "util/ff.hpp"

namespace {

// Decisions of one call are taken against one clock reading.
struct pace {
    int64_t now;
    int64_t dur;    // default frame duration D
    int64_t late;   // a frame before this is dropped
    int64_t early;  // a frame after this is kept for a later call
    int32_t steps;  // dropped frames and packets sent still allowed in this call
    int64_t freeze_ns;  // wall time without a frame shown after which a late frame is shown
};

constexpr int32_t k_steps_per_call = 32;
constexpr int64_t k_min_freeze_ns = 100000000;  // a picture at least every 100 ms while decoding

// A late frame is dropped, unless no frame would be shown for 100 ms (or the drop window, if
// longer) of wall time while the clock runs on: then it is shown late, so that the picture does
// not freeze while a decoder that cannot keep up works through its frames. "Would": the time the
// next late frame takes to come out of the decoder (a running mean) counts already, so that the
// gaps stay near that time. A clock that stands (a backlog after it jumped) has no picture to
// keep up with.
bool late_but_shown(tavo_player *p, const pace &pc) {
    const int64_t now_ns = tavo_now_ns();
    if (p->eng.drop_run_ns == 0) {
        p->eng.drop_run_ns = p->eng.last_present_ns ? p->eng.last_present_ns : now_ns;
        p->eng.drop_run_clock = pc.now;
    } else {
        const int64_t step = now_ns - p->eng.last_late_ns;
        p->eng.late_frame_ns = p->eng.late_frame_ns ? (p->eng.late_frame_ns * 3 + step) / 4 : step;
    }
    p->eng.last_late_ns = now_ns;
    const int64_t next_ns = now_ns + p->eng.late_frame_ns;
    if (next_ns - p->eng.drop_run_ns < pc.freeze_ns || pc.now <= p->eng.drop_run_clock) return false;
    p->eng.video_behind = 1;
    return true;
}

// While the decoder is behind (a late frame had to be shown), the packets whose frames are late
// already are decoded without the frames that no other frame refers to: dropping a decoded frame
// saves nothing, skipping one lets a decoder that is slightly too slow catch up and show most
// of the others on time. A frame shown on time ends it. True when the packet goes in so.
bool set_skipping(tavo_player *p, tavo_stream *s, const AVPacket *pkt, const pace &pc) {
    bool skip = false;
    if (p->eng.video_behind && pkt->pts != AV_NOPTS_VALUE) skip = tavo_pts(p, s->st->time_base, pkt->pts) < pc.late;
    const AVDiscard want = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    if (s->dec.ctx->skip_frame != want) s->dec.ctx->skip_frame = want;
    return skip;
}

// Skipped frames never come out of the decoder, so they are counted by the times of the
// packets that went in to be skipped: a frame that comes out (frames come out in time order)
// settles every watched packet up to its own time, its own packet was decoded and the earlier
// ones were skipped. Whatever is still watched when the decoder has ended was skipped too.
void watch_skip(tavo_player *p, tavo_stream *s, int64_t t) {
    tavo_slot_skips &w = s->skips;
    if (w.n >= k_max_skip_watch) {  // not settled for that long: taken as skipped
        p->stats.skipped++;
        for (int32_t i = 1; i < w.n; i++) w.pts[i - 1] = w.pts[i];
        w.n--;
    }
    w.pts[w.n++] = t;
}

void settle_skips(tavo_player *p, tavo_stream *s, int64_t out) {
    tavo_slot_skips &w = s->skips;
    int32_t kept = 0;
    for (int32_t i = 0; i < w.n; i++) {
        if (w.pts[i] > out) w.pts[kept++] = w.pts[i];
        else if (w.pts[i] < out) p->stats.skipped++;
    }
    w.n = kept;
}

void settle_all_skips(tavo_player *p, tavo_stream *s) {
    p->stats.skipped += s->skips.n;
    s->skips.n = 0;
}

// The first picture since the open or a seek, while the system clock runs: the decoder's start
// (a frame-threaded decoder fills its threads first) does not count against the pictures, the
// clock waits for the first one and goes on from its time.
bool first_picture(const tavo_player *p) {
    return p->eng.last_present_ns == 0 && p->clock.clock_source == k_clock_system && p->clock.playing;
}

void wait_for_first_picture(tavo_player *p, int64_t t) {
    if (first_picture(p) && t < p->clock.clock_last) tavo_clock_restart_at(p, t);
}

// A frame a seek passes over: before its target, never shown and not counted as dropped.
bool passed_over(tavo_stream *s) {
    if (!s->progress.skip_armed) return false;
    if (s->held.pts < s->progress.skip_before) return true;
    s->progress.skip_armed = 0;
    return false;
}

// Spends one step; true when the call has none left.
bool spend(pace &pc) { return --pc.steps <= 0; }

void record_presented(tavo_player *p, int64_t t, int64_t *kind_counter) {
    const int64_t c = tavo_clock_now(p);
    const int64_t drift = t > c ? tavo_sub_sat(t, c) : tavo_sub_sat(c, t);
    if (drift > p->stats.max_drift_ticks) p->stats.max_drift_ticks = drift;
    p->stats.drift_abs_sum_ticks = tavo_add_sat(p->stats.drift_abs_sum_ticks, drift);
    p->stats.drift_samples++;
    p->stats.presented++;
    p->eng.last_present_ns = tavo_now_ns();
    p->eng.last_present_pts = t;
    p->eng.drop_run_ns = 0;
    (*kind_counter)++;
}

// The clock is the end of the last frame shown (only video plays and the configuration does not
// ask for the system clock, or the sound ended before the picture), by its last reading.
bool clock_follows_video(const tavo_player *p) { return p->clock.clock_source == k_clock_video; }

void move_clock(tavo_player *p, int64_t t, int64_t dur) {
    if (clock_follows_video(p)) tavo_clock_follow_video(p, tavo_add_sat(t, dur));
}

int32_t present_software(tavo_player *p, tavo_stream *s) {
    AVFrame *f = s->held.frame;
    s->held.frame = nullptr;
    const int64_t t = s->held.pts;
    const int64_t dur = s->held.dur;
    // the host's "video_format"; a frame swscale cannot convert goes out as decoded
    const AVFrame *shown = f;
    if (p->cfg.video_pix_fmt != AV_PIX_FMT_NONE) {
        const AVFrame *converted = tavo_convert_frame(&p->eng.convert, f, p->cfg.video_pix_fmt);
        if (converted) shown = converted;
    }
    tavo_video_frame rec;
    rec.width = shown->width;
    rec.height = shown->height;
    rec.format = shown->format;
    for (int i = 0; i < 4; i++) {
        rec.planes[i] = shown->data[i];
        rec.strides[i] = shown->linesize[i];
    }
    const tavo_backend *be = p->backend;
    if (be && be->video_present) tavo_be_call(p, be->video_present, be->user, nullptr, &rec, t, dur);
    record_presented(p, t, &p->stats.sw_frames);
    tavo_give_back_frame(s, f);
    move_clock(p, t, dur);
    return TAVO_PUMP_PROGRESS;
}

int32_t present_hardware(tavo_player *p, tavo_stream *s) {
    tavo_hw_frame copy = s->held.hw_frame;
    s->held.hw_held = 0;
    const int64_t t = s->held.pts;
    const int64_t dur = s->held.dur;
    const tavo_backend *be = p->backend;
    if (be) {
        if (be->video_present) tavo_be_call(p, be->video_present, be->user, &copy, nullptr, t, dur);
        if (be->hw_frame_free) tavo_be_call(p, be->hw_frame_free, be->user, &copy);
    }
    record_presented(p, t, &p->stats.hw_frames);
    move_clock(p, t, dur);
    return TAVO_PUMP_PROGRESS;
}

void hold_software(tavo_player *p, tavo_stream *s, AVFrame *f, const pace &pc) {
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    const AVRational tb = s->st->time_base;
    if (s->kind == TAVO_KIND_VIDEO) tavo_hdr_from_frame(p, s, f);
    const int64_t fdur = tavo_frame_duration(f);
    // A frame without any time (the last one of a packed B-frame stream, drained at the end)
    // follows the frame before it, as FFmpeg's programs place it.
    const int64_t t = ts != AV_NOPTS_VALUE ? tavo_pts(p, tb, ts) : tavo_add_sat(s->held.pts, s->held.dur);
    if (s->skips.n > 0) settle_skips(p, s, f->pts != AV_NOPTS_VALUE ? tavo_pts(p, tb, f->pts) : t);
    s->held.frame = f;
    s->held.pts = t;
    s->held.dur = fdur > 0 ? tavo_ts(tb, fdur) : pc.dur;
}

void hold_hardware(tavo_player *p, tavo_stream *s, const pace &pc) {
    s->held.hw_held = 1;
    s->held.hw_frame.pts = tavo_pts_ticks(p, s->held.hw_frame.pts);  // the backend reports the stream timeline
    s->held.pts = s->held.hw_frame.pts;
    s->held.dur = pc.dur;
}

int32_t software_loop(tavo_player *p, tavo_stream *s, pace &pc) {
    for (;;) {
        if (!s->held.frame) {
            AVFrame *f = tavo_take_frame(s);
            if (!f) return tavo_set_err(p, TAVO_ERR_NOMEM, "video: no memory for a frame");
            for (;;) {
                const int32_t r = tavo_decode_video_frame(p, s, f);
                if (r == TAVO_PUMP_PROGRESS) break;
                if (r == TAVO_PUMP_ENDED) settle_all_skips(p, s);
                if (r != TAVO_PUMP_IDLE) {
                    tavo_give_back_frame(s, f);
                    return r;
                }
                // the decoder needs input
                AVPacket *pkt = tavo_q_pop(&s->queue);
                if (pkt) {
                    const bool skipping = set_skipping(p, s, pkt, pc);
                    const int e = avcodec_send_packet(s->dec.ctx, pkt);
                    // a damaged packet is skipped and counted; decoding goes on with the next
                    if (e < 0 && e != AVERROR(EAGAIN)) tavo_decode_error(p, s, e, "avcodec_send_packet");
                    else if (skipping) watch_skip(p, s, tavo_pts(p, s->st->time_base, pkt->pts));
                    av_packet_free(&pkt);
                } else if (!p->eng.eof && !tavo_loop_slot_done(p, s)) {
                    tavo_give_back_frame(s, f);
                    return TAVO_PUMP_IDLE;
                } else if (s->progress.drained) {
                    // the end of input went in and nothing more comes out
                    settle_all_skips(p, s);
                    tavo_give_back_frame(s, f);
                    return TAVO_PUMP_ENDED;
                } else {
                    avcodec_send_packet(s->dec.ctx, nullptr);  // end of input: the decoder gives out what it holds
                    s->progress.drained = 1;
                }
                if (spend(pc)) {
                    tavo_give_back_frame(s, f);
                    return TAVO_PUMP_IDLE;
                }
            }
            hold_software(p, s, f, pc);
        }
        const int64_t t = s->held.pts;
        const bool skip = passed_over(s) || tavo_loop_cuts(p, s, t);
        if (!skip && tavo_loop_video_waits(p, s)) return TAVO_PUMP_IDLE;  // the first picture after a loop's jump
        const bool late = t < pc.late && !first_picture(p);
        if (skip || (late && !late_but_shown(p, pc))) {
            if (!skip) p->stats.dropped++;
            tavo_give_back_frame(s, s->held.frame);
            s->held.frame = nullptr;
            if (spend(pc)) return TAVO_PUMP_IDLE;
            continue;
        }
        if (t > pc.early) return TAVO_PUMP_IDLE;
        if (!late) p->eng.video_behind = 0;
        wait_for_first_picture(p, t);
        return present_software(p, s);
    }
}

// A hardware decoder failed while running: the stream goes on in software from the next packet.
int32_t hardware_failed(tavo_player *p, tavo_stream *s) { return tavo_use_fallback(p, s, TAVO_FALLBACK_RUNTIME); }

int32_t hardware_loop(tavo_player *p, tavo_stream *s, pace &pc) {
    const tavo_backend *be = p->backend;
    for (;;) {
        if (!s->held.hw_held) {
            // a table without submit or receive cannot run the decoder it opened
            if (!be || !be->hw_submit || !be->hw_receive) return hardware_failed(p, s);
            AVPacket *pkt = tavo_q_pop(&s->queue);
            if (pkt) {
                const int32_t key = (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
                int32_t r = tavo_be_call(p, be->hw_submit, be->user, s->dec.hw, pkt->data, pkt->size, pkt->pts, pkt->dts, key);
                av_packet_free(&pkt);
                if (r < 0) return hardware_failed(p, s);
                r = tavo_be_call(p, be->hw_receive, be->user, s->dec.hw, &s->held.hw_frame);
                if (r < 0) return hardware_failed(p, s);
                if (r > 0) {
                    if (spend(pc)) return TAVO_PUMP_IDLE;
                    continue;
                }
            } else if (!p->eng.eof && !tavo_loop_slot_done(p, s)) {
                return TAVO_PUMP_IDLE;
            } else {
                if (!s->progress.drained) {
                    if (!be->hw_flush) return TAVO_PUMP_ENDED;  // no way to drain: what the backend holds is never shown
                    tavo_be_call(p, be->hw_flush, be->user, s->dec.hw);
                    s->progress.drained = 1;
                }
                if (tavo_be_call(p, be->hw_receive, be->user, s->dec.hw, &s->held.hw_frame) != 0) {
                    // the last frame is out: the decoder is done until a seek opens a new one
                    if (be->hw_close) tavo_be_call(p, be->hw_close, be->user, s->dec.hw);
                    s->dec.hw = nullptr;
                    s->dec.open = 0;
                    s->progress.done = 1;
                    return TAVO_PUMP_ENDED;
                }
            }
            hold_hardware(p, s, pc);
        }
        const int64_t t = s->held.pts;
        const bool skip = passed_over(s) || tavo_loop_cuts(p, s, t);
        if (!skip && tavo_loop_video_waits(p, s)) return TAVO_PUMP_IDLE;
        if (skip || (t < pc.late && !first_picture(p) && !late_but_shown(p, pc))) {
            if (!skip) p->stats.dropped++;
            if (be && be->hw_frame_free) tavo_be_call(p, be->hw_frame_free, be->user, &s->held.hw_frame);
            s->held.hw_held = 0;
            if (spend(pc)) return TAVO_PUMP_IDLE;
            continue;
        }
        if (t > pc.early) return TAVO_PUMP_IDLE;
        wait_for_first_picture(p, t);
        return present_hardware(p, s);
    }
}

}  // namespace

void tavo_video_hold_frame(tavo_player *p, tavo_stream *s, AVFrame *f) {
    pace pc{};
    pc.dur = tavo_default_frame_ticks(s->st);
    hold_software(p, s, f, pc);
}

int32_t tavo_video_present_held(tavo_player *p, tavo_stream *s) {
    if (s->held.frame) return present_software(p, s);
    if (s->held.hw_held) return present_hardware(p, s);
    return TAVO_PUMP_IDLE;
}

int32_t tavo_decode_video_frame(tavo_player *p, tavo_stream *s, AVFrame *frame) {
    if (!s->dec.open) {
        const int32_t r = tavo_decoder_open(p, s, 0);
        if (r < 0) return r;
    }
    if (!s->dec.sw || !s->dec.ctx) return TAVO_ERR_UNAVAILABLE;
    const int e = avcodec_receive_frame(s->dec.ctx, frame);
    if (e == 0) return TAVO_PUMP_PROGRESS;
    if (e == AVERROR(EAGAIN)) return TAVO_PUMP_IDLE;
    if (e == AVERROR_EOF) return TAVO_PUMP_ENDED;
    // a frame that failed to decode is skipped: the decoder goes on with the next packet
    tavo_decode_error(p, s, e, "avcodec_receive_frame");
    return TAVO_PUMP_IDLE;
}

int32_t tavo_pump_video(tavo_player *p) {
    if (!p || p->eng.sel_video < 0 || p->eng.sel_video >= p->nb_streams) return TAVO_PUMP_IDLE;
    tavo_stream *s = &p->streams[p->eng.sel_video];
    if (!s->dec.open) {
        if (s->progress.done) return TAVO_PUMP_ENDED;
        const int32_t r = tavo_decoder_open(p, s, 0);
        if (r < 0) return r;
    }
    pace pc;
    pc.now = tavo_clock_now(p);
    pc.dur = tavo_default_frame_ticks(s->st);
    pc.late = tavo_sub_sat(pc.now, static_cast<int64_t>(p->cfg.drop_ms) * 10000);
    // A frame is due when the clock reaches its time. A clock that follows video moves only when
    // a frame is shown, so a frame beyond a gap in the frame times (lost packets after a
    // fallback, a stream starting late) would wait for it forever: in that mode the next frame
    // is always due. The first frame after the open or a seek is shown up to one frame early, so
    // that a paused player shows its picture.
    if (clock_follows_video(p)) pc.early = INT64_MAX;
    else if (p->eng.last_present_ns == 0) pc.early = tavo_add_sat(pc.now, pc.dur);
    else pc.early = pc.now;
    pc.steps = k_steps_per_call;
    const int64_t drop_ns = static_cast<int64_t>(p->cfg.drop_ms) * 1000000;
    pc.freeze_ns = drop_ns > k_min_freeze_ns ? drop_ns : k_min_freeze_ns;
    return s->dec.sw ? software_loop(p, s, pc) : hardware_loop(p, s, pc);
}
