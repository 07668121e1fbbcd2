// The demux pump: the engine's only driver. Each pass reads at most one packet into the queue of
// the selected video or audio stream, samples the clock and gives the stream pumps a turn. Three
// guards stop sources whose demuxer never reaches an end.
#include <ctime>

#include "backend/callback.hpp"
#include "engine/engine.hpp"
#include "engine/next_hook.hpp"
#include "engine/loop.hpp"
#include "engine/subs_hooks.hpp"
#include "player/player.hpp"
#include "report/events.hpp"

namespace {

constexpr int k_max_passes = 128;
constexpr int64_t k_idle_sleep_ns = 2000000;
constexpr int64_t k_max_idle_sleep_ns = 20000000;  // subtitles and host changes are looked at this often
constexpr int64_t k_min_idle_sleep_ns = 100000;    // a pass that found its frame due has raced the clock
constexpr int32_t k_audio_fill_target = 32;
constexpr int64_t k_default_read_timeout_ms = 5000;
constexpr int64_t k_unmatched_limit = 100000;
constexpr int64_t k_audio_lead_ticks = 3000000;
constexpr int32_t k_read_fail_limit = 50;

bool subs_selected(const tavo_player *p) { return p->eng.sel_sub_primary >= 0 || p->eng.sel_sub_secondary >= 0; }

bool something_plays(const tavo_player *p) {
    return tavo_stream_plays(p, p->eng.sel_video) || tavo_stream_plays(p, p->eng.sel_audio) || subs_selected(p);
}

void trip_guard(tavo_player *p) {
    p->eng.guard_tripped = 1;
    p->eng.eof = 1;
}

// A read that failed with e (not the end, not an interruption). The next pass reads again,
// from an I/O context cleared of the error; failures that go on for the read timeout, or for
// k_read_fail_limit passes in a row, are the end of the input, with the last error kept.
void read_failed(tavo_player *p, int e, int64_t timeout_ms) {
    if (!tavo_source_after_read_error(&p->src)) tavo_set_err_av(p, TAVO_ERR_IO, e, "av_read_frame");
    tavo_event_error(p, TAVO_ERR_IO, 1);
    const int64_t now = tavo_now_ns();
    if (p->eng.read_fail_run++ == 0) p->eng.read_fail_since_ns = now;
    if (p->eng.read_fail_run >= k_read_fail_limit || now - p->eng.read_fail_since_ns > timeout_ms * 1000000) {
        p->eng.eof = 1;
        p->eng.read_fail_run = 0;
        tavo_event_input_end(p, k_end_read_error);
    }
}

// Bytes the source delivered so far: the host's reads for custom input, FFmpeg's count of its
// I/O context for paths.
int64_t source_bytes(const tavo_player *p) {
    if (p->src.avio) return p->src.bytes_read;
    return p->src.fmt && p->src.fmt->pb ? p->src.fmt->pb->bytes_read : 0;
}

int64_t packet_ts(const AVPacket *pkt) { return pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts; }

// The packet is queued (or pending) for its stream: it is the last one the stream has.
void note_read(tavo_slot_progress *g, const AVPacket *pkt) {
    g->read_any = 1;
    g->last_pos = pkt->pos;
    g->last_ts = packet_ts(pkt);
}

// While the stream re-reads what it had before the demuxer went back for a newly selected
// stream, a packet at or before its last one (by file position, then time) is one it has
// already; the first packet after it ends the re-reading.
bool read_again(tavo_slot_progress *g, const AVPacket *pkt) {
    if (!g->reread) return false;
    const int64_t ts = packet_ts(pkt);
    int order;  // <0 before the last packet, 0 the last packet, >0 after it
    if (pkt->pos >= 0 && g->last_pos >= 0 && pkt->pos != g->last_pos) {
        order = pkt->pos < g->last_pos ? -1 : 1;
    } else if (ts != AV_NOPTS_VALUE && g->last_ts != AV_NOPTS_VALUE) {
        order = ts < g->last_ts ? -1 : ts > g->last_ts ? 1 : 0;
    } else {
        order = pkt->pos >= 0 && pkt->pos == g->last_pos ? 0 : 1;
    }
    if (order >= 0) g->reread = 0;
    return order <= 0;
}

// Reads at most one packet (or places the pending one). Returns true when it made progress.
bool demux_step(tavo_player *p) {
    if (!p->src.fmt) return false;

    if (p->eng.pending_pkt) {
        int32_t pos = tavo_slot_of(p, p->eng.pending_pkt->stream_index);
        // A refused packet stays pending and nothing new is read until it has been placed.
        if (pos >= 0 && tavo_q_push(&p->streams[pos].queue, p->eng.pending_pkt) != 0) return false;
        if (p->eng.read_pkt) {
            av_packet_free(&p->eng.pending_pkt);
        } else {
            av_packet_unref(p->eng.pending_pkt);  // kept as the read packet of the next steps
            p->eng.read_pkt = p->eng.pending_pkt;
            p->eng.pending_pkt = nullptr;
        }
        return true;
    }
    if (tavo_loop_holds_reading(p)) return false;  // the next pass of a loop waits for its switch

    if (p->src.byte_limit > 0 && p->src.bytes_read > p->src.byte_limit && !p->eng.guard_tripped) {
        trip_guard(p);
        tavo_set_err(p, TAVO_ERR_IO,
                     "demux guard tripped: read %lld bytes of a %lld byte source (the container is looping)",
                     static_cast<long long>(p->src.bytes_read), static_cast<long long>(p->src.source_size));
        tavo_event_input_end(p, k_end_of_input);
        return false;
    }

    // One packet serves every read; it is empty again when the step ends, unless it became the
    // pending packet.
    if (!p->eng.read_pkt) p->eng.read_pkt = av_packet_alloc();
    AVPacket *pkt = p->eng.read_pkt;
    if (!pkt) return false;

    int64_t timeout_ms = p->cfg.read_timeout_ms > 0 ? p->cfg.read_timeout_ms : k_default_read_timeout_ms;
    tavo_source_read_deadline(&p->src, tavo_now_ns() + timeout_ms * 1000000);
    p->src.stop_reason = k_stop_none;
    const int64_t bytes_before = source_bytes(p);
    int e = av_read_frame(p->src.fmt, pkt);
    tavo_source_read_deadline(&p->src, 0);  // reads outside the pump (seeks) must not meet an expired deadline

    // Demuxers often report a read cut short, or failed, as the end of the file: what stopped
    // the read decides.
    const bool cut = e == AVERROR_EXIT || (e == AVERROR_EOF && p->src.stop_reason != k_stop_none);
    if (e == AVERROR_EOF && !cut) {
        const int io_error = p->src.fmt->pb ? p->src.fmt->pb->error : 0;
        // the connection broke (and could not be opened again): not a clean end
        const bool broke = io_error < 0 && io_error != AVERROR_EOF && !p->src.host_fault;
        if (broke) tavo_set_err_av(p, TAVO_ERR_IO, io_error, "read failed");
        if (!broke && tavo_loop_at_input_end(p)) return true;  // a loop goes back instead
        p->eng.eof = 1;
        tavo_event_input_end(p, p->eng.read_fail_run > 0 || broke ? k_end_read_error : k_end_of_input);  // failed reads, then the end
        p->eng.read_fail_run = 0;
        return false;
    }
    if (cut && p->src.stop_reason == k_stop_request) {
        // the host cut the call short: the input goes on, the next pump reads again
        tavo_source_after_read_error(&p->src);
        tavo_set_err(p, TAVO_ERR_IO, "read interrupted by the host");
        tavo_event_error(p, TAVO_ERR_IO, 1);
        return false;
    }
    if (cut && p->src.stop_reason == k_stop_host) {
        trip_guard(p);
        tavo_set_err(p, TAVO_ERR_IO, "read interrupted by the host");
        tavo_event_input_end(p, k_end_interrupted);
        return false;
    }
    if (cut && p->src.stop_reason == k_stop_deadline && (e == AVERROR_EOF || source_bytes(p) == bytes_before)) {
        // nothing arrived for the whole read timeout: the source stalled
        trip_guard(p);
        tavo_set_err(p, TAVO_ERR_IO, "read timed out: no data for %lld ms", static_cast<long long>(timeout_ms));
        tavo_event_input_end(p, k_end_timeout);
        return false;
    }
    if (e == AVERROR_EXIT) {
        trip_guard(p);
        tavo_set_err(p, TAVO_ERR_IO,
                     "demux guard tripped: av_read_frame exceeded %lld ms (the container is looping at its end)",
                     static_cast<long long>(timeout_ms));
        tavo_event_input_end(p, k_end_timeout);
        return false;
    }
    if (e < 0) {
        read_failed(p, e, timeout_ms);
        return false;
    }
    p->eng.read_fail_run = 0;
    p->eng.moved = 1;

    int32_t pos = tavo_slot_of(p, pkt->stream_index);
    // Counted before the selection test: after the limit, any packet trips the guard.
    if (p->eng.unmatched_run++ >= k_unmatched_limit) {
        trip_guard(p);
        tavo_set_err(p, TAVO_ERR_IO,
                     "demux guard tripped: 100000 consecutive packets matched no selected stream (the container is looping)");
        tavo_event_input_end(p, k_end_of_input);
        av_packet_unref(pkt);
        return false;
    }
    if (pos >= 0 && (pos == p->eng.sel_video || pos == p->eng.sel_audio) && !p->streams[pos].dec.failed) {
        p->eng.unmatched_run = 0;
        tavo_slot_progress *g = &p->streams[pos].progress;
        if (read_again(g, pkt) || tavo_loop_take_packet(p, pos, pkt)) {
            av_packet_unref(pkt);
            return true;
        }
        note_read(g, pkt);
        if (tavo_q_push(&p->streams[pos].queue, pkt) != 0) {
            p->eng.pending_pkt = pkt;  // placed before anything new is read; the next read gets a new packet
            p->eng.read_pkt = nullptr;
            return false;
        }
        av_packet_unref(pkt);  // the queue holds its own reference
        return true;
    }
    // Packets of other streams are dropped; subtitle packets of custom input become cues first.
    tavo_subs_take_packet(p, pkt);
    av_packet_unref(pkt);
    return true;
}

// A stream pump's answer: the stream is finished until it works again (or a seek or flush).
void mark_end(tavo_player *p, int32_t sel, int32_t r) {
    if (sel >= 0 && sel < p->nb_streams) p->streams[sel].progress.ended = r == TAVO_PUMP_ENDED;
}

// How full the selected streams' queues are, against the level up to which the demux step reads.
// Only streams that play count; when only subtitles play, the input is read to its end, for
// its cues and its end.
void fill_level(const tavo_player *p, int32_t *level_out, int32_t *target_out) {
    int32_t level = 0;
    int32_t target = 0;
    const bool video = tavo_stream_plays(p, p->eng.sel_video);
    const bool audio = tavo_stream_plays(p, p->eng.sel_audio);
    if (video) {
        const tavo_stream *v = &p->streams[p->eng.sel_video];
        level = tavo_q_depth(&v->queue) + (v->held.frame ? 1 : 0);
        target = p->cfg.video_queue;
    }
    if (audio) {
        level += tavo_q_depth(&p->streams[p->eng.sel_audio].queue);
        target += k_audio_fill_target;
    }
    if (!video && !audio && subs_selected(p)) target = 1;
    level += tavo_loop_queued(p);
    *level_out = level;
    *target_out = target;
}

// A stream pump failed with r. A stream whose decoder could not be opened is given up: what it
// has queued goes, the demux step reads past its packets and its pump is not called again, so
// the failure is reported once and the other streams play on.
void pump_failed(tavo_player *p, int32_t sel, int32_t r, int32_t *first_error) {
    if (!*first_error) *first_error = r;
    if (sel >= 0 && sel < p->nb_streams && p->streams[sel].dec.failed) tavo_q_clear(&p->streams[sel].queue);
    tavo_event_error(p, r, something_plays(p) ? 1 : 0);
}

// One pass. Every stream pump has its turn; returns the first negative code of a stream pump,
// else 0; *progress tells whether it did work.
int32_t pump_pass(tavo_player *p, bool *progress) {
    *progress = false;
    if (!tavo_step_pump_ready(p)) return 0;  // a step showed its frame: nothing plays until tavo_play
    int32_t level = 0;
    int32_t target = 0;
    fill_level(p, &level, &target);
    const bool video = tavo_stream_plays(p, p->eng.sel_video);
    const bool audio = tavo_stream_plays(p, p->eng.sel_audio);
    if (level < target && !p->eng.eof && demux_step(p)) *progress = true;

    int64_t clock = tavo_clock_now(p);
    int32_t error = 0;

    // against the clock of the pass the sound is written for (a loop's jump)
    const bool audio_far_ahead =
        p->eng.audio_end_ticks > 0 && tavo_audio_refill_at(p, k_audio_lead_ticks) > tavo_loop_refill_clock(p, clock);
    if (audio && !audio_far_ahead) {
        int32_t r = tavo_pump_audio(p);
        if (r < 0) pump_failed(p, p->eng.sel_audio, r, &error);
        if (r == TAVO_PUMP_PROGRESS) *progress = true;
        mark_end(p, p->eng.sel_audio, r);
    }
    if (video) {
        int32_t r = tavo_pump_video(p);
        if (r < 0) pump_failed(p, p->eng.sel_video, r, &error);
        if (r == TAVO_PUMP_PROGRESS) *progress = true;
        mark_end(p, p->eng.sel_video, r);
    }
    if (subs_selected(p)) {
        int32_t r = tavo_pump_subs(p);
        if (r < 0) pump_failed(p, -1, r, &error);
        if (r == TAVO_PUMP_PROGRESS) *progress = true;
    }
    tavo_loop_step(p);
    return error;
}

bool all_queues_empty(const tavo_player *p) {
    if (p->eng.pending_pkt) return false;
    for (int32_t i = 0; i < p->nb_streams; i++)
        if (tavo_q_depth(&p->streams[i].queue) > 0) return false;
    return true;
}

// A selected stream has nothing left to present or write: its pump reported it finished (the
// decoder drained, no frame held), or it never started decoding and has nothing queued.
bool stream_finished(const tavo_player *p, int32_t sel) {
    if (sel < 0 || sel >= p->nb_streams) return true;
    const tavo_stream *s = &p->streams[sel];
    if (s->held.frame || s->held.hw_held) return false;
    return s->progress.ended || !s->dec.open;
}

// Where playback of a source on which only subtitles play ends: at the end of the last cue
// (subtitle delay included), but no later than the duration (moved by a positive delay), which
// a picture cue shown until its page times out would pass; at the duration when no cue gives an
// end; INT64_MAX while the cues are still being loaded.
int64_t subtitle_end(const tavo_player *p) {
    const int64_t last = tavo_subs_last_end(p);
    if (last == INT64_MAX) return INT64_MAX;
    const int64_t dur = p->media.duration_ticks;
    if (dur <= 0) return last >= 0 ? last : 0;
    const int64_t delay = p->subs.subtitle_delay_ticks;
    const int64_t cap = tavo_add_sat(dur, delay > 0 ? delay : 0);
    return last >= 0 && last < cap ? last : cap;
}

// Playback has ended: the input is exhausted, every queue is empty and every selected video and
// audio stream is finished; subtitles never hold that end back. When no selected video or audio
// stream plays (none selected, or their decoders could not be opened), it ends after the last
// cue of the selected subtitles, and at once without them.
bool playback_ended(const tavo_player *p) {
    if (!tavo_stream_plays(p, p->eng.sel_video) && !tavo_stream_plays(p, p->eng.sel_audio)) {
        if (!all_queues_empty(p)) return false;
        if (!subs_selected(p)) return true;
        return p->eng.eof && p->clock.clock_last >= subtitle_end(p);
    }
    return p->eng.eof && all_queues_empty(p) && stream_finished(p, p->eng.sel_video) &&
           stream_finished(p, p->eng.sel_audio);
}

void idle_sleep(int64_t ns) {
    if (ns <= 0) return;
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&ts, nullptr);
}

