// The demux pump on the player record: fill target, pass cap, budget, end-of-input result, the
// pending packet and the guards, counted exactly. The stream pumps are kept idle where a test
// watches the queues alone: the video slot is marked finished with no decoder open, and the
// audio already handed out is put far ahead of the clock, so neither takes packets out.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "common/fixtures.hpp"
#include "common/scripted_host.hpp"
#include "engine/engine.hpp"
#include "player/player.hpp"

namespace {

// The scripted host counting the questions to its audio clock and the clears.
void install_counter(tavo_player *p, scripted_host *c) {
    c->fill(k_slot_clock | k_slot_subtitles, 1);
    c->table.subtitle_overlay = nullptr;
    p->backend = &c->table;
}

tavo_player *open_fixture(const char *name, const char *config = nullptr) {
    av_log_set_level(AV_LOG_QUIET);
    tavo_player *p = tavo_open_path(fixture(name).c_str(), config);
    EXPECT_NE(p, nullptr) << tavo_last_open_error();
    return p;
}

// Keeps the stream pumps from taking packets out of the queues.
void idle_stream_pumps(tavo_player *p) {
    for (int i = 0; i < p->nb_streams; i++)
        if (p->streams[i].kind == TAVO_KIND_VIDEO) p->streams[i].progress.done = 1;
    p->eng.audio_end_ticks = INT64_MAX / 4;
}

int depth(tavo_player *p, int slot) { return tavo_q_depth(&p->streams[slot].queue); }

// Pumps with budget 0 until a call makes no progress.
void pump_to_rest(tavo_player *p) {
    for (int i = 0; i < 1000; i++) {
        int32_t r = tavo_pump(p, 0);
        ASSERT_GE(r, 0);
        if (r != 0) return;
    }
    FAIL() << "the pump never came to rest";
}

TEST(DemuxUnit, ClosedPlayerIsRefused) {
    tavo_player *p = open_fixture("clip.mkv");
    ASSERT_NE(p, nullptr);
    p->closed = 1;
    EXPECT_EQ(tavo_pump(p, 0), TAVO_ERR_CLOSED);
    EXPECT_EQ(tavo_select(p, -2, -2, -2, -2), TAVO_ERR_CLOSED);
    EXPECT_EQ(p->eng.sel_video, 0);
    EXPECT_EQ(p->err.last_err, 0);
    EXPECT_EQ(depth(p, 0) + depth(p, 1), 0);
    p->closed = 0;
    tavo_close(p);
}

TEST(DemuxUnit, FillTargetCountsBothQueuesAndTheHeldFrame) {
    // clip.mkv: the first 96 packets are 35 video and 61 audio, so neither queue of 64 is full
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "held frame" : "no held frame");
        tavo_player *p = open_fixture("clip.mkv");
        ASSERT_NE(p, nullptr);
        idle_stream_pumps(p);
        if (held) p->streams[0].held.frame = av_frame_alloc();
        pump_to_rest(p);
        EXPECT_EQ(depth(p, 0) + depth(p, 1) + (held ? 1 : 0), 96);
        EXPECT_EQ(p->eng.pending_pkt, nullptr);
        EXPECT_EQ(p->eng.eof, 0);

        // at the target nothing is read; one packet taken out lets exactly one more in
        EXPECT_EQ(tavo_pump(p, 0), 1);
        AVPacket *pkt = tavo_q_pop(&p->streams[1].queue);
        av_packet_free(&pkt);
        int before = depth(p, 0) + depth(p, 1);
        EXPECT_EQ(tavo_pump(p, 0), 0);
        EXPECT_EQ(depth(p, 0) + depth(p, 1), before + 1);
        EXPECT_EQ(tavo_pump(p, 0), 1);
        tavo_close(p);
    }
}

