#include <gtest/gtest.h>

#include <string>

#include "common/fixtures.hpp"

namespace {

std::string cli(const std::string &args, int *status) {
    return run_capture("'" + tavo_cli() + "' " + args + " 2>&1", status);
}

}  // namespace

// Grid and width options whose contact sheet cannot be built are refused with a message instead
// of overflowing the picture count or running out of memory.
TEST(CliThumbs, ThumbsRefusesSheetsTooLargeToBuild) {
    const std::string dir = scratch_dir();
    const struct {
        const char *options;
        const char *message;
    } rows[] = {
        {"--grid 65536x65536", "--grid must be CxR with numbers from 1 to 400"},  // 65536 x 65536 would wrap to 0
        {"--grid 500x1", "--grid must be CxR with numbers from 1 to 400"},
        {"--grid 21x20", "--grid must be CxR with at most 400 pictures"},
        {"--grid 20x20 --width 4096", "is too large"},                           // 82004 x 61524 pixels
    };
    for (const auto &r : rows) {
        int st = -1;
        std::string out = cli("thumbs '" + fixture("clip.mkv") + "' '" + dir + "/sheet.png' " + r.options, &st);
        EXPECT_NE(st, 0) << r.options;
        EXPECT_NE(out.find(r.message), std::string::npos) << r.options << ": " << out;
        EXPECT_EQ(out.find("bad_alloc"), std::string::npos) << out;
    }
}

// Each picture of the sheet is FFmpeg's frame for its time (the duration split evenly, 1, 3, 5
// and 7 s of 8 s): the exact frame there, or with --keyframes the key frame at or before it
// (key frames at 0, 1.32, 1.96, 4.2 and 6.84 s).
TEST(CliThumbs, PicturesAreTheFramesAtTheirTimes) {
    const std::string dir = scratch_dir(), file = fixture("keys_uneven.mkv"), sheet = dir + "/sheet.png";
    const struct {
        const char *option;
        const char *seconds[4];
    } rows[] = {
        {"", {"1", "3", "5", "7"}},
        {" --keyframes", {"0", "1.96", "4.2", "6.84"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.option);
        int st = -1;
        const std::string out = cli("thumbs '" + file + "' '" + sheet + "' --grid 2x2 --width 96" + r.option, &st);
        ASSERT_EQ(st, 0) << out;
        EXPECT_NE(out.find("204x156, 4 of 4 frames"), std::string::npos) << out;
        for (int i = 0; i < 4; i++) {
            const int x = 4 + (i % 2) * 100, y = 4 + (i / 2) * 76;
            const std::string tile = run_capture("ffmpeg -v error -i '" + sheet + "' -vf crop=96:72:" + std::to_string(x) +
                                                 ":" + std::to_string(y) + " -pix_fmt rgba -f rawvideo -");
            const std::string want = run_capture("ffmpeg -v error -i '" + file + "' -vf 'select=gte(t\\," + r.seconds[i] +
                                                 "),scale=96:72:flags=bilinear,format=rgba' -frames:v 1 -f rawvideo -");
            ASSERT_EQ(tile.size(), size_t(96 * 72 * 4));
            EXPECT_TRUE(tile == want) << "picture " << i << " is not the frame at " << r.seconds[i] << " s";
        }
    }
}
