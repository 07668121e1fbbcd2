// The engine's parts of the player record: selection, demux guards and end of input, decoder
// fallbacks, video statistics, seek, and the playback clock. Only src/engine writes them; the
// other subsystems read them and ask for changes through the hooks in engine/engine.hpp.
#pragma once
#include <cstdint>

#include "core/core.hpp"

struct AVPacket;

struct tavo_fallback {
    int32_t stream;
    int32_t reason;  // TAVO_FALLBACK_*
    int64_t at_ticks;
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
    int32_t read_fail_run;       // consecutive failed reads
    int64_t read_fail_since_ns;  // when the first of them failed
    // audio (engine/audio.cpp, engine/passthrough.cpp)
    int64_t audio_end_ticks;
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
};

// Video statistics (engine/video.cpp).
struct tavo_video_stats {
    int64_t presented;
    int64_t dropped;
    int64_t repeated;
    int64_t sw_frames;
    int64_t hw_frames;
    int64_t max_drift_ticks;
    int64_t drift_abs_sum_ticks;
    int64_t drift_samples;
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
};
