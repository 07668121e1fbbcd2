// Playback engine: demux pump, selection, decoders, clock, video and audio pumps, seek.
#pragma once
#include <cstdint>
#include "engine/queue.hpp"
#include "player/player.hpp"

struct AVFrame;

inline void tavo_engine_init(tavo_engine *e) {
    e->sel_video = e->sel_audio = e->sel_sub_primary = e->sel_sub_secondary = -1;
}
inline void tavo_clock_init(tavo_clock *c) { c->rate = 1.0; }

// Slot housekeeping (engine/slot.cpp). A slot reset frees what the slot holds for playback at
// the old position: a flush keeps the end-of-stream marks and the held frame's times, a seek
// clears them.
enum tavo_reset_kind : int32_t { k_reset_flush, k_reset_seek };
void tavo_slot_reset(tavo_player *p, tavo_stream *s, tavo_reset_kind kind);
// The demuxer is back at the start with nothing read yet (the probe's pre-decode).
void tavo_engine_forget_end(tavo_player *p);
// Logs a switch from hardware decoding or S/PDIF output (reason TAVO_FALLBACK_*); the log keeps
// the first k_max_fallbacks.
void tavo_log_fallback(tavo_player *p, int32_t stream, int32_t reason);
// A tool reads the demuxer itself for the slot: its decoder is flushed, its queue and the
// pending packet are dropped.
void tavo_engine_lend_slot(tavo_player *p, tavo_stream *s);
// Close steps: a slot's frames, decoders, resampler and passthrough muxer; the engine's packets.
void tavo_engine_close_slot(tavo_player *p, tavo_stream *s);
void tavo_engine_close(tavo_player *p);

// Selection (engine/select.cpp): the first video and the first audio stream, no subtitles.
void tavo_select_defaults(tavo_player *p);
// HLS and DASH: the demuxer discards the video and audio streams that are not selected.
void tavo_select_discard(tavo_player *p);

// Sources of the playback clock, as seen by its last reading.
enum : int32_t {
    k_clock_none = 0,    // no reading since the clock was last set
    k_clock_video = 1,   // the end of the last presented frame
    k_clock_audio = 2,   // the backend's audio clock (or its last answer)
    k_clock_system = 3,  // the monotonic clock scaled by the rate
};

// Clock hooks (engine/clock.cpp).
void tavo_clock_follow_video(tavo_player *p, int64_t end_ticks);  // the clock is at end_ticks
void tavo_clock_restart_at(tavo_player *p, int64_t t);  // reference point t at the current instant
void tavo_clock_forget_audio(tavo_player *p);           // the last audio clock reading is stale; the audio map starts afresh

// The device timeline (engine/clock.cpp). The backend's device plays one write after the other;
// the times handed to audio_write and answered by audio_clock are device times. While the sound
// plays at rate 1 and the media does not jump, device time is media time and nothing is mapped
// (a host sees the times it always did). Stretched sound, or a jump of the media without a
// flush, puts the writes one after the other on the device timeline, and the map's segments
// turn what the device has played back into media time; a seek or flush (the device drops what
// it holds) makes device time media time again.
//
// Media time of device time dev (the clock reads audio_clock through it).
int64_t tavo_audio_media_at(const tavo_player *p, int64_t dev);
// The media time of the written audio still ahead of device time dev (the map in use).
int64_t tavo_audio_media_ahead(const tavo_player *p, int64_t dev);
// Every write of PCM or bursts goes through here: audio at media time media (-1: it follows
// the write before) that lasts dev_len ticks on the device and speed x dev_len of media. Returns
// the time to hand to audio_write: the media time itself while nothing is mapped, else the end
// of what was written on the device. A write that does not follow the newest segment (another
// speed, or a media time more than a few milliseconds off) starts a new one.
int64_t tavo_audio_map_write(tavo_player *p, int64_t media, int64_t dev_len, double speed);
// The hook for a jump of the media without a flush (a loop back to its start, the next source
// played on): the device keeps what it holds and plays on, and the audio written next starts at
// media time media, playing speed media ticks per device tick (tavo_audio_speed), right after
// what the device holds. The clock follows: device instants before that point are the old media
// times, those after it the new ones, so the picture jumps when the sound does.
// Call it first, at the jump (never inside a backend callback): it writes out what the time
// stretching still holds of the old media. Then the caller positions the demuxer and resets the
// slots (their packets and decoders, without audio_flush) and sets eng.audio_end_ticks to
// media, so that the pump's silence and lead go on from there.
void tavo_audio_map_jump(tavo_player *p, int64_t media, double speed);
// A write was left out (nothing is written at this rate): the clock runs by the system clock
// until the next write.
void tavo_audio_map_skip(tavo_player *p);

