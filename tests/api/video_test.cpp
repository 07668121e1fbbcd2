// Video playback end to end: every frame presented once with the times ffprobe reports, through
// software and through the fake backend's hardware path, and pacing against a host audio clock.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

double jreal(yyjson_val *obj, const char *key) { return yyjson_get_num(yyjson_obj_get(obj, key)); }

std::vector<int64_t> jints(yyjson_val *arr) {
    std::vector<int64_t> out;
    size_t i, n;
    yyjson_val *v;
    yyjson_arr_foreach(arr, i, n, v) out.push_back(jnum(v));
    return out;
}

// Frame times of the first video stream as ffprobe reports them, in ticks.
std::vector<int64_t> probe_frame_times(const std::string &path) {
    int status = 0;
    std::string out = run_capture("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" +
                                      path + "'",
                                  &status);
    EXPECT_EQ(status, 0);
    std::vector<int64_t> times;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        times.push_back(std::llround(strtod(line.c_str(), nullptr) * 1e7));
    }
    return times;
}

struct path_case {
    const char *name;
    const char *file;
    const char *config;
    const char *fake;
    int hw;
};

TEST(VideoPlayback, EveryFrameOnceInOrderWithProbeTimes) {
    const path_case cases[] = {
        {"software, clip.mkv", "clip.mkv", "{\"force_sw\":true}", "{\"hw\":\"h264\"}", 0},
        {"fake hardware, clip.mkv", "clip.mkv", nullptr, "{\"hw\":\"h264\"}", 1},
        {"software, video_only.mkv", "video_only.mkv", "{\"force_sw\":true}", "{}", 0},
        {"fake hardware, video_only.mkv", "video_only.mkv", nullptr, "{\"hw\":\"all\"}", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture(c.file);
        const std::vector<int64_t> expect = probe_frame_times(path);
        ASSERT_GT(expect.size(), 50u);
        player_ptr ref(tavo_open_path(path.c_str(), c.config));
        tavo_player *p = ref.get();
        ASSERT_TRUE(p);
        ASSERT_EQ(tavo_install_fake_backend(p, c.fake), 0);
        ASSERT_EQ(tavo_select(p, -1, -2, -1, -1), 0);
        ASSERT_EQ(tavo_play(p), 0);
        ASSERT_EQ(pump_until_end(p), 2) << tavo_last_error(p);

        json_doc log(tavo_fake_log_json(p));
        ASSERT_TRUE(yyjson_is_obj(log.root()));
        EXPECT_EQ(jints(yyjson_obj_get(log.root(), "frames")), expect);
        EXPECT_EQ(jints(yyjson_obj_get(log.root(), "hw")), std::vector<int64_t>(expect.size(), c.hw));

        json_doc st(tavo_status_json(p));
        yyjson_val *r = st.root();
        const int64_t n = static_cast<int64_t>(expect.size());
        EXPECT_EQ(jint(r, "presented"), n);
        EXPECT_EQ(jint(r, "dropped"), 0);
        EXPECT_EQ(jint(r, "repeated"), 0);
        EXPECT_EQ(jint(r, "hw_frames"), c.hw ? n : 0);
        EXPECT_EQ(jint(r, "sw_frames"), c.hw ? 0 : n);
        EXPECT_EQ(yyjson_arr_size(yyjson_obj_get(r, "fallbacks")), 0u);
        // The clock followed the frames: only the first frame, which starts after the clock's 0,
        // has a drift; every contiguous frame after it has none.
        EXPECT_DOUBLE_EQ(jreal(r, "max_drift_ms"), expect[0] / 10000.0);
        EXPECT_NEAR(jreal(r, "mean_abs_drift_ms"), (expect[0] / n) / 10000.0, 0.0005);
        EXPECT_EQ(tavo_clock_now(p), expect.back() + 400000);
    }
}

// Pumps until the held frame waits for the clock. A call that only works off late frames also
// says 1 (its video steps ran out), so a few calls in a row must have done nothing.
void pump_idle(tavo_player *p) {
    int idle = 0;
    for (int i = 0; i < 10000 && idle < 8; i++) {
        int32_t r = tavo_pump(p, 0);
        ASSERT_GE(r, 0) << tavo_last_error(p);
        idle = r == 0 ? 0 : idle + 1;
    }
    ASSERT_EQ(idle, 8) << "the pump never went idle";
}

TEST(VideoPlayback, PacesAgainstTheAudioClock) {
    // the scripted host presents software frames against an audio clock the test moves by hand
    scripted_host hc(k_slot_present | k_slot_clock, 1, "clock");
    hc.on_present = [](const tavo_hw_frame *, const tavo_video_frame *sw) {
        EXPECT_NE(sw, nullptr);
        EXPECT_NE(sw->planes[0], nullptr);
        EXPECT_EQ(sw->width, 320);
    };
    hc.clock = 0;
    player_ptr ref = hc.open("clip.mkv", "{\"drop_ms\":120}");  // frames more than 120 ms late are dropped
    tavo_player *p = ref.get();
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_selected(p, 1), 1);  // audio plays: the clock is the backend's

    // Clock at 5 s: frames before 4.88 s are dropped, those up to 5 s presented, the next held.
    hc.clock = 50000000;
    pump_idle(p);
    const std::vector<int64_t> want = {49010000, 49410000, 49810000};
    EXPECT_EQ(hc.shown(), want);
    json_doc st(tavo_status_json(p));
    EXPECT_EQ(jint(st.root(), "dropped"), 122);
    EXPECT_EQ(jint(st.root(), "presented"), static_cast<int64_t>(want.size()));

    // The clock jumps to 6 s: the frames now late go, the first one inside the window is shown.
    hc.presents.clear();
    hc.clock = 60000000;
    pump_idle(p);
    ASSERT_FALSE(hc.presents.empty());
    EXPECT_EQ(hc.shown(), (std::vector<int64_t>{59010000, 59410000, 59810000}));
    json_doc st2(tavo_status_json(p));
    EXPECT_EQ(jint(st2.root(), "dropped"), 122 + 22);  // the held 5.021 s frame and 21 more
}

TEST(VideoPlayback, NoBackendStillCountsFrames) {
    player_ptr ref = open_player("video_only.mkv");
    ASSERT_TRUE(ref.get());
    ASSERT_EQ(pump_until_end(ref.get()), 2);
    json_doc st(tavo_status_json(ref.get()));
    EXPECT_EQ(jint(st.root(), "presented"), 100);
    EXPECT_EQ(jint(st.root(), "sw_frames"), 100);
}

}  // namespace
