// The playback clock: the backend's audio clock, the end of the last presented video frame, or
// the monotonic clock scaled by the rate. The source is chosen again on every reading. The audio
// clock is the device's time, turned into media time by the map of the written audio (kept
// here, fed by every write): the same while the sound plays at rate 1 without jumps.

extern "C" {
#include <libavformat/avformat.h>
}

#include <charconv>

#include "backend/callback.hpp"
#include "engine/engine.hpp"
#include "engine/loop.hpp"
#include "player/player.hpp"
#include "report/events.hpp"

// The system clock at the monotonic instant now_ns.
static int64_t system_clock(const tavo_player *p, int64_t now_ns) {
    if (!p->clock.playing || p->clock.buffering) return p->clock.clock_base_ticks;
    double elapsed = static_cast<double>(now_ns - p->clock.clock_base_ns) * p->clock.rate;
    return tavo_add_sat(p->clock.clock_base_ticks, static_cast<int64_t>(elapsed / 100.0));
}

// An audio clock this close to the end of the written audio has played it out.
constexpr int64_t k_audio_end_slack = 200000;

// The selected audio stream is finished and the clock has reached the end of what was written,
// while a video stream still plays.
static bool audio_played_out(const tavo_player *p, int64_t v) {
    const int32_t a = p->eng.sel_audio;
    if (a < 0 || a >= p->nb_streams || !p->streams[a].progress.ended || p->eng.sel_video < 0) return false;
    return v >= tavo_sub_sat(p->eng.audio_end_ticks, k_audio_end_slack);
}

// Data read this little ahead of the clock is as good as none: a decoder that reorders frames
// gives out a picture only packets after it.
constexpr int64_t k_buffering_ahead = 3000000;

// A selected stream that has run out of data at clock value v: it has read packets since the
// demuxer was last positioned, none is queued, the last one read is less than
// k_buffering_ahead ahead of the clock, and neither the stream nor the input has ended. Before
// its first packet a stream is not waited for (the first picture holds the clock back itself).
static bool starved(const tavo_player *p, int32_t i, int64_t v) {
    if (i < 0 || i >= p->nb_streams) return false;
    const tavo_stream &s = p->streams[i];
    if (!s.st || s.progress.ended || !s.progress.read_any || s.progress.last_ts == AV_NOPTS_VALUE) return false;
    if (tavo_q_depth(&s.queue) > 0 || tavo_loop_slot_done(p, &s)) return false;
    return tavo_pts(p, s.st->time_base, s.progress.last_ts) < tavo_add_sat(v, k_buffering_ahead);
}

static void buffering_end(tavo_player *p, int64_t now_ns) {
    tavo_clock *c = &p->clock;
    if (!c->buffering) return;
    c->buffering = 0;
    c->clock_base_ns = now_ns;  // the clock goes on from where it waited
    tavo_event_post(p, k_event_buffering_end,
                    {.stream = c->buffering_stream, .value = (now_ns - c->buffering_since_ns) / 1000000});
}

// The system clock, playing, at the reading v: it stops while a selected video or audio stream
// has nothing to play before the end of the input, and goes on when data has come.
static int64_t buffering_check(tavo_player *p, int64_t now_ns, int64_t v) {
    tavo_clock *c = &p->clock;
    int32_t waiting = -1;
    if (!p->eng.eof) {
        if (starved(p, p->eng.sel_video, v)) waiting = p->eng.sel_video;
        else if (starved(p, p->eng.sel_audio, v)) waiting = p->eng.sel_audio;
    }
    if (waiting >= 0 && !c->buffering) {
        c->clock_base_ticks = v;
        c->clock_base_ns = now_ns;
        c->buffering = 1;
        c->buffering_stream = waiting;
        c->buffering_since_ns = now_ns;
        tavo_event_post(p, k_event_buffering_start, {.stream = waiting});
    } else if (waiting < 0 && c->buffering) {
        buffering_end(p, now_ns);
    }
    return v;
}

