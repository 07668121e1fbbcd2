/*
 * Runs tavo commands through the shell and checks their exit status, their text and the files they
 * write. The tests go through cli(), and most reuse one status variable, so a status has to be
 * checked before the next command overwrites it. Sizes of written pictures are read back with
 * ffprobe, independently of tavo.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/fixtures.hpp"
#include "tavo_version.h"

namespace {

// stderr is merged into the result, so error messages can be searched like normal output, and an
// exact match also rules out stray warnings.
std::string cli(const std::string &args, int *status) {
    return run_capture("'" + tavo_cli() + "' " + args + " 2>&1", status);
}

}  // namespace

TEST(CliTools, HelpVersionAndUnknownCommand) {
    int st = -1;
    EXPECT_NE(cli("--help", &st).find("usage: tavo COMMAND"), std::string::npos);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(cli("version", &st), TAVO_VERSION_STRING "\n");
    EXPECT_EQ(st, 0);
    EXPECT_NE(cli("frobnicate", &st).find("unknown command"), std::string::npos);
    EXPECT_NE(st, 0);
}

TEST(CliTools, Framemd5PrintsTheListing) {
    int st = -1;
    std::string out = cli("framemd5 '" + fixture("video_only.mkv") + "' --pix-fmt gray", &st);
    ASSERT_EQ(st, 0) << out;
    EXPECT_EQ(out.compare(0, 25, "#format: frame checksums\n"), 0);
    // 76800 bytes is one 320x240 picture at one byte per pixel, the size gray gives.
    EXPECT_NE(out.find(",    76800, "), std::string::npos);
    out = cli("framemd5 /nonexistent.mkv", &st);
    EXPECT_NE(st, 0);
    EXPECT_NE(out.find("avformat_open_input: "), std::string::npos) << out;
}

TEST(CliTools, GrabCombineAndThumbsWriteFiles) {
    std::string dir = scratch_dir();
    int st = -1;
    std::string out = cli("grab '" + fixture("clip.mkv") + "' 2.5 '" + dir + "/f.png' --size 160x120", &st);
    ASSERT_EQ(st, 0) << out;
    EXPECT_EQ(run_capture("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + dir + "/f.png'"), "160,120\n");
    out = cli("grab '" + fixture("clip.mkv") + "' abc '" + dir + "/f.png'", &st);
    EXPECT_NE(st, 0);

    out = cli("combine '" + fixture("video_only.mkv") + "' '" + fixture("audio_only.mkv") + "' '" + dir + "/c.mkv'", &st);
    ASSERT_EQ(st, 0) << out;
    out = cli("combine '" + fixture("audio_only.mkv") + "' '" + fixture("audio_only.mkv") + "' '" + dir + "/c.mkv'", &st);
    EXPECT_NE(st, 0);
    EXPECT_NE(out.find("no video in"), std::string::npos) << out;

    out = cli("thumbs '" + fixture("clip.mkv") + "' '" + dir + "/sheet.png' --grid 3x2 --width 96", &st);
    ASSERT_EQ(st, 0) << out;
    // 3 x 96 + 4 gaps of 4 pixels; 2 x 72 + 3 gaps
    EXPECT_EQ(run_capture("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + dir + "/sheet.png'"), "304,156\n");
}

TEST(CliTools, TimesMustBeFiniteSeconds) {
    int st = -1;
    // strtod would accept the first four, so parsing alone is not enough to refuse them. 1e300 is
    // finite, but no 64-bit time could hold it; 12s has text after the number.
    for (const char *t : {"nan", "inf", "-inf", "1e300", "12s"}) {
        std::string out = cli("grab '" + fixture("clip.mkv") + "' " + t + " /dev/null", &st);
        EXPECT_NE(st, 0) << t;
        EXPECT_NE(out.find("TIME must be seconds"), std::string::npos) << out;
    }
}
