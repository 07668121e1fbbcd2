// Silence for the audio device where the selected stream has no sound: before its first sample,
// in a hole between two samples, and while the demuxer is held up by the picture. The device
// then plays on with the timeline, and the clock that follows it does not jump to the next
// sound, nor stand while the picture waits for a sound that the demuxer cannot reach.
#pragma once
#include <cstdint>
#include "player/player.hpp"

// The PCM format handed to the backend for a stream: its declared rate (48 kHz when none) and
// channel count (2 when none), interleaved float.
struct tavo_pcm_format {
    int32_t rate;
    int32_t channels;
};
tavo_pcm_format tavo_pcm_format_of(const tavo_stream *s);

// Where the next audio written goes on: the end of what was written, or where the device is
// now when it played past that (or nothing was written since the open, a seek or a flush).
int64_t tavo_audio_next_ticks(tavo_player *p);
// Audio at t would leave a hole after what was written: silence comes first.
bool tavo_audio_gap_before(tavo_player *p, int64_t t);
// The stream has nothing to decode, the demuxer cannot read on to its next packet, and the
// device is about to run dry.
bool tavo_audio_starved(tavo_player *p, const tavo_stream *s);
// Writes silence from tavo_audio_next_ticks for at most 0.1 s and never past until; returns
// TAVO_PUMP_PROGRESS, or a negative code when no buffer could be had.
int32_t tavo_audio_write_silence(tavo_player *p, tavo_pcm_format out, int64_t until);
// Frames at the head of audio at t (rate frames per second) that silence written before already
// covers, to be left out so that the sound after a hole stays on the timeline.
int64_t tavo_audio_covered_frames(const tavo_player *p, int64_t t, int32_t rate);
