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
#include "tavo.h"

namespace {

int64_t wall_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A host that shows frames and, when asked, decodes them "in hardware" slowly: each submitted
// packet takes decode_ms of wall time and comes out as a frame at once (the fixture has no
// B-frames, so decoding order is presentation order).
struct slow_host {
    tavo_backend table{};
    int decode_ms = 0;
    int first_decode_ms = 0;  // the first packet takes this long (a decoder slow to start)
    int submitted = 0;
    int64_t tb_num = 1, tb_den = 1;
    bool frame_ready = false;
    int64_t frame_pts = 0;
    int64_t played_at_ns = 0;  // wall instant of tavo_play
    double rate = 1.0;
    struct shown {
        int64_t pts, wall_ns;
    };
    std::vector<shown> frames;
};

slow_host *H(void *u) { return static_cast<slow_host *>(u); }

int32_t sh_probe(void *, const tavo_hw_request *) { return 1; }
void *sh_open(void *u, const tavo_hw_request *rq) {
    H(u)->tb_num = rq->time_base_num;
    H(u)->tb_den = rq->time_base_den;
    return u;
}
int32_t sh_submit(void *u, void *, const uint8_t *, int32_t, int64_t pts, int64_t, int32_t) {
    slow_host *h = H(u);
    std::this_thread::sleep_for(std::chrono::milliseconds(h->submitted++ == 0 ? h->first_decode_ms : h->decode_ms));
    h->frame_ready = true;
    h->frame_pts = pts * 10000000 * h->tb_num / h->tb_den;
    return 0;
}
int32_t sh_receive(void *u, void *, tavo_hw_frame *out) {
    slow_host *h = H(u);
    if (!h->frame_ready) return 1;
    h->frame_ready = false;
    memset(out, 0, sizeof *out);
    out->handle = h;
    out->width = 160;
    out->height = 120;
    out->pts = h->frame_pts;
    return 0;
}
int32_t sh_flush(void *, void *) { return 0; }
void sh_close(void *, void *) {}
void sh_free(void *, tavo_hw_frame *) {}
int32_t sh_present(void *u, const tavo_hw_frame *, const tavo_video_frame *, int64_t pts, int64_t) {
    H(u)->frames.push_back({pts, wall_ns()});
    return 0;
}

tavo_backend slow_table(slow_host *h, bool hardware) {
    tavo_backend be;
    memset(&be, 0, sizeof be);
    be.abi = 2;
    be.name = "slow";
    be.user = h;
    be.video_present = sh_present;
    if (hardware) {
        be.hw_probe = sh_probe;
        be.hw_open = sh_open;
        be.hw_submit = sh_submit;
        be.hw_receive = sh_receive;
        be.hw_flush = sh_flush;
        be.hw_close = sh_close;
        be.hw_frame_free = sh_free;
    }
    return be;
}

// Plays a fixture to its end on the system clock at a rate, pumping with a budget.
void play_system(tavo_player *p, slow_host &h, double rate) {
    h.rate = rate;
    ASSERT_EQ(tavo_select(p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
    ASSERT_EQ(tavo_set_rate(p, rate), 0);
    h.played_at_ns = wall_ns();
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
            player_ptr p = open_player(name, "{\"clock_system\":true}");
            ASSERT_TRUE(p);
            slow_host h;
            tavo_backend be = slow_table(&h, false);
            ASSERT_EQ(tavo_install_backend(p.get(), &be), 0);
            play_system(p.get(), h, 1.0);
            ASSERT_GT(h.frames.size(), 50u);
            double sum = 0;
            for (size_t i = 1; i < h.frames.size(); i++)  // the first is shown as the player starts
                sum += double((h.frames[i].wall_ns - h.played_at_ns) / 100 - h.frames[i].pts);
            const double mean_ms = sum / double(h.frames.size() - 1) / 10000.0;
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
    player_ptr p = open_player("no_bframes.mkv", "{\"clock_system\":true}");
    ASSERT_TRUE(p);
    slow_host h;
    h.decode_ms = 8;  // 64 ms of clock per 40 ms frame at rate 8
    tavo_backend be = slow_table(&h, true);
    ASSERT_EQ(tavo_install_backend(p.get(), &be), 0);
    play_system(p.get(), h, 8.0);
    json_doc st(tavo_status_json(p.get()));
    EXPECT_GT(jint(st.root(), "dropped"), 30);
    ASSERT_GE(h.frames.size(), 2u);
    int64_t late_shown = 0;
    for (size_t i = 1; i < h.frames.size(); i++) {
        EXPECT_LT(h.frames[i].wall_ns - h.frames[i - 1].wall_ns, 300000000) << "no picture for too long before " << i;
        if (h.frames[i].pts >= 20000000) late_shown++;  // the second half of the file
    }
    EXPECT_GE(late_shown, 2);
}

// A decoder slow to start (a frame-threaded one fills its threads first): the system clock
// waits for the first picture instead of counting the start against it, so no frame is lost.
TEST(Pacing, TheClockWaitsForTheFirstPicture) {
    for (int attempt = 0; attempt < 3; attempt++) {  // a run another process delayed is tried again
        player_ptr p = open_player("no_bframes.mkv", "{\"clock_system\":true}");
        ASSERT_TRUE(p);
        slow_host h;
        h.first_decode_ms = 400;
        tavo_backend be = slow_table(&h, true);
        ASSERT_EQ(tavo_install_backend(p.get(), &be), 0);
        play_system(p.get(), h, 4.0);
        json_doc st(tavo_status_json(p.get()));
        const int64_t dropped = jint(st.root(), "dropped");
        if ((dropped != 0 || h.frames.size() != 100u) && attempt < 2) continue;
        EXPECT_EQ(dropped, 0);
        ASSERT_EQ(h.frames.size(), 100u);
        EXPECT_EQ(h.frames[0].pts, 0);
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