// How long an idle pass may sleep before something can be due. With the system clock the next
// video frame and the next audio need are known in wall time; a paused system clock changes
// nothing until the host acts. Another clock (the backend's) is polled every 2 ms.
int64_t idle_wait_ns(const tavo_player *p) {
    if (p->clock.clock_source != k_clock_system) return k_idle_sleep_ns;
    if (!p->clock.playing) return INT64_MAX;
    const int64_t clock = p->clock.clock_last;
    int64_t due = INT64_MAX;
    const int32_t sv = p->eng.sel_video;
    if (sv >= 0 && sv < p->nb_streams) {
        const tavo_stream *v = &p->streams[sv];
        if (!v->held.frame && !v->held.hw_held) return k_idle_sleep_ns;  // waiting for packets or the decoder
        due = v->held.pts;
    }
    if (p->eng.sel_audio >= 0 && p->eng.audio_end_ticks > 0) {
        const int64_t need =
            tavo_add_sat(tavo_audio_refill_at(p, k_audio_lead_ticks), clock - tavo_loop_refill_clock(p, clock));
        if (need < due) due = need;
    }
    if (due == INT64_MAX) return k_idle_sleep_ns;
    if (due <= clock) return 0;
    const double ns = static_cast<double>(due - clock) * 100.0 / p->clock.rate;
    return ns > static_cast<double>(k_max_idle_sleep_ns) ? k_max_idle_sleep_ns : static_cast<int64_t>(ns) + 1;
}

}  // namespace

