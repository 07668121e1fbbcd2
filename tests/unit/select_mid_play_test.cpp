// A stream selected while others play starts at the clock: audio selected mid-play writes the
// sound at the clock (not later, with silence before it), video deselected and selected again
// decodes from a key frame and shows the frames FFmpeg decodes at those times, and the stream
// that keeps playing goes on without a gap or a repeat.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/md5.h>
}

#include "common/fixtures.hpp"
#include "player/player.hpp"

namespace {

constexpr int64_t kSec = 10000000;

// A host whose audio device plays in step with sim (the test moves it), and that hashes every
// picture it is given as FFmpeg's framemd5 does (the planes packed without padding).
struct mid_host {
    int64_t sim = 0;
    int64_t written_end = -1;
    int32_t rate = 48000;
    int32_t channels = 2;
    struct write_call {
        int64_t pts, dur;
        size_t first;  // its first sample in left
    };
    std::vector<write_call> writes;
    std::vector<float> left;  // the first channel of every write
    struct present_call {
        int64_t pts;
        std::string md5;
    };
    std::vector<present_call> presents;
};

int32_t h_configure(void *u, int32_t rate, int32_t ch, int32_t, const char *) {
    auto *h = static_cast<mid_host *>(u);
    h->rate = rate > 0 ? rate : 48000;
    h->channels = ch > 0 ? ch : 2;
    return 0;
}

int32_t h_write(void *u, uint8_t *const *data, const int32_t *, int32_t frames, int64_t pts) {
    auto *h = static_cast<mid_host *>(u);
    const auto *s = reinterpret_cast<const float *>(data[0]);
    const int64_t dur = int64_t(frames) * kSec / h->rate;
    h->writes.push_back({pts, dur, h->left.size()});
    for (int32_t i = 0; i < frames; i++) h->left.push_back(s[int64_t(i) * h->channels]);
    h->written_end = pts + dur;
    return 0;
}

int64_t h_clock(void *u) {
    auto *h = static_cast<mid_host *>(u);
    if (h->written_end < 0) return -1;
    return std::min(h->sim, h->written_end);
}

int32_t h_flush(void *u) {
    static_cast<mid_host *>(u)->written_end = -1;
    return 0;
}

int32_t h_present(void *u, const tavo_hw_frame *, const tavo_video_frame *f, int64_t pts, int64_t) {
    auto *h = static_cast<mid_host *>(u);
    const auto fmt = static_cast<AVPixelFormat>(f->format);
    const int size = av_image_get_buffer_size(fmt, f->width, f->height, 1);
    std::vector<uint8_t> packed(static_cast<size_t>(size));
    av_image_copy_to_buffer(packed.data(), size, f->planes, f->strides, fmt, f->width, f->height, 1);
    uint8_t sum[16];
    av_md5_sum(sum, packed.data(), size);
    char hex[33];
    for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    h->presents.push_back({pts, hex});
    return 0;
}

tavo_backend host_table(mid_host *h) {
    tavo_backend be;
    memset(&be, 0, sizeof be);
    be.abi = 2;
    be.name = "mid-play";
    be.user = h;
    be.video_present = h_present;
    be.audio_configure = h_configure;
    be.audio_write = h_write;
    be.audio_clock = h_clock;
    be.audio_flush = h_flush;
    return be;
}

// Errors FFmpeg's decoders log while the test plays (a decoder fed from a frame that is not a
// key frame complains about missing references).
std::atomic<int> g_decoder_errors{0};
void count_errors(void *, int level, const char *fmt, va_list vl) {
    if (level <= AV_LOG_ERROR) g_decoder_errors++;
    (void)fmt;
    (void)vl;
}

// Moves the device's clock in 20 ms steps to `until`, pumping after each step.
void play_to(tavo_player *p, mid_host &h, int64_t until) {
    while (h.sim < until) {
        h.sim += 200000;
        for (int i = 0; i < 4; i++) tavo_pump(p, 0);
    }
}

// FFmpeg's framemd5 hashes of the video, in presentation order.
std::vector<std::string> ffmpeg_hashes(const std::string &path) {
    const std::string text = run_capture("ffmpeg -v error -threads 1 -i '" + path +
                                         "' -map 0:v -fps_mode passthrough -f framemd5 -");
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        long long pts = 0, dts = 0, dur = 0, size = 0;
        int stream = 0;
        char md5[64] = {0};
        if (line.empty() || line[0] == '#') continue;
        if (sscanf(line.c_str(), "%d, %lld, %lld, %lld, %lld, %63s", &stream, &pts, &dts, &dur, &size, md5) == 6)
            out.push_back(md5);
    }
    return out;
}

// The audio written after `from` is one run: each write starts where the one before ended.
void expect_continuous_audio(const mid_host &h, size_t from) {
    for (size_t i = from + 1; i < h.writes.size(); i++) {
        // Matroska keeps times in milliseconds
        ASSERT_LE(std::llabs(h.writes[i].pts - (h.writes[i - 1].pts + h.writes[i - 1].dur)), 10000)
            << "write " << i << " at " << h.writes[i].pts;
    }
}

struct SelectMidPlay : ::testing::TestWithParam<const char *> {};

