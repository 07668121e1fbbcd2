// What the window shows of clips whose picture is not plain BT.601 landscape: turned by a
// display matrix, tagged with another matrix or range, or HDR that is tone-mapped for the
// window. Each screenshot is compared with FFmpeg's picture of the same frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/fixtures.hpp"
#include "player/harness.hpp"

namespace {

class PlayerPicture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!start_x_server(&why)) GTEST_SKIP() << why;
        dir = scratch_dir();
    }
    // A screenshot of the window at t seconds of file; the time of the picture it shows (a
    // busy machine may have dropped the frame due at t) goes to shown.
    rgb_image shot_at(const std::string &file, double t, const std::string &name, double *shown) {
        const std::string png = dir + "/" + name + ".png";
        char args[512];
        snprintf(args, sizeof args, "--screenshot %.3f '%s' --quit-at %.3f", t, png.c_str(), t + 0.2);
        player_run r = run_player(file, args, dir);
        EXPECT_EQ(r.status, 0) << r.out;
        *shown = printed_value(r.out, "picture");
        EXPECT_GE(*shown, 0) << r.out;
        return load_png(png);
    }
    std::string dir;
};

// FFmpeg's picture of the frame covering t through a filter chain, as RGB of width x height.
rgb_image ffmpeg_filtered(const std::string &file, double t, const std::string &filters, int width, int height) {
    char ss[32];
    snprintf(ss, sizeof ss, "%.6f", frame_covering(frame_times(file), t + 0.001));
    int status = -1;
    const std::string out = run_capture(std::string("ffmpeg -v error -ss ") + ss + " -i '" + file +
                                            "' -frames:v 1 -vf '" + filters + "' -f rawvideo -pix_fmt rgb24 -",
                                        &status);
    rgb_image img;
    if (status != 0 || out.size() != static_cast<size_t>(width) * height * 3) return img;
    img.width = width;
    img.height = height;
    img.rgb.assign(out.begin(), out.end());
    return img;
}

void expect_close(const rgb_image &got, const rgb_image &want, double limit, const std::string &what) {
    ASSERT_GT(want.width, 0) << "ffmpeg gave no picture for " << what;
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    const mad3 d = mean_abs_diff(got, 0, 0, want.width, want.height, want);
    EXPECT_LT(d.max(), limit) << what << ": " << d.c[0] << " " << d.c[1] << " " << d.c[2];
}

}  // namespace

// A clip stored sideways opens a window of the upright shape and shows the picture as ffmpeg
// turns it (MP4's matrix and Matroska's projection alike).
TEST_F(PlayerPicture, TurnedClipsAreShownUpright) {
    const struct {
        const char *file;
        int width, height;  // the window: the upright picture
    } cases[] = {
        {"pic_rot90.mp4", 108, 192},
        {"pic_rot270.mp4", 108, 192},
        {"pic_rot180.mp4", 192, 108},
        {"pic_rot90.mkv", 108, 192},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = fixture(c.file);
        double shown = 0;
        const rgb_image got = shot_at(file, 0.5, c.file, &shown);
        ASSERT_EQ(got.width, c.width);
        ASSERT_EQ(got.height, c.height);
        // ffmpeg turns the picture by the display matrix unless told not to
        expect_close(got, ffmpeg_frame(file, frame_covering(frame_times(file), shown + 0.001), c.width, c.height),
                     3.0, c.file);
    }
}

// Each source is converted with its own matrix and range, as ffmpeg converts it to RGB: SDL's
// conversions where it has them (BT.709 limited, BT.601 full), the player's own for the rest.
TEST_F(PlayerPicture, ColoursFollowTheStreamsMatrixAndRange) {
    for (const char *name : {"pic_bt709.mkv", "pic_bt709_full.mkv", "pic_bt2020.mkv", "pic_bt601_full.mkv"}) {
        SCOPED_TRACE(name);
        const std::string file = fixture(name);
        double shown = 0;
        const rgb_image got = shot_at(file, 0.5, name, &shown);
        expect_close(got, ffmpeg_frame(file, frame_covering(frame_times(file), shown + 0.001), 320, 240), 3.0, name);
    }
}

// PQ and HLG are tone-mapped for an SDR window as this zscale/tonemap chain does, the content's
// light level (the PQ file's MaxCLL) included.
TEST_F(PlayerPicture, HdrIsToneMappedForTheWindow) {
    const std::string chain = "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable,"
                              "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
    for (const char *name : {"hdr_pq_container.mkv", "hdr_hlg.mkv"}) {
        SCOPED_TRACE(name);
        const std::string file = fixture(name);
        double shown = 0;
        const rgb_image got = shot_at(file, 0.5, name, &shown);
        expect_close(got, ffmpeg_filtered(file, shown, chain, 160, 120), 2.0, name);
    }
}
