#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "common/fixtures.hpp"
#include "engine/engine.hpp"
#include "player/player.hpp"

namespace {

struct pcm_host {
    std::vector<std::vector<int32_t>> configures;  // rate, channels, format
    std::vector<int32_t> frames;
    std::vector<int32_t> bytes;
    std::vector<int64_t> pts;
    std::vector<float> first;  // samples of the first write
};

int32_t on_configure(void *u, int32_t rate, int32_t ch, int32_t fmt, const char *) {
    static_cast<pcm_host *>(u)->configures.push_back({rate, ch, fmt});
    return 0;
}
int32_t on_write(void *u, uint8_t *const *data, const int32_t *bytes, int32_t frames, int64_t pts) {
    auto *h = static_cast<pcm_host *>(u);
    if (h->frames.empty()) {
        const auto *f = reinterpret_cast<const float *>(data[0]);
        h->first.assign(f, f + *bytes / 4);
    }
    h->frames.push_back(frames);
    h->bytes.push_back(*bytes);
    h->pts.push_back(pts);
    return 0;
}

struct audio_rig {
    tavo_player *p = nullptr;
    tavo_stream *s = nullptr;
    pcm_host h;
    tavo_backend be{};

    explicit audio_rig(const char *file) {
        av_log_set_level(AV_LOG_QUIET);
        p = tavo_open_path(fixture(file).c_str(), nullptr);
        if (!p) return;
        be.abi = 1;
        be.user = &h;
        be.audio_configure = on_configure;
        be.audio_write = on_write;
        tavo_install_backend(p, &be);
        p->eng.sel_video = -1;
        s = &p->streams[p->eng.sel_audio];
    }
    ~audio_rig() { tavo_close(p); }

    // Queues the next n packets of the audio stream; with no_pts they lose their timestamps.
    void feed(int n, bool no_pts = false) {
        AVPacket *pkt = av_packet_alloc();
        while (n > 0 && av_read_frame(p->src.fmt, pkt) >= 0) {
            if (pkt->stream_index == s->index) {
                if (no_pts) pkt->pts = pkt->dts = AV_NOPTS_VALUE;
                ASSERT_EQ(tavo_q_push(&s->queue, pkt), 0);
                n--;
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
};

}  // namespace

// A declared rate of 0 is configured as 0 but resampled to 48000; a declared channel count of 0
// gives stereo output. The source is mono at 44.1 kHz.
TEST(AudioUnit, UndeclaredRateAndChannelsUseOutputDefaults) {
    struct row {
        bool zero_rate, zero_channels;
        int32_t cfg_rate, cfg_ch, out_rate, out_ch;
    } rows[] = {
        {false, false, 44100, 1, 44100, 1},
        {true, false, 0, 1, 48000, 1},
        {false, true, 44100, 0, 44100, 2},
        {true, true, 0, 0, 48000, 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "zero rate " << r.zero_rate << ", zero channels " << r.zero_channels);
        audio_rig rig("aac_44k_mono.mka");
        ASSERT_TRUE(rig.p);
        AVCodecParameters *cp = rig.s->st->codecpar;
        if (r.zero_rate) cp->sample_rate = 0;
        if (r.zero_channels) {
            av_channel_layout_uninit(&cp->ch_layout);
            cp->ch_layout.nb_channels = 0;
        }
        rig.feed(12);
        int64_t written = 0;
        for (int i = 0; i < 12; i++) {
            ASSERT_EQ(tavo_pump_audio(rig.p), 0);
            ASSERT_EQ(rig.h.frames.size(), size_t(i + 1));
            ASSERT_GE(rig.h.pts.back(), 0);
            EXPECT_GE(rig.h.bytes.back(), rig.h.frames.back() * r.out_ch * 4);
            written += rig.h.frames.back();
            EXPECT_EQ(rig.p->eng.audio_end_ticks, rig.h.pts.back() + int64_t(rig.h.frames.back()) * 10000000 / r.out_rate);
        }
        ASSERT_FALSE(rig.h.configures.empty());
        EXPECT_EQ(rig.h.configures[0], (std::vector<int32_t>{r.cfg_rate, r.cfg_ch, 3}));
        // configured until the first frame built the resampler, never after
        EXPECT_EQ(rig.h.configures.size(), 1u);
        // 12 frames of 1024 samples at 44.1 kHz, in the output rate (the resampler keeps a few)
        const double expect = 12 * 1024.0 * r.out_rate / 44100;
        EXPECT_NEAR(double(written), expect, 64.0);
        if (r.out_ch == 2) {
            // the mono source is spread over both channels
            for (size_t i = 0; i + 1 < rig.h.first.size() && i < 2000; i += 2)
                ASSERT_FLOAT_EQ(rig.h.first[i], rig.h.first[i + 1]) << i;
        }
    }
}

// A 1024-sample frame at 44.1 kHz passes the resampler unchanged, and the end of the written
// audio is its time plus 1024 / 44100 s, truncated to a tick.
TEST(AudioUnit, FrameEndIsItsTimePlusItsSamples) {
    audio_rig rig("aac_44k_mono.mka");
    ASSERT_TRUE(rig.p);
    rig.feed(3);
    for (int i = 0; i < 3; i++) ASSERT_EQ(tavo_pump_audio(rig.p), 0);
    ASSERT_EQ(rig.h.frames.size(), 3u);
    for (int32_t f : rig.h.frames) EXPECT_EQ(f, 1024);
    EXPECT_EQ(rig.p->eng.audio_end_ticks, rig.h.pts[2] + 1024LL * 10000000 / 44100);
    EXPECT_EQ(tavo_pump_audio(rig.p), 1);  // the queue ran dry
}

// A frame without timestamp is written with time -1 and leaves the end of the written audio.
TEST(AudioUnit, FrameWithoutTimestampIsWrittenWithMinusOne) {
    audio_rig rig("aac_44k_mono.mka");
    ASSERT_TRUE(rig.p);
    rig.feed(2);
    ASSERT_EQ(tavo_pump_audio(rig.p), 0);
    ASSERT_EQ(tavo_pump_audio(rig.p), 0);
    const int64_t end = rig.p->eng.audio_end_ticks;
    ASSERT_GT(end, 0);
    rig.feed(2, true);
    ASSERT_EQ(tavo_pump_audio(rig.p), 0);
    ASSERT_EQ(rig.h.pts.size(), 3u);
    EXPECT_EQ(rig.h.pts[2], -1);
    EXPECT_EQ(rig.h.frames[2], 1024);
    EXPECT_EQ(rig.p->eng.audio_end_ticks, end);
}

TEST(AudioUnit, NoSelectionDoesNothing) {
    audio_rig rig("aac_44k_mono.mka");
    ASSERT_TRUE(rig.p);
    rig.feed(2);
    rig.p->eng.sel_audio = -1;
    EXPECT_EQ(tavo_pump_audio(rig.p), 1);
    EXPECT_TRUE(rig.h.configures.empty());
    EXPECT_TRUE(rig.h.frames.empty());
    EXPECT_EQ(rig.s->dec.open, 0);
}
