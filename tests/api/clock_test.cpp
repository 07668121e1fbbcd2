// The playback clock through the public interface: the system clock with rate and pause, the
// backend's audio clock with the delay and the memory of its last answer, and the clock that
// follows video. Intervals are bracketed by the test's own monotonic readings, so the checks
// hold on a slow machine as well as on a fast one.
#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <limits>
#include <thread>

#include "common/fixtures.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

int64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

tavo_player *open_clip(const char *config) {
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), config);
    EXPECT_NE(p, nullptr) << tavo_last_open_error();
    return p;
}

// A reading of the clock with the monotonic instants just before and just after it.
struct reading {
    int64_t before, ticks, after;
};

reading read_clock(tavo_player *p) {
    reading r;
    r.before = mono_ns();
    r.ticks = tavo_clock_now(p);
    r.after = mono_ns();
    return r;
}

TEST(ClockApi, NullPlayer) {
    EXPECT_EQ(tavo_clock_now(nullptr), 0);
    EXPECT_EQ(tavo_play(nullptr), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_pause(nullptr), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_set_rate(nullptr, 1.0), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_set_audio_delay(nullptr, 0), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_is_playing(nullptr), 0);
    EXPECT_EQ(tavo_eof(nullptr), 0);
}

TEST(ClockApi, FreshPlayerStandsAtZeroUntilPlay) {
    tavo_player *p = open_clip(nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tavo_is_playing(p), 0);
    EXPECT_EQ(tavo_eof(p), 0);
    EXPECT_EQ(tavo_clock_now(p), 0);
    sleep_ms(20);
    EXPECT_EQ(tavo_clock_now(p), 0);
    EXPECT_EQ(tavo_play(p), 0);
    EXPECT_EQ(tavo_is_playing(p), 1);
    EXPECT_EQ(tavo_play(p), 0);  // a second play changes nothing
    EXPECT_EQ(tavo_is_playing(p), 1);
    sleep_ms(5);
    EXPECT_GT(tavo_clock_now(p), 0);
    tavo_close(p);
}

TEST(ClockApi, SystemClockRunsAtTheRateAndStopsWhilePaused) {
    tavo_player *p = open_clip(R"({"clock_system":true})");
    ASSERT_NE(p, nullptr);

    int64_t a0 = mono_ns();
    ASSERT_EQ(tavo_play(p), 0);
    int64_t b0 = mono_ns();
    sleep_ms(30);
    reading r1 = read_clock(p);
    // one tick per 100 ns of monotonic time since play (1 tick of truncation slack)
    EXPECT_GE(r1.ticks, (r1.before - b0) / 100 - 1);
    EXPECT_LE(r1.ticks, (r1.after - a0) / 100 + 1);

    int64_t a2 = mono_ns();
    ASSERT_EQ(tavo_set_rate(p, 2.0), 0);
    int64_t b2 = mono_ns();
    sleep_ms(30);
    reading r3 = read_clock(p);
    // rate 1 from play to the change, rate 2 after it: 2 x now3 - change - play, over 100
    EXPECT_GE(r3.ticks, (2 * r3.before - b2 - b0) / 100 - 2);
    EXPECT_LE(r3.ticks, (2 * r3.after - a2 - a0) / 100 + 2);

    reading before_pause = read_clock(p);
    ASSERT_EQ(tavo_pause(p), 0);
    reading frozen = read_clock(p);
    EXPECT_EQ(tavo_is_playing(p), 0);
    EXPECT_GE(frozen.ticks, before_pause.ticks);
    EXPECT_EQ(tavo_pause(p), 0);  // pausing again changes nothing
    sleep_ms(40);
    EXPECT_EQ(tavo_clock_now(p), frozen.ticks);

    // the paused time does not count: play resumes from the frozen value at rate 2
    int64_t a5 = mono_ns();
    ASSERT_EQ(tavo_play(p), 0);
    reading resumed = read_clock(p);
    EXPECT_GE(resumed.ticks, frozen.ticks);
    EXPECT_LE(resumed.ticks, frozen.ticks + 2 * (resumed.after - a5) / 100 + 2);
    tavo_close(p);
}

TEST(ClockApi, RateRange) {
    tavo_player *p = open_clip(R"({"clock_system":true})");
    ASSERT_NE(p, nullptr);
    struct row {
        double rate;
        int32_t result;
    };
    const row rows[] = {
        {8.0, 0},
        {0.25, 0},
        {1e-6, 0},
        {8.01, TAVO_ERR_ARG},
        {0.0, TAVO_ERR_ARG},
        {-1.0, TAVO_ERR_ARG},
        {std::numeric_limits<double>::quiet_NaN(), TAVO_ERR_ARG},
        {std::numeric_limits<double>::infinity(), TAVO_ERR_ARG},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.rate);
        EXPECT_EQ(tavo_set_rate(p, r.rate), r.result);
    }
    EXPECT_EQ(tavo_last_error_code(p), TAVO_ERR_ARG);  // each refusal records its own message
    EXPECT_STREQ(tavo_last_error(p), "rate inf is not in (0, 8]");

    // a refused rate leaves the clock as it was: stopped, it stays where it stands
    int64_t before = tavo_clock_now(p);
    EXPECT_EQ(tavo_set_rate(p, std::nan("")), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_clock_now(p), before);
    tavo_close(p);
}

