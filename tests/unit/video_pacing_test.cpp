// The video pump's decisions against a clock the test holds still: drop and early limits, the
// per-call step budget, the default frame duration and the end of the input. Frame times come
// either from a scripted hardware decoder of the test or from FFmpeg decoding clip.mkv.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/fixtures.hpp"
#include "common/player.hpp"
#include "common/scripted_host.hpp"
#include "engine/engine.hpp"
#include "player/player.hpp"

namespace {

// The scripted host: its hardware decoder hands out one scripted frame time per submitted
// packet, `hw_delay` packets late, and its audio clock stands wherever the test puts it.
void fill_table(scripted_host &sc, bool hardware, bool with_flush) {
    sc.fill(k_slot_present | k_slot_clock | (hardware ? k_slot_hw : 0u), 1);
    if (!with_flush) sc.table.hw_flush = nullptr;
    sc.on_present = [](const tavo_hw_frame *hw, const tavo_video_frame *sw) {
        EXPECT_TRUE((hw != nullptr) != (sw != nullptr));
    };
}

// clip.mkv (H.264 video in slot 0, AAC in slot 1), audio selected so that the clock is the
// backend's audio clock, held at `clock`. Frames more than 120 ms late are dropped.
tavo_player *open_clip(scripted_host &sc, bool hardware, int64_t clock) {
    fill_table(sc, hardware, true);
    tavo_player *p = sc.open("clip.mkv", "{\"video_queue\":400,\"drop_ms\":120}").release();
    if (!p) return nullptr;
    p->eng.sel_video = 0;
    p->eng.sel_audio = 1;
    sc.clock = clock;
    p->clock.clock_base_ticks = clock;
    return p;
}

void set_clock(tavo_player *p, scripted_host &sc, int64_t clock) {
    sc.clock = clock;
    p->clock.clock_base_ticks = clock;
}

void queue_dummy_packets(tavo_player *p, int n) {
    tavo_packet_ptr pkt(av_packet_alloc());
    ASSERT_TRUE(pkt);
    ASSERT_EQ(av_new_packet(pkt.get(), 16), 0);
    for (int i = 0; i < n; i++) ASSERT_EQ(tavo_q_push(&p->streams[p->eng.sel_video].queue, pkt.get()), 0);
}

// Every video packet of the source into the video queue, end of input reached.
int queue_all_video(tavo_player *p) {
    tavo_packet_ptr pkt(av_packet_alloc());
    int n = 0;
    while (av_read_frame(p->src.fmt, pkt.get()) >= 0) {
        if (pkt->stream_index == p->streams[p->eng.sel_video].index) {
            EXPECT_EQ(tavo_q_push(&p->streams[p->eng.sel_video].queue, pkt.get()), 0);
            n++;
        }
        av_packet_unref(pkt.get());
    }
    p->eng.eof = 1;
    return n;
}

struct limit_case {
    const char *name;
    int drop_ms;
    AVRational fps;
    int64_t clock;
    int64_t frame;
    int expect;  // 0 presented, 1 dropped, 2 held
    int64_t dur;  // duration handed to video_present
};

TEST(VideoPacing, HardwareFrameLimitsAreInclusive) {
    const limit_case cases[] = {
        {"on the late limit", 120, {25, 1}, 10000000, 8800000, 0, 400000},
        {"one tick before the late limit", 120, {25, 1}, 10000000, 8799999, 1, 0},
        {"on the early limit", 120, {25, 1}, 10000000, 10400000, 0, 400000},
        {"one tick after the early limit", 120, {25, 1}, 10000000, 10400001, 2, 0},
        {"drop_ms 0, on the clock", 0, {25, 1}, 10000000, 10000000, 0, 400000},
        {"drop_ms 0, one tick early", 0, {25, 1}, 10000000, 9999999, 1, 0},
        {"24000/1001 on the early limit", 120, {24000, 1001}, 10000000, 10417083, 0, 417083},
        {"24000/1001 after the early limit", 120, {24000, 1001}, 10000000, 10417084, 2, 0},
        {"no frame rate on the early limit", 120, {0, 0}, 10000000, 10400000, 0, 400000},
        {"no frame rate after the early limit", 120, {0, 0}, 10000000, 10400001, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted_host sc;
        player_ptr ref(open_clip(sc, true, c.clock));
        ASSERT_TRUE(ref.get());
        tavo_player *p = ref.get();
        p->cfg.drop_ms = c.drop_ms;
        p->streams[0].st->avg_frame_rate = c.fps;
        sc.hw_times = {c.frame};
        queue_dummy_packets(p, 1);
        int32_t r = tavo_pump_video(p);
        EXPECT_EQ(sc.hw_opens, 1);
        switch (c.expect) {
        case 0:
            EXPECT_EQ(r, 0);
            ASSERT_EQ(sc.presents.size(), 1u);
            EXPECT_EQ(sc.presents[0].pts, c.frame);
            EXPECT_EQ(sc.presents[0].dur, c.dur);
            EXPECT_EQ(p->stats.presented, 1);
            EXPECT_EQ(p->stats.hw_frames, 1);
            EXPECT_EQ(sc.hw_frees, 1);
            break;
        case 1:
            EXPECT_EQ(r, 1);  // dropped, then nothing left to decode
            EXPECT_TRUE(sc.presents.empty());
            EXPECT_EQ(p->stats.dropped, 1);
            EXPECT_EQ(sc.hw_frees, 1);
            EXPECT_EQ(p->streams[0].held.hw_held, 0);
            break;
        default:
            EXPECT_EQ(r, 1);
            EXPECT_TRUE(sc.presents.empty());
            EXPECT_EQ(p->stats.dropped, 0);
            EXPECT_EQ(sc.hw_frees, 0);
            EXPECT_EQ(p->streams[0].held.hw_held, 1);
            EXPECT_EQ(p->streams[0].held.pts, c.frame);
            // the frame stays held until the clock reaches it
            set_clock(p, sc, c.frame);
            EXPECT_EQ(tavo_pump_video(p), 0);
            EXPECT_EQ(sc.presents.size(), 1u);
            EXPECT_EQ(sc.hw_submits, 1);
            break;
        }
        EXPECT_EQ(p->stats.repeated, 0);
    }
}

TEST(VideoPacing, SoftwareFrameLimitsAreInclusive) {
    // clip.mkv frames sit at 210,000 + n x 400,000 ticks. The early cases stop the clock on the
    // system clock before the first frame (an audio clock cannot be negative).
    struct sw_case {
        const char *name;
        bool stopped_system_clock;
        int64_t clock;
        int64_t first_shown;  // -1: the first frame stays held
        int64_t dropped;
    } cases[] = {
        {"first frame on the late limit", false, 210000 + 1200000, 210000, 0},
        {"first frame one tick past the late limit", false, 210000 + 1200001, 610000, 1},
        {"first frame on the early limit", true, 210000 - 400000, 210000, 0},
        {"first frame one tick after the early limit", true, 210000 - 400001, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted_host sc;
        player_ptr ref(open_clip(sc, false, c.stopped_system_clock ? 0 : c.clock));
        ASSERT_TRUE(ref.get());
        tavo_player *p = ref.get();
        if (c.stopped_system_clock) {
            p->cfg.clock_system = 1;
            p->clock.clock_base_ticks = c.clock;
        }
        queue_all_video(p);
        if (c.first_shown < 0) {
            EXPECT_EQ(tavo_pump_video(p), 1);
            EXPECT_TRUE(sc.presents.empty());
            ASSERT_NE(p->streams[0].held.frame, nullptr);
            EXPECT_EQ(p->streams[0].held.pts, 210000);
            continue;
        }
        EXPECT_EQ(tavo_pump_video(p), 0);
        ASSERT_EQ(sc.presents.size(), 1u);
        EXPECT_EQ(sc.presents[0].pts, c.first_shown);
        EXPECT_EQ(sc.presents[0].hw, 0);
        EXPECT_EQ(sc.presents[0].dur, 400000);
        EXPECT_EQ(p->stats.dropped, c.dropped);
        EXPECT_EQ(p->stats.sw_frames, 1);
        EXPECT_EQ(p->stats.hw_frames, 0);
    }
}

TEST(VideoPacing, HardwareBacklogSpendsThirtyTwoStepsPerCall) {
    scripted_host sc;
    player_ptr ref(open_clip(sc, true, 100000000));
    ASSERT_TRUE(ref.get());
    tavo_player *p = ref.get();
    for (int i = 0; i < 40; i++) sc.hw_times.push_back(i * 400000);  // all far too late
    sc.hw_times.push_back(100000000);                                // back inside the window
    queue_dummy_packets(p, 41);
    EXPECT_EQ(tavo_pump_video(p), 1);
    EXPECT_EQ(p->stats.dropped, 32);
    EXPECT_EQ(p->stats.presented, 0);
    EXPECT_EQ(tavo_pump_video(p), 0);
    EXPECT_EQ(p->stats.dropped, 40);
    ASSERT_EQ(sc.presents.size(), 1u);
    EXPECT_EQ(sc.presents[0].pts, 100000000);
    EXPECT_EQ(sc.hw_frees, 41);  // every frame given back once, shown or dropped
}

TEST(VideoPacing, HardwareStepsCountPacketsWithoutFrames) {
    scripted_host sc;
    player_ptr ref(open_clip(sc, true, 0));
    ASSERT_TRUE(ref.get());
    sc.hw_delay = 40;  // the decoder swallows 40 packets before its first frame
    for (int i = 0; i < 10; i++) sc.hw_times.push_back(i * 400000);
    queue_dummy_packets(ref.get(), 50);
    EXPECT_EQ(tavo_pump_video(ref.get()), 1);
    EXPECT_EQ(sc.hw_submits, 32);
    EXPECT_EQ(tavo_pump_video(ref.get()), 0);
    EXPECT_EQ(sc.hw_submits, 41);  // 8 more without a frame, the 9th brings the first frame
    EXPECT_EQ(sc.shown(), (std::vector<int64_t>{0}));
    EXPECT_EQ(tavo_q_depth(&ref.get()->streams[0].queue), 9);
}

TEST(VideoPacing, SoftwareBacklogCountsPacketsAndDrops) {
    scripted_host sc;
    player_ptr ref(open_clip(sc, false, 50000000));  // 5 s: frames before 4.88 s are late
    ASSERT_TRUE(ref.get());
    tavo_player *p = ref.get();
    const int total = queue_all_video(p);
    EXPECT_EQ(total, 250);
    EXPECT_EQ(tavo_pump_video(p), 1);
    const int sent = total - tavo_q_depth(&p->streams[0].queue);
    EXPECT_EQ(sent + p->stats.dropped, 32);
    int calls = 1;
    int32_t r;
    while ((r = tavo_pump_video(p)) == 1) {
        calls++;
        ASSERT_LT(calls, 50);
    }
    EXPECT_EQ(r, 0);
    ASSERT_EQ(sc.presents.size(), 1u);
    EXPECT_EQ(sc.presents[0].pts, 210000 + 122 * 400000);  // 4.901 s, the first frame not before 4.88 s
    EXPECT_EQ(p->stats.dropped, 122);
    EXPECT_GE(calls, 7);  // 122 drops and as many packets sent, 32 steps per call
}

TEST(VideoPacing, SoftwareEndOfInputDrainsOnceThenFinishes) {
    scripted_host sc;
    player_ptr ref(open_clip(sc, false, 0));
    ASSERT_TRUE(ref.get());
    tavo_player *p = ref.get();
    p->eng.sel_audio = -1;  // the clock follows video: every call presents the next frame
    const int total = queue_all_video(p);
    int32_t r;
    int calls = 0;
    while ((r = tavo_pump_video(p)) == 0) ASSERT_LT(++calls, 1000);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(p->streams[0].progress.drained, 1);
    EXPECT_EQ(static_cast<int>(sc.presents.size()), total);
    for (size_t i = 0; i < sc.presents.size(); i++) ASSERT_EQ(sc.presents[i].pts, 210000 + static_cast<int64_t>(i) * 400000);
    EXPECT_EQ(p->stats.dropped, 0);
    EXPECT_EQ(p->clock.clock_base_ticks, 210000 + total * 400000LL);
    EXPECT_EQ(tavo_pump_video(p), 2);
    EXPECT_EQ(tavo_pump_video(p), 2);
}

// clip.mkv playing video alone through the scripted hardware decoder, which hands its frames
// out two packets late: four packets queued and the input at its end.
player_ptr open_hardware_at_end(scripted_host &sc, bool with_flush) {
    fill_table(sc, true, with_flush);
    player_ptr p = sc.open("clip.mkv", "{}");
    if (!p) return p;
    p->eng.sel_audio = -1;
    sc.hw_delay = 2;
    sc.hw_times = {0, 400000, 800000, 1200000};
    queue_dummy_packets(p.get(), 4);
    p->eng.eof = 1;
    return p;
}

TEST(VideoPacing, HardwareEndOfInputWithoutFlushFinishesAtOnce) {
    scripted_host sc;
    player_ptr ref = open_hardware_at_end(sc, false);
    ASSERT_TRUE(ref.get());
    tavo_player *p = ref.get();
    EXPECT_EQ(tavo_pump_video(p), 0);
    EXPECT_EQ(tavo_pump_video(p), 0);
    EXPECT_EQ(tavo_pump_video(p), 2);  // two frames stay inside the backend
    EXPECT_EQ(tavo_pump_video(p), 2);
    EXPECT_EQ(sc.presents.size(), 2u);
    EXPECT_EQ(sc.hw_closes, 0);
    EXPECT_EQ(p->streams[0].dec.open, 1);
    EXPECT_EQ(p->streams[0].progress.done, 0);
}

TEST(VideoPacing, HardwareEndOfInputWithFlushDrainsAndCloses) {
    scripted_host sc;
    player_ptr ref = open_hardware_at_end(sc, true);
    ASSERT_TRUE(ref.get());
    tavo_player *p = ref.get();
    for (int i = 0; i < 4; i++) EXPECT_EQ(tavo_pump_video(p), 0) << i;
    EXPECT_EQ(sc.hw_flushes, 1);
    EXPECT_EQ(tavo_pump_video(p), 2);
    EXPECT_EQ(sc.hw_closes, 1);
    EXPECT_EQ(p->streams[0].progress.done, 1);
    EXPECT_EQ(p->streams[0].dec.open, 0);
    EXPECT_EQ(p->streams[0].dec.hw, nullptr);
    EXPECT_EQ(tavo_pump_video(p), 2);
    EXPECT_EQ(sc.hw_opens, 1);  // not reopened after the end
    EXPECT_EQ(sc.shown(), (std::vector<int64_t>{0, 400000, 800000, 1200000}));
    // the clock followed the frames: each one's drift is 0
    EXPECT_EQ(p->stats.max_drift_ticks, 0);
    EXPECT_EQ(p->clock.clock_base_ticks, 1600000);
}

TEST(VideoPacing, ClockFollowingVideoPresentsAcrossGaps) {
    // Only video plays: nothing but a shown frame moves the clock, so a frame far after the
    // last one (a stream starting late, frames lost to a fallback) is shown at once.
    scripted_host sc;
    player_ptr ref(open_clip(sc, true, 0));
    ASSERT_TRUE(ref.get());
    tavo_player *p = ref.get();
    p->eng.sel_audio = -1;
    p->clock.clock_base_ticks = 0;
    sc.hw_times = {20000000, 20400000, 50000000};
    queue_dummy_packets(p, 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(tavo_pump_video(p), 0) << i;
    EXPECT_EQ(sc.shown(), sc.hw_times);
    EXPECT_EQ(p->clock.clock_base_ticks, 50400000);
    EXPECT_EQ(p->stats.max_drift_ticks, 50000000 - 20800000);
    EXPECT_EQ(p->stats.drift_abs_sum_ticks, 20000000 + 0 + 29200000);
}

TEST(VideoPacing, HardwareFrameTimesLoseTheStartOffset) {
    scripted_host sc;
    player_ptr ref(open_clip(sc, true, 4000000));
    ASSERT_TRUE(ref.get());
    ref.get()->media.start_time_ticks = 1000000;  // as for a source starting at 0.1 s
    sc.hw_times = {5000000};
    queue_dummy_packets(ref.get(), 1);
    EXPECT_EQ(tavo_pump_video(ref.get()), 0);
    ASSERT_EQ(sc.presents.size(), 1u);
    EXPECT_EQ(sc.presents[0].pts, 4000000);
}

TEST(VideoPacing, NothingSelectedOrNothingQueued) {
    scripted_host sc;
    player_ptr ref(open_clip(sc, false, 0));
    ASSERT_TRUE(ref.get());
    EXPECT_EQ(tavo_pump_video(ref.get()), 1);  // empty queue, input not at its end
    ref.get()->eng.sel_video = -1;
    EXPECT_EQ(tavo_pump_video(ref.get()), 1);
}

}  // namespace
