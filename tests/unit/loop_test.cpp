// Loops, heard and seen through a host whose audio device plays in step with a clock the test
// moves: the sound the device plays across each jump, the frames presented and when.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

constexpr int64_t k_sec = 10000000;
constexpr int64_t k_step = 100000;        // the device clock moves 10 ms per pump call
constexpr int64_t k_frame = 400000;       // 25 fps
constexpr int64_t k_sample = k_sec / 48000 + 1;  // one audio frame at 48 kHz, rounded up

// FFmpeg's decode of the file's sound from its start, interleaved floats (FLAC: 16 or 32 bits).
std::vector<float> ffmpeg_pcm(const std::string &path) {
    std::vector<float> out;
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec *codec = avcodec_find_decoder(fmt->streams[si]->codecpar->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[si]->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *f = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, f) == 0) {
            const int n = f->nb_samples * f->ch_layout.nb_channels;
            if (f->format == AV_SAMPLE_FMT_S32) {
                const auto *s = reinterpret_cast<const int32_t *>(f->data[0]);
                for (int i = 0; i < n; i++) out.push_back(static_cast<float>(s[i] * (1.0 / 2147483648.0)));
            } else {
                EXPECT_EQ(f->format, AV_SAMPLE_FMT_S16);
                const auto *s = reinterpret_cast<const int16_t *>(f->data[0]);
                for (int i = 0; i < n; i++) out.push_back(s[i] / 32768.0f);
            }
            av_frame_unref(f);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == si) avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return out;
}

// A player on the scripted host; play() moves the device clock in steps until playback ends.
struct loop_rig {
    scripted_host h{k_slots_playback, 2};
    player_ptr p;
    struct seen {
        int64_t pts, clock;  // the frame's time and the clock's when it was presented
    };
    std::vector<seen> frames;
    std::vector<std::string> loop_events;
    std::vector<long long> ahead_at_jumps;  // the buffer status's written audio ahead, as the sound jumps

    explicit loop_rig(const std::string &name) {
        av_log_set_level(AV_LOG_QUIET);
        h.mode = clock_mode::played;
        h.clock = 0;
        p = h.open(name, "{\"drop_ms\":120,\"clock_system\":false}");
        h.on_present = [this](const tavo_hw_frame *, const tavo_video_frame *) {
            frames.push_back({h.presents.back().pts, tavo_clock_now(p.get())});
        };
    }
    void events() {
        for (const char *e = tavo_next_event(p.get()); *e; e = tavo_next_event(p.get()))
            if (json_doc(e).str("event") == "loop") loop_events.push_back(e);
    }
    // Plays until the end (2), a failure, or `limit` of device time.
    int32_t play(int64_t limit = 60 * k_sec) {
        EXPECT_EQ(tavo_play(p.get()), 0);
        for (;;) {
            const size_t jumps = h.discontinuities.size();
            const int32_t r = tavo_pump(p.get(), 0);
            if (h.discontinuities.size() > jumps)
                ahead_at_jumps.push_back(json_doc(tavo_buffer_status(p.get())).num("audio_written_ahead_ticks"));
            events();
            if (r == 2 || r < 0 || h.clock > limit) return r;
            h.clock += k_step;
        }
    }
    // The sound the device was given, interleaved floats.
    std::vector<float> pcm() const {
        const auto *f = reinterpret_cast<const float *>(h.data.data());
        return std::vector<float>(f, f + h.data.size() / 4);
    }
    // The largest hole (> 0) or overlap (< 0) between two writes on the device's timeline.
    int64_t worst_seam() const {
        int64_t worst = 0;
        for (size_t i = 1; i < h.writes.size(); i++) {
            const auto &a = h.writes[i - 1];
            const int64_t gap = h.writes[i].pts - (a.pts + int64_t(a.frames) * k_sec / 48000);
            if (std::llabs(gap) > std::llabs(worst)) worst = gap;
        }
        return worst;
    }
};

// src[from, to) of interleaved stereo at 48 kHz, by time.
void append(std::vector<float> *out, const std::vector<float> &src, int64_t from, int64_t to) {
    const size_t a = static_cast<size_t>(from * 48000 / k_sec) * 2;
    const size_t b = to < 0 ? src.size() : static_cast<size_t>(to * 48000 / k_sec) * 2;
    out->insert(out->end(), src.begin() + a, src.begin() + (b < src.size() ? b : src.size()));
}

