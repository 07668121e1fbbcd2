#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "common/fixtures.hpp"
#include "common/scripted_host.hpp"
#include "engine/engine.hpp"
#include "player/player.hpp"

namespace {

struct audio_rig {
    tavo_player *p = nullptr;
    tavo_stream *s = nullptr;
    scripted_host h{k_slot_audio, 1, nullptr};  // configure and write only

    explicit audio_rig(const char *file) {
        av_log_set_level(AV_LOG_QUIET);
        p = tavo_open_path(fixture(file).c_str(), nullptr);
        if (!p) return;
        h.table.audio_flush = nullptr;
        h.install(p);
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
            ASSERT_EQ(rig.h.writes.size(), size_t(i + 1));
            ASSERT_GE(rig.h.writes.back().pts, 0);
            EXPECT_GE(rig.h.writes.back().bytes, rig.h.writes.back().frames * r.out_ch * 4);
            written += rig.h.writes.back().frames;
            EXPECT_EQ(rig.p->eng.audio_end_ticks, rig.h.writes.back().pts + int64_t(rig.h.writes.back().frames) * 10000000 / r.out_rate);
        }
        ASSERT_FALSE(rig.h.configures.empty());
        EXPECT_EQ(rig.h.configures[0].rate, r.cfg_rate);
        EXPECT_EQ(rig.h.configures[0].channels, r.cfg_ch);
        EXPECT_EQ(rig.h.configures[0].format, 3);
        // configured until the first frame built the resampler, never after
        EXPECT_EQ(rig.h.configures.size(), 1u);
        // 12 frames of 1024 samples at 44.1 kHz, in the output rate (the resampler keeps a few)
        const double expect = 12 * 1024.0 * r.out_rate / 44100;
        EXPECT_NEAR(double(written), expect, 64.0);
        if (r.out_ch == 2) {
            // the mono source is spread over both channels
            for (size_t i = 0; i + 1 < rig.h.first_samples.size() && i < 2000; i += 2)
                ASSERT_FLOAT_EQ(rig.h.first_samples[i], rig.h.first_samples[i + 1]) << i;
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
    ASSERT_EQ(rig.h.writes.size(), 3u);
    for (const auto &w : rig.h.writes) EXPECT_EQ(w.frames, 1024);
    EXPECT_EQ(rig.p->eng.audio_end_ticks, rig.h.writes[2].pts + 1024LL * 10000000 / 44100);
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
    ASSERT_EQ(rig.h.writes.size(), 3u);
    EXPECT_EQ(rig.h.writes[2].pts, -1);
    EXPECT_EQ(rig.h.writes[2].frames, 1024);
    EXPECT_EQ(rig.p->eng.audio_end_ticks, end);
}

TEST(AudioUnit, NoSelectionDoesNothing) {
    audio_rig rig("aac_44k_mono.mka");
    ASSERT_TRUE(rig.p);
    rig.feed(2);
    rig.p->eng.sel_audio = -1;
    EXPECT_EQ(tavo_pump_audio(rig.p), 1);
    EXPECT_TRUE(rig.h.configures.empty());
    EXPECT_TRUE(rig.h.writes.empty());
    EXPECT_EQ(rig.s->dec.open, 0);
}
