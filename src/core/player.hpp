// The player record and the stream slot. Each group of fields belongs to the subsystem named
// in its comment; that subsystem's code is the only writer of the group.
#pragma once
#include <cstdint>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "tavo.h"
#include "report/buf.hpp"
#include "engine/queue.hpp"
#include "passthrough/pt_state.hpp"
#include "subtitle/cue.hpp"

struct AVFormatContext;
struct AVIOContext;
struct AVStream;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct ass_library;
struct ass_renderer;
struct ass_track;
struct tavo_fake;

constexpr int TAVO_MAX_STREAMS = 64;
constexpr int TAVO_MAX_FALLBACKS = 16;
constexpr int TAVO_MAX_EXTERNAL = 8;
constexpr int64_t TAVO_TICKS_PER_SECOND = 10000000;

// Settings (core/config.cpp).
struct tavo_cfg {
    int32_t read_size;
    int32_t drop_ms;
    int32_t clock_system;
    int32_t force_sw;
    int32_t video_queue;
    char fonts_dir[512];
    char ca_file[512];
    int32_t tls_verify;
    int32_t sub_render;
    int32_t accurate_seek;
    int32_t chapters_min;
    int32_t open_timeout_ms;
    int32_t read_timeout_ms;
    char passthrough[64];
    char sub_charenc[64];
};

struct tavo_fallback {
    int32_t stream;
    int32_t reason;
    int64_t at_ticks;
};

// One open external subtitle file (subtitle/external.cpp).
struct tavo_ext_src {
    AVFormatContext *fmt;
    AVIOContext *avio;
    tavo_io io;
    int32_t stream;
};

struct tavo_stream {
    // identity (core/probe.cpp)
    int32_t index;
    int32_t kind;
    AVStream *st;
    // decoder (engine/decoder.cpp)
    AVCodecContext *dec;
    int32_t dec_open;
    int32_t dec_sw;
    int32_t fallback_reason;
    void *hw_dec;
    // audio conversion (engine/audio.cpp)
    SwrContext *swr;
    int32_t swr_rate;
    int32_t swr_in_fmt;
    int32_t swr_channels;
    AVChannelLayout ch_layout;
    // packet queue (engine/queue.cpp)
    tavo_queue queue;
    // held video frame (engine/video.cpp)
    AVFrame *frame;
    AVFrame *spare_frame;  // an empty frame kept for the next decode, so the pump does not allocate
    int64_t frame_pts;
    int64_t frame_dur;
    tavo_hw_frame hw_frame;
    int32_t hw_frame_held;
    int32_t drained;
    int32_t video_done;
    // cues (subtitle/cues.cpp)
    tavo_cue *cues;
    int32_t cue_count;
    int32_t cue_cap;
    // HDR (report/hdr.cpp)
    tavo_hdr hdr;
    int32_t hdr10plus;
    // external subtitle (subtitle/external.cpp)
    int32_t external;
    char ext_file[256];
    // passthrough (passthrough/)
    tavo_pt pt;
};

struct tavo_player {
    int32_t closed;
    tavo_cfg cfg;
    // custom input (core/io.cpp)
    tavo_io io;
    AVIOContext *avio;
    // demuxer
    AVFormatContext *fmt;
    uint8_t *io_buf;
    int64_t bytes_read;
    // deadlines
    int64_t read_deadline_ns;
    int64_t open_deadline_ns;
    // demux guards (core/io.cpp, engine/demux.cpp)
    int64_t source_size;
    int64_t byte_limit;
    int32_t guard_tripped;
    int64_t unmatched_run;
    AVPacket *pending_pkt;
    AVPacket *read_pkt;  // the demux step's reusable read packet, empty between steps
    int32_t eof_latched;
    int64_t eof_pos;
    // stream table (core/probe.cpp)
    tavo_stream streams[TAVO_MAX_STREAMS];
    int32_t nb_streams;
    // selection (engine/select.cpp)
    int32_t sel_video;
    int32_t sel_audio;
    int32_t sel_sub_primary;
    int32_t sel_sub_secondary;
    // media facts (core/probe.cpp)
    int64_t duration_ticks;
    int64_t start_time_ticks;
    int64_t start_time_us;
    // report caches (report/info.cpp)
    char *chapters_json;
    char *attachments_json;
    // backend (backend/install.cpp), not owned
    const tavo_backend *backend;
    // clock (engine/clock.cpp)
    int32_t playing;
    double rate;
    int64_t audio_delay_ticks;
    int64_t clock_base_ticks;
    int64_t clock_base_ns;
    int64_t audio_clock_last;
    int32_t audio_clock_seen;
    // audio (engine/audio.cpp)
    int64_t audio_end_ticks;
    // video statistics (engine/video.cpp)
    int64_t presented;
    int64_t dropped;
    int64_t repeated;
    int64_t sw_frames;
    int64_t hw_frames;
    int64_t max_drift_ticks;
    int64_t drift_abs_sum_ticks;
    int64_t drift_samples;
    // seek (engine/seek.cpp)
    int64_t last_seek_landed_ticks;
    // subtitles (subtitle/)
    int64_t subtitle_delay_ticks;
    uint32_t epoch;
    tavo_ext_src ext_src[TAVO_MAX_EXTERNAL];
    int32_t ext_count;
    int32_t next_cue[TAVO_MAX_STREAMS];
    int32_t subs_loaded;
    struct tavo_subs_rt *subs_rt;  // loader and drawing state (subtitle/state.hpp), made on first use
    // texts
    tavo_buf field_buf;
    // decoder fallbacks (engine/decoder.cpp)
    tavo_fallback fallbacks[TAVO_MAX_FALLBACKS];
    int32_t nb_fallbacks;
    // end of input (engine/demux.cpp)
    int32_t eof;
    // texts
    tavo_buf json_buf;
    tavo_buf md5_buf;
    tavo_buf err_buf;
    // last error (core/error.cpp)
    int32_t last_err;
    // subtitle rendering (subtitle/render.cpp, subtitle/fonts.cpp)
    struct ass_track *ass_track[2];
    int32_t ass_track_stream[2];
    int32_t overlay_shown;
    int32_t last_cue[2];
    int64_t last_cue_ticks[2];
    struct ass_library *ass_lib;
    struct ass_renderer *ass_renderer;
    int32_t ass_ready;
    int32_t ass_w;
    int32_t ass_h;
    char default_font[512];
    // fake backend (backend/fake*.cpp)
    tavo_fake *fake;
    tavo_backend fake_table;
};
