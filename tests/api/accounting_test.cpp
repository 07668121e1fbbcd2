// Every frame is accounted for: a host too slow to present every frame makes the decoder skip
// frames while it is behind, and presented + dropped + skipped is every frame of the stream
// (as ffprobe counts them), at rate 1 and at rate 8; the last frame of an AVI with B-frames,
// which comes out of the decoder without any time, is shown after the one before it; a damaged
// packet reaches the host as a warning event.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

struct slow_presenter {
    int present_ms = 0;
    std::vector<int64_t> shown;
};

int32_t sp_present(void *u, const tavo_hw_frame *, const tavo_video_frame *, int64_t pts, int64_t) {
    slow_presenter *h = static_cast<slow_presenter *>(u);
    h->shown.push_back(pts);
    std::this_thread::sleep_for(std::chrono::milliseconds(h->present_ms));
    return 0;
}

tavo_backend presenter_table(slow_presenter *h) {
    tavo_backend be;
    memset(&be, 0, sizeof be);
    be.abi = 2;
    be.name = "slow presenter";
    be.user = h;
    be.video_present = sp_present;
    return be;
}

long long probe_count(const std::string &path) {
    return std::stoll(run_capture("ffprobe -v quiet -count_frames -select_streams v:0 -show_entries "
                                  "stream=nb_read_frames -of csv=p=0 '" + path + "' | head -n 1"));
}

// Plays the video of a fixture to its end; the final status.
std::string play_video(const char *name, const char *config, slow_presenter *h, double rate) {
    player_ptr p = open_player(name, config);
    if (!p) return "{}";
    tavo_backend be = presenter_table(h);
    EXPECT_EQ(tavo_install_backend(p.get(), &be), 0);
    EXPECT_EQ(tavo_select(p.get(), TAVO_SELECT_UNCHANGED, TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
    EXPECT_EQ(tavo_set_rate(p.get(), rate), 0);
    EXPECT_EQ(tavo_play(p.get()), 0);
    for (int i = 0; i < 100000; i++) {
        const int32_t r = tavo_pump(p.get(), 10);
        EXPECT_GE(r, 0) << tavo_last_error(p.get());
        if (r != 0 && r != 1) break;
    }
    return tavo_status_json(p.get());
}

}  // namespace

TEST(Accounting, EveryFrameIsPresentedDroppedOrSkipped) {
    struct run_case {
        double rate;
        int present_ms;  // each present takes this long
    } cases[] = {
        {1.0, 60},  // a host slower than the frames: late frames are dropped
        {4.0, 10},  // a slow host on a decoder that is behind as well
        {8.0, 0},   // a decoder behind the rate
    };
    long long skipped = 0;
    const long long frames = probe_count(fixture("skippable.mkv"));
    ASSERT_EQ(frames, 125);
    for (const run_case &c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate));
        slow_presenter h;
        h.present_ms = c.present_ms;
        json_doc st(play_video("skippable.mkv", "{\"clock_system\":true}", &h, c.rate));
        EXPECT_EQ(st.num("ended"), 1);
        EXPECT_EQ(st.num("presented") + st.num("dropped") + st.num("skipped"), frames)
            << "presented " << st.num("presented") << ", dropped " << st.num("dropped") << ", skipped "
            << st.num("skipped");
        printf("rate %.0f, present %d ms: presented %lld, dropped %lld, skipped %lld\n", c.rate, c.present_ms,
               st.num("presented"), st.num("dropped"), st.num("skipped"));
        skipped += st.num("skipped");
        EXPECT_EQ(st.num("presented"), static_cast<long long>(h.shown.size()));
        EXPECT_EQ(st.num("decode_errors"), 0);
    }
    EXPECT_GT(skipped, 0) << "the decoder never fell behind far enough to skip";
}

TEST(Accounting, TheLastFrameOfAnAviWithBFramesIsShown) {
    slow_presenter h;
    json_doc st(play_video("bframes.avi", nullptr, &h, 1.0));
    EXPECT_EQ(st.num("presented"), probe_count(fixture("bframes.avi")));
    EXPECT_EQ(st.num("dropped"), 0);
    ASSERT_GE(h.shown.size(), 2u);
    EXPECT_GT(h.shown.back(), h.shown[h.shown.size() - 2]);  // after the frame before it, not at 0
}

// A damaged packet is told to the host once as a warning event (the first of its stream).
TEST(Accounting, ADamagedPacketIsAWarningEvent) {
    player_ptr p = open_player("damaged_cut_3.ts", "{\"drop_ms\":10000}");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_install_fake_backend(p.get(), nullptr), 0);
    ASSERT_EQ(tavo_play(p.get()), 0);
    int32_t r = 0;
    for (int i = 0; i < 100000 && (r == 0 || r == 1); i++) r = tavo_pump(p.get(), 10);
    ASSERT_EQ(r, 2) << tavo_last_error(p.get());
    json_doc st(tavo_status_json(p.get()));
    ASSERT_GE(st.num("decode_errors"), 1);
    int warnings = 0;
    for (const char *e = tavo_next_event(p.get()); e && *e; e = tavo_next_event(p.get())) {
        json_doc ev(e);
        if (ev.str("event") != "warning" || ev.str("what") != "damaged_packet") continue;
        warnings++;
        EXPECT_EQ(ev.num("stream"), tavo_selected(p.get(), TAVO_SELECTED_AUDIO));
        EXPECT_EQ(ev.num("value"), 1);
        EXPECT_NE(ev.str("message").find("audio send_packet"), std::string::npos) << e;
    }
    EXPECT_EQ(warnings, 1);
}
