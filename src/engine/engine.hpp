// Playback engine: demux pump, selection, decoders, clock, video and audio pumps, seek.
#pragma once
#include <cstdint>
#include "core/player.hpp"
#include "engine/queue.hpp"

struct AVFrame;

// Tick arithmetic that saturates at the ends of the int64 range instead of wrapping: frame and
// clock times of a damaged source or a misbehaving backend can lie at either end.
inline int64_t tavo_add_sat(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
inline int64_t tavo_sub_sat(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// Sources of the playback clock, as seen by its last reading.
enum : int32_t {
    TAVO_CLOCK_NONE = 0,    // no reading since the clock was last set
    TAVO_CLOCK_VIDEO = 1,   // the end of the last presented frame
    TAVO_CLOCK_AUDIO = 2,   // the backend's audio clock (or its last answer)
    TAVO_CLOCK_SYSTEM = 3,  // the monotonic clock scaled by the rate
};
// The clock base was set from outside a reading (seek): the next reading starts from it.
void tavo_clock_rebased(tavo_player *p);
// The clock that follows video moves to the end of the frame just presented.
void tavo_clock_follow_video(tavo_player *p, int64_t ticks);

// Stream pumps: 0 progress, 1 nothing to do now, 2 finished, negative error.
int32_t tavo_pump_video(tavo_player *p);
int32_t tavo_pump_audio(tavo_player *p);

// Decoders and fallback
int32_t tavo_decoder_open(tavo_player *p, tavo_stream *s, int32_t software_only);
int32_t tavo_use_fallback(tavo_player *p, tavo_stream *s, int32_t reason);
int32_t tavo_decode_video_frame(tavo_player *p, tavo_stream *s, AVFrame *frame);

// An empty frame to decode into: the slot's spare when it has one (null when none can be made).
AVFrame *tavo_take_frame(tavo_stream *s);
// A frame done with goes back to the slot as its spare (at most one is kept).
void tavo_give_back_frame(tavo_stream *s, AVFrame *f);

// Seek: writes the landed position through landed when non-null.
int32_t tavo_seek_common(tavo_player *p, int64_t target, int32_t keyframe, int64_t *landed);
// Repositions the demuxer at t - back (at least 0) and flushes every slot: 0 or -7.
int32_t seek_demux_and_flush(tavo_player *p, int64_t t, int64_t back);
