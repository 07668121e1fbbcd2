// A source slower than its bit rate, played by the system clock: the clock waits while the
// picture has run out of data instead of running on, and says so in the status and the events.
#include <gtest/gtest.h>

#include <string>

#include "common/file_server.hpp"
#include "common/json.hpp"
#include "common/player.hpp"

namespace {

TEST(Buffering, TheSystemClockWaitsForASlowSource) {
    // 4 s of 25 fps video at about 285 kbit/s, served at 70% of that
    std::string dir = fixture("video_only.mkv");
    dir.resize(dir.rfind('/'));
    file_server srv(dir);
    ASSERT_GT(srv.port, 0);
    srv.bytes_per_second = 25000;
    player_ptr p(tavo_open_path(srv.url("/video_only.mkv").c_str(), "{\"clock_system\":true}"));
    ASSERT_TRUE(p) << tavo_last_open_error();
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
    ASSERT_EQ(tavo_set_rate(p.get(), 1.0), 0);
    ASSERT_EQ(tavo_play(p.get()), 0);

    int starts = 0, ends = 0, status_buffering = 0, paused_buffering = 0;
    bool paused_once = false;
    int32_t r = 0;
    for (int i = 0; i < 200000; i++) {
        r = tavo_pump(p.get(), 10);
        ASSERT_GE(r, 0) << tavo_last_error(p.get());
        json_doc st(tavo_status_json(p.get()));
        if (st.num("buffering")) status_buffering++;
        for (const char *e = tavo_next_event(p.get()); e && *e; e = tavo_next_event(p.get())) {
            json_doc ev(e);
            if (ev.str("event") == "buffering_start") starts++;
            if (ev.str("event") == "buffering_end") ends++;
        }
        if (!paused_once && status_buffering > 0) {  // a paused clock waits for nothing
            paused_once = true;
            ASSERT_EQ(tavo_pause(p.get()), 0);
            paused_buffering = static_cast<int>(json_doc(tavo_status_json(p.get())).num("buffering"));
            ASSERT_EQ(tavo_play(p.get()), 0);
        }
        if (r == TAVO_PUMP_ENDED) break;
    }
    ASSERT_EQ(r, TAVO_PUMP_ENDED);
    json_doc st(tavo_status_json(p.get()));
    EXPECT_GT(st.num("presented"), 80) << "of 100";
    EXPECT_LT(st.num("dropped"), 20);
    EXPECT_EQ(st.num("buffering"), 0) << "after the end of the input";
    EXPECT_LE(st.num("clock_ticks"), 45000000) << "the clock ran on over the waits";
    EXPECT_GT(status_buffering, 0);
    EXPECT_EQ(paused_buffering, 0);
    EXPECT_GE(starts, 1);
    EXPECT_GE(ends, starts - 1);
    EXPECT_LE(ends, starts);
}

}  // namespace
