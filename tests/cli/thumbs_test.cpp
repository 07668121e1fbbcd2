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
