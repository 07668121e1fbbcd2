/*
 * Checks the per-frame MD5 listing that the player makes of a video stream against the listing of
 * the ffmpeg program. Each test opens its own player on a fixture, calls tavo_framemd5, then reads
 * the result with tavo_framemd5_text, which belongs to that player and stays readable until a
 * later successful call replaces it. Besides the plain match, the tests cover conversion to a
 * named pixel format, refused arguments, and a listing requested in the middle of hardware-decoded
 * playback.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "api/probe_frames.hpp"
#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

// Compared as a prefix of the text, so every byte counts, including the Lavf version: a build
// against another libavformat needs this line changed.
const char *kHeader =
    "#format: frame checksums\n#version: 2\n#hash: MD5\n#software: Lavf63.1.102\n#tb 0: 1/25\n"
    "#media_type 0: video\n#codec_id 0: rawvideo\n#dimensions 0: 320x240\n#sar 0: 1/1\n"
    "#stream#, dts,        pts, duration,     size, hash\n";

}  // namespace

TEST(Framemd5, MatchesFfmpegLineForLine) {
    std::string file = fixture("clip.mkv");
    player_ptr p(tavo_open_path(file.c_str(), nullptr));
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_framemd5(p.get(), 0, nullptr), 0) << tavo_last_error(p.get());
    std::string text = tavo_framemd5_text(p.get());
    ASSERT_EQ(text.compare(0, strlen(kHeader), kHeader), 0) << text.substr(0, 400);

    // Passthrough keeps ffmpeg from duplicating or dropping frames to hold a constant rate, so its
    // lines pair one to one with the decoded frames.
    std::string ref = run_capture("ffmpeg -v error -threads 1 -i '" + file + "' -map 0:v -fps_mode passthrough -f framemd5 -");
    std::vector<std::string> ours = frame_lines(text), theirs = frame_lines(ref);
    ASSERT_EQ(ours.size(), 250u);
    ASSERT_EQ(ours.size(), theirs.size());
    // Size and hash are compared on their own first, so a wrong picture can be told from a wrong
    // timestamp, which fails only the whole-line loop below.
    for (size_t i = 0; i < ours.size(); i++) EXPECT_EQ(size_and_hash(ours[i]), size_and_hash(theirs[i])) << "frame " << i;
    // At 25 fps with the 1/25 output time base the frames count up by one, as FFmpeg's own do.
    for (size_t i = 0; i < ours.size(); i++) EXPECT_EQ(ours[i], theirs[i]) << "frame " << i;
}

TEST(Framemd5, ConvertsToTheNamedPixelFormat) {
    player_ptr p(tavo_open_path(fixture("video_only.mkv").c_str(), nullptr));
    ASSERT_TRUE(p);
    struct row {
        const char *fmt;
        int size;
    };
    for (row r : {row{"rgb24", 320 * 240 * 3}, row{"gray", 320 * 240}}) {
        ASSERT_EQ(tavo_framemd5(p.get(), 0, r.fmt), 0) << r.fmt;
        std::vector<std::string> lines = frame_lines(tavo_framemd5_text(p.get()));
        ASSERT_EQ(lines.size(), 100u);
        // stoi stops at the first non-digit, leaving the leading size: 230400 bytes for rgb24,
        // 76800 for gray.
        for (const auto &l : lines) ASSERT_EQ(std::stoi(size_and_hash(l)), r.size) << r.fmt << ": " << l;
    }
    // An unknown name is refused and the previous text stays.
    std::string before = tavo_framemd5_text(p.get());
    EXPECT_EQ(tavo_framemd5(p.get(), 0, "no-such-format"), TAVO_ERR_ARG);
    EXPECT_EQ(before, tavo_framemd5_text(p.get()));
}

TEST(Framemd5, RefusesWrongStreams) {
    player_ptr p(tavo_open_path(fixture("clip.mkv").c_str(), nullptr));
    ASSERT_TRUE(p);
    EXPECT_EQ(tavo_framemd5(nullptr, 0, nullptr), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_framemd5(p.get(), 1, nullptr), TAVO_ERR_ARG);  // audio
    // The clip has streams 0 and 1, so 2 and -1 are out of range, while the audio stream exists
    // but is the wrong kind.
    EXPECT_EQ(tavo_framemd5(p.get(), 2, nullptr), TAVO_ERR_RANGE);
    EXPECT_EQ(tavo_framemd5(p.get(), -1, nullptr), TAVO_ERR_RANGE);
    EXPECT_STREQ(tavo_framemd5_text(p.get()), "");
    EXPECT_STREQ(tavo_framemd5_text(nullptr), "");
}

TEST(Framemd5, SwitchesAHardwareDecodedStreamToSoftwareWithoutLogEntry) {
    std::string file = fixture("clip.mkv");
    player_ptr p(tavo_open_path(file.c_str(), nullptr));
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_select(p.get(), -1, -2, -1, -1), 0);
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{\"hw\":\"h264\"}"), 0);
    tavo_play(p.get());
    // One call presents at most 128 of the 250 frames through the fake's hardware decoder.
    ASSERT_GE(tavo_pump(p.get(), 0), 0);
    std::string status = tavo_status_json(p.get());
    json_doc before(status);
    // Without hardware frames before the listing, the switch to software checked below would prove
    // nothing.
    ASSERT_GT(before.num("hw_frames"), 0) << status;
    ASSERT_TRUE(has_members(element_with(before.get("decoders"), "index", 0), R"({"software":0,"open":1})"));

    ASSERT_EQ(tavo_framemd5(p.get(), 0, nullptr), 0);
    // All 250 frames are listed although playback had already consumed some, so the walk starts
    // from the beginning of the file.
    EXPECT_EQ(frame_lines(tavo_framemd5_text(p.get())).size(), 250u);
    status = tavo_status_json(p.get());
    json_doc after(status);
    EXPECT_TRUE(has_members(element_with(after.get("decoders"), "index", 0), R"({"software":1,"open":1,"fallback_reason":0})"));
    EXPECT_TRUE(has_members(status, R"({"fallbacks":[]})"));
}
