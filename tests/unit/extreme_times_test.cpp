// Frame and clock times at the ends of the int64 range (a damaged source, a backend reporting
// extreme times, an extreme audio delay): the engine's tick arithmetic saturates instead of
// wrapping around, so a frame far in the future stays in the future and the clock never jumps
// to the far past.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/fixtures.hpp"
#include "common/player.hpp"
#include "common/scripted_host.hpp"
#include "engine/engine.hpp"
#include "player/player.hpp"

namespace {

// The scripted host's hardware decoder hands out one scripted frame time per packet, and its
// audio clock stands wherever the test puts it. Frames more than 120 ms late are dropped.
player_ptr open_extreme(scripted_host &h) {
    h.fill(k_slot_hw | k_slot_present | k_slot_clock, 1);
    h.clock = 0;
    return h.open("clip.mkv", "{\"drop_ms\":120}");
}

void queue_packets(tavo_player *p, int n) {
    tavo_packet_ptr pkt(av_packet_alloc());
    ASSERT_TRUE(pkt);
    ASSERT_EQ(av_new_packet(pkt.get(), 16), 0);
    for (int i = 0; i < n; i++) ASSERT_EQ(tavo_q_push(&p->streams[p->eng.sel_video].queue, pkt.get()), 0);
}

TEST(EngineExtremeTimes, ClockFollowingVideoStopsAtTheEndOfTheRange) {
    scripted_host h;
    player_ptr ref = open_extreme(h);
    ASSERT_TRUE(ref);
    tavo_player *p = ref.get();
    p->eng.sel_audio = -1;  // the clock follows the presented frames
    h.hw_times = {INT64_MAX - 100000, 0};
    queue_packets(p, 2);
    ASSERT_EQ(tavo_pump_video(p), 0);
    ASSERT_EQ(h.presents.size(), 1u);
    // the end of a frame that ends beyond the range is the end of the range, not the far past
    EXPECT_EQ(p->clock.clock_base_ticks, INT64_MAX);
    EXPECT_EQ(tavo_clock_now(p), INT64_MAX);
    // a frame at 0 is now far too late: dropped, not presented before the clock
    EXPECT_EQ(tavo_pump_video(p), 1);
    EXPECT_EQ(h.presents.size(), 1u);
    EXPECT_EQ(p->stats.dropped, 1);
    EXPECT_GE(p->stats.max_drift_ticks, 0);
    EXPECT_GE(p->stats.drift_abs_sum_ticks, 0);
}

TEST(EngineExtremeTimes, LimitsAroundAClockAtTheEndOfTheRange) {
    scripted_host h;
    player_ptr ref = open_extreme(h);
    ASSERT_TRUE(ref);
    tavo_player *p = ref.get();
    ASSERT_GE(p->eng.sel_audio, 0);  // the clock is the backend's audio clock
    h.clock = INT64_MAX - 1000;
    h.hw_times = {INT64_MAX - 10};  // inside the window [clock - drop, clock + one frame]
    queue_packets(p, 1);
    EXPECT_EQ(tavo_pump_video(p), 0);
    ASSERT_EQ(h.presents.size(), 1u);
    EXPECT_EQ(h.presents[0].pts, INT64_MAX - 10);
    EXPECT_EQ(p->stats.dropped, 0);
    EXPECT_EQ(p->stats.max_drift_ticks, 990);
}

TEST(EngineExtremeTimes, AudioDelayAtTheEndsOfTheRange) {
    scripted_host h;
    player_ptr ref = open_extreme(h);
    ASSERT_TRUE(ref);
    tavo_player *p = ref.get();
    h.clock = 5000000;
    ASSERT_EQ(tavo_set_audio_delay(p, INT64_MIN), 0);
    EXPECT_EQ(tavo_clock_now(p), INT64_MAX);
    h.clock = -1;  // no answer: the last one, less the delay
    EXPECT_EQ(tavo_clock_now(p), INT64_MAX);
    ASSERT_EQ(tavo_set_audio_delay(p, -1000), 0);
    EXPECT_EQ(tavo_clock_now(p), 5001000);
}

}  // namespace
