// How a picture is to be shown: the stream description's rotation, range, field order and
// matrix against ffprobe; clips stored sideways with a display matrix, which the grab turns
// upright as FFmpeg's programs do and the checksums hash as decoded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

struct rotation_case {
    const char *file;
    int upright_w, upright_h;  // the picture as shown
};

const rotation_case k_cases[] = {
    {"pic_rot90.mp4", 108, 192},
    {"pic_rot180.mp4", 192, 108},
    {"pic_rot270.mp4", 108, 192},
    {"pic_rot90.mkv", 108, 192},
};

double mean_abs_diff(const std::vector<uint8_t> &a, const std::string &b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum += std::abs(int(a[i]) - int(static_cast<uint8_t>(b[i])));
    return sum / double(a.size());
}

// The hash column of a framemd5 text, one entry per frame line.
std::vector<std::string> hashes(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(' ') + 1));
    return out;
}

}  // namespace

// At the upright size by default and at a size asked for, the pixels equal those of `ffmpeg`,
// which turns the picture by the display matrix unless told not to.
TEST(Rotation, GrabIsUprightAsFfmpegShowsIt) {
    for (const rotation_case &c : k_cases) {
        SCOPED_TRACE(c.file);
        const std::string file = fixture(c.file);
        player_ptr p = open_player(c.file);
        ASSERT_TRUE(p);
        EXPECT_EQ(tavo_grab_frame(p.get(), 0, 0, 0, nullptr, 0), c.upright_w * c.upright_h * 4);
        struct size {
            int w, h;  // asked for; 0 = the upright size
        };
        for (size s : {size{0, 0}, size{c.upright_w / 2, c.upright_h / 2}}) {
            const int w = s.w ? s.w : c.upright_w, h = s.h ? s.h : c.upright_h;
            std::vector<uint8_t> buf(size_t(w) * h * 4);
            ASSERT_EQ(tavo_grab_frame(p.get(), 4000000, s.w, s.h, buf.data(), int32_t(buf.size())),
                      int32_t(buf.size()))
                << tavo_last_error(p.get());
            char cmd[512];
            snprintf(cmd, sizeof cmd,
                     "ffmpeg -v error -ss 0.4 -i '%s' -frames:v 1 -sws_flags bilinear -s %dx%d -pix_fmt rgba -f rawvideo -",
                     file.c_str(), w, h);
            const std::string ref = run_capture(cmd);
            ASSERT_EQ(ref.size(), buf.size());
            EXPECT_LT(mean_abs_diff(buf, ref), 3.0) << w << "x" << h;
        }
    }
}

TEST(Rotation, ChecksumsHashTheFramesAsDecoded) {
    for (const char *name : {"pic_rot90.mp4", "pic_rot90.mkv"}) {
        SCOPED_TRACE(name);
        player_ptr p = open_player(name);
        ASSERT_TRUE(p);
        ASSERT_EQ(tavo_framemd5(p.get(), 0, nullptr), 0) << tavo_last_error(p.get());
        const std::string text = tavo_framemd5_text(p.get());
        EXPECT_NE(text.find("#dimensions 0: 192x108\n"), std::string::npos);
        const std::string want =
            run_capture("ffmpeg -v error -noautorotate -threads 1 -i '" + fixture(name) + "' -map 0:v:0 -f framemd5 -");
        EXPECT_EQ(hashes(text), hashes(want));
        EXPECT_EQ(hashes(text).size(), 25u);
    }
}

// ffprobe's rotation, range and field order; the matrix by its name.
TEST(PictureFacts, StreamJsonAgreesWithFfprobe) {
    const struct {
        const char *name;
        int matrix;  // AVColorSpace
    } files[] = {
        {"pic_rot90.mp4", 2},   {"pic_rot180.mp4", 2},     {"pic_rot270.mp4", 2},
        {"pic_rot90.mkv", 2},   {"pic_bt709.mkv", 1},      {"pic_bt709_full.mkv", 1},
        {"pic_bt2020.mkv", 9},  {"pic_bt601_full.mkv", 6}, {"pic_interlaced.mkv", 2},
        {"hdr_hlg.mkv", 9},     {"clip.mkv", 2},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        player_ptr p = open_player(f.name);
        ASSERT_TRUE(p);
        json_doc mine(tavo_stream_json(p.get(), 0));
        json_doc probe(run_capture("ffprobe -v error -select_streams v:0 -show_streams -of json '" + fixture(f.name) + "'"));
        yyjson_val *st = yyjson_arr_get(probe.get("streams"), 0);
        ASSERT_TRUE(st);
        long long rotation = 0;
        size_t i, n;
        yyjson_val *sd;
        yyjson_arr_foreach(yyjson_obj_get(st, "side_data_list"), i, n, sd) {
            if (yyjson_obj_get(sd, "rotation")) rotation = jnum(yyjson_obj_get(sd, "rotation"));
        }
        auto text = [&](const char *key) {
            const char *v = yyjson_get_str(yyjson_obj_get(st, key));
            return std::string(v ? v : "");
        };
        EXPECT_EQ(mine.num("rotation"), rotation);
        const bool full = text("color_range") == "pc" || text("pix_fmt").rfind("yuvj", 0) == 0;
        EXPECT_EQ(mine.num("full_range"), full ? 1 : 0);
        EXPECT_EQ(mine.str("field_order"), text("field_order").empty() ? "unknown" : text("field_order"));
        EXPECT_EQ(mine.num("matrix"), f.matrix) << text("color_space");
    }
}
