// Pacing against the clock: frames are shown when the clock reaches them, a decoder too slow
// for the rate still shows a picture now and then, the clock stays continuous when its source
// changes, a pump with a budget returns once it has worked, and decoding threads are a setting.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

int64_t wall_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The scripted host shows frames and, when asked, decodes them "in hardware" slowly: each
// submitted packet takes hw_decode_ms of wall time and comes out as a frame at once (the fixtures
// have no B-frames, so decoding order is presentation order).
void script_slow(scripted_host &h, bool hardware) {
    h.fill(k_slot_present | (hardware ? k_slot_hw : 0u), 2);
    h.hw_times_from_packets = true;
    h.hw_width = 160;
    h.hw_height = 120;
}

// Plays a fixture to its end on the system clock at a rate, pumping with a budget.
void play_system(tavo_player *p, double rate, int64_t *played_at_ns = nullptr) {
    ASSERT_EQ(tavo_select(p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
    ASSERT_EQ(tavo_set_rate(p, rate), 0);
    if (played_at_ns) *played_at_ns = wall_ns();
    ASSERT_EQ(tavo_play(p), 0);
    for (int i = 0; i < 100000; i++) {
        const int32_t r = tavo_pump(p, 10);
        ASSERT_GE(r, 0) << tavo_last_error(p);
        if (r == TAVO_PUMP_ENDED) return;
    }
    FAIL() << "playback did not end";
}

}  // namespace

// A frame is shown when the system clock reaches its time, not one frame early: the clock at
// each presentation (measured by the host from the wall time since tavo_play) is on average at
// or just after the frame's time, and the reported mean drift is under a quarter of a frame.
TEST(Pacing, FramesAreShownWhenTheClockReachesThem) {
    for (const char *name : {"end_2997_av.mp4", "no_bframes.mkv"}) {
        SCOPED_TRACE(name);
        // Real time on a shared machine: a run that another process delayed is tried again (at
        // most three runs); an engine that shows frames early fails every run.
        for (int attempt = 0; attempt < 3; attempt++) {
            scripted_host h;
            script_slow(h, false);
            player_ptr p = h.open(name, "{\"clock_system\":true}");
            ASSERT_TRUE(p);
            int64_t played_at_ns = 0;
            play_system(p.get(), 1.0, &played_at_ns);
            ASSERT_GT(h.presents.size(), 50u);
            double sum = 0;
            for (size_t i = 1; i < h.presents.size(); i++)  // the first is shown as the player starts
                sum += double((h.presents[i].wall_ns - played_at_ns) / 100 - h.presents[i].pts);
            const double mean_ms = sum / double(h.presents.size() - 1) / 10000.0;
            json_doc st(tavo_status_json(p.get()));
            const double drift_ms = yyjson_get_real(yyjson_obj_get(st.root(), "mean_abs_drift_ms"));
            const int64_t dropped = jint(st.root(), "dropped");
            const bool ok = mean_ms > -1.0 && mean_ms < 8.0 && drift_ms < 8.0 && dropped == 0;
            if (!ok && attempt < 2) continue;
            EXPECT_GT(mean_ms, -1.0);  // not early
            EXPECT_LT(mean_ms, 8.0);
            EXPECT_LT(drift_ms, 8.0);  // a quarter of a 30 fps frame
            EXPECT_EQ(dropped, 0);
            break;
        }
    }
}

// A decoder too slow for the rate: late frames are dropped, but a picture still comes at least
// every 100 ms of wall time (plus one frame's decoding) instead of never again.
TEST(Pacing, ASlowDecoderStillShowsPictures) {
    scripted_host h;
    script_slow(h, true);
    h.hw_decode_ms = 8;  // 64 ms of clock per 40 ms frame at rate 8
    // frames more than 120 ms late are dropped
    player_ptr p = h.open("no_bframes.mkv", "{\"clock_system\":true,\"drop_ms\":120}");
    ASSERT_TRUE(p);
    play_system(p.get(), 8.0);
    json_doc st(tavo_status_json(p.get()));
    EXPECT_GT(jint(st.root(), "dropped"), 30);
    ASSERT_GE(h.presents.size(), 2u);
    int64_t late_shown = 0;
    for (size_t i = 1; i < h.presents.size(); i++) {
        EXPECT_LT(h.presents[i].wall_ns - h.presents[i - 1].wall_ns, 300000000) << "no picture for too long before " << i;
        if (h.presents[i].pts >= 20000000) late_shown++;  // the second half of the file
    }
    EXPECT_GE(late_shown, 2);
}

// A decoder slow to start (a frame-threaded one fills its threads first): the system clock
// waits for the first picture instead of counting the start against it, so no frame is lost.
TEST(Pacing, TheClockWaitsForTheFirstPicture) {
    for (int attempt = 0; attempt < 3; attempt++) {  // a run another process delayed is tried again
        scripted_host h;
        script_slow(h, true);
        h.hw_first_decode_ms = 400;
        player_ptr p = h.open("no_bframes.mkv", "{\"clock_system\":true}");
        ASSERT_TRUE(p);
        play_system(p.get(), 4.0);
        json_doc st(tavo_status_json(p.get()));
        const int64_t dropped = jint(st.root(), "dropped");
        if ((dropped != 0 || h.presents.size() != 100u) && attempt < 2) continue;
        EXPECT_EQ(dropped, 0);
        ASSERT_EQ(h.presents.size(), 100u);
        EXPECT_EQ(h.presents[0].pts, 0);
        break;
    }
}

// The clock stays continuous when its source changes: from following video to the system clock
// (by configuration, or with audio selected before its clock answers), it goes on from its last
// value instead of jumping by the wall time since tavo_play.
TEST(Pacing, ClockIsContinuousWhenItsSourceChanges) {
    for (int how = 0; how < 2; how++) {
        SCOPED_TRACE(how == 0 ? "configuration" : "audio selected");
        player_ptr p = open_player("end_2997_av.mp4");
        ASSERT_TRUE(p);
        ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
        ASSERT_EQ(tavo_select(p.get(), TAVO_SELECT_UNCHANGED, TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
        ASSERT_EQ(tavo_play(p.get()), 0);
        for (int i = 0; i < 10; i++) ASSERT_GE(tavo_pump(p.get(), 0), 0);  // the clock follows the frames shown
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const int64_t before = tavo_clock_now(p.get());
        ASSERT_GT(before, 0);
        if (how == 0) {
            ASSERT_EQ(tavo_set_config(p.get(), "{\"clock_system\":true}"), 0);
        } else {
            ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);  // its audio clock has no answer yet
            ASSERT_EQ(tavo_select(p.get(), TAVO_SELECT_UNCHANGED, 1, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
        }
        const int64_t after = tavo_clock_now(p.get());
        EXPECT_GE(after, before);
        EXPECT_LT(after - before, 1000000) << "the clock jumped";  // 100 ms, far below the 400 ms slept
    }
}

// With a budget the pump returns as soon as it has worked, or when the budget is spent, but not
// at once having done nothing: a host loop neither spins nor stalls. A paused player costs
// next to no CPU while its pump waits out the budget.
TEST(Pacing, BudgetReturnsAfterWorkOrWhenSpent) {
    player_ptr p = open_player("no_bframes.mkv", "{\"clock_system\":true}");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
    ASSERT_EQ(tavo_select(p.get(), TAVO_SELECT_UNCHANGED, TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
    ASSERT_EQ(tavo_pump(p.get(), 50), TAVO_PUMP_PROGRESS);  // fills the queue, shows the first frame
    const int32_t shown = tavo_fake_video_frames(p.get());
    ASSERT_GE(shown, 1);

    // paused: nothing can become due, the call waits out its budget, asleep
    rusage r0, r1;
    getrusage(RUSAGE_THREAD, &r0);
    int64_t t0 = wall_ns();
    EXPECT_EQ(tavo_pump(p.get(), 300), TAVO_PUMP_IDLE);
    const int64_t waited = wall_ns() - t0;
    getrusage(RUSAGE_THREAD, &r1);
    EXPECT_GE(waited, 300000000);
    const int64_t cpu_us = (r1.ru_utime.tv_sec - r0.ru_utime.tv_sec) * 1000000 + (r1.ru_utime.tv_usec - r0.ru_utime.tv_usec) +
                           (r1.ru_stime.tv_sec - r0.ru_stime.tv_sec) * 1000000 + (r1.ru_stime.tv_usec - r0.ru_stime.tv_usec);
    EXPECT_LT(cpu_us, 30000) << "an idle pump should sleep";

    // playing: each call with a long budget returns with the next frame (40 ms apart), not
    // after its whole budget
    ASSERT_EQ(tavo_play(p.get()), 0);
    int calls = 0;
    t0 = wall_ns();
    while (tavo_fake_video_frames(p.get()) < shown + 10 && calls < 1000) {
        EXPECT_GE(tavo_pump(p.get(), 1000), 0);
        calls++;
    }
    const int64_t took = wall_ns() - t0;
    EXPECT_EQ(tavo_fake_video_frames(p.get()), shown + 10);
    EXPECT_LE(calls, 30);                // not spinning
    EXPECT_LT(took, 1500000000);         // nor waiting out budgets of a second
    EXPECT_GE(took, 350000000);          // ten frames of 40 ms, shown when due
}

// "decode_threads" sets the threads of the playback decoders: 1 by default, 0 for FFmpeg's
// choice; the frames decoded are the same.
TEST(Pacing, DecodeThreadsSetting) {
    int64_t presented[2] = {0, 0};
    int i = 0;
    for (const char *config : {"{\"decode_threads\":1}", "{\"decode_threads\":0}"}) {
        SCOPED_TRACE(config);
        player_ptr p = open_player("clip.mkv", config);
        ASSERT_TRUE(p);
        json_doc cfg(tavo_get_config(p.get()));
        EXPECT_EQ(jint(cfg.root(), "decode_threads"), i == 0 ? 1 : 0);
        ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
        ASSERT_EQ(tavo_select(p.get(), TAVO_SELECT_UNCHANGED, TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
        ASSERT_EQ(pump_until_end(p.get()), TAVO_PUMP_ENDED);
        presented[i++] = tavo_fake_video_frames(p.get());
    }
    EXPECT_EQ(presented[0], 250);
    EXPECT_EQ(presented[1], 250);
    player_ptr d = open_player("clip.mkv");
    ASSERT_TRUE(d);
    json_doc cfg(tavo_get_config(d.get()));
    EXPECT_EQ(jint(cfg.root(), "decode_threads"), 1);
}