// Sign changes of the sound from sample `from` over 100 ms: twice the pitch in Hz over 10.
int crossings(const mid_host &h, size_t from) {
    int n = 0;
    const size_t end = std::min(h.left.size(), from + size_t(h.rate / 10));
    for (size_t i = from + 1; i < end; i++)
        if ((h.left[i - 1] < 0) != (h.left[i] < 0)) n++;
    return n;
}

TEST_P(SelectMidPlay, AudioSelectedDuringPlaybackSoundsAtTheClock) {
    // the sound turned on while only the picture plays, switched to the other track, and switched
    // followed by the host's own seek to the clock (as hosts used to do)
    struct row {
        int32_t from;
        bool seek;
    };
    for (const row r : {row{TAVO_SELECT_NONE, false}, row{1, false}, row{1, true}}) {
        const int32_t from = r.from;
        SCOPED_TRACE(::testing::Message() << from << (r.seek ? " and a seek" : ""));
        tavo_player *p = tavo_open_path(fixture(GetParam()).c_str(), nullptr);
        ASSERT_TRUE(p) << tavo_last_open_error();
        mid_host h;
        tavo_backend be = host_table(&h);
        ASSERT_EQ(tavo_install_backend(p, &be), 0);
        ASSERT_EQ(tavo_select(p, TAVO_SELECT_UNCHANGED, from, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
        tavo_play(p);
        if (from < 0) {
            for (int i = 0; i < 10000 && tavo_clock_now(p) < 25 * kSec / 10; i++) tavo_pump(p, 0);  // the clock follows the picture
        } else {
            play_to(p, h, 25 * kSec / 10);
        }
        const int64_t c = tavo_clock_now(p);
        ASSERT_GE(c, 24 * kSec / 10);
        const size_t shown = h.presents.size(), written = h.writes.size();
        ASSERT_GT(shown, 0u);

        ASSERT_EQ(tavo_select(p, TAVO_SELECT_UNCHANGED, 2, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
        h.sim = c;
        // a seek lands on a frame near the clock, shown again: the picture goes on from there
        if (r.seek) {
            ASSERT_EQ(tavo_seek(p, c, TAVO_SEEK_ACCURATE), 0) << tavo_last_error(p);
        }
        play_to(p, h, c + 2 * kSec);

        ASSERT_GT(h.writes.size(), written + 20);
        // the first sound is the new track's at the clock: within one audio frame of it, at 660 Hz
        const mid_host::write_call &w = h.writes[written];
        if (!r.seek) {
            EXPECT_LE(w.pts, c) << "selected at " << c;
            EXPECT_GT(w.pts + w.dur, c);
        }
        const int n = crossings(h, w.first);
        EXPECT_GE(n, 126);
        EXPECT_LE(n, 138);
        expect_continuous_audio(h, written);
        // the picture went on frame after frame, none dropped or shown twice
        ASSERT_GT(h.presents.size(), shown + 40);
        for (size_t i = shown + (r.seek ? 1 : 0); i < h.presents.size(); i++)
            ASSERT_EQ(h.presents[i].pts - h.presents[i - 1].pts, 400000) << "frame " << i;
        tavo_close(p);
    }
}

TEST_P(SelectMidPlay, VideoSelectedAgainStartsFromAKeyFrame) {
    const std::string path = fixture(GetParam());
    const std::vector<std::string> ref = ffmpeg_hashes(path);
    ASSERT_EQ(ref.size(), 150u);
    tavo_player *p = tavo_open_path(path.c_str(), nullptr);
    ASSERT_TRUE(p) << tavo_last_open_error();
    mid_host h;
    tavo_backend be = host_table(&h);
    ASSERT_EQ(tavo_install_backend(p, &be), 0);
    g_decoder_errors = 0;
    av_log_set_callback(count_errors);
    tavo_play(p);
    play_to(p, h, kSec);
    ASSERT_EQ(tavo_select(p, TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
    play_to(p, h, 25 * kSec / 10);
    const size_t before = h.presents.size();
    const int64_t c = tavo_clock_now(p);
    ASSERT_EQ(tavo_select(p, 0, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
    play_to(p, h, 5 * kSec);
    av_log_set_callback(av_log_default_callback);

    EXPECT_EQ(g_decoder_errors.load(), 0);
    ASSERT_GT(h.presents.size(), before + 50);
    // the first picture after the selection is the frame at the clock (the key frame is at 2 s)
    EXPECT_GE(h.presents[before].pts, c - 200000);
    EXPECT_LE(h.presents[before].pts, c + 400000);
    // frames are 40 ms apart from the first one shown at the start
    const int64_t first = h.presents[0].pts;
    for (size_t i = before; i < h.presents.size(); i++) {
        const int64_t n = (h.presents[i].pts - first + 200000) / 400000;
        ASSERT_LT(n, int64_t(ref.size()));
        EXPECT_EQ(h.presents[i].md5, ref[size_t(n)]) << "frame at " << h.presents[i].pts;
        if (i > before) {
            EXPECT_EQ(h.presents[i].pts - h.presents[i - 1].pts, 400000) << "frame " << i;
        }
    }
    expect_continuous_audio(h, 0);
    const tavo_player *cp = p;
    EXPECT_EQ(cp->stats.dropped, 0);
    tavo_close(p);
}

INSTANTIATE_TEST_SUITE_P(Containers, SelectMidPlay, ::testing::Values("two_audio.mkv", "two_audio.mp4"),
                         [](const auto &info) { return std::string(info.param).substr(10); });

}  // namespace
