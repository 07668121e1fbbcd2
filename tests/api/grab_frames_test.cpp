// Grabs at many times in one call: the exact pictures against FFmpeg's decode of every frame, the
// key-frame pictures against ffprobe's key frames, the player's playback afterwards, the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/probe_frames.hpp"
#include "common/fixtures.hpp"
#include "common/player.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

constexpr int32_t kW = 96, kH = 72;
constexpr size_t kPic = size_t(kW) * kH * 4;

// Every frame of the first video stream as FFmpeg decodes and scales it (bilinear, as the grab
// does), in presentation order.
std::vector<std::string> ffmpeg_pictures(const std::string &path) {
    const std::string raw = run_capture("ffmpeg -v error -i '" + path + "' -map 0:v:0 -fps_mode passthrough -vf scale=" +
                                        std::to_string(kW) + ":" + std::to_string(kH) +
                                        ":flags=bilinear,format=rgba -f rawvideo -");
    std::vector<std::string> pics;
    for (size_t at = 0; at + kPic <= raw.size(); at += kPic) pics.push_back(raw.substr(at, kPic));
    return pics;
}

// The frame a grab at t takes: the first at or after t (exact), or the last key frame at or before
// t, else the first key frame (key frames); -1 when there is none.
int frame_for(const std::vector<vframe> &frames, int64_t t, bool keys) {
    int pick = -1;
    for (size_t i = 0; i < frames.size(); i++) {
        if (keys) {
            if (!frames[i].key) continue;
            if (pick < 0 || frames[i].ticks <= t) pick = int(i);
            if (frames[i].ticks > t) break;
        } else if (frames[i].ticks >= t) {
            return int(i);
        }
    }
    return pick;
}

// Times that catch a walk that goes wrong: on, just before and just after every key frame, in
// the middle of frames, before the start, repeated, and out of order.
std::vector<int64_t> probing_times(const std::vector<vframe> &frames) {
    std::vector<int64_t> t = {0, 33000000, 5000000, 33000000};
    for (const vframe &f : frames) {
        if (!f.key) continue;
        for (int64_t d : {-1LL, 0LL, 1LL, 200000LL}) t.push_back(f.ticks + d);
    }
    t.push_back(frames.back().ticks);
    t.push_back(frames.back().ticks - 200000);
    std::reverse(t.begin() + 4, t.end());
    return t;
}

bool is_zero(const uint8_t *pic) {
    return std::all_of(pic, pic + kPic, [](uint8_t b) { return b == 0; });
}

}  // namespace

