#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/scripted_host.hpp"
#include "api/probe_frames.hpp"
#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "tavo.h"

namespace {

// Seeks and returns the presentation time of the first frame presented afterwards.
int64_t seek_and_present(tavo_player *p, scripted_host &h, int64_t target, int32_t keyframe) {
    EXPECT_EQ(tavo_seek(p, target, keyframe), 0);
    const size_t before = h.presents.size();
    for (int i = 0; i < 50 && h.presents.size() == before; i++) EXPECT_GE(tavo_pump(p, 0), 0);
    return h.presents.size() > before ? h.presents[before].pts : INT64_MIN;
}

// Pumps while an audio clock runs 20 ms further per call, until n more frames were presented.
void play_frames(tavo_player *p, scripted_host &h, size_t n) {
    const size_t want = h.presents.size() + n;
    for (int i = 0; i < 1000 && h.presents.size() < want; i++) {
        h.clock += 200000;
        ASSERT_GE(tavo_pump(p, 0), 0);
    }
    ASSERT_GE(h.presents.size(), want);
}

// A byte source held in memory, with switches for the tests.
struct mem_source {
    std::string data;
    int64_t pos = 0;
    int32_t seeks = 0;
    int32_t slow_ms = 0;  // when set, each read waits this long and delivers at most 256 bytes
};

int32_t mem_read(void *u, uint8_t *dst, int32_t size) {
    auto *m = static_cast<mem_source *>(u);
    if (m->slow_ms > 0) {
        usleep(useconds_t(m->slow_ms) * 1000);
        size = std::min(size, 256);
    }
    int64_t left = int64_t(m->data.size()) - m->pos;
    int32_t n = int32_t(std::min<int64_t>(left, size));
    if (n <= 0) return 0;
    memcpy(dst, m->data.data() + m->pos, size_t(n));
    m->pos += n;
    return n;
}

int64_t mem_seek(void *u, int64_t off, int32_t whence) {
    auto *m = static_cast<mem_source *>(u);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : int64_t(m->data.size());
    if (base + off < 0 || base + off > int64_t(m->data.size())) return -1;
    m->seeks++;
    m->pos = base + off;
    return m->pos;
}

int64_t mem_size(void *u) { return int64_t(static_cast<mem_source *>(u)->data.size()); }

tavo_io mem_io(mem_source *m, bool seekable) {
    tavo_io io;
    memset(&io, 0, sizeof io);
    io.user = m;
    io.read = mem_read;
    io.seek = seekable ? mem_seek : nullptr;
    io.size = mem_size;
    return io;
}

}  // namespace

// Accurate seeks land on the frame ffprobe lists at or just after the target (within half a
// frame), and that frame is the first one presented; key-frame seeks land on the key frame at or
// before the target. Out-of-range targets are clamped.
TEST(Seek, LandsOnTheFrameAtTheTarget) {
    const std::string path = fixture("clip.mkv");
    tavo_player *p = tavo_open_path(path.c_str(), nullptr);
    ASSERT_TRUE(p);
    scripted_host h;
    h.mode = clock_mode::fixed;  // no answer: the clock stands where the seek put it
    h.fill(k_slots_playback, 2);
    tavo_backend &be = h.table;
    ASSERT_EQ(tavo_install_backend(p, &be), 0);
    const std::vector<vframe> frames = probe_frames(path, tavo_start_time_ticks(p));
    ASSERT_EQ(frames.size(), 250u);
    const int64_t half = 200000;  // 25 fps
    const int64_t duration = tavo_duration_ticks(p);
    ASSERT_GT(duration, 99000000);

    const int64_t targets[] = {0,        1,        5000000,  19999999, 20000000, 20210000, 20400000,
                               33000000, 50200000, 61000000, 79990000, 99000000};
    for (int64_t t : targets) {
        SCOPED_TRACE(testing::Message() << "target " << t);
        const int64_t want = accurate_landing(frames, t, half);
        EXPECT_EQ(seek_and_present(p, h, t, 0), want);
        EXPECT_EQ(tavo_last_seek_landed_ticks(p), want);
        EXPECT_GE(want, t - half);
        const int64_t key = key_landing(frames, t);
        EXPECT_EQ(seek_and_present(p, h, t, 1), key);
        EXPECT_EQ(tavo_last_seek_landed_ticks(p), key);
    }

    // The frame at 9.941 s leaves the decoder only at the end of the input: the landing drains
    // the decoder and lands on it.
    EXPECT_EQ(seek_and_present(p, h, 99600000, 0), 99410000);
    EXPECT_EQ(tavo_last_seek_landed_ticks(p), 99410000);

    // clamping: below 0 as 0, beyond the end as the duration (no frame there: lands on it)
    EXPECT_EQ(seek_and_present(p, h, -50000000, 0), frames[0].ticks);
    EXPECT_EQ(tavo_seek(p, duration + 50000000, 0), 0);
    EXPECT_EQ(tavo_last_seek_landed_ticks(p), duration);
    EXPECT_EQ(pump_until_end(p), 2);
    ASSERT_FALSE(h.discontinuities.empty());
    EXPECT_EQ(h.discontinuities.back(), duration);
    tavo_close(p);
}

