/*
 * Checks that the frame checksum listing counts in the stream's time base when the average frame
 * rate is unknown.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/fixtures.hpp"
#include "player/player.hpp"

TEST(Framemd5Unit, WithoutFrameRateUsesTheStreamTimeBase) {
    tavo_player *p = tavo_open_path(fixture("video_only.mkv").c_str(), nullptr);
    ASSERT_TRUE(p);
    AVStream *st = p->streams[0].st;
    // A rate of 0/1 means unknown in FFmpeg; it must be set before tavo_framemd5 runs.
    st->avg_frame_rate = AVRational{0, 1};
    ASSERT_EQ(tavo_framemd5(p, 0, nullptr), 0);
    std::string text = tavo_framemd5_text(p);
    EXPECT_NE(text.find("#tb 0: 1/1000\n"), std::string::npos) << text.substr(0, 300);
    // The second frame of a 25 fps stream in milliseconds.
    EXPECT_NE(text.find("\n0,         40,         40,        1,   115200, "), std::string::npos);
    tavo_close(p);
}
