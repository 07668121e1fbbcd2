// Decoder choice and the fallback log: host backends that decline, cannot open or lack slots,
// the fake backend's forced hardware failure, a stream no decoder knows, and codec queries.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

// What the status report says about the decoders and the fallback log.
struct report {
    int64_t presented = 0, hw_frames = 0, sw_frames = 0;
    std::vector<std::pair<int64_t, int64_t>> log;  // stream, reason
    int64_t software = -1, open = -1, reason = -1;  // the video slot's decoder (slot 0)
};

report read_report(tavo_player *p) {
    report out;
    json_doc st(tavo_status_json(p));
    yyjson_val *r = st.root();
    out.presented = jint(r, "presented");
    out.hw_frames = jint(r, "hw_frames");
    out.sw_frames = jint(r, "sw_frames");
    size_t i, n;
    yyjson_val *v;
    yyjson_arr_foreach(yyjson_obj_get(r, "fallbacks"), i, n, v) {
        out.log.emplace_back(jint(v, "stream"), jint(v, "reason"));
        EXPECT_GE(jint(v, "at_ticks"), 0);
    }
    yyjson_arr_foreach(yyjson_obj_get(r, "decoders"), i, n, v) {
        if (jint(v, "index") != 0) continue;
        out.software = jint(v, "software");
        out.open = jint(v, "open");
        out.reason = jint(v, "fallback_reason");
    }
    return out;
}

enum broken { DECLINES, NO_OPEN_SLOT, OPEN_FAILS, NO_SUBMIT_SLOT };

// The scripted host's hardware decoder, broken in one chosen way: it has hw_probe and hw_close,
// hw_open unless NO_OPEN_SLOT, and never hw_submit or hw_receive (so only NO_SUBMIT_SLOT gets a
// handle).
void fill(scripted_host &h, broken how) {
    h.fill(k_slot_hw, 2);
    h.table.hw_submit = nullptr;
    h.table.hw_receive = nullptr;
    h.table.hw_flush = nullptr;
    h.table.hw_frame_free = nullptr;
    if (how == NO_OPEN_SLOT) h.table.hw_open = nullptr;
    h.hw_claims = how != DECLINES;
    h.hw_open_fails = how == OPEN_FAILS;
}

int probes(const scripted_host &h) { return static_cast<int>(h.hw_requests.size()); }
std::string last_codec(const scripted_host &h) { return h.hw_requests.empty() ? "" : h.hw_requests.back().codec; }
int32_t last_width(const scripted_host &h) { return h.hw_requests.empty() ? -1 : h.hw_requests.back().width; }

TEST(DecoderFallback, HostBackendsThatCannotDecodeFallBackToSoftware) {
    struct fb_case {
        const char *name;
        broken how;
        int reason;
        int opens;
        int closes;
    } cases[] = {
        {"hw_probe declines", DECLINES, 1, 0, 0},
        {"no hw_open slot", NO_OPEN_SLOT, 2, 0, 0},
        {"hw_open returns null", OPEN_FAILS, 2, 1, 0},
        {"a handle but no hw_submit or hw_receive", NO_SUBMIT_SLOT, 3, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted_host h;
        fill(h, c.how);
        player_ptr ref = open_player("clip.mkv");
        ASSERT_TRUE(ref.get());
        ASSERT_EQ(tavo_install_backend(ref.get(), &h.table), 0);
        ASSERT_EQ(tavo_select(ref.get(), -1, -2, -1, -1), 0);
        ASSERT_EQ(pump_until_end(ref.get()), 2) << tavo_last_error(ref.get());
        EXPECT_EQ(probes(h), 1);
        EXPECT_EQ(last_codec(h), "h264");
        EXPECT_EQ(last_width(h), 320);
        EXPECT_EQ(h.hw_opens, c.opens);
        EXPECT_EQ(h.hw_closes, c.closes);
        report r = read_report(ref.get());
        EXPECT_EQ(r.log, (std::vector<std::pair<int64_t, int64_t>>{{0, c.reason}}));
        EXPECT_EQ(r.software, 1);
        EXPECT_EQ(r.open, 1);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.hw_frames, 0);
        // a handle that can never decode is given up before its first packet
        EXPECT_EQ(r.sw_frames, 250);
        EXPECT_EQ(r.presented, r.sw_frames);
    }
}

TEST(DecoderFallback, ForcedSoftwareNeverAsksTheBackend) {
    scripted_host h;
    fill(h, NO_SUBMIT_SLOT);
    player_ptr ref = open_player("video_only.mkv", "{\"force_sw\":true}");
    ASSERT_TRUE(ref.get());
    ASSERT_EQ(tavo_install_backend(ref.get(), &h.table), 0);
    ASSERT_EQ(pump_until_end(ref.get()), 2);
    EXPECT_EQ(probes(h), 0);
    report r = read_report(ref.get());
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.software, 1);
    EXPECT_EQ(r.reason, 0);
    EXPECT_EQ(r.sw_frames, 100);
}