bool tavo_demux_read_one(tavo_player *p) { return demux_step(p); }

int32_t tavo_slot_of(const tavo_player *p, int32_t index) {
    for (int32_t i = 0; i < p->nb_streams; i++)
        if (p->streams[i].index == index) return i;
    return -1;
}

bool tavo_stream_plays(const tavo_player *p, int32_t sel) {
    return sel >= 0 && sel < p->nb_streams && !p->streams[sel].dec.failed;
}

bool tavo_demux_blocked(const tavo_player *p) {
    if (p->eng.pending_pkt) return true;
    int32_t level = 0;
    int32_t target = 0;
    fill_level(p, &level, &target);
    return level >= target;
}

extern "C" {

TAVO_API int32_t tavo_pump(tavo_player *p, int32_t budget_ms) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (p->closed) return TAVO_ERR_CLOSED;

    // Without a budget: passes until one makes no progress, at most k_max_passes. With a budget:
    // passes while they make progress (at most k_max_passes of them), and while none has been
    // made yet, sleeps until something can be due or the budget is spent; the call returns as
    // soon as work was done, and never sooner than that unless playback has ended.
    const int64_t deadline = budget_ms > 0 ? tavo_now_ns() + static_cast<int64_t>(budget_ms) * 1000000 : 0;
    // A pass whose stream pump failed counts as one that did nothing (unless another pump did
    // work), so that the call keeps to its budget; the call returns the first failure.
    bool worked = false;
    int32_t error = 0;
    for (int passes = 0;;) {
        bool progress = false;
        int32_t r = pump_pass(p, &progress);
        if (r < 0 && !error) error = r;
        if (p->src.stop_reason == k_stop_request) break;  // tavo_interrupt: return now
        if (progress) {
            worked = true;
            if (++passes >= k_max_passes) break;
            if (deadline && tavo_now_ns() >= deadline) break;
            continue;
        }
        if (worked || !deadline || playback_ended(p)) break;
        const int64_t now = tavo_now_ns();
        if (now >= deadline) break;
        const int64_t wait = idle_wait_ns(p);
        const int64_t left = deadline - now;
        idle_sleep(wait < k_min_idle_sleep_ns ? k_min_idle_sleep_ns : wait < left ? wait : left);
    }
    tavo_source_call_done(&p->src);
    if (error) return error;
    if (worked) {
        p->eng.playback_ended = 0;
        return TAVO_PUMP_PROGRESS;
    }
    p->eng.playback_ended = playback_ended(p) ? 1 : 0;
    if (p->eng.playback_ended && tavo_next_play_on(p)) {  // the queued source plays on
        p->eng.playback_ended = 0;
        return TAVO_PUMP_PROGRESS;
    }
    if (p->eng.playback_ended && !something_plays(p) && p->events.end_reason == k_end_none)
        tavo_event_input_end(p, k_end_nothing_playable);
    if (p->eng.playback_ended) tavo_event_playback_end(p);
    return p->eng.playback_ended ? TAVO_PUMP_ENDED : TAVO_PUMP_IDLE;
}

}  // extern "C"