// After tavo_audio_map_jump, for a jump onto another timeline (the next source played on): the
// clock reads media, still, from the last audio clock reading until the device reaches the jump,
// instead of the old media times of what it plays out meanwhile; so everything of the new
// source (its picture, its silence and the lead of its audio) measures from its own start.
void tavo_audio_map_hold(tavo_player *p, int64_t media);

// The sound at the playback rate (engine/tempo.cpp). How fast the written sound plays against
// the media: 1 at rate 1, else the rate while "audio_tempo" is on and the rate is at least 1/128
// (PCM only: S/PDIF bursts cannot be stretched), 0 when nothing is written at this rate.
double tavo_audio_speed(const tavo_player *p);
// The clock value from which the audio pump has to write again to keep lead ticks of device
// time written ahead: the end of the written audio less the lead while device time is media
// time; else from what the device holds beyond its position (its audio clock), whatever speed
// that was written at, so that a change of rate neither starves nor floods the device.
int64_t tavo_audio_refill_at(const tavo_player *p, int64_t lead);
// Writes frames of interleaved float of stream s (null: the selected audio stream) at media
// time media (-1: it follows the write before), bytes the size of the buffer at pcm: as it is
// at rate 1, time-stretched at another, left out when nothing is written at this rate. Moves
// eng.audio_end_ticks to the media end of what it was given.
void tavo_audio_put(tavo_player *p, tavo_stream *s, uint8_t *pcm, int32_t bytes, int32_t frames, int32_t channels,
                    int32_t rate, int64_t media);
void tavo_audio_finish(tavo_player *p, tavo_stream *s);  // the stream ended: the stretching gives out the rest
void tavo_tempo_close(tavo_slot_tempo *t);               // a seek, flush or close: what it holds is dropped

// HDR record of a video slot (engine/hdr.cpp): built from the codec parameters at the probe,
// completed from decoded frames; with a player, each frame's update goes to video_set_hdr.
void tavo_hdr_from_params(tavo_player *p, tavo_stream *s);
void tavo_hdr_from_frame(tavo_player *p, tavo_stream *s, const AVFrame *frame);

// Video conversion (engine/convert.cpp): f converted to format, an FFmpeg pixel format. The
// result is the converter's own frame (valid until the next call or the close), f itself when
// it has that format already, or null when swscale cannot convert it.
const AVFrame *tavo_convert_frame(tavo_convert *c, const AVFrame *f, int32_t format);
void tavo_convert_close(tavo_convert *c);  // the record can be used again

// The demux step reads nothing now: a packet waits for room in its queue, or the selected
// streams' queues hold as much as the demux step reads ahead (engine/demux.cpp).
bool tavo_demux_blocked(const tavo_player *p);
// One demux step outside the pump (frame stepping): reads at most one packet into the queue of
// the selected video or audio stream, or places the pending one; true when it made progress.
bool tavo_demux_read_one(tavo_player *p);
// Position of the first slot holding demuxer stream `index`, or -1.
int32_t tavo_slot_of(const tavo_player *p, int32_t index);
// Selected video or audio slot sel plays: it exists and its decoder has not been given up.
bool tavo_stream_plays(const tavo_player *p, int32_t sel);
// Gain of the PCM written (engine/gain.cpp): the ReplayGain of stream s as a linear factor (1
// when off or unknown), the ReplayGain in dB of the selected audio stream (0 for passthrough),
// and count interleaved samples multiplied by volume, mute and ReplayGain.
double tavo_replaygain_factor(const tavo_player *p, const tavo_stream *s);
double tavo_audio_gain_db(const tavo_player *p);
void tavo_audio_gain_apply(const tavo_player *p, const tavo_stream *s, float *pcm, int64_t count);

