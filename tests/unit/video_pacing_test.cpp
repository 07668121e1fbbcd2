// The video pump's decisions against a clock the test holds still: drop and early limits, the
// per-call step budget, the default frame duration and the end of the input. Frame times come
// either from a scripted hardware decoder of the test or from FFmpeg decoding clip.mkv.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/fixtures.hpp"
#include "common/player.hpp"
#include "engine/engine.hpp"
#include "player/player.hpp"

namespace {

// A host backend whose hardware decoder hands out one scripted frame time per submitted packet,
// `delay` packets late (the frames still inside come out after hw_flush), and whose audio clock
// stands wherever the test puts it.
struct script {
    tavo_backend table{};
    std::vector<int64_t> times;
    size_t next = 0;
    int pending = 0;
    int delay = 0;
    bool flushed = false;
    int64_t clock = 0;
    int opens = 0, closes = 0, flushes = 0, frees = 0, submits = 0;
    std::vector<int64_t> shown, shown_dur;
    std::vector<int> shown_hw;
};

script *S(void *u) { return static_cast<script *>(u); }

int32_t sc_probe(void *, const tavo_hw_request *) { return 1; }
void *sc_open(void *u, const tavo_hw_request *) {
    S(u)->opens++;
    return u;
}
int32_t sc_submit(void *u, void *, const uint8_t *, int32_t, int64_t, int64_t, int32_t) {
    S(u)->submits++;
    S(u)->pending++;
    return 0;
}
int32_t sc_receive(void *u, void *, tavo_hw_frame *out) {
    script *s = S(u);
    bool ready = s->pending > s->delay || (s->flushed && s->pending > 0);
    if (!ready || s->next >= s->times.size()) return 1;
    s->pending--;
    memset(out, 0, sizeof *out);
    out->handle = &s->next;
    out->width = 320;
    out->height = 240;
    out->pts = s->times[s->next++];
    return 0;
}
int32_t sc_flush(void *u, void *) {
    S(u)->flushes++;
    S(u)->flushed = true;
    return 0;
}
void sc_close(void *u, void *) { S(u)->closes++; }
void sc_frame_free(void *u, tavo_hw_frame *f) {
    S(u)->frees++;
    f->handle = nullptr;
}
int32_t sc_present(void *u, const tavo_hw_frame *hw, const tavo_video_frame *sw, int64_t t, int64_t d) {
    EXPECT_TRUE((hw != nullptr) != (sw != nullptr));
    S(u)->shown.push_back(t);
    S(u)->shown_dur.push_back(d);
    S(u)->shown_hw.push_back(hw ? 1 : 0);
    return 0;
}
int64_t sc_clock(void *u) { return S(u)->clock; }

void fill_table(script &sc, bool hardware, bool with_flush) {
    sc.table.abi = 1;
    sc.table.name = "script";
    sc.table.user = &sc;
    if (hardware) {
        sc.table.hw_probe = sc_probe;
        sc.table.hw_open = sc_open;
        sc.table.hw_submit = sc_submit;
        sc.table.hw_receive = sc_receive;
        if (with_flush) sc.table.hw_flush = sc_flush;
        sc.table.hw_close = sc_close;
        sc.table.hw_frame_free = sc_frame_free;
    }
    sc.table.video_present = sc_present;
    sc.table.audio_clock = sc_clock;
}

// clip.mkv (H.264 video in slot 0, AAC in slot 1), audio selected so that the clock is the
// backend's audio clock, held at `clock`.
tavo_player *open_clip(script &sc, bool hardware, int64_t clock, const char *config = "{\"video_queue\":400}") {
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), config);
    if (!p) return nullptr;
    fill_table(sc, hardware, true);
    EXPECT_EQ(tavo_install_backend(p, &sc.table), 0);
    p->eng.sel_video = 0;
    p->eng.sel_audio = 1;
    sc.clock = clock;
    p->clock.clock_base_ticks = clock;
    return p;
}

