// The engine's parts of the player record: selection, demux guards and end of input, decoder
// fallbacks, video statistics, seek, and the playback clock; and its parts of each stream slot:
// the decoder, the audio conversion, the held video frame, and the slot's progress. Only
// src/engine writes them; the other subsystems read them and ask for changes through the hooks
// in engine/engine.hpp.
#pragma once
#include <cstdint>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "core/core.hpp"
#include "engine/queue.hpp"

struct AVPacket;
struct AVFrame;
struct SwsContext;
struct AVCodecContext;
struct SwrContext;
struct AVFilterGraph;
struct AVFilterContext;

// A slot's decoder (engine/decoder.cpp): the software context or the backend's hardware handle.
struct tavo_slot_decoder {
    AVCodecContext *ctx;
    int32_t open;
    int32_t sw;
    int32_t fallback_reason;  // TAVO_FALLBACK_* of the last move to software, 0 = none
    void *hw;
    int64_t damaged;  // packets that failed to decode and were skipped
    int32_t failed;  // no decoder could be opened: the stream is reported once, then plays nothing
};

// A slot's time stretching at a rate other than 1 (engine/tempo.cpp): the atempo chain, the
// format and speed it was built for, and the media times of what it was fed and gives out.
struct tavo_slot_tempo {
    AVFilterGraph *graph;  // null: none
    AVFilterContext *src, *sink;
    double speed;
    int32_t rate, channels;
    int64_t fed;           // samples fed since the chain was built
    double media_next;     // media time of its next output sample (ticks)
    int64_t media_in_end;  // media time of the end of what it was fed
    int64_t skip_ticks;    // the media the chain leaves out at its start
};

// A slot's audio conversion to the backend's format (engine/audio.cpp).
struct tavo_slot_resampler {
    SwrContext *swr;
    int32_t rate;
    int32_t in_fmt;
    int32_t channels;
    AVChannelLayout ch_layout;  // the input layout the resampler was built for
    tavo_slot_tempo tempo;      // then the time stretching (engine/tempo.cpp)
};

// The frame a slot holds until it is due: a video frame until its time (engine/video.cpp), an
// audio frame until the silence before its time is written (engine/audio.cpp).
struct tavo_slot_held {
    AVFrame *frame;
    AVFrame *spare;  // an empty frame kept for the next decode, so the pump does not allocate
    int64_t pts;
    int64_t dur;
    tavo_hw_frame hw_frame;
    int32_t hw_held;
};

// How far a slot's stream got (engine/audio.cpp, engine/video.cpp, engine/demux.cpp,
// engine/seek.cpp): the decoder drained at the end of input, the end of the stream, and the
// frames a seek passes over.
struct tavo_slot_progress {
    int32_t drained;      // the decoder was sent the end of input
    int32_t done;         // the video decoder gave out its last frame
    int32_t ended;        // the stream's pump reported it finished since the last seek or flush
    int32_t skip_armed;   // frames before skip_before are passed over, not shown
    int64_t skip_before;
    // The last packet the demux step read for the stream since the demuxer was last positioned,
    // and whether packets up to it are read again (the demuxer went back for a newly selected
    // stream while this one plays on): those are dropped.
    int32_t read_any;
    int32_t reread;
    int64_t last_pos;
    int64_t last_ts;  // its decoding time, else its presentation time (stream time base)
};

// Packets a video decoder was told to decode without their frame if no other frame refers to it
// (engine/video.cpp): the times of those whose frame has not come out yet. A frame that comes out
// settles the ones before it: the frames of those were skipped.
constexpr int32_t k_max_skip_watch = 32;
struct tavo_slot_skips {
    int64_t pts[k_max_skip_watch];  // ticks, oldest first
    int32_t n;
};

struct tavo_fallback {
    int32_t stream;
    int32_t reason;  // TAVO_FALLBACK_*
    int64_t at_ticks;
};

