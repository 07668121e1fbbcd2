// A host backend for the audio, passthrough and seek tests: records every audio, video and
// discontinuity call, and keeps an audio clock that the test drives.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/player.hpp"
#include "tavo.h"

struct audio_host {
    // audio clock: -1 = none; otherwise min(sim_ticks, end of the written audio) once audio came,
    // or the end of the written audio itself when follow_written is set
    bool clock_on = true;
    bool follow_written = true;
    int64_t sim_ticks = 0;
    int64_t written_end = -1;
    int32_t out_rate = 48000;

    int32_t accept_ex = 1;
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
    std::vector<uint8_t> data;  // the valid bytes of every write, concatenated
    int32_t valid_bytes_per_frame = 0;  // 0: keep all bytes of each write
    int32_t flushes = 0;
    std::vector<int64_t> discontinuities;
    int32_t subtitle_clears = 0;
    struct present_call {
        int64_t pts, duration, clock;
    };
    std::vector<present_call> presents;

    int64_t clock() const {
        if (!clock_on || written_end < 0) return -1;
        if (follow_written) return written_end;
        return sim_ticks < written_end ? sim_ticks : written_end;
    }
};

inline int32_t ah_configure(void *u, int32_t rate, int32_t ch, int32_t fmt, const char *layout) {
    auto *h = static_cast<audio_host *>(u);
    h->configures.push_back({rate, ch, fmt, layout ? layout : "", h->writes.size()});
    h->out_rate = rate > 0 ? rate : 48000;
    return 0;
}

inline int32_t ah_configure_ex(void *u, int32_t rate, int32_t ch, int32_t fmt, const char *layout, const char *codec,
                               const uint8_t *extra, int32_t extra_size) {
    auto *h = static_cast<audio_host *>(u);
    h->configure_ex.push_back({rate, ch, fmt, layout ? layout : "", codec ? codec : "", extra, extra_size});
    if (!h->accept_ex) return -1;
    h->out_rate = rate;
    return 0;
}

inline int32_t ah_write(void *u, uint8_t *const *data, const int32_t *bytes, int32_t frames, int64_t pts) {
    auto *h = static_cast<audio_host *>(u);
    audio_host::write_call w{frames, *bytes, pts, {0, 0, 0, 0}};
    if (*bytes >= 4) memcpy(w.head, data[0], 4);
    h->writes.push_back(w);
    int32_t keep = h->valid_bytes_per_frame > 0 ? frames * h->valid_bytes_per_frame : *bytes;
    h->data.insert(h->data.end(), data[0], data[0] + keep);
    int64_t dur = int64_t(frames) * 10000000 / h->out_rate;
    h->written_end = pts >= 0 ? pts + dur : (h->written_end < 0 ? 0 : h->written_end) + dur;
    return 0;
}

inline int64_t ah_clock(void *u) { return static_cast<audio_host *>(u)->clock(); }

inline int32_t ah_flush(void *u) {
    auto *h = static_cast<audio_host *>(u);
    h->flushes++;
    h->written_end = -1;
    return 0;
}

inline int32_t ah_discontinuity(void *u, int64_t pos) {
    static_cast<audio_host *>(u)->discontinuities.push_back(pos);
    return 0;
}

inline int32_t ah_subtitle_clear(void *u) {
    static_cast<audio_host *>(u)->subtitle_clears++;
    return 0;
}

inline int32_t ah_present(void *u, const tavo_hw_frame *, const tavo_video_frame *, int64_t pts, int64_t dur) {
    auto *h = static_cast<audio_host *>(u);
    h->presents.push_back({pts, dur, h->clock()});
    return 0;
}

// The full table; tests empty the slots they want missing.
inline tavo_backend audio_host_table(audio_host *h, int32_t abi = 2) {
    tavo_backend be;
    memset(&be, 0, sizeof be);
    be.abi = abi;
    be.name = "audio-host";
    be.user = h;
    be.video_present = ah_present;
    be.audio_configure = ah_configure;
    be.audio_write = ah_write;
    be.audio_clock = ah_clock;
    be.audio_flush = ah_flush;
    be.subtitle_clear = ah_subtitle_clear;
    be.audio_configure_ex = ah_configure_ex;
    be.audio_discontinuity = ah_discontinuity;
    return be;
}