void set_clock(tavo_player *p, script &sc, int64_t clock) {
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
        script sc;
        player_ptr ref(open_clip(sc, true, c.clock));
        ASSERT_TRUE(ref.get());
        tavo_player *p = ref.get();
        p->cfg.drop_ms = c.drop_ms;
        p->streams[0].st->avg_frame_rate = c.fps;
        sc.times = {c.frame};
        queue_dummy_packets(p, 1);
        int32_t r = tavo_pump_video(p);
        EXPECT_EQ(sc.opens, 1);
        switch (c.expect) {
        case 0:
            EXPECT_EQ(r, 0);
            ASSERT_EQ(sc.shown.size(), 1u);
            EXPECT_EQ(sc.shown[0], c.frame);
            EXPECT_EQ(sc.shown_dur[0], c.dur);
            EXPECT_EQ(p->stats.presented, 1);
            EXPECT_EQ(p->stats.hw_frames, 1);
            EXPECT_EQ(sc.frees, 1);
            break;
        case 1:
            EXPECT_EQ(r, 1);  // dropped, then nothing left to decode
            EXPECT_TRUE(sc.shown.empty());
            EXPECT_EQ(p->stats.dropped, 1);
            EXPECT_EQ(sc.frees, 1);
            EXPECT_EQ(p->streams[0].held.hw_held, 0);
            break;
        default:
            EXPECT_EQ(r, 1);
            EXPECT_TRUE(sc.shown.empty());
            EXPECT_EQ(p->stats.dropped, 0);
            EXPECT_EQ(sc.frees, 0);
            EXPECT_EQ(p->streams[0].held.hw_held, 1);
            EXPECT_EQ(p->streams[0].held.pts, c.frame);
            // the frame stays held until the clock reaches it
            set_clock(p, sc, c.frame);
            EXPECT_EQ(tavo_pump_video(p), 0);
            EXPECT_EQ(sc.shown.size(), 1u);
            EXPECT_EQ(sc.submits, 1);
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
        script sc;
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
            EXPECT_TRUE(sc.shown.empty());
            ASSERT_NE(p->streams[0].held.frame, nullptr);
            EXPECT_EQ(p->streams[0].held.pts, 210000);
            continue;
        }
        EXPECT_EQ(tavo_pump_video(p), 0);
        ASSERT_EQ(sc.shown.size(), 1u);
        EXPECT_EQ(sc.shown[0], c.first_shown);
        EXPECT_EQ(sc.shown_hw[0], 0);
        EXPECT_EQ(sc.shown_dur[0], 400000);
        EXPECT_EQ(p->stats.dropped, c.dropped);
        EXPECT_EQ(p->stats.sw_frames, 1);
        EXPECT_EQ(p->stats.hw_frames, 0);
    }
}

TEST(VideoPacing, HardwareBacklogSpendsThirtyTwoStepsPerCall) {
    script sc;
    player_ptr ref(open_clip(sc, true, 100000000));
    ASSERT_TRUE(ref.get());
    tavo_player *p = ref.get();
    for (int i = 0; i < 40; i++) sc.times.push_back(i * 400000);  // all far too late
    sc.times.push_back(100000000);                                // back inside the window
    queue_dummy_packets(p, 41);
    EXPECT_EQ(tavo_pump_video(p), 1);
    EXPECT_EQ(p->stats.dropped, 32);
    EXPECT_EQ(p->stats.presented, 0);
    EXPECT_EQ(tavo_pump_video(p), 0);
    EXPECT_EQ(p->stats.dropped, 40);
    ASSERT_EQ(sc.shown.size(), 1u);
    EXPECT_EQ(sc.shown[0], 100000000);
    EXPECT_EQ(sc.frees, 41);  // every frame given back once, shown or dropped
}

TEST(VideoPacing, HardwareStepsCountPacketsWithoutFrames) {
    script sc;
    player_ptr ref(open_clip(sc, true, 0));
    ASSERT_TRUE(ref.get());
    sc.delay = 40;  // the decoder swallows 40 packets before its first frame
    for (int i = 0; i < 10; i++) sc.times.push_back(i * 400000);
    queue_dummy_packets(ref.get(), 50);
    EXPECT_EQ(tavo_pump_video(ref.get()), 1);
    EXPECT_EQ(sc.submits, 32);
    EXPECT_EQ(tavo_pump_video(ref.get()), 0);
    EXPECT_EQ(sc.submits, 41);  // 8 more without a frame, the 9th brings the first frame
    EXPECT_EQ(sc.shown, (std::vector<int64_t>{0}));
    EXPECT_EQ(tavo_q_depth(&ref.get()->streams[0].queue), 9);
}

TEST(VideoPacing, SoftwareBacklogCountsPacketsAndDrops) {
    script sc;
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
    ASSERT_EQ(sc.shown.size(), 1u);
    EXPECT_EQ(sc.shown[0], 210000 + 122 * 400000);  // 4.901 s, the first frame not before 4.88 s
    EXPECT_EQ(p->stats.dropped, 122);
    EXPECT_GE(calls, 7);  // 122 drops and as many packets sent, 32 steps per call
}

TEST(VideoPacing, SoftwareEndOfInputDrainsOnceThenFinishes) {
    script sc;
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
    EXPECT_EQ(static_cast<int>(sc.shown.size()), total);
    for (size_t i = 0; i < sc.shown.size(); i++) ASSERT_EQ(sc.shown[i], 210000 + static_cast<int64_t>(i) * 400000);
    EXPECT_EQ(p->stats.dropped, 0);
    EXPECT_EQ(p->clock.clock_base_ticks, 210000 + total * 400000LL);
    EXPECT_EQ(tavo_pump_video(p), 2);
    EXPECT_EQ(tavo_pump_video(p), 2);
}

