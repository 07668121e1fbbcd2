// Backend installation and the built-in fake backend.
#pragma once
#include <cstdint>
#include "core/settings_table.hpp"
#include "player/player.hpp"
#include "util/buf.hpp"

int32_t tavo_backend_audio_configure(tavo_player *p, tavo_stream *s);

// The fake backend: a backend table of the library's own that records what it was asked.

// One recorded video_present call.
struct tavo_fake_frame {
    int64_t pts_ticks;
    int64_t duration_ticks;
    int32_t hw;  // 1 when the frame came from the fake's hardware decoder
};

// One recorded subtitle_overlay call.
struct tavo_fake_sub {
    int64_t pts_ticks;
    int32_t width;
    int32_t height;
};

struct tavo_fake_overlay {
    uint32_t hash;  // FNV-1a over the RGBA rows
    int32_t width;
    int32_t height;
    int32_t x;
    int32_t y;
};

// The fake's state; the user pointer of every fake callback. Zero-filled when created.
struct tavo_fake {
    int32_t hw_h264;
    int32_t hw_hevc;
    int32_t hw_av1;
    int32_t hw_vp9;
    int32_t hw_mpeg2;
    int32_t hw_all;
    int32_t hw_fail_frame;  // ordinal of the hw_receive call that fails once; 0 = never
    int32_t hw_fail_armed;
    int32_t presented;
    int32_t sub_overlays;
    int32_t audio_writes;
    int64_t clock_ticks;
    int32_t clock_valid;
    tavo_fake_frame *frame_log;
    int32_t frame_count;
    int32_t frame_cap;
    tavo_fake_sub *sub_log;
    int32_t sub_count;
    int32_t sub_cap;
    int32_t hw_receive_calls;
    tavo_fake_overlay last_overlay;
    char spdif_accept[64];
    char bitstream_codec[16];  // empty in PCM mode
    int32_t transport_rate;
    int32_t transport_channels;
    int32_t configure_ex;
    int32_t refused;
    int32_t pcm_configures;
    int64_t bursts;
    int64_t burst_bytes;
    int32_t preamble_ok;
    int32_t preamble_bad;
    int32_t discontinuities;
    int32_t abi;
    char hw_option[256];  // option "hw" as given; the hw_* claims are read from it
    tavo_buf log;
    // The audio device plays what it is given in real time: at queued_at_ns it still had
    // queued_ticks of audio to play, which end at clock_ticks on the timeline.
    int32_t pcm_rate;  // the configured PCM rate; 48 kHz when none above 0 was given
    int64_t queued_ticks;
    int64_t queued_at_ns;
};

// Reads the option JSON into a zero-filled state; text that is not an object keeps the defaults.
void tavo_fake_options(tavo_fake *f, const char *json);
// The option keys (backend/fake.cpp), in the order they are read.
extern const tavo_setting_table g_fake_options;
// Releases the player's fake state (called by tavo_close); the table stops pointing at it.
void tavo_fake_attach_free(tavo_player *p);

// The fake audio device's play-out at the monotonic instant now_ns: audio of the given duration
// (and time on the timeline, negative when it has none) is queued behind what is still playing;
// the position heard is the end of what was written less what is still queued. A device that has
// played everything stands at its end.
void tavo_fake_audio_queue(tavo_fake *f, int64_t duration_ticks, int64_t pts_ticks, int64_t now_ns);
int64_t tavo_fake_audio_heard(const tavo_fake *f, int64_t now_ns);

// The template table that every installation copies.
extern const tavo_backend g_fake;

// Fake callbacks, in the order of their table slots.
int32_t tavo_fake_hw_probe(void *user, const tavo_hw_request *req);
void *tavo_fake_hw_open(void *user, const tavo_hw_request *req);
int32_t tavo_fake_hw_submit(void *user, void *dec, const uint8_t *data, int32_t size, int64_t pts,
                       int64_t dts, int32_t key);
int32_t tavo_fake_hw_receive(void *user, void *dec, tavo_hw_frame *out);
int32_t tavo_fake_hw_flush(void *user, void *dec);
void tavo_fake_hw_close(void *user, void *dec);
void tavo_fake_hw_frame_free(void *user, tavo_hw_frame *frame);
int32_t tavo_fake_video_present(void *user, const tavo_hw_frame *hw, const tavo_video_frame *sw, int64_t pts_ticks,
                           int64_t duration_ticks);
int32_t tavo_fake_video_set_hdr(void *user, const tavo_hdr *hdr);
int32_t tavo_fake_audio_configure(void *user, int32_t sample_rate, int32_t channels,
                             int32_t sample_format, const char *layout);
int32_t tavo_fake_audio_write(void *user, uint8_t *const *data, const int32_t *bytes, int32_t frames, int64_t pts_ticks);
int64_t tavo_fake_audio_clock(void *user);
int32_t tavo_fake_audio_flush(void *user);
int32_t tavo_fake_subtitle_overlay(void *user, const uint8_t *rgba, int32_t width, int32_t height, int32_t stride, int32_t x,
                              int32_t y, int64_t start_ticks, int64_t duration_ticks);
int32_t tavo_fake_subtitle_clear(void *user);
int32_t tavo_fake_audio_configure_ex(void *user, int32_t transport_rate, int32_t transport_channels,
                                int32_t sample_format, const char *layout, const char *codec,
                                const uint8_t *extradata, int32_t extradata_size);
int32_t tavo_fake_audio_discontinuity(void *user, int64_t position_ticks);
