// The host backend of the tests: every answer it gives is scripted by the test (the audio clock,
// the hardware decoder's frames and refusals, how long a presentation takes, which calls fail),
// and every call it receives is recorded. A test installs only the slots it needs; the player is
// opened with the settings the test relies on written out, never left to the defaults.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/player.hpp"
#include "tavo.h"

// The groups of slots a host table fills; the others stay empty.
enum scripted_slots : unsigned {
    k_slot_hw = 1u << 0,         // hw_probe, hw_open, hw_submit, hw_receive, hw_flush, hw_close, hw_frame_free
    k_slot_present = 1u << 1,    // video_present
    k_slot_hdr = 1u << 2,        // video_set_hdr
    k_slot_audio = 1u << 3,      // audio_configure, audio_write, audio_flush
    k_slot_clock = 1u << 4,      // audio_clock
    k_slot_audio_ex = 1u << 5,   // audio_configure_ex, audio_discontinuity
    k_slot_subtitles = 1u << 6,  // subtitle_overlay, subtitle_clear
    k_slot_all = (1u << 7) - 1,
    // a host that plays video and audio and shows subtitles, decoding nothing itself
    k_slots_playback = k_slot_present | k_slot_audio | k_slot_clock | k_slot_audio_ex | k_slot_subtitles,
};

// What audio_clock answers.
enum class clock_mode {
    fixed,    // `clock` itself (-1: no answer)
    written,  // the end of the audio written so far; -1 before the first write and after a flush
    played,   // a device playing in step with `clock`: the earlier of `clock` and the written end
};

struct overlay_call {
    char kind;  // 'o' overlay, 'c' clear
    int32_t w, h, stride, x, y;
    int64_t start, dur;
    std::vector<uint8_t> rgba;
};

struct scripted_host {
    tavo_backend table{};

    // --- the audio clock
    clock_mode mode = clock_mode::fixed;
    int64_t clock = -1;
    int clock_sleep_us = 0;  // each answer takes this long
    int clock_calls = 0;
    int64_t written_end = -1;  // end of the written audio, moved by audio_write and audio_flush

    // --- the hardware decoder
    bool hw_claims = true;       // what hw_probe answers
    bool hw_open_fails = false;  // hw_open returns no handle
    // Frame times handed out one per submitted packet, `hw_delay` packets late (what is still
    // inside comes out after hw_flush). With hw_times_from_packets each packet instead comes out
    // at once as a frame at the packet's own time.
    std::vector<int64_t> hw_times;
    bool hw_times_from_packets = false;
    int hw_delay = 0;
    int hw_decode_ms = 0;        // wall time each hw_submit takes
    int hw_first_decode_ms = 0;  // ... and the first one
    int32_t hw_width = 320, hw_height = 240;
    struct hw_request_seen {
        std::string codec;
        int32_t width, height, time_base_num, time_base_den;
        int32_t color_primaries, color_trc, color_space, color_range;
    };
    std::vector<hw_request_seen> hw_requests;  // every hw_probe
    int hw_opens = 0, hw_closes = 0, hw_flushes = 0, hw_frees = 0, hw_submits = 0;
    struct hw_state {  // the decoder's own state
        size_t next = 0;  // the next scripted time
        int pending = 0;  // packets submitted and not yet out as frames
        bool flushed = false;
        bool ready = false;  // hw_times_from_packets: a frame waits
        int64_t ready_pts = 0;
        int32_t tb_num = 1, tb_den = 1;
    } hw_decoder;

    // --- video
    int present_delay_ms = 0;    // wall time each video_present takes
    int fail_presents_from = -1;  // video_present number (0-based) from which it fails
    struct present_call {
        int64_t pts, dur, clock;  // the clock's answer when the frame came
        bool hw;
        int64_t wall_ns;  // monotonic instant of the call
    };
    std::vector<present_call> presents;
    std::function<void(const tavo_hw_frame *, const tavo_video_frame *)> on_present;  // sees each frame
    std::vector<tavo_hdr> hdr_calls;

    // --- audio
    int32_t configure_result = 0;     // what audio_configure answers
    int32_t accept_configure_ex = 1;  // audio_configure_ex accepts the format
    struct configure_call {
        int32_t rate, channels, format;
        std::string layout;
        size_t after_writes;  // writes made before this call
    };
    std::vector<configure_call> configures;
    struct configure_ex_call {
        int32_t rate, channels, format;
        std::string layout, codec;
        const uint8_t *extradata;
        int32_t extradata_size;
    };
    std::vector<configure_ex_call> configure_ex;
    struct write_call {
        int32_t frames, bytes;
        int64_t pts;
        uint8_t head[4];
    };
    std::vector<write_call> writes;
    bool keep_audio = true;             // keep the written bytes in `data`
    std::vector<uint8_t> data;          // the kept bytes of every write, concatenated
    int32_t valid_bytes_per_frame = 0;  // bytes kept per frame of a write; 0 keeps them all
    std::vector<float> first_samples;   // the samples of the first write
    int32_t out_rate = 48000;           // the rate the written audio plays at
    int32_t flushes = 0;
    std::vector<int64_t> discontinuities;

    // --- subtitles
    std::vector<overlay_call> subtitle_calls;  // overlays and clears in call order

    explicit scripted_host(unsigned slots = k_slot_all, int32_t abi = TAVO_BACKEND_ABI_MAX,
                           const char *name = "scripted");
    scripted_host(const scripted_host &) = delete;  // the table points at this very record
    scripted_host &operator=(const scripted_host &) = delete;

    // Fills the table with the slots asked for (the rest empty), as the constructor does.
    void fill(unsigned slots, int32_t abi = TAVO_BACKEND_ABI_MAX);
    // Installs the table on p; the result of tavo_install_backend.
    int32_t install(tavo_player *p);
    // Opens fixture `name` with `settings` (written out in full by the test) and installs the table.
    player_ptr open(const std::string &name, const char *settings);

    int64_t clock_answer() const;
    std::vector<int64_t> shown() const;  // times of the presented frames
    int clears() const;
    std::string subtitle_kinds() const;  // the kinds of the subtitle calls so far, e.g. "ooc"
};

// Pixels of a recorded picture whose alpha is not zero.
inline int opaque_pixels(const overlay_call &c) {
    int n = 0;
    for (size_t i = 3; i < c.rgba.size(); i += 4) n += c.rgba[i] != 0;
    return n;
}
