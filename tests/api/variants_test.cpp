// Adaptive sources: every variant is described with its bandwidth, and only the selected
// variant's segments are downloaded while playing.
#include <gtest/gtest.h>

#include <string>

#include "common/file_server.hpp"
#include "common/json.hpp"
#include "common/player.hpp"

namespace {

// Plays the same two-variant HLS source once per variant and judges the player by what the local
// file server counted. A variant_case names the variant to pick by its bandwidth and gives the
// segment prefixes of both. The test finds the video and audio streams carrying that bandwidth,
// selects them, pumps to the end, and then compares the server's counts for the two prefixes.
struct variant_case {
    int64_t bandwidth;  // as the master playlist gives it
    int width;
    const char *own;    // segment prefix of this variant
    const char *other;  // and of the other one
};

class Variants : public ::testing::TestWithParam<variant_case> {};

TEST_P(Variants, OnlyTheSelectedVariantIsDownloaded) {
    const variant_case c = GetParam();
    file_server srv(fixture("hls_variants"));
    ASSERT_GT(srv.port, 0);
    player_ptr p(tavo_open_path(srv.url("/master.m3u8").c_str(), "{\"clock_system\":true}"));
    ASSERT_TRUE(p) << tavo_last_open_error();

    // The indexes stay -1 until a stream of the wanted bandwidth turns up, so the ASSERT_GE checks
    // after the loop catch a missing one before it reaches tavo_select.
    int32_t video = -1, audio = -1, videos = 0;
    for (int32_t i = 0; i < tavo_nb_streams(p.get()); i++) {
        json_doc s(tavo_stream_json(p.get(), i));
        const std::string kind = s.str("kind");
        const int64_t bw = s.num("variant_bitrate");
        if (kind == "video") {
            videos++;
            // every variant is described, with what a host chooses by
            EXPECT_TRUE(bw == 510400 || bw == 235400) << i << ": " << bw;
            EXPECT_EQ(s.num("width"), bw == 510400 ? 320 : 160);
            if (bw == c.bandwidth) video = i;
        } else if (kind == "audio" && bw == c.bandwidth) {
            audio = i;
        }
    }
    ASSERT_EQ(videos, 2);
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    ASSERT_EQ(tavo_select(p.get(), video, audio, TAVO_SELECT_NONE, TAVO_SELECT_NONE), 0);

    // Opening may already have read segments of the other variant, so the later check compares
    // with this count and not with 0.
    const int other_at_open = srv.count_prefix(c.other);
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
    ASSERT_EQ(tavo_set_rate(p.get(), 8.0), 0);
    ASSERT_EQ(tavo_play(p.get()), 0);
    int32_t r = 0;
    // The bound turns a playback that never ends into a failed assertion below instead of a
    // hanging test.
    for (int i = 0; i < 100000 && r != TAVO_PUMP_ENDED; i++) {
        r = tavo_pump(p.get(), 10);
        ASSERT_GE(r, 0) << tavo_last_error(p.get());
    }
    ASSERT_EQ(r, TAVO_PUMP_ENDED);
    json_doc st(tavo_status_json(p.get()));
    EXPECT_GT(st.num("presented"), 100) << "of 150";
    EXPECT_EQ(srv.count_prefix(c.other), other_at_open) << "segments of the variant not selected were read";
    // With own "/v0_" and k = 2 this looks for "/v0_002.ts". At least one read is asked for, not
    // exactly one, so a segment read both at open and while playing passes.
    for (int k = 0; k < 3; k++) EXPECT_GE(srv.count(std::string(c.own) + "00" + std::to_string(k) + ".ts"), 1) << k;
}

// The second case swaps the prefixes, so each variant is selected once and unselected once; a
// player that took the same variant every time would fail one of the two.
INSTANTIATE_TEST_SUITE_P(Hls, Variants,
                         ::testing::Values(variant_case{510400, 320, "/v0_", "/v1_"},
                                           variant_case{235400, 160, "/v1_", "/v0_"}));

}  // namespace
