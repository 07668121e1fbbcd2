/*
 * Checks single-frame grabs through the C API on a player that never starts playback. The pictures
 * are held against FFmpeg's decode at the same time, and the PNG writer against the in-memory
 * grab. The other tests cover size queries and failures, using the source epoch as the witness: it
 * stays put when nothing was decoded and rises by one when the grab had to seek the player back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

// The reference bytes sit in a std::string, whose char may be signed, so each is cast first: 200
// would otherwise read as -56 and spoil the difference. n must be above zero and within both
// buffers.
double mean_abs_diff(const uint8_t *a, const std::string &b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; i++) sum += std::abs(int(a[i]) - int(static_cast<uint8_t>(b[i])));
    return sum / double(n);
}

}  // namespace

TEST(Grab, PixelsMatchFfmpegAtTheSameTime) {
    std::string file = fixture("clip.mkv");
    player_ptr p(tavo_open_path(file.c_str(), nullptr));
    ASSERT_TRUE(p);
    struct row {
        double seconds;
        int w, h;
    };
    for (row r : {row{3.0, 0, 0}, row{5.52, 0, 0}, row{7.0, 160, 120}}) {
        // A zero size asks for the picture's own, 320x240 in this fixture; the third row makes the
        // grab scale.
        int w = r.w ? r.w : 320, h = r.h ? r.h : 240;
        std::vector<uint8_t> buf(size_t(w) * h * 4);
        int64_t t = int64_t(r.seconds * 10000000.0);
        ASSERT_EQ(tavo_grab_frame(p.get(), t, r.w, r.h, buf.data(), int32_t(buf.size())), int32_t(buf.size()))
            << tavo_last_error(p.get());
        char cmd[512];
        snprintf(cmd, sizeof cmd,
                 "ffmpeg -v error -ss %.3f -i '%s' -frames:v 1 -sws_flags bilinear -s %dx%d -pix_fmt rgba -f rawvideo -",
                 r.seconds, file.c_str(), w, h);
        std::string ref = run_capture(cmd);
        ASSERT_EQ(ref.size(), buf.size());
        EXPECT_LT(mean_abs_diff(buf.data(), ref, buf.size()), 2.0) << "at " << r.seconds << " s";
    }
}

TEST(Grab, SizeQueryDoesNothing) {
    player_ptr p(tavo_open_path(fixture("clip.mkv").c_str(), nullptr));
    ASSERT_TRUE(p);
    int32_t epoch = tavo_source_epoch(p.get());
    EXPECT_EQ(tavo_grab_frame(p.get(), 0, 0, 0, nullptr, 0), 320 * 240 * 4);
    // One byte short of 307200: the call answers with the size needed, as it does for a null
    // buffer, instead of an error.
    std::vector<uint8_t> small(320 * 240 * 4 - 1);
    EXPECT_EQ(tavo_grab_frame(p.get(), 0, 0, 0, small.data(), int32_t(small.size())), 320 * 240 * 4);
    // With only the width given the height follows from the picture: 320 gives 240.
    EXPECT_EQ(tavo_grab_frame(p.get(), 0, 320, 0, nullptr, 0), 320 * 240 * 4);
    EXPECT_EQ(tavo_source_epoch(p.get()), epoch);  // no restoring seek happened
    // Sizes whose image does not fit an int32 are refused before anything is sized.
    EXPECT_EQ(tavo_grab_frame(p.get(), 0, 40000, 40000, nullptr, 0), TAVO_ERR_OPEN);
    EXPECT_EQ(tavo_grab_frame_to_file(p.get(), 0, 40000, 40000, "/dev/null"), TAVO_ERR_OPEN);
}

TEST(Grab, PastTheEndFailsAndStillSeeksBack) {
    player_ptr p(tavo_open_path(fixture("clip.mkv").c_str(), nullptr));
    ASSERT_TRUE(p);
    std::vector<uint8_t> buf(320 * 240 * 4);
    int32_t epoch = tavo_source_epoch(p.get());
    EXPECT_EQ(tavo_grab_frame(p.get(), 60 * 10000000LL, 0, 0, buf.data(), int32_t(buf.size())), TAVO_ERR_DECODE);
    // The failed grab had already moved the demuxer, so the one seek back must happen on this path
    // too.
    EXPECT_EQ(tavo_source_epoch(p.get()), epoch + 1);
    EXPECT_EQ(tavo_grab_frame(nullptr, 0, 0, 0, nullptr, 0), TAVO_ERR_ARG);
    // With video deselected even a size query fails, since no stream is left to take a size from.
    ASSERT_EQ(tavo_select(p.get(), -2, -1, -1, -1), 0);
    EXPECT_EQ(tavo_grab_frame(p.get(), 0, 0, 0, nullptr, 0), TAVO_ERR_RANGE);
    EXPECT_STREQ(tavo_last_error(p.get()), "grab: no video stream");
}

// Both grabs use the same time and PNG is lossless, so the bytes must be equal, with no tolerance
// as in the FFmpeg comparison.
TEST(Grab, PngFileDecodesToTheGrabbedPixels) {
    std::string dir = scratch_dir(), file = fixture("clip.mkv");
    player_ptr p(tavo_open_path(file.c_str(), nullptr));
    ASSERT_TRUE(p);
    std::vector<uint8_t> buf(320 * 240 * 4);
    int64_t t = 4 * 10000000LL;
    ASSERT_EQ(tavo_grab_frame(p.get(), t, 0, 0, buf.data(), int32_t(buf.size())), int32_t(buf.size()));
    std::string out = dir + "/frame.ppm";  // the extension plays no part: PNG is written
    ASSERT_EQ(tavo_grab_frame_to_file(p.get(), t, 0, 0, out.c_str()), 1);
    // A PNG signature starts with a non-ASCII byte, so the letters are at offsets 1 to 3.
    EXPECT_EQ(slurp_file(out).substr(1, 3), "PNG");
    std::string decoded = run_capture("ffmpeg -v error -i '" + out + "' -pix_fmt rgba -f rawvideo -");
    ASSERT_EQ(decoded.size(), buf.size());
    EXPECT_EQ(0, memcmp(decoded.data(), buf.data(), buf.size()));
}

TEST(Grab, UnwritablePathFailsWithIoError) {
    player_ptr p(tavo_open_path(fixture("clip.mkv").c_str(), nullptr));
    ASSERT_TRUE(p);
    std::string path = "/nonexistent-dir/frame.png";
    EXPECT_EQ(tavo_grab_frame_to_file(p.get(), 10000000, 0, 0, path.c_str()), TAVO_ERR_IO);
    EXPECT_EQ(std::string(tavo_last_error(p.get())), "grab: cannot write " + path);
    EXPECT_EQ(tavo_grab_frame_to_file(p.get(), 0, 0, 0, nullptr), TAVO_ERR_ARG);
}
