/*
 * Grabs one frame into memory and again into a file, then compares the two pixel by pixel.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/fixtures.hpp"
#include "player/player.hpp"
#include "tools/tools.hpp"

// Without FFmpeg's PNG encoder the grab writes a binary PPM of the same pixels.
TEST(GrabUnit, WritesPpmWithoutPngEncoder) {
    std::string dir = scratch_dir();
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_TRUE(p);
    std::vector<uint8_t> rgba(160 * 120 * 4);
    ASSERT_EQ(tavo_grab_frame(p, 20000000, 160, 120, rgba.data(), int32_t(rgba.size())), int32_t(rgba.size()));
    std::string out = dir + "/frame.png";
    int r = tavo_grab_to_file(p, 20000000, 160, 120, out.c_str(), false);
    // The result 2 stands for the PPM form, written even though the name ends in .png.
    ASSERT_EQ(r, 2);
    std::ifstream in(out, std::ios::binary);
    std::string data(std::istreambuf_iterator<char>(in), {});
    std::string header = "P6\n160 120\n255\n";
    // The header takes 15 bytes and the pixels 57600, so the file has 57615.
    ASSERT_EQ(data.size(), header.size() + 160 * 120 * 3);
    EXPECT_EQ(data.substr(0, header.size()), header);
    // Alpha is dropped: pixel 1 starts at rgba[4] but at data[18].
    for (int i = 0; i < 160 * 120; i++)
        for (int c = 0; c < 3; c++)
            ASSERT_EQ(uint8_t(data[header.size() + i * 3 + c]), rgba[i * 4 + c]) << "pixel " << i;
    tavo_close(p);
}