// Software frames converted to the "video_format" setting before video_present
// (engine/convert.cpp): one converted frame and the scaler that made it, reused from frame to
// frame and rebuilt only when the source size or format or the wanted format changes.
struct tavo_convert {
    SwsContext *sws;
    AVFrame *out;
    int32_t src_width, src_height, src_format, dst_format;
};

// Frame stepping (engine/step.cpp). A step presents one frame while paused and the pumps then
// wait for tavo_play. To find the frame n before the one shown without decoding its stretch
// twice, the presentation times of consecutive frames decoded by stepping are kept: a run
// that starts at some frame of the stream and goes on frame after frame, bounded by
// k_step_run_max entries (the newest beyond are dropped first).
constexpr int32_t k_step_run_max = 8192;
constexpr int32_t k_step_cache_max = 32;
constexpr int64_t k_step_cache_bytes = 64LL << 20;
struct tavo_step_state {
    int32_t hold;            // a step presented a frame: while paused, nothing more is presented or written
    const void *run_stream;  // the AVStream and demuxer the run belongs to
    const void *run_source;
    int64_t *run;            // ascending presentation times (ticks), run_count of them, room for run_cap
    int32_t run_count;
    int32_t run_cap;
    int32_t run_from_start;  // run[0] is the stream's first frame
    int64_t decoded;         // frames decoded by stepping since the open (for measurements)
    // Decoded frames kept from the last landing of a step back: the frames before its target
    // and the target, consecutive, oldest first, at most cache_limit of them (k_step_cache_max,
    // and k_step_cache_bytes of pictures). A step to one of them shows it without decoding; the
    // decoder then stays where it was (detached) until playback or a step needs it at the
    // frame shown.
    AVFrame *cache[k_step_cache_max];
    int64_t cache_pts[k_step_cache_max];
    int32_t cache_count;
    int32_t cache_limit;     // 0 until the first frame kept sets it by the picture size
    const void *cache_stream;  // the AVStream and demuxer they belong to
    const void *cache_source;
    int32_t detached;        // the frame shown came from the kept frames: the decoder is elsewhere
    int64_t detached_at;
};

// A loop (engine/loop.cpp): at B the engine goes back to A by itself. The demuxer reads the
// next pass from A while the current one still plays out: what it reads then waits in the
// loop's own queues, each stream's decoder finishes the current pass (its frames past B are cut)
// and takes the next pass's queue over, the sound goes on without a flush and the picture
// follows the clock across the jump.
struct tavo_loop {
    int64_t a, b;         // ticks; b = -1: the end of the input
    int32_t remaining;    // jumps still to make: -1 for ever, 0 none (the loop is off)
    int32_t armed;        // playback is before B: it jumps there
    int64_t jumps;        // jumps made since the loop was set
    int32_t wrapped;      // the demuxer reads the next pass
    int32_t past[2];      // [video, audio]: the demuxer reached B for the stream in the current pass
    int32_t slot[2];      // the slots the wrap serves, -1 none
    int32_t moved[2];     // the slot plays the next pass
    int32_t clock_jumped; // the clock reads the next pass
    int64_t jump_dev;     // device time where the next pass's sound begins
    int64_t audio_shift;  // the sound's media jump: the end of the current pass's sound minus A
    int64_t pass_end;     // media time where the current pass ended (b, or the end of the input)
    int32_t eof_pending;  // the input ended in the next pass: the next wrap follows the switch
    tavo_queue next[2];   // packets of the next pass
    AVPacket *held;       // a packet read while the next pass cannot take it: reading waits
    int64_t pass_bytes;   // bytes read when the demuxer last went back
};