// Each picture of a batch is FFmpeg's frame for its time, byte for byte: the exact frame at or
// after the time, or with TAVO_GRAB_KEYFRAME the key frame at or before it, on key frames at
// uneven times in Matroska, MP4 and MPEG-TS (which seeks by timestamp and starts late), all with
// B-frames. A time after the last frame (after its end for key frames) gives a zero picture and
// is not counted.
TEST(GrabFrames, PicturesAreFfmpegsFramesAtEachTime) {
    for (const char *name : {"keys_uneven.mkv", "keys_uneven.mp4", "keys_uneven.ts", "clip.mkv", "clip.ts"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        player_ptr owner(tavo_open_path(path.c_str(), nullptr));
        tavo_player *p = owner.get();
        ASSERT_TRUE(p);
        const std::vector<vframe> frames = probe_frames(path, tavo_start_time_ticks(p));
        const std::vector<std::string> ref = ffmpeg_pictures(path);
        ASSERT_EQ(ref.size(), frames.size());
        std::vector<int64_t> times = probing_times(frames);
        const int64_t last = frames.back().ticks, end = last + 400000;  // the last frame ends
        times.push_back(last + 1);  // on the last frame, after its time
        times.push_back(end + 10000000);
        for (int32_t flags : {0, TAVO_GRAB_KEYFRAME}) {
            SCOPED_TRACE(flags ? "key frames" : "exact");
            std::vector<uint8_t> out(kPic * times.size(), 0xee);
            const int32_t r = tavo_grab_frames(p, times.data(), int32_t(times.size()), kW, kH, flags, out.data(),
                                               int64_t(out.size()));
            int want = 0;
            for (size_t i = 0; i < times.size(); i++) {
                const uint8_t *pic = &out[kPic * i];
                const bool after = times[i] >= end || (!flags && times[i] > last);
                const int f = after ? -1 : frame_for(frames, times[i], flags != 0);
                if (f < 0) {
                    EXPECT_TRUE(is_zero(pic)) << "time " << times[i];
                    continue;
                }
                want++;
                // A wrong frame is named by the frame the picture is.
                int is = -1;
                for (size_t j = 0; j < ref.size() && is < 0; j++)
                    if (!memcmp(ref[j].data(), pic, kPic)) is = int(j);
                EXPECT_EQ(is, f) << "time " << times[i] << ": frame at " << (is >= 0 ? frames[size_t(is)].ticks : -1)
                                 << " instead of " << frames[size_t(f)].ticks;
            }
            EXPECT_EQ(r, want) << tavo_last_error(p);
        }
    }
}

// A raw elementary stream has no times to choose key frames by: both modes give the exact frames,
// the ones single grabs give.
TEST(GrabFrames, RawStreamGivesTheExactFramesInBothModes) {
    player_ptr p = open_player("seek_raw.h264");
    ASSERT_TRUE(p);
    const int64_t times[] = {6000000, 0, 2000000, 6000000};
    std::vector<uint8_t> single(kPic * 4);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(tavo_grab_frame(p.get(), times[i], kW, kH, &single[kPic * size_t(i)], int32_t(kPic)), int32_t(kPic));
    EXPECT_NE(0, memcmp(&single[0], &single[kPic], kPic));
    for (int32_t flags : {0, TAVO_GRAB_KEYFRAME}) {
        std::vector<uint8_t> out(kPic * 4);
        ASSERT_EQ(tavo_grab_frames(p.get(), times, 4, kW, kH, flags, out.data(), int64_t(out.size())), 4);
        EXPECT_EQ(out, single) << "flags " << flags;
    }
}

// The grab moves the demuxer far from where playback is; afterwards the player plays on from its
// clock, in the state it was in (playing or paused), whichever mode grabbed.
TEST(GrabFrames, PlaybackGoesOnFromTheClock) {
    const std::string path = fixture("clip.mkv");
    const int64_t landing = accurate_landing(probe_frames(path, 0), 30000000, 200000);
    for (int32_t flags : {0, TAVO_GRAB_KEYFRAME}) {
        for (bool playing : {true, false}) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << (playing ? " playing" : " paused"));
            player_ptr owner(tavo_open_path(path.c_str(), nullptr));
            tavo_player *p = owner.get();
            ASSERT_TRUE(p);
            scripted_host h;
            h.mode = clock_mode::fixed;
            h.clock = 30000000;
            h.fill(k_slots_playback, 2);
            ASSERT_EQ(tavo_install_backend(p, &h.table), 0);
            ASSERT_EQ(tavo_seek(p, 30000000, 0), 0);
            ASSERT_EQ(tavo_play(p), 0);
            for (int i = 0; i < 50 && h.presents.empty(); i++) ASSERT_GE(tavo_pump(p, 0), 0);
            ASSERT_FALSE(h.presents.empty());
            if (!playing) {
                ASSERT_EQ(tavo_pause(p), 0);
            }
            const int32_t epoch = tavo_source_epoch(p);
            const int64_t times[] = {80000000, 10000000, 60000000};
            std::vector<uint8_t> out(kPic * 3);
            ASSERT_EQ(tavo_grab_frames(p, times, 3, kW, kH, flags, out.data(), int64_t(out.size())), 3);
            EXPECT_EQ(tavo_source_epoch(p), epoch + 1);  // one seek back, not one per picture
            EXPECT_EQ(tavo_is_playing(p), playing ? 1 : 0);
            EXPECT_EQ(tavo_clock_now(p), 30000000);
            EXPECT_EQ(tavo_last_seek_landed_ticks(p), landing);
            if (!playing) {
                ASSERT_EQ(tavo_play(p), 0);
            }
            const size_t presented = h.presents.size(), written = h.writes.size();
            for (int i = 0; i < 50 && (h.presents.size() == presented || h.writes.size() == written); i++)
                ASSERT_GE(tavo_pump(p, 0), 0);
            ASSERT_GT(h.presents.size(), presented);
            EXPECT_EQ(h.presents[presented].pts, landing);
            ASSERT_GT(h.writes.size(), written);
            EXPECT_NEAR(double(h.writes[written].pts), 30000000.0, 250000.0);
        }
    }
}

