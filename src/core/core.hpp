// The ground rules every subsystem shares and that need no player: limits, ticks, kinds, the
// configuration record, the source record (input, demuxer, deadlines) and the open error.
#pragma once
#include <atomic>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "tavo.h"
#include "util/owners.hpp"

constexpr int k_max_streams = 64;
constexpr int k_max_fallbacks = 16;
constexpr int k_max_external = 8;
constexpr int32_t k_max_video_queue = 4096;  // packets per stream queue, the video_queue clamp
constexpr int64_t k_ticks_per_second = 10000000;

// Transfer characteristics of a tavo_hdr record.
enum tavo_transfer : int32_t { k_transfer_other = 0, k_transfer_pq = 1, k_transfer_hlg = 2 };

// Settings: one member per row of the configuration table (core/config.cpp), which sets the
// defaults, reads and clamps the JSON keys and writes the tavo_get_config members.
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
    int32_t decode_threads;  // threads of each playback software decoder; 0 = FFmpeg's choice
    char video_format[32];    // a pixel format name for video_present, "" = as decoded
    int32_t video_pix_fmt;    // its FFmpeg pixel format, AV_PIX_FMT_NONE for ""
    char sub_charenc[64];  // character set of text subtitles: "auto" or a name for FFmpeg
    char audio_lang[128];  // languages the automatic audio choice prefers, "en,de"
    char sub_lang[128];    // languages the automatic subtitle choice prefers
    char protocol_options[2048];  // a JSON object of strings for FFmpeg's open of a path or URL
    double volume;         // linear gain of the PCM written, 0 to 4
    int32_t mute;          // the PCM written is silence
    char replaygain[8];    // "off", "track" or "album"
    double replaygain_preamp;  // dB added to the ReplayGain
    int32_t replaygain_clip;   // the ReplayGain never lifts the peak above full scale
    int32_t audio_tempo;       // the sound is time-stretched at rates other than 1
};

// The source (player/io.cpp, player/lifecycle.cpp): the host's input, the demuxer and the
// deadlines of its reads. The engine and the subtitle scan arm the read deadline through
// tavo_source_read_deadline.
struct tavo_source {
    tavo_io io;            // copy of the host's callbacks; zero for paths
    AVIOContext *avio;     // custom I/O context, null for paths
    AVFormatContext *fmt;  // the demuxer, owned
    uint8_t *io_buf;       // the buffer handed to avio (owned by it)
    int64_t bytes_read;
    int64_t read_deadline_ns;
    int64_t open_deadline_ns;
    int64_t source_size;
    int64_t byte_limit;
    int32_t eof_latched;   // the host's input reported its end at eof_pos
    int64_t eof_pos;
    int32_t host_fault;    // a host read broke its contract; the message is in the last error
    // Opens of further resources that the demuxer makes by itself (playlist entries, referenced
    // files) for a path source: FFmpeg's own opener, wrapped so that each such open ends at
    // nested_deadline_ns (armed while it runs).
    int (*fmt_io_open)(AVFormatContext *s, AVIOContext **pb, const char *url, int flags, AVDictionary **options);
    int64_t nested_deadline_ns;
    // What ended the last blocking wait that the interrupt callback cut short (k_stop_*), and
    // the host's request to cut the running call short (tavo_interrupt, from any thread).
    int32_t stop_reason;
    std::atomic<int32_t> interrupt_req;
    int64_t open_timeout_used_ms;  // the open's limit: the setting, or the network default
};

// The open limit of a network source when "open_timeout_ms" is 0: a server that never answers
// must not hold the open for ever, and half a minute outlasts any answer worth waiting for.
constexpr int64_t k_network_open_timeout_ms = 30000;
// Whether a path names a network protocol (anything with "://" but file: and pipe:), and
// whether it is HTTP(S).
bool tavo_is_network_url(const char *path);
bool tavo_is_http_url(const char *path);
// Adds the members of a JSON object of strings to an FFmpeg dictionary.
void tavo_protocol_options(const char *json, AVDictionary **opts);

// Why a blocking read or open was cut short.
enum tavo_stop : int32_t { k_stop_none = 0, k_stop_deadline = 1, k_stop_host = 2, k_stop_request = 3 };

// A request of tavo_interrupt that cut a call short is used up when that call returns.
inline void tavo_source_call_done(tavo_source *src) {
    if (src->stop_reason == k_stop_request) {
        src->interrupt_req.store(0, std::memory_order_relaxed);
        src->stop_reason = k_stop_none;
    }
}

// Media facts (player/probe.cpp).
struct tavo_media {
    int64_t duration_ticks;
    int64_t start_time_ticks;
    int64_t start_time_us;
};

// Arms (ns > 0, monotonic nanoseconds) or disarms (0) the deadline of the demuxer's reads.
inline void tavo_source_read_deadline(tavo_source *src, int64_t ns) { src->read_deadline_ns = ns; }
// Forgets the end of the host's input: the demuxer reads again from wherever it is put.
inline void tavo_source_forget_end(tavo_source *src) { src->eof_latched = 0; }
// After a failed read: clears the error that the I/O context keeps (it would fail every later
// read too) and tells whether the failure was a host read breaking its contract, whose message
// is already the last error.
inline bool tavo_source_after_read_error(tavo_source *src) {
    if (src->fmt && src->fmt->pb) {
        src->fmt->pb->error = 0;
        src->fmt->pb->eof_reached = 0;
    }
    const bool host = src->host_fault != 0;
    src->host_fault = 0;
    return host;
}

// The read timeout in milliseconds: the setting, or the built-in 5000 when it is 0.
inline int64_t tavo_read_timeout_ms(const tavo_cfg *cfg) { return cfg->read_timeout_ms > 0 ? cfg->read_timeout_ms : 5000; }

// The open error (core/error.cpp): per thread, for failures before a handle exists.
void tavo_set_open_err(int32_t code, const char *label, int32_t averr);
extern thread_local int32_t g_open_err_code;
extern thread_local char g_open_err[512];

// Ticks and kinds (core/ticks.cpp).
int64_t tavo_now_ns();
int64_t tavo_ts(AVRational tb, int64_t t);
// Truncates toward zero to int64, saturating at the ends of its range: a damaged source's
// timestamps or durations can lie beyond what the range holds once scaled to ticks.
inline int64_t tavo_trunc_i64(double v) {
    if (v >= 9223372036854775807.0) return INT64_MAX;  // 2^63 as a double
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}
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
// The engine reads the source again on purpose (a loop went back): the guard against
// containers that loop counts the bytes of this pass afresh.
inline void tavo_source_read_again(tavo_source *src, int64_t pass_bytes) {
    if (src->byte_limit > 0 && pass_bytes > 0) src->byte_limit = tavo_add_sat(src->byte_limit, pass_bytes);
}
int32_t tavo_kind_of(int32_t media_type);
const char *tavo_kind_name(int32_t kind);
// Subtitle codecs whose events are palette pictures (DVB, PGS, XSUB, DVD).
bool tavo_sub_codec_is_bitmap(int32_t codec_id);

// Configuration (core/config.cpp).
void tavo_cfg_defaults(tavo_cfg *cfg);
int32_t tavo_cfg_parse(tavo_cfg *cfg, const char *json);
