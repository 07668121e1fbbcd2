// Player core: errors, ticks, configuration, opening, probing and closing.
#pragma once
#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "core/player.hpp"
#include "util/owners.hpp"

// Errors
int32_t tavo_set_err(tavo_player *p, int32_t code, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int32_t tavo_set_err_av(tavo_player *p, int32_t code, int32_t averr, const char *label);
void tavo_set_open_err(int32_t code, const char *label, int32_t averr);
extern thread_local int32_t g_open_err_code;
extern thread_local char g_open_err[512];

// Ticks and kinds
int64_t tavo_now_ns();
int64_t tavo_ts(AVRational tb, int64_t t);
int64_t tavo_pts(const tavo_player *p, AVRational tb, int64_t t);
int64_t tavo_pts_ticks(const tavo_player *p, int64_t ticks);
// Truncates toward zero to int64, saturating at the ends of its range: a damaged source's
// timestamps or durations can lie beyond what the range holds once scaled to ticks.
inline int64_t tavo_trunc_i64(double v) {
    if (v >= 9223372036854775807.0) return INT64_MAX;  // 2^63 as a double
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}
int32_t tavo_kind_of(int32_t media_type);
const char *tavo_kind_name(int32_t kind);
// Subtitle codecs whose events are palette pictures (DVB, PGS, XSUB, DVD).
bool tavo_sub_codec_is_bitmap(int32_t codec_id);

// Configuration
void tavo_cfg_defaults(tavo_cfg *cfg);
int32_t tavo_cfg_parse(tavo_cfg *cfg, const char *json);

// Lifecycle
tavo_player *tavo_player_new(const char *config_json);  // record with defaults and config applied
int tavo_interrupt_cb(void *opaque);
void tavo_close_streams(tavo_player *p);
int32_t tavo_probe(tavo_player *p);
// Ends an open after avformat_open_input returned open_result: a failure there (reported under
// label) or in the probe goes to the global open error and closes the player (null is returned);
// the open deadline is disarmed either way.
tavo_player *tavo_open_finish(tavo_player *p, int open_result, const char *label);

// Custom input (core/io.cpp)
int tavo_io_read(void *opaque, uint8_t *buf, int n);
int64_t tavo_io_seek(void *opaque, int64_t offset, int whence);
int64_t tavo_io_byte_limit(int64_t source_size);  // 16 x size, at least 64 MiB; 0 for unknown sizes
