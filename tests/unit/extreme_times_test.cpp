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
#include "engine/engine.hpp"
#include "player/player.hpp"

namespace {

// A hardware decoder handing out one scripted frame time per packet, and an audio clock standing
// wherever the test puts it.
struct extreme_host {
    tavo_backend table{};
    std::vector<int64_t> times;
    size_t next = 0;
    int64_t clock = 0;
    std::vector<int64_t> shown;
};

extreme_host *X(void *u) { return static_cast<extreme_host *>(u); }

int32_t x_probe(void *, const tavo_hw_request *) { return 1; }
void *x_open(void *u, const tavo_hw_request *) { return u; }
int32_t x_submit(void *, void *, const uint8_t *, int32_t, int64_t, int64_t, int32_t) { return 0; }
int32_t x_receive(void *u, void *, tavo_hw_frame *out) {
    extreme_host *h = X(u);
    if (h->next >= h->times.size()) return 1;
    memset(out, 0, sizeof *out);
    out->handle = &h->next;
    out->pts = h->times[h->next++];
    return 0;
}
int32_t x_present(void *u, const tavo_hw_frame *, const tavo_video_frame *, int64_t t, int64_t) {
    X(u)->shown.push_back(t);
    return 0;
}
int64_t x_clock(void *u) { return X(u)->clock; }

player_ptr open_extreme(extreme_host &h) {
    player_ptr p = open_player("clip.mkv");
    if (!p) return p;
    h.table.abi = 1;
    h.table.name = "extreme";
    h.table.user = &h;
    h.table.hw_probe = x_probe;
    h.table.hw_open = x_open;
    h.table.hw_submit = x_submit;
    h.table.hw_receive = x_receive;
    h.table.video_present = x_present;
    h.table.audio_clock = x_clock;
    EXPECT_EQ(tavo_install_backend(p.get(), &h.table), 0);
    return p;
}

void queue_packets(tavo_player *p, int n) {
    tavo_packet_ptr pkt(av_packet_alloc());
    ASSERT_TRUE(pkt);
    ASSERT_EQ(av_new_packet(pkt.get(), 16), 0);
    for (int i = 0; i < n; i++) ASSERT_EQ(tavo_q_push(&p->streams[p->eng.sel_video].queue, pkt.get()), 0);
}

TEST(EngineExtremeTimes, ClockFollowingVideoStopsAtTheEndOfTheRange) {
    extreme_host h;
    player_ptr ref = open_extreme(h);
    ASSERT_TRUE(ref);
    tavo_player *p = ref.get();
    p->eng.sel_audio = -1;  // the clock follows the presented frames
    h.times = {INT64_MAX - 100000, 0};
    queue_packets(p, 2);
    ASSERT_EQ(tavo_pump_video(p), 0);
    ASSERT_EQ(h.shown.size(), 1u);
    // the end of a frame that ends beyond the range is the end of the range, not the far past
    EXPECT_EQ(p->clock.clock_base_ticks, INT64_MAX);
    EXPECT_EQ(tavo_clock_now(p), INT64_MAX);
    // a frame at 0 is now far too late: dropped, not presented before the clock
    EXPECT_EQ(tavo_pump_video(p), 1);
    EXPECT_EQ(h.shown.size(), 1u);
    EXPECT_EQ(p->stats.dropped, 1);
    EXPECT_GE(p->stats.max_drift_ticks, 0);
    EXPECT_GE(p->stats.drift_abs_sum_ticks, 0);
}

TEST(EngineExtremeTimes, LimitsAroundAClockAtTheEndOfTheRange) {
    extreme_host h;
    player_ptr ref = open_extreme(h);
    ASSERT_TRUE(ref);
    tavo_player *p = ref.get();
    ASSERT_GE(p->eng.sel_audio, 0);  // the clock is the backend's audio clock
    h.clock = INT64_MAX - 1000;
    h.times = {INT64_MAX - 10};  // inside the window [clock - drop, clock + one frame]
    queue_packets(p, 1);
    EXPECT_EQ(tavo_pump_video(p), 0);
    ASSERT_EQ(h.shown.size(), 1u);
    EXPECT_EQ(h.shown[0], INT64_MAX - 10);
    EXPECT_EQ(p->stats.dropped, 0);
    EXPECT_EQ(p->stats.max_drift_ticks, 990);
}

TEST(EngineExtremeTimes, AudioDelayAtTheEndsOfTheRange) {
    extreme_host h;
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