// Without video a seek lands on the clamped target itself.
TEST(Seek, AudioOnlyLandsOnClampedTarget) {
    tavo_player *p = tavo_open_path(fixture("audio_only.mkv").c_str(), nullptr);
    ASSERT_TRUE(p);
    const int64_t duration = tavo_duration_ticks(p);
    const struct {
        int64_t target, landed;
    } rows[] = {{12345678, 12345678}, {-1, 0}, {duration + 1, duration}, {0, 0}};
    for (const auto &r : rows) {
        EXPECT_EQ(tavo_seek(p, r.target, 0), 0);
        EXPECT_EQ(tavo_last_seek_landed_ticks(p), r.landed) << r.target;
        EXPECT_EQ(tavo_clock_now(p), r.landed) << r.target;
    }
    tavo_close(p);
}

// MPEG-TS seeks by timestamp and can put the demuxer after the last key frame before the target,
// so the first decoded picture is a later key frame: the seek steps back until it reaches the
// target.
TEST(Seek, StepsBackWhenTheDemuxerLandsLate) {
    const std::string path = fixture("clip.ts");
    tavo_player *p = tavo_open_path(path.c_str(), nullptr);
    ASSERT_TRUE(p);
    scripted_host h;
    h.mode = clock_mode::fixed;  // no answer: the clock stands where the seek put it
    h.fill(k_slots_playback, 2);
    tavo_backend &be = h.table;
    ASSERT_EQ(tavo_install_backend(p, &be), 0);
    const std::vector<vframe> frames = probe_frames(path, tavo_start_time_ticks(p));
    ASSERT_EQ(frames.size(), 250u);
    for (int64_t t : {30000000LL, 50000000LL, 71000000LL, 90000000LL}) {
        SCOPED_TRACE(testing::Message() << "target " << t);
        const int64_t want = accurate_landing(frames, t, 200000);
        EXPECT_EQ(seek_and_present(p, h, t, 0), want);
        EXPECT_LE(want, t + 200000);
    }
    tavo_close(p);
}

// A seek to 0 never steps back: it repositions the demuxer exactly as often as a key-frame seek,
// while a seek one tick later, whose first frame lies more than half a frame after it, re-seeks.
TEST(Seek, SeekToZeroNeverStepsBack) {
    const std::string data = slurp_file(fixture("clip.mkv"));
    // host seeks made by one seek from the same state; writes where it landed
    auto seeks_of = [&](int64_t target, int32_t keyframe, int64_t *landed) {
        mem_source m;
        m.data = data;
        tavo_io io = mem_io(&m, true);
        tavo_player *p = tavo_open_io(&io, "clip.mkv", R"({"read_size":4096})");
        EXPECT_TRUE(p);
        if (!p) return -1;
        for (int i = 0; i < 20; i++) tavo_pump(p, 0);  // move the reading position away from the start
        m.seeks = 0;
        EXPECT_EQ(tavo_seek(p, target, keyframe), 0);
        const int32_t n = m.seeks;
        *landed = tavo_last_seek_landed_ticks(p);
        tavo_close(p);
        return n;
    };
    int64_t landed = -1;
    const int32_t key_mode = seeks_of(0, 1, &landed);
    ASSERT_GT(key_mode, 0);
    EXPECT_EQ(landed, 210000);  // the first frame, 21 ms in
    EXPECT_EQ(seeks_of(0, 0, &landed), key_mode);
    EXPECT_EQ(landed, 210000);
    // 21 ms is later than 1 tick + half a frame: that seek steps back, to the very beginning
    EXPECT_GT(seeks_of(1, 0, &landed), key_mode);
    EXPECT_EQ(landed, 210000);
}