// Samples where got and want differ, and the first of them.
size_t first_difference(const std::vector<float> &got, const std::vector<float> &want, size_t *count) {
    size_t first = SIZE_MAX;
    *count = 0;
    for (size_t i = 0; i < got.size() && i < want.size(); i++) {
        if (std::fabs(got[i] - want[i]) > 1e-6f) {
            if (first == SIZE_MAX) first = i;
            ++*count;
        }
    }
    return first;
}

}  // namespace

// At B the device goes on with the sound from A: no hole and no overlap between writes, the
// sound written equals FFmpeg's decode laid out pass after pass (cut at A and B to the sample),
// the frames presented are those of each pass in order, none of them late, and count n makes
// exactly n jumps, after which playback runs to the end.
TEST(Loop, JumpsSeamlesslyAndCounts) {
    struct loop_case {
        const char *name;
        int64_t a, b;
        int32_t count;
    };
    const loop_case cases[] = {
        {"A on a key frame", 1 * k_sec, 3 * k_sec, 2},
        {"A and B between key frames", 15 * k_sec / 10, 35 * k_sec / 10, 1},
        {"the whole file", 0, -1, 2},
    };
    const std::vector<float> src = ffmpeg_pcm(fixture("loop_av.mkv"));
    ASSERT_EQ(src.size(), 6u * 48000 * 2);
    for (const loop_case &c : cases) {
        SCOPED_TRACE(c.name);
        loop_rig r("loop_av.mkv");
        ASSERT_TRUE(r.p);
        ASSERT_EQ(tavo_set_loop(r.p.get(), c.a, c.b, c.count), 0);
        ASSERT_EQ(r.play(), 2) << tavo_last_error(r.p.get());

        // the sound
        const int64_t b = c.b < 0 ? 6 * k_sec : c.b;
        std::vector<float> want;
        append(&want, src, 0, b);
        for (int i = 0; i < c.count; i++) append(&want, src, c.a, b);
        append(&want, src, b, -1);
        const std::vector<float> got = r.pcm();
        EXPECT_EQ(got.size(), want.size());
        size_t wrong = 0;
        const size_t first = first_difference(got, want, &wrong);
        EXPECT_EQ(wrong, 0u) << "first at sample frame " << first / 2;
        EXPECT_LT(std::llabs(r.worst_seam()), k_sample) << "ticks between writes";

        // the picture: each pass's frames in order, each presented before its end
        std::vector<int64_t> shown_want;
        for (int64_t t = 0; t < b; t += k_frame) shown_want.push_back(t);
        // the frame at A: the first from half a frame before it, as a seek lands
        const int64_t first_frame = (c.a - k_frame / 2 + k_frame - 1) / k_frame * k_frame;
        for (int i = 0; i < c.count; i++)
            for (int64_t t = first_frame; t < b; t += k_frame) shown_want.push_back(t);
        for (int64_t t = (b + k_frame - 1) / k_frame * k_frame; t < 6 * k_sec; t += k_frame) shown_want.push_back(t);
        const std::vector<int64_t> shown = r.h.shown();
        EXPECT_EQ(shown.size(), shown_want.size());
        for (size_t i = 0; i < shown.size() && i < shown_want.size(); i++)
            if (shown[i] != shown_want[i]) {
                ADD_FAILURE() << "frame " << i << " shown " << shown[i] << ", wanted " << shown_want[i];
                break;
            }
        for (size_t i = 1; i < r.frames.size(); i++) {
            const int64_t late = r.frames[i].clock - r.frames[i].pts;
            EXPECT_LT(late, k_frame) << "frame " << i << " at " << r.frames[i].pts;
            EXPECT_GT(late, -k_frame) << "frame " << i << " at " << r.frames[i].pts;
        }

        // one event per jump; the status counts them
        ASSERT_EQ(r.loop_events.size(), static_cast<size_t>(c.count));
        const json_doc first_jump(r.loop_events[0]);
        EXPECT_EQ(first_jump.num("to_ticks"), c.a);
        EXPECT_EQ(first_jump.num("from_ticks"), b);
        EXPECT_EQ(first_jump.num("remaining"), c.count - 1);
        // as the sound jumps the device still holds what was written before it
        EXPECT_EQ(r.ahead_at_jumps.size(), static_cast<size_t>(c.count));
        for (long long ahead : r.ahead_at_jumps) EXPECT_GT(ahead, 100 * k_sec / 1000) << "audio written ahead at a jump";
        EXPECT_TRUE(has_members(tavo_status_json(r.p.get()),
                                "{\"loop\":{\"a_ticks\":" + std::to_string(c.a) + ",\"b_ticks\":" + std::to_string(c.b) +
                                    ",\"remaining\":0,\"jumps\":" + std::to_string(c.count) + "}}"));
        EXPECT_EQ(r.h.flushes, 0);
        EXPECT_EQ(r.h.discontinuities.size(), static_cast<size_t>(c.count));
    }
}