struct tavo_engine {
    // selection (engine/select.cpp): table positions, -1 = none
    int32_t sel_video;
    int32_t sel_audio;
    int32_t sel_sub_primary;
    int32_t sel_sub_secondary;
    // demux guards and end of input (engine/demux.cpp)
    int32_t guard_tripped;
    int64_t unmatched_run;
    AVPacket *pending_pkt;
    AVPacket *read_pkt;  // the demux step's reusable read packet, empty between steps
    int32_t eof;         // 1 once the demuxer reached the end of input or a guard tripped
    int32_t moved;       // packets were read since the demuxer was last positioned
    int32_t read_fail_run;       // consecutive failed reads
    int64_t read_fail_since_ns;  // when the first of them failed
    // audio (engine/audio.cpp, engine/passthrough.cpp)
    int64_t audio_end_ticks;
    int32_t audio_end_silent;  // what was written last is silence of the engine's (engine/audio_gap.cpp)
    // seek (engine/seek.cpp)
    int64_t last_seek_landed_ticks;
    // video pacing (engine/video.cpp)
    int64_t last_present_ns;  // monotonic instant of the last presented frame (0 = none since a seek)
    int64_t drop_run_ns;      // start of the wall time without a presented frame while dropping
    int64_t drop_run_clock;   // the clock when that run of drops began
    int64_t last_late_ns;     // monotonic instant of the last late frame judged
    int64_t late_frame_ns;    // running mean of the wall time between two late frames
    int32_t video_behind;     // a late frame had to be shown: late frames are skipped in decoding
    // end of playback (engine/demux.cpp)
    int32_t playback_ended;   // tavo_pump found every selected stream finished
    // decoder fallbacks (engine/decoder.cpp, engine/passthrough.cpp)
    tavo_fallback fallbacks[k_max_fallbacks];
    int32_t nb_fallbacks;
    // video conversion (engine/convert.cpp)
    tavo_convert convert;
    // frame stepping (engine/step.cpp)
    tavo_step_state step;
    int64_t last_present_pts;  // time of the last presented frame, valid while last_present_ns != 0 (engine/video.cpp)
    // loop (engine/loop.cpp)
    tavo_loop loop;
};

// Video statistics (engine/video.cpp), and the decode errors of the video and audio pumps
// (engine/decoder.cpp tavo_decode_error).
struct tavo_video_stats {
    int64_t presented;
    int64_t dropped;
    int64_t repeated;
    int64_t sw_frames;
    int64_t hw_frames;
    int64_t max_drift_ticks;
    int64_t drift_abs_sum_ticks;
    int64_t drift_samples;
    int64_t skipped;        // frames the decoder skipped while behind, never decoded
    int64_t decode_errors;  // packets of the played video and audio streams that failed to decode, skipped
};

// The audio written on the backend's device timeline (the times handed to audio_write and
// answered by audio_clock) against the player's media timeline (engine/clock.cpp). Without
// segments device time is media time. Once the sound is time-stretched or the media jumps
// without a flush, each segment says: from device time dev on, media time is
// media + (t - dev) x speed, up to the next segment. A ring keeps the newest; device times
// before the oldest kept follow the oldest one back. A seek or flush empties it.
struct tavo_audio_segment {
    int64_t dev;
    int64_t media;
    double speed;  // media ticks per device tick
};
constexpr int32_t k_audio_segments = 16;
struct tavo_audio_map {
    tavo_audio_segment seg[k_audio_segments];
    int32_t count;  // segments kept (0: device time is media time)
    int32_t head;   // the newest
    int32_t known;  // dev_end and media_end hold the end of audio written since the last reset
    int32_t idle;   // nothing is written at this rate: the clock runs by itself until the next write
    int64_t dev_end;    // device time where the next write begins
    int64_t media_end;  // media time of the end of the audio handed to the device
};

// The playback clock (engine/clock.cpp).
struct tavo_clock {
    int32_t playing;
    double rate;
    int64_t audio_delay_ticks;
    int64_t clock_base_ticks;
    int64_t clock_base_ns;
    int64_t audio_clock_last;
    int32_t audio_clock_seen;
    int32_t clock_source;  // k_clock_* of the last reading, so that a change of source is seen
    int64_t clock_last;    // value of the last reading
    // The system clock waits while a selected stream has run out of data before the end of the
    // input: the stream it waits for and since when (monotonic ns).
    int32_t buffering;
    int32_t buffering_stream;
    int64_t buffering_since_ns;
    tavo_audio_map audio_map;  // device time of the written audio to media time
};