// The epoch rises by exactly one per successful seek and per flush, and not on a failed seek; a
// source that cannot seek fails with -7 and playback goes on where it was.
TEST(Seek, EpochAndFailedSeek) {
    mem_source m;
    m.data = slurp_file(fixture("clip.mkv"));
    tavo_io io = mem_io(&m, false);
    tavo_player *p = tavo_open_io(&io, "clip.mkv", nullptr);
    ASSERT_TRUE(p);
    scripted_host h;
    h.mode = clock_mode::played;
    h.clock = 0;
    h.fill(k_slots_playback, 2);
    tavo_backend &be = h.table;
    ASSERT_EQ(tavo_install_backend(p, &be), 0);
    play_frames(p, h, 30);
    const int32_t epoch = tavo_source_epoch(p);
    const size_t presented = h.presents.size();
    const size_t written = h.writes.size();

    EXPECT_EQ(tavo_seek(p, 10000000, 0), TAVO_ERR_SEEK);
    EXPECT_EQ(tavo_last_error_code(p), TAVO_ERR_SEEK);
    EXPECT_EQ(std::string(tavo_last_error(p)).rfind("av_seek_frame: ", 0), 0u) << tavo_last_error(p);
    EXPECT_EQ(tavo_source_epoch(p), epoch);
    EXPECT_EQ(h.flushes, 0);
    EXPECT_TRUE(h.discontinuities.empty());
    EXPECT_EQ(h.clears(), 0);
    // playback continues with the next frame and the next audio
    play_frames(p, h, 5);
    for (size_t i = presented - 1; i + 1 < h.presents.size(); i++)
        EXPECT_EQ(h.presents[i + 1].pts - h.presents[i].pts, 400000) << i;
    EXPECT_GT(h.writes.size(), written);

    EXPECT_EQ(tavo_flush(p), 0);
    EXPECT_EQ(tavo_source_epoch(p), epoch + 1);
    EXPECT_EQ(h.flushes, 1);
    ASSERT_EQ(h.discontinuities.size(), 1u);
    EXPECT_EQ(tavo_flush(p), 0);
    EXPECT_EQ(tavo_source_epoch(p), epoch + 2);
    EXPECT_EQ(tavo_flush(nullptr), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_seek(nullptr, 0, 0), TAVO_ERR_ARG);
    tavo_close(p);

    tavo_player *q = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_TRUE(q);
    const int32_t e0 = tavo_source_epoch(q);
    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(tavo_seek(q, 20000000 * i, i % 2), 0);
        EXPECT_EQ(tavo_source_epoch(q), e0 + i);
    }
    tavo_close(q);
}

// The backend hears of a seek: audio_flush, then (ABI 2 only) the discontinuity at the clamped
// target, and the subtitle picture comes down.
TEST(Seek, TellsTheBackend) {
    for (int32_t abi : {1, 2}) {
        SCOPED_TRACE(abi);
        tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
        ASSERT_TRUE(p);
        scripted_host h;
        h.mode = clock_mode::written;  // the clock is the end of the written audio
        h.fill(k_slots_playback, abi);
        tavo_backend &be = h.table;
        ASSERT_EQ(tavo_install_backend(p, &be), 0);
        for (int i = 0; i < 20; i++) ASSERT_GE(tavo_pump(p, 0), 0);
        ASSERT_EQ(tavo_seek(p, -5, 0), 0);
        EXPECT_EQ(h.flushes, 1);
        EXPECT_EQ(h.clears(), 1);
        if (abi == 2) {
            ASSERT_EQ(h.discontinuities.size(), 1u);
            EXPECT_EQ(h.discontinuities[0], 0);
        } else {
            EXPECT_TRUE(h.discontinuities.empty());
        }
        tavo_close(p);
    }
}

// A demux guard stops reading; a seek clears the end of input and the pump reads again.
TEST(Seek, SeekAfterGuardReadsAgain) {
    mem_source m;
    m.data = slurp_file(fixture("clip.mkv"));
    tavo_io io = mem_io(&m, true);
    tavo_player *p = tavo_open_io(&io, "clip.mkv", R"({"read_size":4096,"read_timeout_ms":20})");
    ASSERT_TRUE(p);
    scripted_host h;
    h.mode = clock_mode::played;
    h.clock = 0;
    h.fill(k_slots_playback, 2);
    tavo_backend &be = h.table;
    ASSERT_EQ(tavo_install_backend(p, &be), 0);
    play_frames(p, h, 10);
    ASSERT_EQ(tavo_eof(p), 0);
    m.slow_ms = 30;  // a packet now takes several reads, each outlasting the read deadline
    for (int i = 0; i < 400 && !tavo_eof(p); i++) {
        h.clock += 200000;
        ASSERT_GE(tavo_pump(p, 0), 0);
    }
    ASSERT_EQ(tavo_eof(p), 1);
    EXPECT_EQ(tavo_last_error_code(p), TAVO_ERR_IO);
    EXPECT_TRUE(has_members(tavo_status_json(p), R"({"demux_guard_tripped":1})"));
    m.slow_ms = 0;
    h.clock = 1LL << 40;  // play out what was queued; nothing more is read
    ASSERT_EQ(pump_until_end(p), 2);
    const size_t presented = h.presents.size();
    ASSERT_EQ(tavo_seek(p, 40000000, 0), 0);
    EXPECT_EQ(tavo_eof(p), 0);
    h.clock = 40000000;
    play_frames(p, h, 20);
    EXPECT_EQ(h.presents[presented].pts, 39810000);  // the frame 19 ms before 4 s, within half a frame
    tavo_close(p);
}
