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

// Stream pumps answer as tavo_pump does: TAVO_PUMP_PROGRESS, TAVO_PUMP_IDLE, TAVO_PUMP_ENDED or a
// negative error code.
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
// Repositions the demuxer at t - back (at least 0) and flushes every slot: 0 or TAVO_ERR_SEEK.
int32_t tavo_seek_demux_and_flush(tavo_player *p, int64_t t, int64_t back);