// clip.mkv playing video alone through the scripted hardware decoder, which hands its frames
// out two packets late: four packets queued and the input at its end.
player_ptr open_hardware_at_end(script &sc, bool with_flush) {
    player_ptr p(tavo_open_path(fixture("clip.mkv").c_str(), nullptr));
    if (!p) return p;
    fill_table(sc, true, with_flush);
    EXPECT_EQ(tavo_install_backend(p.get(), &sc.table), 0);
    p->eng.sel_audio = -1;
    sc.delay = 2;
    sc.times = {0, 400000, 800000, 1200000};
    queue_dummy_packets(p.get(), 4);
    p->eng.eof = 1;
    return p;
}

TEST(VideoPacing, HardwareEndOfInputWithoutFlushFinishesAtOnce) {
    script sc;
    player_ptr ref = open_hardware_at_end(sc, false);
    ASSERT_TRUE(ref.get());
    tavo_player *p = ref.get();
    EXPECT_EQ(tavo_pump_video(p), 0);
    EXPECT_EQ(tavo_pump_video(p), 0);
    EXPECT_EQ(tavo_pump_video(p), 2);  // two frames stay inside the backend
    EXPECT_EQ(tavo_pump_video(p), 2);
    EXPECT_EQ(sc.shown.size(), 2u);
    EXPECT_EQ(sc.closes, 0);
    EXPECT_EQ(p->streams[0].dec.open, 1);
    EXPECT_EQ(p->streams[0].progress.done, 0);
}

TEST(VideoPacing, HardwareEndOfInputWithFlushDrainsAndCloses) {
    script sc;
    player_ptr ref = open_hardware_at_end(sc, true);
    ASSERT_TRUE(ref.get());
    tavo_player *p = ref.get();
    for (int i = 0; i < 4; i++) EXPECT_EQ(tavo_pump_video(p), 0) << i;
    EXPECT_EQ(sc.flushes, 1);
    EXPECT_EQ(tavo_pump_video(p), 2);
    EXPECT_EQ(sc.closes, 1);
    EXPECT_EQ(p->streams[0].progress.done, 1);
    EXPECT_EQ(p->streams[0].dec.open, 0);
    EXPECT_EQ(p->streams[0].dec.hw, nullptr);
    EXPECT_EQ(tavo_pump_video(p), 2);
    EXPECT_EQ(sc.opens, 1);  // not reopened after the end
    EXPECT_EQ(sc.shown, (std::vector<int64_t>{0, 400000, 800000, 1200000}));
    // the clock followed the frames: each one's drift is 0
    EXPECT_EQ(p->stats.max_drift_ticks, 0);
    EXPECT_EQ(p->clock.clock_base_ticks, 1600000);
}

TEST(VideoPacing, ClockFollowingVideoPresentsAcrossGaps) {
    // Only video plays: nothing but a shown frame moves the clock, so a frame far after the
    // last one (a stream starting late, frames lost to a fallback) is shown at once.
    script sc;
    player_ptr ref(open_clip(sc, true, 0));
    ASSERT_TRUE(ref.get());
    tavo_player *p = ref.get();
    p->eng.sel_audio = -1;
    p->clock.clock_base_ticks = 0;
    sc.times = {20000000, 20400000, 50000000};
    queue_dummy_packets(p, 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(tavo_pump_video(p), 0) << i;
    EXPECT_EQ(sc.shown, sc.times);
    EXPECT_EQ(p->clock.clock_base_ticks, 50400000);
    EXPECT_EQ(p->stats.max_drift_ticks, 50000000 - 20800000);
    EXPECT_EQ(p->stats.drift_abs_sum_ticks, 20000000 + 0 + 29200000);
}

TEST(VideoPacing, HardwareFrameTimesLoseTheStartOffset) {
    script sc;
    player_ptr ref(open_clip(sc, true, 4000000));
    ASSERT_TRUE(ref.get());
    ref.get()->media.start_time_ticks = 1000000;  // as for a source starting at 0.1 s
    sc.times = {5000000};
    queue_dummy_packets(ref.get(), 1);
    EXPECT_EQ(tavo_pump_video(ref.get()), 0);
    ASSERT_EQ(sc.shown.size(), 1u);
    EXPECT_EQ(sc.shown[0], 4000000);
}

TEST(VideoPacing, NothingSelectedOrNothingQueued) {
    script sc;
    player_ptr ref(open_clip(sc, false, 0));
    ASSERT_TRUE(ref.get());
    EXPECT_EQ(tavo_pump_video(ref.get()), 1);  // empty queue, input not at its end
    ref.get()->eng.sel_video = -1;
    EXPECT_EQ(tavo_pump_video(ref.get()), 1);
}

}  // namespace