// Stream pumps answer as tavo_pump does: TAVO_PUMP_PROGRESS, TAVO_PUMP_IDLE, TAVO_PUMP_ENDED or a
// negative error code.
int32_t tavo_pump_video(tavo_player *p);
int32_t tavo_pump_audio(tavo_player *p);

// Decoders and fallback
int32_t tavo_decoder_open(tavo_player *p, tavo_stream *s, int32_t software_only);
// The slot decodes in software from now on, without a fallback entry (the offline tools).
int32_t tavo_decoder_force_software(tavo_player *p, tavo_stream *s);
int32_t tavo_use_fallback(tavo_player *p, tavo_stream *s, int32_t reason);
int32_t tavo_decode_video_frame(tavo_player *p, tavo_stream *s, AVFrame *frame);
// A decoded software frame becomes the slot's held frame, with its time and duration as the
// video pump takes them (engine/video.cpp); the slot holds no frame before.
void tavo_video_hold_frame(tavo_player *p, tavo_stream *s, AVFrame *f);
// Presents the held frame now, whatever the clock says, as the video pump does when it is due;
// TAVO_PUMP_IDLE when none is held.
int32_t tavo_video_present_held(tavo_player *p, tavo_stream *s);
// A packet of a played stream failed to decode (FFmpeg's code e, the label names the step):
// counted, recorded as the last error and told to the host as a "damaged_packet" warning; the
// pump goes on with the next packet.
void tavo_decode_error(tavo_player *p, tavo_stream *s, int e, const char *label);

// An empty frame to decode into: the slot's spare when it has one (null when none can be made).
AVFrame *tavo_take_frame(tavo_stream *s);
// A frame done with goes back to the slot as its spare (at most one is kept).
void tavo_give_back_frame(tavo_stream *s, AVFrame *f);

// Seek: writes the landed position through landed when non-null.
int32_t tavo_seek_common(tavo_player *p, int64_t target, int32_t keyframe, int64_t *landed);
// Streams newly selected during playback (slot positions, -1 for none) start at the clock: the
// demuxer goes back to a key frame at or before it (of the new video stream, when there is one),
// the streams that play on drop the packets they read again, and the new ones pass over what
// comes before the clock.
void tavo_start_selected(tavo_player *p, int32_t video, int32_t audio);
// The same with the clock's value given (a step sets it without asking the backend).
void tavo_start_selected_at(tavo_player *p, int32_t video, int32_t audio, int64_t c);
// Seek for frame stepping: as tavo_seek_common in accurate mode, but the landing takes the first
// frame at or after t itself (not t minus half a frame) and no seek event is posted. Writes
// the landed time through landed.
int32_t tavo_seek_to_frame(tavo_player *p, int64_t t, int64_t *landed);
// Frame stepping (engine/step.cpp): the pumps wait after a step while paused; what stepping
// keeps is released at close.
void tavo_step_release(tavo_player *p);
// The pump's turn: false while a step's frame is held (paused); a step that showed a kept frame
// without moving the decoder has it brought there first when playback goes on.
bool tavo_step_pump_ready(tavo_player *p);
// A seek puts the decoder where it lands; landing for a step (exact), it starts the kept
// frames afresh, and tavo_step_keep_frame keeps each frame the landing decodes.
void tavo_step_attached(tavo_player *p, bool exact);
void tavo_step_keep_frame(void *player, const AVFrame *f, int64_t ticks);
// Repositions the demuxer at t - back (at least 0) and flushes every slot: 0 or TAVO_ERR_SEEK.
int32_t tavo_seek_demux_and_flush(tavo_player *p, int64_t t, int64_t back);