TEST(DemuxUnit, TargetFollowsTheSelectionAndTheSetting) {
    tavo_player *p = open_fixture("clip.mkv", R"({"video_queue":16})");
    ASSERT_NE(p, nullptr);
    idle_stream_pumps(p);
    ASSERT_EQ(tavo_select(p, -1, -2, -1, -1), 0);  // video only: the target is video_queue
    pump_to_rest(p);
    EXPECT_EQ(depth(p, 0), 16);
    EXPECT_EQ(depth(p, 1), 0);  // audio packets were read and dropped
    EXPECT_EQ(p->eng.pending_pkt, nullptr);

    // the setting is read on every pass: lowered, nothing more is read
    ASSERT_EQ(tavo_set_config(p, R"({"video_queue":8})"), 0);
    AVPacket *pkt = tavo_q_pop(&p->streams[0].queue);
    av_packet_free(&pkt);
    EXPECT_EQ(tavo_pump(p, 0), 1);
    EXPECT_EQ(depth(p, 0), 15);

    tavo_close(p);

    // audio only: 32 audio packets, whatever the setting
    p = open_fixture("clip.mkv", R"({"video_queue":200})");
    ASSERT_NE(p, nullptr);
    idle_stream_pumps(p);
    ASSERT_EQ(tavo_select(p, -2, -1, -1, -1), 0);
    pump_to_rest(p);
    EXPECT_EQ(depth(p, 1), 32);
    EXPECT_EQ(depth(p, 0), 0);
    EXPECT_EQ(p->eng.pending_pkt, nullptr);
    tavo_close(p);
}

TEST(DemuxUnit, BudgetZeroStopsAfterTheFirstIdlePass) {
    tavo_player *p = open_fixture("clip.mkv");
    ASSERT_NE(p, nullptr);
    scripted_host c;
    install_counter(p, &c);  // the clock is sampled once per pass
    idle_stream_pumps(p);
    p->eng.eof = 1;
    EXPECT_EQ(tavo_pump(p, 0), 2);
    EXPECT_EQ(c.clock_calls, 1);

    AVPacket *pkt = av_packet_alloc();
    ASSERT_EQ(tavo_q_push(&p->streams[0].queue, pkt), 0);
    av_packet_free(&pkt);
    c.clock_calls = 0;
    EXPECT_EQ(tavo_pump(p, 0), 1);
    EXPECT_EQ(c.clock_calls, 1);
    tavo_close(p);
}

TEST(DemuxUnit, IdlePassesSleepUntilTheBudget) {
    tavo_player *p = open_fixture("clip.mkv");
    ASSERT_NE(p, nullptr);
    scripted_host c;
    install_counter(p, &c);
    idle_stream_pumps(p);
    p->eng.eof = 1;

    // playback has ended: nothing can change before the host acts, so the budget is not waited
    int64_t t0 = tavo_now_ns();
    EXPECT_EQ(tavo_pump(p, 40), 2);
    EXPECT_EQ(c.clock_calls, 1);
    EXPECT_LT(tavo_now_ns() - t0, 40000000);

    // a packet still queued holds the end off: idle passes poll the backend's clock every 2 ms
    // until the budget is spent, far fewer than one per pass cap; the budget leaves room for a
    // busy machine to run more than one of them
    AVPacket *pkt = av_packet_alloc();
    ASSERT_EQ(tavo_q_push(&p->streams[1].queue, pkt), 0);
    av_packet_free(&pkt);
    c.clock_calls = 0;
    t0 = tavo_now_ns();
    EXPECT_EQ(tavo_pump(p, 40), 1);
    EXPECT_GE(tavo_now_ns() - t0, 40000000);
    EXPECT_GE(c.clock_calls, 2);
    EXPECT_LE(c.clock_calls, 40 / 2 + 1);
    tavo_close(p);
}

TEST(DemuxUnit, BusyPassesStopAtTheCap) {
    // stream 0 (selected) has six packets at the start, then stream 1 runs for ~111,000 packets:
    // every pass then reads one packet of stream 1 and makes progress
    tavo_player *p = open_fixture("unmatched_run.mkv");
    ASSERT_NE(p, nullptr);
    scripted_host c;
    install_counter(p, &c);
    idle_stream_pumps(p);
    ASSERT_EQ(p->eng.sel_audio, 0);
    for (int i = 0; i < 100 && p->eng.unmatched_run < 1000; i++) ASSERT_EQ(tavo_pump(p, 0), 0);
    ASSERT_GE(p->eng.unmatched_run, 1000);
    int64_t run = p->eng.unmatched_run;
    c.clock_calls = 0;
    EXPECT_EQ(tavo_pump(p, 0), 0);
    EXPECT_EQ(p->eng.unmatched_run, run + 128);
    EXPECT_EQ(c.clock_calls, 128);

    // with a budget, busy passes also stop at the cap (or at the deadline, whichever is first)
    run = p->eng.unmatched_run;
    c.clock_calls = 0;
    EXPECT_EQ(tavo_pump(p, 5000), 0);
    EXPECT_EQ(p->eng.unmatched_run, run + c.clock_calls);
    EXPECT_GE(c.clock_calls, 1);
    EXPECT_LE(c.clock_calls, 128);

    // passes of a millisecond each against a budget of 5: the deadline ends the call
    run = p->eng.unmatched_run;
    c.clock_calls = 0;
    c.clock_sleep_us = 1000;
    EXPECT_EQ(tavo_pump(p, 5), 0);
    EXPECT_EQ(p->eng.unmatched_run, run + c.clock_calls);
    EXPECT_GE(c.clock_calls, 1);
    EXPECT_LT(c.clock_calls, 64);
    tavo_close(p);
}