TEST(DecoderFallback, FakeHardwareFailureMidStreamGoesOnInSoftware) {
    player_ptr ref = open_player("clip.mkv");
    ASSERT_TRUE(ref.get());
    ASSERT_EQ(tavo_install_fake_backend(ref.get(), "{\"hw\":\"h264\",\"hw_fail_frame\":10}"), 0);
    ASSERT_EQ(tavo_select(ref.get(), -1, -2, -1, -1), 0);
    ASSERT_EQ(tavo_play(ref.get()), 0);
    ASSERT_EQ(pump_until_end(ref.get()), 2) << tavo_last_error(ref.get());
    report r = read_report(ref.get());
    EXPECT_EQ(r.log, (std::vector<std::pair<int64_t, int64_t>>{{0, 3}}));
    EXPECT_EQ(r.software, 1);
    EXPECT_EQ(r.open, 1);
    EXPECT_EQ(r.reason, 3);
    EXPECT_GT(r.hw_frames, 0);
    EXPECT_LT(r.hw_frames, 10);
    // software picks up at the next key frame (2 s): the rest of the clip, 200 frames
    EXPECT_EQ(r.sw_frames, 200);
    EXPECT_EQ(r.presented, r.hw_frames + r.sw_frames);
    EXPECT_LT(r.presented, 250);

    // the presented times only ever rise, hardware ones first
    json_doc log(tavo_fake_log_json(ref.get()));
    yyjson_val *frames = yyjson_obj_get(log.root(), "frames");
    yyjson_val *hw = yyjson_obj_get(log.root(), "hw");
    ASSERT_EQ(yyjson_arr_size(frames), static_cast<size_t>(r.presented));
    int64_t prev = -1, hw_seen = 0;
    for (size_t i = 0; i < yyjson_arr_size(frames); i++) {
        int64_t t = jnum(yyjson_arr_get(frames, i));
        EXPECT_GT(t, prev);
        prev = t;
        int64_t flag = jnum(yyjson_arr_get(hw, i));
        EXPECT_EQ(flag, static_cast<int64_t>(i) < r.hw_frames ? 1 : 0);
        hw_seen += flag;
    }
    EXPECT_EQ(hw_seen, r.hw_frames);
}

TEST(DecoderFallback, StreamWithoutDecoderFailsOnceAndLogsOnce) {
    // The fake declines every codec; no_decoder.mkv carries video of codec id none.
    player_ptr ref = open_player("no_decoder.mkv");
    ASSERT_TRUE(ref.get());
    ASSERT_EQ(tavo_install_fake_backend(ref.get(), "{}"), 0);
    EXPECT_EQ(tavo_codec_supported(ref.get(), "unknown"), 0);
    ASSERT_EQ(tavo_pump(ref.get(), 0), TAVO_ERR_DECODE);
    EXPECT_STREQ(tavo_last_error(ref.get()), "no decoder for codec_id 0");
    for (int i = 2; i <= 5; i++) {
        // given up: nothing else plays, so playback has ended
        ASSERT_EQ(tavo_pump(ref.get(), 0), TAVO_PUMP_ENDED) << i;
        EXPECT_STREQ(tavo_last_error(ref.get()), "no decoder for codec_id 0");
        report r = read_report(ref.get());
        ASSERT_EQ(r.log.size(), 1u);
        EXPECT_EQ(r.log[0], (std::pair<int64_t, int64_t>{0, 1}));
        EXPECT_EQ(r.software, 1);
        EXPECT_EQ(r.open, 0);
        EXPECT_EQ(r.reason, 1);
    }
}

TEST(DecoderFallback, StreamWithoutDecoderAndNoBackendLogsNothing) {
    player_ptr ref = open_player("no_decoder.mkv");
    ASSERT_TRUE(ref.get());
    EXPECT_EQ(tavo_pump(ref.get(), 0), TAVO_ERR_DECODE);
    EXPECT_STREQ(tavo_last_error(ref.get()), "no decoder for codec_id 0");
    EXPECT_TRUE(read_report(ref.get()).log.empty());
}

TEST(CodecSupported, SoftwareAndHardwareAnswers) {
    EXPECT_EQ(tavo_codec_supported(nullptr, "h264"), 1);
    EXPECT_EQ(tavo_codec_supported(nullptr, ""), 0);
    EXPECT_EQ(tavo_codec_supported(nullptr, nullptr), 0);
    EXPECT_EQ(tavo_codec_supported(nullptr, "no_such_codec"), 0);
    EXPECT_EQ(tavo_codec_supported(nullptr, "mp3float"), 1);  // a decoder name, not a descriptor name

    scripted_host h;
    fill(h, DECLINES);
    h.hw_claims = true;
    player_ptr ref = open_player("video_only.mkv", "{\"force_sw\":true}");
    ASSERT_TRUE(ref.get());
    ASSERT_EQ(tavo_install_backend(ref.get(), &h.table), 0);
    EXPECT_EQ(tavo_codec_supported(ref.get(), "hevc"), 2);  // force_sw does not matter here
    EXPECT_EQ(last_codec(h), "hevc");
    EXPECT_EQ(last_width(h), 0);  // only the codec name is filled in
    EXPECT_EQ(probes(h), 1);
    EXPECT_EQ(tavo_codec_supported(ref.get(), "mp3float"), 1);
    EXPECT_EQ(probes(h), 1);  // decoder names are never offered to the backend
    h.hw_claims = false;
    EXPECT_EQ(tavo_codec_supported(ref.get(), "h264"), 1);
    EXPECT_EQ(last_codec(h), "h264");

    // the fake claims what its options list
    ASSERT_EQ(tavo_install_fake_backend(ref.get(), "{\"hw\":\"hevc\"}"), 0);
    EXPECT_EQ(tavo_codec_supported(ref.get(), "hevc"), 2);
    EXPECT_EQ(tavo_codec_supported(ref.get(), "h264"), 1);
}

}  // namespace
