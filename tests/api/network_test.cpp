// Network sources against a loopback HTTP server of the test's own: a server that stops sending
// ends playback at the read deadline with a reason, a dropped connection resumes where it broke,
// the host cuts a blocking open or pump short, and the protocol options reach the server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/fixtures.hpp"
#include "common/http_server.hpp"
#include "common/json.hpp"
#include "common/mem_host.hpp"
#include "common/silent_server.hpp"
#include "tavo.h"

namespace {

using clk = std::chrono::steady_clock;

int64_t ms_since(clk::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count();
}

std::string clip() {
    std::vector<uint8_t> b = read_whole_file(fixture("clip.mkv"));  // 250 frames
    return std::string(b.begin(), b.end());
}

// Plays through the fake backend until the end or for at most `limit_ms` of wall time.
int32_t play(tavo_player *p, int64_t limit_ms, int32_t *frames) {
    EXPECT_EQ(tavo_install_fake_backend(p, nullptr), 0);
    EXPECT_EQ(tavo_set_config(p, "{\"clock_system\":true}"), 0);
    EXPECT_EQ(tavo_set_rate(p, 8.0), 0);
    EXPECT_EQ(tavo_play(p), 0);
    const auto t0 = clk::now();
    int32_t r = 0;
    while (ms_since(t0) < limit_ms && (r = tavo_pump(p, 20)) != TAVO_PUMP_ENDED && r >= 0) continue;
    json_doc st(tavo_status_json(p));
    *frames = static_cast<int32_t>(jint(st.root(), "presented") + jint(st.root(), "dropped"));
    return r;
}

TEST(Network, AStalledServerEndsPlaybackAtTheReadDeadline) {
    http_server server(clip());
    ASSERT_GE(server.fd, 0);
    server.stall_after = {static_cast<int64_t>(server.body.size() * 4 / 10)};
    server.start();
    tavo_player *p = tavo_open_path(server.url().c_str(), "{\"read_timeout_ms\":300}");
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    int32_t frames = 0;
    const auto t0 = clk::now();
    EXPECT_EQ(play(p, 10000, &frames), TAVO_PUMP_ENDED) << tavo_last_error(p);
    EXPECT_LT(ms_since(t0), 8000);
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 250);
    EXPECT_EQ(tavo_last_error_code(p), TAVO_ERR_IO);
    EXPECT_STREQ(tavo_last_error(p), "read timed out: no data for 300 ms");
    tavo_close(p);
}

TEST(Network, ADroppedConnectionResumesAtTheByteItReached) {
    http_server server(clip());
    ASSERT_GE(server.fd, 0);
    const int64_t cut = static_cast<int64_t>(server.body.size() * 4 / 10);
    server.drop_after = {cut};
    server.start();
    tavo_player *p = tavo_open_path(server.url().c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    int32_t frames = 0;
    EXPECT_EQ(play(p, 20000, &frames), TAVO_PUMP_ENDED) << tavo_last_error(p);
    EXPECT_EQ(frames, 250);  // every frame, as `ffmpeg -reconnect 1` gives
    const auto heads = server.heads();
    ASSERT_GE(heads.size(), 2u);
    bool resumed = false;
    for (const std::string &h : heads) resumed = resumed || h.find("Range: bytes=" + std::to_string(cut) + "-") != std::string::npos;
    EXPECT_TRUE(resumed) << heads.back();
    tavo_close(p);
}

TEST(Network, ProtocolOptionsReachTheServer) {
    http_server server(clip());
    ASSERT_GE(server.fd, 0);
    server.start();
    tavo_player *p = tavo_open_path(server.url().c_str(), "{\"protocol_options\":{\"user_agent\":\"tavo-test/1\"}}");
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    const auto heads = server.heads();
    ASSERT_FALSE(heads.empty());
    EXPECT_NE(heads[0].find("User-Agent: tavo-test/1\r\n"), std::string::npos) << heads[0];
    EXPECT_NE(std::string(tavo_get_config(p)).find("\"protocol_options\":{\"user_agent\":\"tavo-test/1\"}"),
              std::string::npos);
    tavo_close(p);
}

// tavo_interrupt from another thread ends a pump that waits for a silent server, without ending
// the input.
TEST(Network, InterruptFromAnotherThreadCutsAPumpShort) {
    http_server server(clip());
    ASSERT_GE(server.fd, 0);
    server.stall_after = {static_cast<int64_t>(server.body.size() / 3)};
    server.start();
    tavo_player *p = tavo_open_path(server.url().c_str(), "{\"read_timeout_ms\":20000}");
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    ASSERT_EQ(tavo_install_fake_backend(p, nullptr), 0);
    // without audio the clock follows the presented frames, so the pumps read on at once (the
    // fake's audio device would hold them to real time) until a pump call blocks on the silence
    ASSERT_EQ(tavo_select(p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
    std::atomic<bool> pumping{true};
    std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(tavo_interrupt(p), 0);
        pumping = false;
    });
    const auto t0 = clk::now();
    int calls = 0;
    while (pumping && ms_since(t0) < 15000 && calls++ < 100000) (void)tavo_pump(p, 0);
    host.join();
    EXPECT_LT(ms_since(t0), 5000);
    EXPECT_EQ(tavo_eof(p), 0) << tavo_last_error(p) << " after " << calls << " calls";
    EXPECT_STREQ(tavo_last_error(p), "read interrupted by the host");
    EXPECT_EQ(tavo_interrupt(nullptr), TAVO_ERR_ARG);
    tavo_close(p);
}

int32_t give_up_after_200ms(void *user) { return ms_since(*static_cast<clk::time_point *>(user)) > 200; }

TEST(Network, AnOpenCutShortByTheHost) {
    silent_server server;
    ASSERT_GE(server.fd, 0);
    clk::time_point t0 = clk::now();
    tavo_player *p = tavo_open_path_cb(server.url("http", "/x").c_str(), nullptr, give_up_after_200ms, &t0);
    EXPECT_EQ(p, nullptr);
    EXPECT_LT(ms_since(t0), 3000);
    EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_OPEN);
    EXPECT_STREQ(tavo_last_open_error(), "open interrupted by the host");
    // the same callback, never firing, lets a good source open and play
    http_server good(clip());
    good.start();
    auto never = [](void *) -> int32_t { return 0; };
    p = tavo_open_path_cb(good.url().c_str(), nullptr, never, nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    int32_t frames = 0;
    EXPECT_EQ(play(p, 20000, &frames), TAVO_PUMP_ENDED);
    EXPECT_EQ(frames, 250);
    tavo_close(p);
}

}  // namespace