// One reading by the rules of tavo_clock_now, with the monotonic instant given by the caller so
// that a reading and a move of the reference point share the same instant. When the source
// changes to one that runs from the reference point (the presented video or the system clock),
// the reference point moves to the last reading, so that the clock goes on from where it was
// instead of jumping by the time that passed while another source ruled.
static int64_t clock_read(tavo_player *p, int64_t now_ns) {
    tavo_clock *c = &p->clock;
    int32_t src;
    int64_t v = 0;
    const tavo_backend *be = p->backend;
    if (p->cfg.clock_system || (p->eng.sel_audio >= 0 && c->audio_map.idle)) {
        src = k_clock_system;  // also while the sound is not written at this rate
    } else if (p->eng.sel_audio < 0 && p->eng.sel_video >= 0) {
        src = k_clock_video;
    } else {
        src = k_clock_system;
        if (p->eng.sel_audio >= 0 && be && be->audio_clock) {
            const int64_t a = tavo_be_call(p, be->audio_clock, be->user);
            if (a >= 0) {
                c->audio_clock_last = a;
                c->audio_clock_seen = 1;
                src = k_clock_audio;
                v = tavo_sub_sat(tavo_audio_media_at(p, a), c->audio_delay_ticks);
            }
        }
        if (src == k_clock_system && c->audio_clock_seen) {
            src = k_clock_audio;
            v = tavo_sub_sat(tavo_audio_media_at(p, c->audio_clock_last), c->audio_delay_ticks);
        }
        // The sound has ended and its clock has reached the end of it: a longer picture goes on
        // by the system clock while playing, else frame after frame as when only video plays.
        if (src == k_clock_audio && audio_played_out(p, v)) src = c->playing ? k_clock_system : k_clock_video;
    }
    if (src != k_clock_audio) {
        if (c->clock_source != k_clock_none && c->clock_source != src) {
            c->clock_base_ticks = c->clock_last;
            c->clock_base_ns = now_ns;
        }
        v = src == k_clock_video ? c->clock_base_ticks : system_clock(p, now_ns);
        if (src == k_clock_system && c->playing) v = buffering_check(p, now_ns, v);
    }
    if (src != k_clock_system) buffering_end(p, now_ns);
    c->clock_source = src;
    c->clock_last = v;
    return v;
}

void tavo_clock_follow_video(tavo_player *p, int64_t end_ticks) {
    p->clock.clock_base_ticks = end_ticks;
    p->clock.clock_base_ns = tavo_now_ns();
    if (p->clock.clock_source == k_clock_video) p->clock.clock_last = end_ticks;
}

void tavo_clock_restart_at(tavo_player *p, int64_t t) {
    buffering_end(p, tavo_now_ns());  // a new position: what was waited for is gone
    p->clock.clock_base_ticks = t;
    p->clock.clock_base_ns = tavo_now_ns();
    p->clock.clock_source = k_clock_none;  // the next reading starts from t, whatever its source
    p->clock.clock_last = t;
}

void tavo_clock_forget_audio(tavo_player *p) {
    p->clock.audio_clock_seen = 0;
    p->clock.audio_map = tavo_audio_map{};  // the device drops what it holds: device time is media time again
}

namespace {

// A write whose media time is this far from where the newest segment puts it starts a segment
// of its own (timestamps rounded to the container's precision stay within it).
constexpr int64_t k_segment_slack_ticks = 50000;

int64_t media_in(const tavo_audio_segment &g, int64_t dev) {
    return tavo_add_sat(g.media, static_cast<int64_t>(static_cast<double>(dev - g.dev) * g.speed));
}

void push_segment(tavo_audio_map *m, int64_t dev, int64_t media, double speed) {
    m->head = (m->head + 1) % k_audio_segments;
    m->seg[m->head] = tavo_audio_segment{dev, media, speed};
    if (m->count < k_audio_segments) m->count++;
}

// The map leaves device time = media time: what was written so far is its first segment.
void start_mapping(tavo_audio_map *m, int64_t media) {
    if (!m->known) {
        m->dev_end = m->media_end = media >= 0 ? media : 0;
        m->known = 1;
    }
    push_segment(m, m->dev_end, m->dev_end, 1.0);
}

}  // namespace

int64_t tavo_audio_media_at(const tavo_player *p, int64_t dev) {
    const tavo_audio_map &m = p->clock.audio_map;
    if (m.count == 0) return dev;
    int32_t i = m.head;
    for (int32_t k = 1; k < m.count && m.seg[i].dev > dev; k++) i = (i + k_audio_segments - 1) % k_audio_segments;
    return media_in(m.seg[i], dev);
}

int64_t tavo_audio_map_write(tavo_player *p, int64_t media, int64_t dev_len, double speed) {
    tavo_audio_map *m = &p->clock.audio_map;
    const int64_t media_len = speed == 1.0 ? dev_len : static_cast<int64_t>(static_cast<double>(dev_len) * speed);
    if (m->count == 0 && speed == 1.0) {  // device time is media time
        if (media >= 0) {
            m->dev_end = tavo_add_sat(media, dev_len);
            m->media_end = m->dev_end;
        } else {
            m->dev_end = tavo_add_sat(m->known ? m->dev_end : 0, dev_len);
            m->media_end = m->dev_end;
        }
        m->known = 1;
        m->idle = 0;
        return media;
    }
    if (m->count == 0) start_mapping(m, media);
    const int64_t dev = m->dev_end;
    const tavo_audio_segment &g = m->seg[m->head];
    const int64_t due = media_in(g, dev);
    const int64_t at = media >= 0 ? media : due;
    if (g.speed != speed || (at > due ? at - due : due - at) > k_segment_slack_ticks) push_segment(m, dev, at, speed);
    m->dev_end = tavo_add_sat(dev, dev_len);
    m->media_end = tavo_add_sat(at, media_len);
    m->idle = 0;
    return dev;
}

