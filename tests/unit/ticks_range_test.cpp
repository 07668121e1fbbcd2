// Tick conversion at the ends of the int64 range: damaged sources carry timestamps that overflow
// once scaled to ticks, and the conversion saturates instead of producing an arbitrary value.
#include <climits>

#include <gtest/gtest.h>

#include "player/player.hpp"
#include "session/session.hpp"

namespace {

TEST(TicksRange, ConversionSaturatesAtTheEndsOfTheRange) {
    const struct {
        AVRational tb;
        int64_t t;
        int64_t want;
    } cases[] = {
        {{1, 1}, INT64_MAX, INT64_MAX},
        {{1, 1}, INT64_MIN + 1, INT64_MIN},
        {{1, 1000}, 4000000000000000000LL, INT64_MAX},
        {{-1, 1000}, 4000000000000000000LL, INT64_MIN},
        {{1, 1000}, -4000000000000000000LL, INT64_MIN},
        {{1, 1000}, 1500, 15000000},  // ordinary values are untouched
        {{1, 90000}, 900000000000LL, 100000000000000LL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(tavo_ts(c.tb, c.t), c.want);
        EXPECT_EQ(tavo_trunc_i64((double)c.tb.num * (double)c.t * 10000000.0 / (double)c.tb.den), c.want);
    }
}

TEST(TicksRange, PlayerTimelineDoesNotWrapBelowTheRange) {
    tavo_player *p = tavo_player_new(nullptr);
    ASSERT_NE(p, nullptr);
    p->media.start_time_ticks = 14000000;  // a source starting at 1.4 s
    EXPECT_EQ(tavo_pts_ticks(p, INT64_MIN), INT64_MIN);
    EXPECT_EQ(tavo_pts_ticks(p, INT64_MIN + 13999999), INT64_MIN);
    EXPECT_EQ(tavo_pts_ticks(p, INT64_MIN + 14000000), INT64_MIN);
    EXPECT_EQ(tavo_pts_ticks(p, INT64_MIN + 14000001), INT64_MIN + 1);
    EXPECT_EQ(tavo_pts_ticks(p, 14000000), 0);
    EXPECT_EQ(tavo_pts(p, AVRational{1, 1}, INT64_MIN + 1), INT64_MIN);  // saturated, then not wrapped
    EXPECT_EQ(tavo_pts(p, AVRational{1, 1}, INT64_MAX), INT64_MAX - 14000000);
    EXPECT_EQ(tavo_pts_ticks(nullptr, INT64_MIN), INT64_MIN);
    tavo_close(p);
}

}  // namespace
