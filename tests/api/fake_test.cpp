// Installing backends on a player: host tables, the fake backend, its reports and its release.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

// The members of the log of a fake that was given nothing (the order test is the unit one).
const char *const kEmptyLog =
    R"({"presented":0,"audio_writes":0,"frames":[],"hw":[],"subtitles":[],)"
    R"("audio":{"spdif":"","transport_rate":0,"transport_channels":0,"configure_ex":0,)"
    R"("refused":0,"pcm_configures":0,"bursts":0,"burst_bytes":0,"preamble_ok":0,)"
    R"("preamble_bad":0,"discontinuities":0}})";

TEST(Backend, InstallChecksTheTable) {
    player_ptr p = open_player("clip.mkv");
    ASSERT_TRUE(p);
    EXPECT_STREQ(tavo_backend_name(nullptr), "");
    EXPECT_STREQ(tavo_backend_name(p.get()), "");

    tavo_backend host{};
    host.abi = 1;
    host.name = "host";
    EXPECT_EQ(tavo_install_backend(nullptr, &host), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_install_backend(p.get(), nullptr), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_last_error_code(p.get()), TAVO_ERR_ARG);
    EXPECT_STREQ(tavo_last_error(p.get()), "backend: no table given");

    tavo_backend bad = host;
    bad.abi = 0;
    EXPECT_EQ(tavo_install_backend(p.get(), &bad), TAVO_ERR_UNSUPPORTED);
    EXPECT_STREQ(tavo_backend_name(p.get()), "");  // nothing installed before: still nothing

    ASSERT_EQ(tavo_install_backend(p.get(), &host), 0);
    EXPECT_STREQ(tavo_backend_name(p.get()), "host");
    bad.abi = 3;
    EXPECT_EQ(tavo_install_backend(p.get(), &bad), TAVO_ERR_UNSUPPORTED);
    EXPECT_EQ(tavo_last_error_code(p.get()), TAVO_ERR_UNSUPPORTED);
    EXPECT_STREQ(tavo_last_error(p.get()), "backend abi 3 not in 1..2");
    EXPECT_STREQ(tavo_backend_name(p.get()), "host");  // the earlier table stays

    tavo_backend unnamed{};
    unnamed.abi = 2;
    ASSERT_EQ(tavo_install_backend(p.get(), &unnamed), 0);
    EXPECT_STREQ(tavo_backend_name(p.get()), "");
    host.name = "renamed";  // the table is used in place, not copied
    ASSERT_EQ(tavo_install_backend(p.get(), &host), 0);
    EXPECT_STREQ(tavo_backend_name(p.get()), "renamed");
}

TEST(Fake, ReportsWithoutPlayerOrFake) {
    int32_t v[5] = {7, 7, 7, 7, 7};
    EXPECT_EQ(tavo_install_fake_backend(nullptr, "{}"), TAVO_ERR_ARG);
    EXPECT_STREQ(tavo_fake_log_json(nullptr), "{}");
    EXPECT_EQ(tavo_fake_last_overlay(nullptr, &v[0], &v[1], &v[2], &v[3], &v[4]), TAVO_ERR_UNAVAILABLE);
    EXPECT_EQ(tavo_fake_video_frames(nullptr), 0);
    EXPECT_EQ(tavo_fake_counters(nullptr, &v[0], &v[1], &v[2], &v[3]), TAVO_ERR_UNAVAILABLE);

    player_ptr p = open_player("clip.mkv");
    ASSERT_TRUE(p);
    EXPECT_STREQ(tavo_fake_log_json(p.get()), "{}");
    EXPECT_EQ(tavo_fake_last_overlay(p.get(), &v[0], &v[1], &v[2], &v[3], &v[4]), TAVO_ERR_UNAVAILABLE);
    EXPECT_EQ(tavo_fake_video_frames(p.get()), 0);
    EXPECT_EQ(tavo_fake_counters(p.get(), &v[0], &v[1], &v[2], &v[3]), TAVO_ERR_UNAVAILABLE);
    for (int32_t x : v) EXPECT_EQ(x, 7);  // nothing written on failure
}

TEST(Fake, FreshInstallReportsZeros) {
    player_ptr p = open_player("clip.mkv");
    ASSERT_TRUE(p);
    for (const char *options : {static_cast<const char *>(nullptr), "", "{}", "not json", "[1,2]"}) {
        SCOPED_TRACE(options ? options : "(null)");
        ASSERT_EQ(tavo_install_fake_backend(p.get(), options), 0);
        EXPECT_STREQ(tavo_backend_name(p.get()), "fake");
        EXPECT_TRUE(has_members(tavo_fake_log_json(p.get()), kEmptyLog));
        int32_t v[5] = {7, 7, 7, 7, 7};
        ASSERT_EQ(tavo_fake_last_overlay(p.get(), &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
        for (int32_t x : v) EXPECT_EQ(x, 0);
        EXPECT_EQ(tavo_fake_last_overlay(p.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        int32_t c[4] = {7, 7, 7, 7};
        ASSERT_EQ(tavo_fake_counters(p.get(), &c[0], &c[1], &c[2], &c[3]), 0);
        for (int32_t x : c) EXPECT_EQ(x, 0);
        EXPECT_EQ(tavo_fake_video_frames(p.get()), 0);
    }
}

// A host table replaces the fake's table; the fake's state is kept and still reported, and a
// later installation of the fake takes over again.
TEST(Fake, ReplacedByHostTableAndByAnotherFake) {
    player_ptr p = open_player("clip.mkv");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_install_fake_backend(p.get(), R"({"hw":"h264"})"), 0);
    tavo_backend host{};
    host.abi = 2;
    host.name = "host";
    ASSERT_EQ(tavo_install_backend(p.get(), &host), 0);
    EXPECT_STREQ(tavo_backend_name(p.get()), "host");
    EXPECT_TRUE(has_members(tavo_fake_log_json(p.get()), kEmptyLog));
    int32_t frames = -1;
    EXPECT_EQ(tavo_fake_counters(p.get(), &frames, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(frames, 0);

    ASSERT_EQ(tavo_install_fake_backend(p.get(), R"({"abi":1})"), 0);
    EXPECT_STREQ(tavo_backend_name(p.get()), "fake");
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
    EXPECT_TRUE(has_members(tavo_fake_log_json(p.get()), kEmptyLog));
}

// Closing releases the fake's state whichever table is installed last (checked by the sanitizer
// build), and the returned log text is the player's until then.
TEST(Fake, CloseReleasesTheState) {
    {
        player_ptr p = open_player("clip.mkv");
        ASSERT_TRUE(p);
        ASSERT_EQ(tavo_install_fake_backend(p.get(), R"({"hw":"all","spdif":"all"})"), 0);
        EXPECT_TRUE(has_members(tavo_fake_log_json(p.get()), kEmptyLog));
    }
    {
        player_ptr p = open_player("clip.mkv");
        ASSERT_TRUE(p);
        ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
        ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
        tavo_backend host{};
        host.abi = 1;
        ASSERT_EQ(tavo_install_backend(p.get(), &host), 0);
    }
}

}  // namespace