// Refusals say what was wrong and change nothing; a batch with no picture fails as a single grab
// does, and still seeks the player back.
TEST(GrabFrames, RefusalsAndFailures) {
    player_ptr owner = open_player("clip.mkv");
    tavo_player *p = owner.get();
    ASSERT_TRUE(p);
    const int64_t times[] = {10000000, 20000000};
    std::vector<uint8_t> out(kPic * 2);
    const int64_t size = int64_t(out.size());
    const int32_t epoch = tavo_source_epoch(p);
    struct row {
        const char *what;
        int32_t result;
        const char *message;
        int32_t (*call)(tavo_player *, const int64_t *, uint8_t *, int64_t);
    } rows[] = {
        {"size query", int32_t(kPic), nullptr,
         [](tavo_player *q, const int64_t *t, uint8_t *, int64_t) { return tavo_grab_frames(q, t, 2, kW, kH, 0, nullptr, 0); }},
        {"no times", TAVO_ERR_ARG, "grab: no times",
         [](tavo_player *q, const int64_t *, uint8_t *o, int64_t n) { return tavo_grab_frames(q, nullptr, 2, kW, kH, 0, o, n); }},
        {"count 0", TAVO_ERR_ARG, "grab: no times",
         [](tavo_player *q, const int64_t *t, uint8_t *o, int64_t n) { return tavo_grab_frames(q, t, 0, kW, kH, 0, o, n); }},
        {"unknown flag", TAVO_ERR_ARG, "grab: unknown flags 0x2",
         [](tavo_player *q, const int64_t *t, uint8_t *o, int64_t n) { return tavo_grab_frames(q, t, 2, kW, kH, 2, o, n); }},
        {"room for one picture", TAVO_ERR_ARG, "grab: 27648 bytes hold fewer than 2 pictures of 27648 bytes",
         [](tavo_player *q, const int64_t *t, uint8_t *o, int64_t n) { return tavo_grab_frames(q, t, 2, kW, kH, 0, o, n / 2); }},
        {"size too large", TAVO_ERR_OPEN, "grab: no picture size for 40000x40000",
         [](tavo_player *q, const int64_t *t, uint8_t *o, int64_t n) { return tavo_grab_frames(q, t, 2, 40000, 40000, 0, o, n); }},
    };
    for (const row &r : rows) {
        EXPECT_EQ(r.call(p, times, out.data(), size), r.result) << r.what;
        if (r.message) {
            EXPECT_STREQ(tavo_last_error(p), r.message) << r.what;
        }
    }
    EXPECT_EQ(tavo_source_epoch(p), epoch);  // no seek back for a refusal
    EXPECT_EQ(tavo_grab_frames(nullptr, times, 2, kW, kH, 0, out.data(), size), TAVO_ERR_ARG);

    const int64_t late[] = {600000000, 700000000};
    for (int32_t flags : {0, TAVO_GRAB_KEYFRAME}) {
        EXPECT_EQ(tavo_grab_frames(p, late, 2, kW, kH, flags, out.data(), size), TAVO_ERR_DECODE);
        EXPECT_STREQ(tavo_last_error(p), "grab: no frame decoded at 700000000 ticks");
        EXPECT_TRUE(is_zero(out.data()) && is_zero(out.data() + kPic));
    }
    EXPECT_EQ(tavo_source_epoch(p), epoch + 2);

    ASSERT_EQ(tavo_select(p, TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
    EXPECT_EQ(tavo_grab_frames(p, times, 2, kW, kH, 0, out.data(), size), TAVO_ERR_RANGE);
    EXPECT_STREQ(tavo_last_error(p), "grab: no video stream");
}
