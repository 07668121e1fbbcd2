// The playback clock: the backend's audio clock, the end of the last presented video frame, or
// the monotonic clock scaled by the rate. The source is chosen again on every reading.

#include "engine/engine.hpp"
#include "player/player.hpp"

// The system clock at the monotonic instant now_ns.
static int64_t system_clock(const tavo_player *p, int64_t now_ns) {
    if (!p->clock.playing) return p->clock.clock_base_ticks;
    double elapsed = static_cast<double>(now_ns - p->clock.clock_base_ns) * p->clock.rate;
    return tavo_add_sat(p->clock.clock_base_ticks, static_cast<int64_t>(elapsed / 100.0));
}

// One reading by the rules of tavo_clock_now, with the monotonic instant given by the caller so
// that a reading and a move of the reference point share the same instant.
static int64_t clock_read(tavo_player *p, int64_t now_ns) {
    if (p->cfg.clock_system) return system_clock(p, now_ns);
    if (p->eng.sel_audio < 0 && p->eng.sel_video >= 0) return p->clock.clock_base_ticks;  // the clock follows video
    const tavo_backend *be = p->backend;
    if (p->eng.sel_audio >= 0 && be && be->audio_clock) {
        int64_t v = be->audio_clock(be->user);
        if (v >= 0) {
            p->clock.audio_clock_last = v;
            p->clock.audio_clock_seen = 1;
            return tavo_sub_sat(v, p->clock.audio_delay_ticks);
        }
    }
    if (p->clock.audio_clock_seen) return tavo_sub_sat(p->clock.audio_clock_last, p->clock.audio_delay_ticks);
    return system_clock(p, now_ns);
}

void tavo_clock_follow_video(tavo_player *p, int64_t end_ticks) { p->clock.clock_base_ticks = end_ticks; }

void tavo_clock_restart_at(tavo_player *p, int64_t t) {
    p->clock.clock_base_ticks = t;
    p->clock.clock_base_ns = tavo_now_ns();
}

void tavo_clock_forget_audio(tavo_player *p) { p->clock.audio_clock_seen = 0; }

extern "C" {

TAVO_API int64_t tavo_clock_now(tavo_player *p) {
    if (!p) return 0;
    return clock_read(p, tavo_now_ns());
}

TAVO_API int32_t tavo_play(tavo_player *p) {
    if (!p) return TAVO_ERR_ARG;
    if (p->clock.playing) return 0;
    int64_t now = tavo_now_ns();
    p->clock.clock_base_ns = now;
    p->clock.clock_base_ticks = clock_read(p, now);  // not playing yet: the system clock is the base itself
    p->clock.playing = 1;
    return 0;
}

TAVO_API int32_t tavo_pause(tavo_player *p) {
    if (!p) return TAVO_ERR_ARG;
    if (!p->clock.playing) return 0;
    int64_t now = tavo_now_ns();
    p->clock.clock_base_ticks = clock_read(p, now);
    p->clock.clock_base_ns = now;
    p->clock.playing = 0;
    return 0;
}

TAVO_API int32_t tavo_is_playing(const tavo_player *p) { return p ? p->clock.playing : 0; }

TAVO_API int32_t tavo_eof(const tavo_player *p) { return p ? p->eng.eof : 0; }

TAVO_API int32_t tavo_set_rate(tavo_player *p, double rate) {
    if (!p) return TAVO_ERR_ARG;
    if (!(rate > 0.0 && rate <= 8.0)) return TAVO_ERR_ARG;  // NaN fails both comparisons
    int64_t now = tavo_now_ns();
    p->clock.clock_base_ticks = clock_read(p, now);  // with the old rate, so the clock stays continuous
    p->clock.clock_base_ns = now;
    p->clock.rate = rate;
    return 0;
}

TAVO_API int32_t tavo_set_audio_delay(tavo_player *p, int64_t delay_ticks) {
    if (!p) return TAVO_ERR_ARG;
    p->clock.audio_delay_ticks = delay_ticks;
    return 0;
}

}  // extern "C"