// The media time of the written audio the device has not played from device time dev on: the
// part of each segment between dev and the end of what was written, so that a jump back without
// a flush counts the sound on both sides of it.
int64_t tavo_audio_media_ahead(const tavo_player *p, int64_t dev) {
    const tavo_audio_map &m = p->clock.audio_map;
    int64_t end = m.dev_end, ahead = 0;
    int32_t i = m.head;
    for (int32_t k = 0; k < m.count && end > dev; k++) {
        const tavo_audio_segment &g = m.seg[i];
        const int64_t from = k == m.count - 1 || g.dev < dev ? dev : g.dev;  // the oldest reaches back
        if (end > from) ahead = tavo_add_sat(ahead, static_cast<int64_t>(static_cast<double>(end - from) * g.speed));
        end = g.dev;
        i = (i + k_audio_segments - 1) % k_audio_segments;
    }
    return ahead;
}

void tavo_audio_map_jump(tavo_player *p, int64_t media, double speed) {
    const int32_t a = p->eng.sel_audio;
    if (a >= 0 && a < p->nb_streams) tavo_audio_finish(p, &p->streams[a]);  // the old media's last sound
    tavo_audio_map *m = &p->clock.audio_map;
    if (m->count == 0) start_mapping(m, media);
    push_segment(m, m->dev_end, media, speed);
    m->media_end = media;
}

void tavo_audio_map_skip(tavo_player *p) { p->clock.audio_map.idle = 1; }

void tavo_audio_map_hold(tavo_player *p, int64_t media) {
    tavo_audio_map *m = &p->clock.audio_map;
    if (m->count == 0) return;
    const tavo_audio_segment jump = m->seg[m->head];
    const int64_t heard = p->clock.audio_clock_seen ? p->clock.audio_clock_last : jump.dev;
    if (heard >= jump.dev) return;  // the device has played out what it held
    // what the device plays from the last reading up to the jump reads as media, still
    while (m->count > 0 && m->seg[m->head].dev >= heard) {
        m->head = (m->head + k_audio_segments - 1) % k_audio_segments;
        m->count--;
    }
    push_segment(m, heard, media, 0.0);
    push_segment(m, jump.dev, jump.media, jump.speed);
}

extern "C" {

TAVO_API int64_t tavo_clock_now(tavo_player *p) {
    if (!p) return 0;
    return clock_read(p, tavo_now_ns());
}

TAVO_API int32_t tavo_play(tavo_player *p) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    p->eng.step.hold = 0;  // the frame a step showed was the last one held back
    if (p->clock.playing) return 0;
    int64_t now = tavo_now_ns();
    p->clock.clock_base_ns = now;
    p->clock.clock_base_ticks = clock_read(p, now);  // not playing yet: the system clock is the base itself
    p->clock.playing = 1;
    return 0;
}

TAVO_API int32_t tavo_pause(tavo_player *p) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (!p->clock.playing) return 0;
    int64_t now = tavo_now_ns();
    p->clock.clock_base_ticks = clock_read(p, now);
    p->clock.clock_base_ns = now;
    p->clock.playing = 0;
    buffering_end(p, now);  // a paused clock waits for nothing
    return 0;
}

TAVO_API int32_t tavo_is_playing(const tavo_player *p) { return p ? p->clock.playing : 0; }

TAVO_API int32_t tavo_eof(const tavo_player *p) { return p ? p->eng.eof : 0; }

TAVO_API int32_t tavo_set_rate(tavo_player *p, double rate) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (!(rate > 0.0 && rate <= 8.0)) {  // NaN fails both comparisons
        char text[40];  // shortest form, with a point whatever the host's locale
        const auto r = std::to_chars(text, text + sizeof text - 1, rate);
        *(r.ec == std::errc() ? r.ptr : text) = '\0';
        return tavo_set_err(p, TAVO_ERR_ARG, "rate %s is not in (0, 8]", text);
    }
    int64_t now = tavo_now_ns();
    p->clock.clock_base_ticks = clock_read(p, now);  // with the old rate, so the clock stays continuous
    p->clock.clock_base_ns = now;
    p->clock.rate = rate;
    return 0;
}

TAVO_API int32_t tavo_set_audio_delay(tavo_player *p, int64_t delay_ticks) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    p->clock.audio_delay_ticks = delay_ticks;
    return 0;
}

}  // extern "C"
