// Thread counts of software decoders: the decoder helper hands its count to FFmpeg as it is, and
// "decode_threads" reaches the playback decoders untranslated.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/cpu.h>
}

#include "common/player.hpp"
#include "player/player.hpp"
#include "util/ff.hpp"

namespace {

// The thread count FFmpeg settled on for the first video stream of the fixture, opened with `threads`.
int opened_threads(const char *name, int threads) {
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, fixture(name).c_str(), nullptr, nullptr) < 0) return -1;
    tavo_input_ptr fmt(raw);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return -1;
    const int v = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0) return -1;
    const AVStream *st = fmt->streams[v];
    tavo_codec_ptr dec;
    if (tavo_open_sw_decoder(st->codecpar, st->time_base, threads, &dec, nullptr) != k_dec_ok) return -1;
    return dec->thread_count;
}

TEST(DecoderThreads, HelperPassesTheCountAsItIs) {
    EXPECT_EQ(opened_threads("clip.mkv", 1), 1);  // one thread: what the probe, grab and cue loader ask
    EXPECT_EQ(opened_threads("clip.mkv", 3), 3);
    const int automatic = opened_threads("clip.mkv", 0);  // FFmpeg's choice from the processors
    if (av_cpu_count() > 1) {
        EXPECT_GT(automatic, 1);
    } else {
        EXPECT_EQ(automatic, 1);
    }
}

TEST(DecoderThreads, PlaybackDecoderTakesTheSetting) {
    for (int threads : {1, 0, 2}) {
        const std::string config = "{\"force_sw\":true,\"decode_threads\":" + std::to_string(threads) + "}";
        player_ptr p = open_player("clip.mkv", config.c_str());
        ASSERT_TRUE(p);
        ASSERT_EQ(tavo_install_fake_backend(p.get(), nullptr), 0);
        tavo_play(p.get());
        const int v = tavo_selected(p.get(), TAVO_SELECTED_VIDEO);
        ASSERT_GE(v, 0);
        for (int i = 0; i < 200 && !p->streams[v].dec.ctx; i++) tavo_pump(p.get(), 0);
        ASSERT_TRUE(p->streams[v].dec.ctx) << config;
        const int got = p->streams[v].dec.ctx->thread_count;
        if (threads > 0) {
            EXPECT_EQ(got, threads) << config;
        } else if (av_cpu_count() > 1) {
            EXPECT_GT(got, 1) << config;
        }
    }
}

}  // namespace
