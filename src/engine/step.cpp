// Frame stepping. While paused, the picture moves by whole frames: forward through the video
// decoder as playback would go on, back by decoding again from the key frame before the frame
// wanted (the accurate seek's landing, taking that frame exactly). The frame shown stays until
// the host plays or seeks; the sound starts again at its time.
//
// Going back needs the time of the frame n before the one shown, which only decoding the
// stretch before it tells. The times of consecutive frames decoded that way are kept as a run,
// so that further steps back within the stretch cost one landing each, not two decodes.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

#include "backend/callback.hpp"
#include "core/compat.hpp"
#include "engine/engine.hpp"
#include "engine/position.hpp"
#include "player/player.hpp"
#include "util/ff.hpp"

namespace {

constexpr int64_t k_pass_ns = 10000000000LL;  // one decoding pass of a step may take this long
constexpr int32_t k_pass_reads = 200000;      // and read this many packets
constexpr int32_t k_step_back_max = k_step_run_max / 2;

// A growable list of frame times, freed by its owner.
struct times_buf {
    int64_t *t = nullptr;
    int32_t n = 0;
    int32_t cap = 0;
    ~times_buf() { av_free(t); }
    bool push(int64_t v) {
        if (n == cap) {
            if (cap >= k_step_run_max) return false;
            const int32_t grown = cap ? std::min(cap * 2, k_step_run_max) : 256;
            void *m = av_realloc_array(t, static_cast<size_t>(grown), sizeof(int64_t));
            if (!m) return false;
            t = static_cast<int64_t *>(m);
            cap = grown;
        }
        t[n++] = v;
        return true;
    }
};

// ---- the run of known frame times ----------------------------------------------------------

bool run_is_of(const tavo_player *p, const tavo_stream *s) {
    const tavo_step_state &r = p->eng.step;
    return r.run_count > 0 && r.run_stream == s->st && r.run_source == p->src.fmt;
}

void run_start(tavo_player *p, const tavo_stream *s) {
    tavo_step_state &r = p->eng.step;
    r.run_count = 0;
    r.run_from_start = 0;
    r.run_stream = s->st;
    r.run_source = p->src.fmt;
}

bool run_reserve(tavo_step_state &r, int32_t n) {
    if (n <= r.run_cap) return true;
    void *m = av_realloc_array(r.run, static_cast<size_t>(n), sizeof(int64_t));
    if (!m) return false;
    r.run = static_cast<int64_t *>(m);
    r.run_cap = n;
    return true;
}

// The frames of b come right before the run's first one. Beyond the bound the newest times go.
void run_prepend(tavo_player *p, const times_buf &b) {
    tavo_step_state &r = p->eng.step;
    const int32_t n = b.n;
    const int32_t keep = std::min(r.run_count, k_step_run_max - n);
    if (!run_reserve(r, n + keep)) {
        r.run_count = 0;
        return;
    }
    memmove(r.run + n, r.run, static_cast<size_t>(keep) * sizeof(int64_t));
    memcpy(r.run, b.t, static_cast<size_t>(n) * sizeof(int64_t));
    r.run_count = n + keep;
}

// A frame after the run's last one, when the run ends at prev.
void run_extend(tavo_player *p, const tavo_stream *s, int64_t prev, int64_t t) {
    tavo_step_state &r = p->eng.step;
    if (!run_is_of(p, s) || r.run[r.run_count - 1] != prev || t <= prev || r.run_count >= k_step_run_max) return;
    if (r.run_count == r.run_cap && !run_reserve(r, std::min(r.run_cap * 2, k_step_run_max))) return;
    r.run[r.run_count++] = t;
}

// Frames of the run before time t.
int32_t run_before(const tavo_step_state &r, int64_t t) {
    return static_cast<int32_t>(std::lower_bound(r.run, r.run + r.run_count, t) - r.run);
}

// The run holds every frame from its first one up to t.
bool run_covers(const tavo_player *p, const tavo_stream *s, int64_t t) {
    const tavo_step_state &r = p->eng.step;
    return run_is_of(p, s) && r.run[0] <= t && t <= r.run[r.run_count - 1];
}

// No frame of the stream lies before t (by the stream's start time).
bool at_stream_start(const tavo_player *p, const tavo_stream *s, int64_t t) {
    const AVStream *st = s->st;
    if (st->start_time == AV_NOPTS_VALUE) return t <= 0;
    return t <= tavo_pts(p, st->time_base, st->start_time);
}

// ---- decoding ------------------------------------------------------------------------------

int64_t frame_time(const tavo_player *p, const tavo_stream *s, const AVFrame *f, int64_t prev) {
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    if (ts != AV_NOPTS_VALUE) return tavo_pts(p, s->st->time_base, ts);
    return tavo_add_sat(prev, tavo_default_frame_ticks(s->st));  // as the video pump places it
}

// The next frame of the decoder fed straight from the demuxer: 0, 1 at the end of the input,
// TAVO_ERR_SEEK when the pass ran out of time or reads.
int32_t next_direct(tavo_player *p, tavo_stream *s, AVPacket *pkt, AVFrame *f, bool *drained, int64_t deadline,
                    int32_t *reads) {
    for (;;) {
        if (tavo_now_ns() > deadline || ++*reads > k_pass_reads)
            return tavo_set_err(p, TAVO_ERR_SEEK, "step: no frame found within the decoding limit");
        const int r = avcodec_receive_frame(s->dec.ctx, f);
        if (r == 0) {
            p->eng.step.decoded++;
            return 0;
        }
        if (r == AVERROR_EOF) return 1;
        if (r != AVERROR(EAGAIN)) continue;  // a frame that failed: the decoder goes on with the next
        if (*drained) return 1;
        if (av_read_frame(p->src.fmt, pkt) < 0) {
            avcodec_send_packet(s->dec.ctx, nullptr);  // the decoder gives out the frames it still holds
            *drained = true;
            continue;
        }
        if (pkt->stream_index == s->st->index) avcodec_send_packet(s->dec.ctx, pkt);
        av_packet_unref(pkt);
    }
}

// Decodes the stretch before stop, from the key frame at or before one frame before it, and
// puts the times of its frames before stop into out. *at_stop tells whether the frame after
// them lies at stop itself, *from_start whether the stretch began with the stream's first frame.
int32_t decode_before(tavo_player *p, tavo_stream *s, int64_t stop, times_buf *out, bool *at_stop, bool *from_start) {
    *at_stop = false;
    const int64_t x = tavo_sub_sat(stop, tavo_default_frame_ticks(s->st));
    *from_start = x <= 0;
    tavo_frame_ptr frame(av_frame_alloc());
    tavo_packet_ptr pkt(av_packet_alloc());
    if (!frame || !pkt) return tavo_set_err(p, TAVO_ERR_NOMEM, "step: no memory for a frame");
    tavo_engine_lend_slot(p, s);

    tavo_position_req rq{};
    rq.dec = s->dec.ctx;
    rq.st = s->st;
    rq.target = x > 0 ? x : 0;
    rq.take_from = INT64_MIN;
    rq.first_frame = 1;
    rq.deadline_ns = tavo_now_ns() + k_pass_ns;
    rq.max_steps = k_pass_reads;
    tavo_position_out po;
    const tavo_position_result r = tavo_position(p, &rq, frame.get(), &po);
    p->eng.step.decoded += po.frames;
    if (r == k_position_seek_failed) return tavo_set_err_av(p, TAVO_ERR_SEEK, po.av_error, "step: av_seek_frame");
    if (r == k_position_decode_failed) return tavo_set_err_av(p, TAVO_ERR_DECODE, po.av_error, "step: avcodec_receive_frame");
    if (r == k_position_limit) return tavo_set_err(p, TAVO_ERR_SEEK, "step: no frame found within the decoding limit");
    if (r == k_position_none) return 0;

    int64_t t = po.frame_ticks;
    bool drained = false;
    int32_t reads = 0;
    const int64_t deadline = tavo_now_ns() + k_pass_ns;
    while (t < stop) {
        if (!out->push(t)) return tavo_set_err(p, TAVO_ERR_NOMEM, "step: too many frames before the one shown");
        av_frame_unref(frame.get());
        const int32_t e = next_direct(p, s, pkt.get(), frame.get(), &drained, deadline, &reads);
        if (e < 0) return e;
        if (e == 1) return 0;
        t = frame_time(p, s, frame.get(), t);
    }
    *at_stop = t == stop;
    return 0;
}

// The next frame of the played video stream, as the video pump would decode it, held in the
// slot: 0, 1 at the end of the stream, or a negative code. Packets come from the slot's queue,
// then from the demuxer; the sound's queue is emptied when it stands in the way (the sound
// starts again at the step's frame).
int32_t next_played(tavo_player *p, tavo_stream *s) {
    AVFrame *f = tavo_take_frame(s);
    if (!f) return tavo_set_err(p, TAVO_ERR_NOMEM, "step: no memory for a frame");
    const int64_t deadline = tavo_now_ns() + k_pass_ns;
    for (int32_t reads = 0;;) {
        if (tavo_now_ns() > deadline || reads > k_pass_reads) {
            tavo_give_back_frame(s, f);
            return tavo_set_err(p, TAVO_ERR_SEEK, "step: no frame found within the decoding limit");
        }
        const int32_t r = tavo_decode_video_frame(p, s, f);
        if (r == TAVO_PUMP_PROGRESS) {
            p->eng.step.decoded++;
            tavo_video_hold_frame(p, s, f);
            return 0;
        }
        if (r != TAVO_PUMP_IDLE) {
            tavo_give_back_frame(s, f);
            return r == TAVO_PUMP_ENDED ? 1 : r;
        }
        if (AVPacket *pkt = tavo_q_pop(&s->queue)) {
            const int e = avcodec_send_packet(s->dec.ctx, pkt);
            if (e < 0 && e != AVERROR(EAGAIN)) tavo_decode_error(p, s, e, "avcodec_send_packet");
            av_packet_free(&pkt);
        } else if (!p->eng.eof) {
            reads++;
            if (!tavo_demux_read_one(p) && p->eng.pending_pkt && p->eng.sel_audio >= 0 &&
                p->eng.sel_audio < p->nb_streams)
                tavo_q_clear(&p->streams[p->eng.sel_audio].queue);
        } else if (s->progress.drained) {
            tavo_give_back_frame(s, f);
            return 1;
        } else {
            avcodec_send_packet(s->dec.ctx, nullptr);
            s->progress.drained = 1;
        }
    }
}

// ---- the kept frames ------------------------------------------------------------------------

void cache_clear(tavo_step_state &r) {
    for (int32_t i = 0; i < r.cache_count; i++) av_frame_free(&r.cache[i]);
    r.cache_count = 0;
}

// The kept frame at time t, or -1.
int32_t cache_find(const tavo_player *p, const tavo_stream *s, int64_t t) {
    const tavo_step_state &r = p->eng.step;
    if (r.cache_stream != s->st || r.cache_source != p->src.fmt) return -1;
    for (int32_t i = 0; i < r.cache_count; i++)
        if (r.cache_pts[i] == t) return i;
    return -1;
}

// Shows kept frame i; the decoder stays where it is until it is needed (attach).
int32_t show_kept(tavo_player *p, tavo_stream *s, int32_t i) {
    tavo_step_state &r = p->eng.step;
    AVFrame *f = av_frame_clone(r.cache[i]);
    if (!f) return tavo_set_err(p, TAVO_ERR_NOMEM, "step: no memory for a frame");
    av_frame_free(&s->held.frame);  // the decoder's next frame: decoded again when it is needed
    s->held.frame = f;
    s->held.pts = r.cache_pts[i];
    const int64_t own = tavo_frame_duration(f);
    s->held.dur = own > 0 ? tavo_ts(s->st->time_base, own) : tavo_default_frame_ticks(s->st);
    const int64_t t = s->held.pts;
    tavo_video_present_held(p, s);
    r.detached = 1;
    r.detached_at = t;
    tavo_clock_restart_at(p, t);
    r.hold = 1;
    return 0;
}

// The decoder (and the sound) go to the frame shown from the kept frames, which stays shown.
int32_t attach(tavo_player *p) {
    tavo_step_state &r = p->eng.step;
    if (!r.detached) return 0;
    r.detached = 0;
    const int32_t v = p->eng.sel_video;
    if (v < 0 || v >= p->nb_streams) return 0;
    tavo_stream *s = &p->streams[v];
    const int64_t at = r.detached_at;
    int64_t landed = at;
    const int32_t e = tavo_seek_to_frame(p, at, &landed);
    if (e < 0) return e;
    if (s->held.frame && s->held.pts == at) {
        tavo_give_back_frame(s, s->held.frame);
        s->held.frame = nullptr;
    }
    p->eng.last_present_ns = tavo_now_ns();
    p->eng.last_present_pts = at;
    tavo_clock_restart_at(p, at);
    return 0;
}

// ---- the steps ------------------------------------------------------------------------------

// Where the picture is: the frame shown last; before any since the last seek, just before the
// frame held for showing; else the clock.
int64_t current(tavo_player *p, const tavo_stream *s) {
    if (p->eng.last_present_ns != 0) return p->eng.last_present_pts;
    if (s->held.frame) return s->held.pts;
    return tavo_clock_now(p);
}

// The clock stands at the frame shown; the sound (if any) starts again there.
void settle_at(tavo_player *p, int64_t t, bool audio_restarts) {
    if (audio_restarts && p->eng.sel_audio >= 0 && p->eng.sel_audio < p->nb_streams &&
        !p->streams[p->eng.sel_audio].dec.failed)
        tavo_start_selected_at(p, -1, p->eng.sel_audio, t);
    tavo_clock_restart_at(p, t);
    p->eng.step.hold = 1;
}

int32_t step_forward(tavo_player *p, tavo_stream *s, int64_t n) {
    if (p->eng.step.detached) {
        const int32_t i = cache_find(p, s, current(p, s));
        if (i >= 0 && i + n < p->eng.step.cache_count) {
            const int32_t e = show_kept(p, s, i + static_cast<int32_t>(n));
            return e < 0 ? e : static_cast<int32_t>(n);
        }
        const int32_t e = attach(p);
        if (e < 0) return e;
    }
    s->dec.ctx->skip_frame = AVDISCARD_DEFAULT;  // every frame counts
    p->eng.video_behind = 0;
    int64_t prev = current(p, s);
    AVFrame *kept = nullptr;  // the frame reached so far, while the next is decoded
    int64_t kept_pts = 0, kept_dur = 0;
    int64_t got = 0;
    int32_t err = 0;
    while (got < n) {
        if (!s->held.frame) {
            const int32_t r = next_played(p, s);
            if (r != 0) {
                err = r < 0 ? r : 0;
                break;
            }
        }
        if (s->progress.skip_armed && s->held.pts < s->progress.skip_before) {  // before a seek's target
            tavo_give_back_frame(s, s->held.frame);
            s->held.frame = nullptr;
            continue;
        }
        s->progress.skip_armed = 0;
        run_extend(p, s, prev, s->held.pts);
        prev = s->held.pts;
        if (++got == n) break;
        av_frame_free(&kept);
        kept = s->held.frame;
        kept_pts = s->held.pts;
        kept_dur = s->held.dur;
        s->held.frame = nullptr;
    }
    if (!s->held.frame && kept) {  // the stream ended: the last frame reached is shown
        s->held.frame = kept;
        s->held.pts = kept_pts;
        s->held.dur = kept_dur;
        kept = nullptr;
    }
    av_frame_free(&kept);
    if (err < 0) return err;
    if (got == 0 || !s->held.frame) return 0;  // the last frame is shown already
    const int64_t t = s->held.pts;
    tavo_video_present_held(p, s);
    settle_at(p, t, true);
    return static_cast<int32_t>(got);
}

int32_t step_back(tavo_player *p, tavo_stream *s, int64_t n) {
    const AVFormatContext *fmt = p->src.fmt;
    if (tavo_untimed(fmt))
        return tavo_set_err(p, TAVO_ERR_SEEK, "step: the source has no timestamps to step back by");
    const int64_t cur = current(p, s);
    const int32_t kept = cache_find(p, s, cur);
    if (kept >= n) {
        const int32_t e = show_kept(p, s, kept - static_cast<int32_t>(n));
        return e < 0 ? e : static_cast<int32_t>(n);
    }
    bool decoded = false;  // the played decoder was used: the landing is needed whatever the outcome
    if (!run_covers(p, s, cur)) {
        times_buf b;
        bool at_stop = false, from_start = false;
        const int32_t e = decode_before(p, s, cur, &b, &at_stop, &from_start);
        decoded = true;
        if (e < 0) return e;
        run_start(p, s);
        if (at_stop && !b.push(cur)) return tavo_set_err(p, TAVO_ERR_NOMEM, "step: too many frames before the one shown");
        run_prepend(p, b);
        p->eng.step.run_from_start = from_start || b.n == (at_stop ? 1 : 0);
    }
    if (run_is_of(p, s) && at_stream_start(p, s, p->eng.step.run[0])) p->eng.step.run_from_start = 1;
    tavo_step_state &r = p->eng.step;
    // Frames before cur, counted as the run grows at its front (its newest times may go).
    int64_t before = r.run_count > 0 ? run_before(r, cur) : 0;
    int64_t moved = 0;
    int64_t target = cur;
    for (;;) {
        if (before >= n) {
            moved = n;
            target = r.run[before - n];
            break;
        }
        if (r.run_from_start || r.run_count == 0) {
            moved = before;
            if (before > 0) target = r.run[0];
            break;
        }
        times_buf b;
        bool at_stop = false, from_start = false;
        const int32_t e = decode_before(p, s, r.run[0], &b, &at_stop, &from_start);
        decoded = true;
        if (e < 0) return e;
        if (b.n > 0) run_prepend(p, b);
        if (b.n == 0 || from_start || at_stream_start(p, s, r.run[0])) r.run_from_start = 1;
        before += b.n;
    }
    if (moved == 0) {  // the first frame is shown already
        if (!decoded) return 0;
        // The decoder was used to look: it goes back to the frame shown, which stays shown.
        int64_t at = cur;
        const int32_t e = tavo_seek_to_frame(p, cur, &at);
        if (e < 0) return e;
        if (s->held.frame) {
            tavo_give_back_frame(s, s->held.frame);
            s->held.frame = nullptr;
        }
        p->eng.last_present_ns = tavo_now_ns();
        p->eng.last_present_pts = cur;
        settle_at(p, cur, false);
        return 0;
    }
    int64_t landed = target;
    const int32_t e = tavo_seek_to_frame(p, target, &landed);
    if (e < 0) return e;
    if (s->held.frame) tavo_video_present_held(p, s);
    settle_at(p, landed, false);  // the landing kept the sound from its time on
    return static_cast<int32_t>(moved);
}

}  // namespace