TEST(DemuxUnit, TwoOnlyWhenEveryQueueIsEmpty) {
    tavo_player *p = open_fixture("clip.mkv");
    ASSERT_NE(p, nullptr);
    idle_stream_pumps(p);
    ASSERT_EQ(tavo_select(p, -2, -2, -1, -1), 0);
    EXPECT_EQ(tavo_pump(p, 0), 2);  // nothing selected: nothing read, nothing to play
    EXPECT_EQ(p->eng.eof, 0);
    p->eng.eof = 1;
    EXPECT_EQ(tavo_pump(p, 0), 2);

    // a packet left in the queue of a stream that is not selected
    AVPacket *pkt = av_packet_alloc();
    ASSERT_EQ(tavo_q_push(&p->streams[1].queue, pkt), 0);
    EXPECT_EQ(tavo_pump(p, 0), 1);
    tavo_q_clear(&p->streams[1].queue);
    EXPECT_EQ(tavo_pump(p, 0), 2);

    // nor while a packet still waits to be placed
    pkt->stream_index = 1;
    p->eng.pending_pkt = pkt;
    EXPECT_EQ(tavo_pump(p, 0), 1);
    tavo_close(p);  // frees the pending packet
}

TEST(DemuxUnit, DeselectedQueueKeepsItsPacketsAndHoldsOffTheEnd) {
    tavo_player *p = open_fixture("clip.mkv");
    ASSERT_NE(p, nullptr);
    idle_stream_pumps(p);
    pump_to_rest(p);
    int audio = depth(p, 1);
    ASSERT_GT(audio, 0);
    ASSERT_EQ(tavo_select(p, -1, -2, -1, -1), 0);

    // consume the video queue by hand until the whole file has been read
    for (int i = 0; i < 1000 && !p->eng.eof; i++) {
        tavo_q_clear(&p->streams[0].queue);
        int32_t r = tavo_pump(p, 0);
        ASSERT_GE(r, 0);
    }
    ASSERT_EQ(p->eng.eof, 1);
    tavo_q_clear(&p->streams[0].queue);
    EXPECT_EQ(depth(p, 1), audio);  // untouched while not selected
    EXPECT_EQ(tavo_pump(p, 0), 1);
    tavo_q_clear(&p->streams[1].queue);
    EXPECT_EQ(tavo_pump(p, 0), 2);
    tavo_close(p);
}

