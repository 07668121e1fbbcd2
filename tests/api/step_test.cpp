// Frame stepping against FFmpeg's own decode: the picture presented after each step is the
// frame `ffmpeg -i FILE -f rawvideo` gives at that index, pixel for pixel, with its time, and the
// clock stands there. The fixtures have a key frame every 12 frames and B-frames, so that steps
// back cross key frames and the decoder reorders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/probe_frames.hpp"
#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

// A presented YUV 4:2:0 picture, its planes packed row after row as FFmpeg's rawvideo writes them.
std::string packed_yuv420(const tavo_video_frame *f) {
    std::string out;
    const int32_t w[3] = {f->width, (f->width + 1) / 2, (f->width + 1) / 2};
    const int32_t h[3] = {f->height, (f->height + 1) / 2, (f->height + 1) / 2};
    for (int i = 0; i < 3; i++)
        for (int32_t y = 0; y < h[i]; y++)
            out.append(reinterpret_cast<const char *>(f->planes[i] + static_cast<ptrdiff_t>(y) * f->strides[i]),
                       static_cast<size_t>(w[i]));
    return out;
}

// FFmpeg's decode of the first video stream: one packed picture per frame.
std::vector<std::string> ffmpeg_frames(const std::string &path, size_t frame_bytes) {
    const std::string raw = run_capture("ffmpeg -v error -threads 1 -i '" + path +
                                        "' -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -f rawvideo -");
    std::vector<std::string> frames;
    for (size_t at = 0; at + frame_bytes <= raw.size(); at += frame_bytes) frames.push_back(raw.substr(at, frame_bytes));
    return frames;
}

int64_t clock_ticks(tavo_player *p) {
    doc_ptr d = parse_json(tavo_status_json(p));
    return d ? jlong(yyjson_doc_get_root(d.get()), "clock_ticks") : INT64_MIN;
}

// A player on a fixture with a host that keeps every picture presented, stepped to its first frame.
struct stepper {
    std::string path;
    scripted_host h;
    player_ptr owner;
    tavo_player *p = nullptr;
    std::vector<std::string> pictures;  // packed, one per presentation
    std::vector<std::string> ref;       // FFmpeg's frames
    std::vector<vframe> times;          // and their times

    explicit stepper(const char *name) : path(fixture(name)), h(k_slots_playback) {
        h.mode = clock_mode::written;  // a device that plays nothing while paused
        h.on_present = [this](const tavo_hw_frame *, const tavo_video_frame *f) {
            pictures.push_back(f ? packed_yuv420(f) : std::string());
        };
        owner = player_ptr(tavo_open_path(path.c_str(), nullptr));
        p = owner.get();
        if (!p) return;
        EXPECT_EQ(h.install(p), 0);
        times = probe_frames(path, tavo_start_time_ticks(p));
        EXPECT_EQ(tavo_step(p, 1), 1) << tavo_last_error(p);  // from the open: the first frame
    }
    void load_reference() {
        ASSERT_FALSE(pictures.empty());
        ref = ffmpeg_frames(path, pictures[0].size());
        ASSERT_EQ(ref.size(), times.size());
    }
    // The index of the frame shown last, by its time.
    int shown_index() const {
        for (size_t i = 0; i < times.size(); i++)
            if (times[i].ticks == h.presents.back().pts) return static_cast<int>(i);
        return -1;
    }
};

// Steps and checks the frame presented: FFmpeg's frame `want` and its time, the clock there.
void step_and_check(stepper &s, int32_t frames, int32_t moved, int want) {
    SCOPED_TRACE(testing::Message() << "step " << frames << " to frame " << want);
    const size_t before = s.h.presents.size();
    ASSERT_EQ(tavo_step(s.p, frames), moved) << tavo_last_error(s.p);
    if (moved == 0) {
        EXPECT_EQ(s.h.presents.size(), before);
    } else {
        ASSERT_EQ(s.h.presents.size(), before + 1);
        EXPECT_EQ(s.h.presents.back().pts, s.times[want].ticks);
        EXPECT_TRUE(s.pictures.back() == s.ref[want]) << "the picture is not FFmpeg's frame " << want;
    }
    EXPECT_EQ(s.shown_index(), want);
    EXPECT_EQ(clock_ticks(s.p), s.times[want].ticks);
    EXPECT_EQ(tavo_is_playing(s.p), 0);
}

}  // namespace

// One frame at a time from the first frame to the last and back again, across every key frame
// both ways; at either end the step stops and presents nothing. Between steps the pump presents
// nothing more, though a paused player that plays only video otherwise runs on.
TEST(Step, OneFrameAtATimeBothWays) {
    for (const char *name : {"step_gop12.mp4", "step_gop12_av.mkv"}) {
        SCOPED_TRACE(name);
        stepper s(name);
        ASSERT_TRUE(s.p);
        ASSERT_NO_FATAL_FAILURE(s.load_reference());
        ASSERT_EQ(s.times.size(), 100u);
        ASSERT_EQ(s.shown_index(), 0);
        const int last = static_cast<int>(s.times.size()) - 1;
        for (int i = 1; i <= last; i++) {
            step_and_check(s, 1, 1, i);
            if (i % 10 == 0) {
                const size_t shown = s.h.presents.size();
                for (int k = 0; k < 5; k++) EXPECT_GE(tavo_pump(s.p, 0), 0);
                EXPECT_EQ(s.h.presents.size(), shown) << "the pump went on after a step";
            }
        }
        step_and_check(s, 1, 0, last);
        for (int i = last - 1; i >= 0; i--) step_and_check(s, -1, 1, i);
        step_and_check(s, -1, 0, 0);
    }
}