bool tavo_step_pump_ready(tavo_player *p) {
    if (!p->clock.playing) return !p->eng.step.hold;
    if (p->eng.step.detached) attach(p);  // a failure is recorded; playback goes on from where it can
    return true;
}

void tavo_step_attached(tavo_player *p, bool exact) {
    p->eng.step.detached = 0;
    if (exact) cache_clear(p->eng.step);
}

void tavo_step_keep_frame(void *player, const AVFrame *f, int64_t ticks) {
    auto *p = static_cast<tavo_player *>(player);
    tavo_step_state &r = p->eng.step;
    const int32_t v = p->eng.sel_video;
    if (v < 0 || v >= p->nb_streams) return;
    const AVStream *st = p->streams[v].st;
    // another stream, or the landing went back further: what was kept is not the frames before
    if (r.cache_stream != st || r.cache_source != p->src.fmt || (r.cache_count > 0 && ticks <= r.cache_pts[r.cache_count - 1]))
        cache_clear(r);
    r.cache_stream = st;
    r.cache_source = p->src.fmt;
    if (r.cache_count == 0) {  // as many pictures of this size as fit the bound
        const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(f->format), f->width, f->height, 1);
        const int64_t fit = bytes > 0 ? k_step_cache_bytes / bytes : k_step_cache_max;
        r.cache_limit = static_cast<int32_t>(std::clamp<int64_t>(fit, 1, k_step_cache_max));
    }
    if (r.cache_count >= r.cache_limit) {
        av_frame_free(&r.cache[0]);
        memmove(r.cache, r.cache + 1, static_cast<size_t>(r.cache_count - 1) * sizeof r.cache[0]);
        memmove(r.cache_pts, r.cache_pts + 1, static_cast<size_t>(r.cache_count - 1) * sizeof r.cache_pts[0]);
        r.cache_count--;
    }
    AVFrame *c = av_frame_alloc();
    if (!c || av_frame_ref(c, f) < 0) {
        av_frame_free(&c);
        return;
    }
    r.cache[r.cache_count] = c;
    r.cache_pts[r.cache_count] = ticks;
    r.cache_count++;
}