TEST(DemuxUnit, RefusedPacketWaitsAndIsPlacedFirst) {
    // queues of 8 with both streams selected: the target (8 + 32) is beyond what the video queue
    // holds, so with only audio consumed a video packet ends up waiting
    tavo_player *p = open_fixture("clip.mkv", R"({"video_queue":8})");
    ASSERT_NE(p, nullptr);
    idle_stream_pumps(p);
    for (int i = 0; i < 100 && !(p->eng.pending_pkt && p->eng.pending_pkt->stream_index == 0); i++) {
        tavo_q_clear(&p->streams[1].queue);
        ASSERT_GE(tavo_pump(p, 0), 0);
    }
    ASSERT_NE(p->eng.pending_pkt, nullptr);
    EXPECT_EQ(p->eng.pending_pkt->stream_index, 0);
    EXPECT_EQ(depth(p, 0), 8);

    // while it waits nothing new is read
    tavo_q_clear(&p->streams[1].queue);
    AVPacket *waiting = p->eng.pending_pkt;
    int64_t waiting_pos = waiting->pos;  // read order
    EXPECT_EQ(tavo_pump(p, 0), 1);
    EXPECT_EQ(p->eng.pending_pkt, waiting);
    EXPECT_EQ(depth(p, 1), 0);

    // room in the queue: the waiting packet goes in behind the others, then reading goes on
    AVPacket *first = tavo_q_pop(&p->streams[0].queue);
    av_packet_free(&first);
    EXPECT_EQ(tavo_pump(p, 0), 0);
    const tavo_queue &vq = p->streams[0].queue;
    ASSERT_EQ(depth(p, 0), 8);
    EXPECT_EQ(vq.items[vq.end - 1]->pos, waiting_pos);
    ASSERT_NE(p->eng.pending_pkt, nullptr);  // the next video packet waits in its turn
    EXPECT_EQ(p->eng.pending_pkt->stream_index, 0);
    EXPECT_GT(p->eng.pending_pkt->pos, waiting_pos);

    // a waiting packet goes to its slot whatever the selection is now
    ASSERT_EQ(tavo_select(p, -2, -1, -1, -1), 0);
    waiting_pos = p->eng.pending_pkt->pos;
    first = tavo_q_pop(&p->streams[0].queue);
    av_packet_free(&first);
    tavo_q_clear(&p->streams[1].queue);
    EXPECT_EQ(tavo_pump(p, 0), 0);
    EXPECT_EQ(depth(p, 0), 8);
    EXPECT_EQ(vq.items[vq.end - 1]->pos, waiting_pos);

    // a waiting packet of a stream without a slot is dropped
    ASSERT_NE(p->eng.pending_pkt, nullptr);
    p->eng.pending_pkt->stream_index = 40;
    int audio = depth(p, 1);
    EXPECT_EQ(tavo_pump(p, 0), 0);
    EXPECT_TRUE(!p->eng.pending_pkt || p->eng.pending_pkt->stream_index != 40);
    EXPECT_EQ(depth(p, 0), 8);
    EXPECT_GE(depth(p, 1), audio);
    tavo_close(p);
}

TEST(DemuxUnit, UnmatchedGuardTripsOnTheHundredThousandAndFirst) {
    tavo_player *p = open_fixture("unmatched_run.mkv");
    ASSERT_NE(p, nullptr);
    idle_stream_pumps(p);
    for (int i = 0; i < 100 && p->eng.unmatched_run < 1000; i++) ASSERT_EQ(tavo_pump(p, 0), 0);
    int queued = depth(p, 0);
    ASSERT_GT(queued, 0);
    p->eng.unmatched_run = 99990;  // the last stream-0 packet lies behind: only stream 1 from here
    for (int i = 0; i < 10 && !p->eng.eof; i++) ASSERT_GE(tavo_pump(p, 0), 0);
    ASSERT_EQ(p->eng.eof, 1);
    EXPECT_EQ(p->eng.guard_tripped, 1);
    EXPECT_EQ(p->eng.unmatched_run, 100001);  // the packet read after 100,000 in a row tripped it
    EXPECT_EQ(p->err.last_err, TAVO_ERR_IO);
    EXPECT_STREQ(tavo_last_error(p),
                 "demux guard tripped: 100000 consecutive packets matched no selected stream (the container is looping)");
    EXPECT_EQ(depth(p, 0), queued);
    tavo_close(p);
}

TEST(DemuxUnit, UnmatchedGuardComesBeforeTheSelectionAndCanTripAgain) {
    tavo_player *p = open_fixture("clip.mkv");
    ASSERT_NE(p, nullptr);
    idle_stream_pumps(p);
    p->eng.unmatched_run = 100000;
    EXPECT_EQ(tavo_pump(p, 0), 2);  // the first packet (selected video) trips it and is dropped
    EXPECT_EQ(p->eng.eof, 1);
    EXPECT_EQ(p->eng.unmatched_run, 100001);
    EXPECT_EQ(depth(p, 0) + depth(p, 1), 0);

    // a seek clears eof, and the run (never cleared by it) trips the guard again
    p->eng.eof = 0;
    p->err.last_err = 0;
    EXPECT_EQ(tavo_pump(p, 0), 2);
    EXPECT_EQ(p->eng.eof, 1);
    EXPECT_EQ(p->err.last_err, TAVO_ERR_IO);
    EXPECT_EQ(p->eng.unmatched_run, 100002);

    // one run short of the limit the packet is queued and the run starts over
    p->eng.eof = 0;
    p->eng.unmatched_run = 99999;
    EXPECT_EQ(tavo_pump(p, 0), 0);
    EXPECT_EQ(p->eng.eof, 0);
    EXPECT_GT(depth(p, 0) + depth(p, 1), 0);
    EXPECT_LT(p->eng.unmatched_run, 10);
    tavo_close(p);
}

