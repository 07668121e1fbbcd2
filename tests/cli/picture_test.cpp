// `tavo info` and `tavo thumbs` on a clip stored sideways with a display matrix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/fixtures.hpp"

namespace {

std::string q(const std::string &s) { return "'" + s + "'"; }

}  // namespace

TEST(CliPicture, InfoNamesTheRotation) {
    int st = -1;
    const std::string out = run_capture(q(tavo_cli()) + " info " + q(fixture("pic_rot270.mp4")), &st);
    ASSERT_EQ(st, 0) << out;
    EXPECT_NE(out.find("192x108, yuv420p, 25 fps, rotation -90,"), std::string::npos) << out;
    const std::string plain = run_capture(q(tavo_cli()) + " info " + q(fixture("clip.mkv")), &st);
    EXPECT_EQ(plain.find("rotation"), std::string::npos) << plain;
}

// The cell of a one-picture sheet is upright and has the upright shape, as ffmpeg shows the frame.
TEST(CliPicture, ThumbsAreUpright) {
    const std::string dir = scratch_dir(), sheet = dir + "/sheet.png", file = fixture("pic_rot270.mp4");
    int st = -1;
    const std::string out = run_capture(q(tavo_cli()) + " thumbs " + q(file) + " " + q(sheet) + " --grid 1x1 --width 54", &st);
    ASSERT_EQ(st, 0) << out;
    EXPECT_NE(out.find("62x104, 1 of 1 frames"), std::string::npos) << out;  // 54x96 and a 4-pixel border
    const std::string got = run_capture("ffmpeg -v error -i " + q(sheet) + " -vf crop=54:96:4:4 -f rawvideo -pix_fmt rgb24 -");
    const std::string want = run_capture("ffmpeg -v error -ss 0.5 -i " + q(file) +
                                         " -frames:v 1 -sws_flags bilinear -s 54x96 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(got.size(), size_t(54 * 96 * 3));
    ASSERT_EQ(want.size(), got.size());
    double sum = 0;
    for (size_t i = 0; i < got.size(); i++)
        sum += std::abs(int(static_cast<uint8_t>(got[i])) - int(static_cast<uint8_t>(want[i])));
    EXPECT_LT(sum / double(got.size()), 3.0);
}