void tavo_step_release(tavo_player *p) {
    av_freep(&p->eng.step.run);
    p->eng.step.run_count = p->eng.step.run_cap = 0;
    cache_clear(p->eng.step);
}

extern "C" {

TAVO_API int32_t tavo_step(tavo_player *p, int32_t frames) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (p->closed) return TAVO_ERR_CLOSED;
    if (!p->src.fmt) return tavo_set_err(p, TAVO_ERR_ARG, "step: the player has no demuxer");
    const int32_t v = p->eng.sel_video;
    if (v < 0 || v >= p->nb_streams) return tavo_set_err(p, TAVO_ERR_RANGE, "step: no video stream is selected");
    tavo_stream *s = &p->streams[v];
    if (p->clock.playing) tavo_pause(p);  // a step pauses playback first
    if (frames == 0) return 0;
    if (!s->dec.open) {
        const int32_t r = tavo_decoder_open(p, s, 0);
        if (r < 0) return r;
    }
    if (!s->dec.sw || !s->dec.ctx)
        return tavo_set_err(p, TAVO_ERR_UNSUPPORTED, "step: the video is decoded by the backend; stepping needs software decoding");
    const int64_t n = frames;
    if (n < -k_step_back_max)
        return tavo_set_err(p, TAVO_ERR_RANGE, "step: %lld frames back is more than %d; seek instead",
                            static_cast<long long>(-n), k_step_back_max);
    return n > 0 ? step_forward(p, s, n) : step_back(p, s, -n);
}

}  // extern "C"