// Big steps and mixed directions, on a whole and a fractional frame rate, landing on, just
// after and just before key frames (every 12th frame); the ends cut a step short, and the step
// then moves only as far as the first or last frame.
TEST(Step, BigAndMixedSteps) {
    const int32_t steps[] = {25, -25, 13, -1, -1, -12, 37, -25, 24, -13, 1, -30, 200, -25, 1, -4096, -1};
    for (const char *name : {"step_gop12_av.mkv", "step_2997.mp4"}) {
        SCOPED_TRACE(name);
        stepper s(name);
        ASSERT_TRUE(s.p);
        ASSERT_NO_FATAL_FAILURE(s.load_reference());
        const int last = static_cast<int>(s.times.size()) - 1;
        int at = 0;
        for (int32_t f : steps) {
            const int want = std::min(std::max(at + f, 0), last);
            step_and_check(s, f, std::abs(want - at), want);
            at = want;
        }
    }
}

// After a step the sound starts again at the frame shown: the backend drops what it holds and
// hears the new time, and when playback goes on the first audio written begins at it while the
// picture goes on with the next frame. Rows: a step forward through the decoder, a step back
// that decodes from the key frame, and one more back that shows a frame kept from that decoding.
TEST(Step, SoundGoesOnFromTheStep) {
    const std::vector<std::vector<int32_t>> rows = {{30}, {40, -17}, {40, -17, -1}};
    for (const std::vector<int32_t> &steps : rows) {
        SCOPED_TRACE(testing::Message() << steps.size() << " steps, the last " << steps.back());
        stepper s("step_gop12_av.mkv");
        ASSERT_TRUE(s.p);
        ASSERT_NO_FATAL_FAILURE(s.load_reference());
        int want = 0;
        for (size_t i = 0; i + 1 < steps.size(); i++) {
            ASSERT_EQ(tavo_step(s.p, steps[i]), std::abs(steps[i]));
            want += steps[i];
        }
        want += steps.back();
        const int32_t flushes = s.h.flushes;
        ASSERT_EQ(tavo_step(s.p, steps.back()), std::abs(steps.back())) << tavo_last_error(s.p);
        const int64_t t = s.times[want].ticks;
        ASSERT_EQ(s.h.presents.back().pts, t);
        if (steps.size() < 3) {  // a kept frame is shown without touching the sound until playback
            EXPECT_GT(s.h.flushes, flushes);
            ASSERT_FALSE(s.h.discontinuities.empty());
            EXPECT_EQ(s.h.discontinuities.back(), t);
        }
        s.h.writes.clear();
        const size_t shown = s.h.presents.size();
        ASSERT_EQ(tavo_play(s.p), 0);
        for (int i = 0; i < 200 && (s.h.writes.empty() || s.h.presents.size() == shown); i++)
            ASSERT_GE(tavo_pump(s.p, 5), 0);
        ASSERT_FALSE(s.h.writes.empty());
        EXPECT_EQ(s.h.writes.front().pts, t);
        EXPECT_EQ(s.h.discontinuities.back(), t);
        ASSERT_GT(s.h.presents.size(), shown);
        EXPECT_EQ(s.h.presents[shown].pts, s.times[want + 1].ticks);
        EXPECT_TRUE(s.pictures[shown] == s.ref[want + 1]) << "the picture after the step is not FFmpeg's next frame";
    }
}

// A playing player is paused by the step; 0 frames only pauses; a player without video, a
// null player and too long a step back are refused with their codes.
TEST(Step, PausesAndRefuses) {
    EXPECT_EQ(tavo_step(nullptr, 1), TAVO_ERR_ARG);
    {
        stepper s("step_gop12_av.mkv");
        ASSERT_TRUE(s.p);
        ASSERT_EQ(tavo_play(s.p), 0);
        ASSERT_EQ(tavo_step(s.p, 0), 0);
        EXPECT_EQ(tavo_is_playing(s.p), 0);
        ASSERT_EQ(tavo_play(s.p), 0);
        ASSERT_EQ(tavo_step(s.p, 1), 1) << tavo_last_error(s.p);
        EXPECT_EQ(tavo_is_playing(s.p), 0);
        EXPECT_EQ(tavo_step(s.p, -4097), TAVO_ERR_RANGE);
    }
    {
        player_ptr p = open_player("audio_only.mkv");
        ASSERT_TRUE(p);
        EXPECT_EQ(tavo_step(p.get(), 1), TAVO_ERR_RANGE);
        EXPECT_STREQ(tavo_last_error(p.get()), "step: no video stream is selected");
    }
}
