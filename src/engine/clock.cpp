// The playback clock: the backend's audio clock, the end of the last presented video frame, or
// the monotonic clock scaled by the rate. The source is chosen again on every reading.

#include "core/core.hpp"
#include "engine/engine.hpp"

// An audio clock this close to the end of the written audio has played it out.
constexpr int64_t k_audio_end_slack = 200000;

// The system clock at the monotonic instant now_ns.
static int64_t system_clock(const tavo_player *p, int64_t now_ns) {
    if (!p->playing) return p->clock_base_ticks;
    double elapsed = static_cast<double>(now_ns - p->clock_base_ns) * p->rate;
    return tavo_add_sat(p->clock_base_ticks, static_cast<int64_t>(elapsed / 100.0));
}

// The selected audio stream is finished and the clock has reached the end of what was written.
static bool audio_played_out(const tavo_player *p, int64_t v) {
    if (p->sel_audio < 0 || p->sel_audio >= p->nb_streams || !p->streams[p->sel_audio].ended) return false;
    if (p->sel_video < 0) return false;  // nothing left to pace
    return v >= tavo_sub_sat(p->audio_end_ticks, k_audio_end_slack);
}

// One reading by the rules of tavo_clock_now, with the monotonic instant given by the caller so
// that a reading and a move of the reference point share the same instant. When the source
// changes to one that runs from the reference point (the presented video or the system clock),
// the reference point moves to the last reading, so that the clock goes on from where it was
// instead of jumping by the time that passed while another source ruled.
static int64_t clock_read(tavo_player *p, int64_t now_ns) {
    int32_t src;
    int64_t v = 0;
    const tavo_backend *be = p->backend;
    if (p->cfg.clock_system) {
        src = TAVO_CLOCK_SYSTEM;
    } else if (p->sel_audio < 0 && p->sel_video >= 0) {
        src = TAVO_CLOCK_VIDEO;
    } else {
        src = TAVO_CLOCK_SYSTEM;
        if (p->sel_audio >= 0 && be && be->audio_clock) {
            int64_t a = be->audio_clock(be->user);
            if (a >= 0) {
                p->audio_clock_last = a;
                p->audio_clock_seen = 1;
                src = TAVO_CLOCK_AUDIO;
                v = tavo_sub_sat(a, p->audio_delay_ticks);
            }
        }
        if (src == TAVO_CLOCK_SYSTEM && p->audio_clock_seen) {
            src = TAVO_CLOCK_AUDIO;
            v = tavo_sub_sat(p->audio_clock_last, p->audio_delay_ticks);
        }
        // The sound has ended and its clock has reached the end of it: a longer picture goes on
        // by the system clock while playing, else frame after frame as when only video plays.
        if (src == TAVO_CLOCK_AUDIO && audio_played_out(p, v)) src = p->playing ? TAVO_CLOCK_SYSTEM : TAVO_CLOCK_VIDEO;
    }
    if (src != TAVO_CLOCK_AUDIO) {
        if (p->clock_source != TAVO_CLOCK_NONE && p->clock_source != src) {
            p->clock_base_ticks = p->clock_last;
            p->clock_base_ns = now_ns;
        }
        v = src == TAVO_CLOCK_VIDEO ? p->clock_base_ticks : system_clock(p, now_ns);
    }
    p->clock_source = src;
    p->clock_last = v;
    return v;
}

void tavo_clock_rebased(tavo_player *p) {
    p->clock_source = TAVO_CLOCK_NONE;
    p->clock_last = p->clock_base_ticks;
}

void tavo_clock_follow_video(tavo_player *p, int64_t ticks) {
    p->clock_base_ticks = ticks;
    p->clock_base_ns = tavo_now_ns();
    if (p->clock_source == TAVO_CLOCK_VIDEO) p->clock_last = ticks;
}

extern "C" {

TAVO_API int64_t tavo_clock_now(tavo_player *p) {
    if (!p) return 0;
    return clock_read(p, tavo_now_ns());
}

TAVO_API int32_t tavo_play(tavo_player *p) {
    if (!p) return TAVO_ERR_ARG;
    if (p->playing) return 0;
    int64_t now = tavo_now_ns();
    p->clock_base_ns = now;
    p->clock_base_ticks = clock_read(p, now);  // not playing yet: the system clock is the base itself
    p->playing = 1;
    return 0;
}

TAVO_API int32_t tavo_pause(tavo_player *p) {
    if (!p) return TAVO_ERR_ARG;
    if (!p->playing) return 0;
    int64_t now = tavo_now_ns();
    p->clock_base_ticks = clock_read(p, now);
    p->clock_base_ns = now;
    p->playing = 0;
    return 0;
}

TAVO_API int32_t tavo_is_playing(const tavo_player *p) { return p ? p->playing : 0; }

TAVO_API int32_t tavo_eof(const tavo_player *p) { return p ? p->eof : 0; }

TAVO_API int32_t tavo_set_rate(tavo_player *p, double rate) {
    if (!p) return TAVO_ERR_ARG;
    if (!(rate > 0.0 && rate <= 8.0)) return TAVO_ERR_ARG;  // NaN fails both comparisons
    int64_t now = tavo_now_ns();
    p->clock_base_ticks = clock_read(p, now);  // with the old rate, so the clock stays continuous
    p->clock_base_ns = now;
    p->rate = rate;
    return 0;
}

TAVO_API int32_t tavo_set_audio_delay(tavo_player *p, int64_t delay_ticks) {
    if (!p) return TAVO_ERR_ARG;
    p->audio_delay_ticks = delay_ticks;
    return 0;
}

}  // extern "C"