// Without sound the clock is the picture: it jumps with it, and the passes follow each other.
TEST(Loop, PictureOnly) {
    loop_rig r("loop_video.mkv");
    ASSERT_TRUE(r.p);
    ASSERT_EQ(tavo_set_loop(r.p.get(), 0, -1, 1), 0);
    ASSERT_EQ(r.play(), 2) << tavo_last_error(r.p.get());
    std::vector<int64_t> want;
    for (int pass = 0; pass < 2; pass++)
        for (int64_t t = 0; t < 6 * k_sec; t += k_frame) want.push_back(t);
    EXPECT_EQ(r.h.shown(), want);
    EXPECT_EQ(r.loop_events.size(), 1u);
}

// A seek past B plays on to the end; one back before B loops again. A loop cleared before B
// makes no jump.
TEST(Loop, SeeksAndClearing) {
    {
        loop_rig r("loop_av.mkv");
        ASSERT_TRUE(r.p);
        ASSERT_EQ(tavo_set_loop(r.p.get(), 1 * k_sec, 2 * k_sec, -1), 0);
        ASSERT_EQ(tavo_seek(r.p.get(), 4 * k_sec, 0), 0);
        ASSERT_EQ(r.play(), 2);
        EXPECT_TRUE(r.loop_events.empty());
        EXPECT_EQ(r.h.shown().front(), 4 * k_sec);
        // back into the loop: it jumps again at B, here until it is cleared
        ASSERT_EQ(tavo_seek(r.p.get(), 1 * k_sec, 0), 0);
        while (r.loop_events.size() < 3) ASSERT_GE(r.play(r.h.clock + 3 * k_sec), 0);
        ASSERT_EQ(tavo_set_loop(r.p.get(), 0, 0, 0), 0);
        const size_t jumps = r.loop_events.size();
        ASSERT_EQ(r.play(), 2);
        EXPECT_EQ(r.loop_events.size(), jumps);
        EXPECT_EQ(r.h.shown().back(), 6 * k_sec - k_frame);
    }
}

// Bad ranges and counts are refused, and so is a loop set from inside a callback.
TEST(Loop, Refusals) {
    loop_rig r("loop_av.mkv");
    ASSERT_TRUE(r.p);
    struct bad {
        int64_t a, b;
        int32_t count;
    };
    const bad cases[] = {{-1, k_sec, 1}, {k_sec, k_sec, 1}, {2 * k_sec, k_sec, -1}, {0, -2, 1}, {7 * k_sec, -1, 1}, {0, -1, -2}};
    for (const bad &c : cases) EXPECT_EQ(tavo_set_loop(r.p.get(), c.a, c.b, c.count), TAVO_ERR_ARG) << c.a << " " << c.b << " " << c.count;
    EXPECT_EQ(tavo_set_loop(nullptr, 0, -1, 1), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_set_loop(r.p.get(), 0, 0, 0), 0);  // off: the range is not looked at
    int32_t inside = 0;
    r.h.on_present = [&](const tavo_hw_frame *, const tavo_video_frame *) { inside = tavo_set_loop(r.p.get(), 0, -1, 1); };
    tavo_play(r.p.get());
    for (int i = 0; i < 20 && r.h.presents.empty(); i++) tavo_pump(r.p.get(), 0);
    EXPECT_EQ(inside, TAVO_ERR_UNAVAILABLE);
    EXPECT_TRUE(has_members(tavo_status_json(r.p.get()), "{\"loop\":{\"remaining\":0}}"));
}

// B marked at the position playing, with the demuxer read ahead past it: the loop jumps at once.
TEST(Loop, SetWhilePlayingAtB) {
    loop_rig r("loop_av.mkv");
    ASSERT_TRUE(r.p);
    ASSERT_GE(r.play(15 * k_sec / 10), 0);
    const int64_t b = tavo_clock_now(r.p.get());
    ASSERT_EQ(tavo_set_loop(r.p.get(), k_sec / 2, b, -1), 0);
    int64_t latest = 0;
    for (int i = 0; i < 200; i++) {  // 2 s
        r.h.clock += k_step;
        ASSERT_GE(tavo_pump(r.p.get(), 0), 0);
        r.events();
        const int64_t c = tavo_clock_now(r.p.get());
        if (c > latest) latest = c;
    }
    EXPECT_LT(latest, b + k_sec / 2) << "B " << b;
    EXPECT_GE(r.loop_events.size(), 1u);
    EXPECT_LT(std::llabs(r.worst_seam()), k_sample);
}