TEST(ClockApi, AudioClockLessDelayAndItsLastAnswer) {
    tavo_player *p = open_clip(nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_GE(tavo_selected(p, 1), 0);
    scripted_host h(k_slot_clock, 1, "clock-host");  // its audio clock answers what the test sets
    ASSERT_EQ(h.install(p), 0);

    // no answer yet: the stopped system clock
    EXPECT_EQ(tavo_clock_now(p), 0);
    EXPECT_EQ(h.clock_calls, 1);

    struct step {
        int64_t answer, delay, clock;
    };
    const step steps[] = {
        {5000000, 1000000, 4000000},
        {-1, 1000000, 4000000},    // no answer: the last one, less the delay
        {-1, 2000000, 3000000},    // the delay applies to the remembered answer too
        {-7, -500000, 5500000},    // a negative delay puts the clock ahead
        {7000000, -500000, 7500000},
        {0, 0, 0},                 // 0 is an answer
        {-1, 250000, -250000},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(::testing::Message() << s.answer << " " << s.delay);
        h.clock = s.answer;
        ASSERT_EQ(tavo_set_audio_delay(p, s.delay), 0);
        EXPECT_EQ(tavo_clock_now(p), s.clock);
    }

    // the rate scales only the system clock
    h.clock = 9000000;
    ASSERT_EQ(tavo_set_audio_delay(p, 0), 0);
    ASSERT_EQ(tavo_set_rate(p, 4.0), 0);
    EXPECT_EQ(tavo_clock_now(p), 9000000);

    // with neither stream selected the backend is not asked, the last answer still holds
    ASSERT_EQ(tavo_select(p, -2, -2, -1, -1), 0);
    int calls = h.clock_calls;
    h.clock = 1;
    EXPECT_EQ(tavo_clock_now(p), 9000000);
    EXPECT_EQ(h.clock_calls, calls);
    tavo_close(p);
}

TEST(ClockApi, SystemSettingNeverAsksTheBackend) {
    tavo_player *p = open_clip(R"({"clock_system":true})");
    ASSERT_NE(p, nullptr);
    scripted_host h(k_slot_clock, 1, "clock-host");  // its audio clock answers what the test sets
    h.clock = 50000000;
    ASSERT_EQ(h.install(p), 0);
    EXPECT_EQ(tavo_clock_now(p), 0);
    ASSERT_EQ(tavo_play(p), 0);
    ASSERT_EQ(tavo_set_rate(p, 2.0), 0);
    ASSERT_EQ(tavo_set_audio_delay(p, 1000000), 0);
    for (int i = 0; i < 5; i++) ASSERT_GE(tavo_pump(p, 0), 0);
    int64_t c = tavo_clock_now(p);
    ASSERT_EQ(tavo_pause(p), 0);
    EXPECT_EQ(h.clock_calls, 0);
    EXPECT_GE(c, 0);
    EXPECT_LT(c, 50000000 - 1000000);  // seconds of system time have not passed

    // the setting is read on every reading: turned off, the backend answers
    ASSERT_EQ(tavo_set_config(p, R"({"clock_system":false})"), 0);
    EXPECT_EQ(tavo_clock_now(p), 49000000);
    EXPECT_EQ(h.clock_calls, 1);
    tavo_close(p);
}

TEST(ClockApi, OnlyVideoSelectedFollowsTheVideoBase) {
    tavo_player *p = open_clip(nullptr);
    ASSERT_NE(p, nullptr);
    scripted_host h(k_slot_clock, 1, "clock-host");  // its audio clock answers what the test sets
    h.clock = 5000000;
    ASSERT_EQ(h.install(p), 0);
    ASSERT_EQ(tavo_select(p, -1, -2, -1, -1), 0);
    ASSERT_EQ(tavo_play(p), 0);
    sleep_ms(20);
    EXPECT_EQ(tavo_clock_now(p), 0);  // time alone does not move it
    ASSERT_EQ(tavo_set_rate(p, 8.0), 0);
    sleep_ms(5);
    EXPECT_EQ(tavo_clock_now(p), 0);
    EXPECT_EQ(h.clock_calls, 0);
    tavo_close(p);
}

}  // namespace