TEST(DemuxUnit, ByteGuardTripsOncePerPlayer) {
    struct row {
        int64_t limit, read;
        bool trips;
    };
    const row rows[] = {
        {1000, 1000, false},
        {1000, 1001, true},
        {0, INT64_MAX, false},  // no known size: the guard is off
    };
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::Message() << r.limit << " " << r.read);
        tavo_player *p = open_fixture("clip.mkv");
        ASSERT_NE(p, nullptr);
        idle_stream_pumps(p);
        p->src.byte_limit = r.limit;
        p->src.bytes_read = r.read;
        p->src.source_size = 62;
        int32_t res = tavo_pump(p, 0);
        EXPECT_EQ(p->eng.eof, r.trips ? 1 : 0);
        EXPECT_EQ(p->eng.guard_tripped, r.trips ? 1 : 0);
        if (r.trips) {
            EXPECT_EQ(res, 2);
            EXPECT_EQ(depth(p, 0) + depth(p, 1), 0);
            EXPECT_EQ(p->err.last_err, TAVO_ERR_IO);
            EXPECT_STREQ(tavo_last_error(p),
                         "demux guard tripped: read 1001 bytes of a 62 byte source (the container is looping)");
            // after a seek has cleared eof, reading resumes and the guard does not trip again
            p->eng.eof = 0;
            p->err.last_err = 0;
            EXPECT_EQ(tavo_pump(p, 0), 0);
            EXPECT_EQ(p->err.last_err, 0);
            EXPECT_EQ(p->eng.eof, 0);
        } else {
            EXPECT_EQ(res, 0);
            EXPECT_EQ(p->err.last_err, 0);
        }
        EXPECT_GT(depth(p, 0) + depth(p, 1), 0);
        tavo_close(p);
    }
}

TEST(DemuxUnit, ReadDeadlineIsArmedOnlyDuringTheRead) {
    tavo_player *p = open_fixture("clip.mkv", R"({"read_timeout_ms":7})");
    ASSERT_NE(p, nullptr);
    idle_stream_pumps(p);
    ASSERT_EQ(tavo_pump(p, 0), 0);
    EXPECT_EQ(p->src.read_deadline_ns, 0);
    tavo_close(p);
}

TEST(DemuxUnit, AudioPumpWaitsWhileTheWrittenAudioIsFarAhead) {
    tavo_player *p = open_fixture("clip.mkv");
    ASSERT_NE(p, nullptr);
    scripted_host c;
    c.clock = 10000000;  // the clock stands at 1 s
    install_counter(p, &c);
    ASSERT_EQ(tavo_select(p, -2, -1, -1, -1), 0);
    idle_stream_pumps(p);
    pump_to_rest(p);
    ASSERT_EQ(depth(p, 1), 32);
    p->eng.eof = 1;  // from here only the audio pump can change the queue

    p->eng.audio_end_ticks = 10000000 + 3000001;  // more than 0.3 s ahead: no turn for the audio pump
    EXPECT_EQ(tavo_pump(p, 0), 1);
    EXPECT_EQ(depth(p, 1), 32);

    p->eng.audio_end_ticks = 10000000 + 3000000;  // exactly 0.3 s ahead: its turn
    tavo_pump(p, 0);
    EXPECT_LT(depth(p, 1), 32);
    tavo_close(p);
}

TEST(SelectUnit, SelectionResetsTheSubtitleDrawingMemory) {
    tavo_player *p = open_fixture("select_table.mkv");
    ASSERT_NE(p, nullptr);
    scripted_host c;
    install_counter(p, &c);
    auto dirty = [p] {
        p->subs.last_cue[0] = 3;
        p->subs.last_cue[1] = 4;
        p->subs.last_cue_ticks[0] = 5;
        p->subs.last_cue_ticks[1] = 6;
        p->subs.overlay_shown = 1;
    };
    dirty();
    EXPECT_EQ(tavo_select(p, -1, -1, -1, -1), 0);
    EXPECT_EQ(p->subs.last_cue[0], -1);
    EXPECT_EQ(p->subs.last_cue[1], -1);
    EXPECT_EQ(p->subs.last_cue_ticks[0], 0);
    EXPECT_EQ(p->subs.last_cue_ticks[1], 0);
    EXPECT_EQ(p->subs.overlay_shown, 0);
    EXPECT_EQ(c.clears(), 1);

    dirty();  // a refused selection leaves the memory alone
    EXPECT_EQ(tavo_select(p, 1, -1, -1, -1), TAVO_ERR_ARG);
    EXPECT_EQ(p->subs.last_cue[0], 3);
    EXPECT_EQ(p->subs.last_cue_ticks[1], 6);
    EXPECT_EQ(p->subs.overlay_shown, 1);
    EXPECT_EQ(c.clears(), 1);
    tavo_close(p);
}

TEST(ClockUnit, FollowsTheVideoBaseWhenOnlyVideoPlays) {
    tavo_player *p = open_fixture("clip.mkv");
    ASSERT_NE(p, nullptr);
    scripted_host c;
    c.clock = 777;
    install_counter(p, &c);
    p->eng.sel_audio = -1;
    p->clock.clock_base_ticks = 12345;
    p->clock.playing = 1;
    p->clock.clock_base_ns = tavo_now_ns() - 1000000000;  // as if playing for a second
    EXPECT_EQ(tavo_clock_now(p), 12345);
    EXPECT_EQ(c.clock_calls, 0);

    p->eng.sel_audio = 1;  // with audio selected the backend answers again
    EXPECT_EQ(tavo_clock_now(p), 777);
    p->eng.sel_video = -1;
    p->eng.sel_audio = -1;  // nothing selected: the remembered answer
    c.clock = 1;
    EXPECT_EQ(tavo_clock_now(p), 777);
    p->clock.audio_clock_seen = 0;  // forgotten: the system clock goes on from the last reading
    const int64_t v = tavo_clock_now(p);
    EXPECT_GE(v, 777);
    EXPECT_LT(v, 777 + 5000000);
    tavo_close(p);
}

TEST(ClockUnit, PlayPauseAndRateMoveTheReference) {
    tavo_player *p = open_fixture("clip.mkv", R"({"clock_system":true})");
    ASSERT_NE(p, nullptr);
    p->clock.clock_base_ticks = 5000;
    ASSERT_EQ(tavo_pause(p), 0);  // not playing: nothing changes
    EXPECT_EQ(p->clock.clock_base_ticks, 5000);
    EXPECT_EQ(p->clock.clock_base_ns, 0);

    int64_t before = tavo_now_ns();
    ASSERT_EQ(tavo_play(p), 0);
    EXPECT_EQ(p->clock.clock_base_ticks, 5000);  // resumes from the stopped value
    EXPECT_GE(p->clock.clock_base_ns, before);
    int64_t base_ns = p->clock.clock_base_ns;
    ASSERT_EQ(tavo_play(p), 0);  // already playing: nothing changes
    EXPECT_EQ(p->clock.clock_base_ns, base_ns);

    p->clock.clock_base_ns -= 1000000000;  // a second later
    ASSERT_EQ(tavo_set_rate(p, 3.0), 0);
    EXPECT_GE(p->clock.clock_base_ticks, 5000 + 10000000);  // the second ran at the old rate
    EXPECT_LT(p->clock.clock_base_ticks, 5000 + 20000000);
    EXPECT_EQ(p->clock.rate, 3.0);
    EXPECT_EQ(tavo_set_rate(p, 8.5), TAVO_ERR_ARG);
    EXPECT_EQ(p->clock.rate, 3.0);

    p->clock.clock_base_ns -= 1000000000;
    int64_t base = p->clock.clock_base_ticks;
    ASSERT_EQ(tavo_pause(p), 0);
    EXPECT_GE(p->clock.clock_base_ticks, base + 30000000);  // a second at rate 3
    EXPECT_EQ(p->clock.playing, 0);
    tavo_close(p);
}

}  // namespace
