// "video_format" in playback: video_present receives frames already converted, equal to
// `ffmpeg -pix_fmt NAME` output of the same frame; the setting is reported by tavo_get_config.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <string>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "common/scripted_host.hpp"

namespace {

// The first presented software frame, its planes packed without padding.
struct first_frame {
    int frames = 0;
    int format = -1, width = 0, height = 0;
    std::string packed;

    void take(const tavo_video_frame *f) {
        if (!f || frames++) return;
        format = f->format;
        width = f->width;
        height = f->height;
        const auto fmt = static_cast<AVPixelFormat>(f->format);
        const int size = av_image_get_buffer_size(fmt, f->width, f->height, 1);
        if (size <= 0) return;
        packed.resize(size);
        uint8_t *planes[4];
        int strides[4];
        for (int i = 0; i < 4; i++) {
            planes[i] = const_cast<uint8_t *>(f->planes[i]);
            strides[i] = f->strides[i];
        }
        av_image_copy_to_buffer(reinterpret_cast<uint8_t *>(packed.data()), size, planes, strides, fmt, f->width,
                                f->height, 1);
    }
};

// The scripted host presenting frames, keeping the first one in `first`.
void keep_first(scripted_host &h, first_frame &first) {
    h.fill(k_slot_present, 1);
    h.on_present = [&first](const tavo_hw_frame *, const tavo_video_frame *f) { first.take(f); };
}

std::string get_config_member(tavo_player *p, const std::string &key) { return json_doc(tavo_get_config(p)).str(key.c_str()); }

}  // namespace

// Sources of several kinds to the formats a host typically shows.
TEST(VideoFormatPlayback, PresentedPlanesEqualFfmpeg) {
    struct play_case {
        const char *fixture, *format;
    };
    const play_case cases[] = {
        {"player_hevc10.mkv", "yuv420p"}, {"player_hevc10.mkv", "nv12"}, {"player_422.mkv", "yuv420p"},
        {"player_444.mkv", "bgra"},       {"player_rgb.mkv", "rgba"},    {"player_av.mkv", "nv12"},
    };
    for (const play_case &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " as " + c.format);
        const std::string config = std::string("{\"video_format\":\"") + c.format + "\"}";
        player_ptr p = open_player(c.fixture, config.c_str());
        ASSERT_TRUE(p);
        EXPECT_EQ(get_config_member(p.get(), "video_format"), c.format);
        first_frame host;
        scripted_host scripted;
        keep_first(scripted, host);
        ASSERT_EQ(scripted.install(p.get()), 0);
        tavo_select(p.get(), TAVO_SELECT_UNCHANGED, TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED);
        for (int i = 0; i < 1000 && host.frames == 0; i++) ASSERT_GE(tavo_pump(p.get(), 0), 0);
        ASSERT_GT(host.frames, 0);
        EXPECT_EQ(host.format, av_get_pix_fmt(c.format));
        const std::string want = run_capture("ffmpeg -v error -i '" + fixture(c.fixture) + "' -frames:v 1 -pix_fmt " +
                                             c.format + " -f rawvideo -");
        ASSERT_EQ(host.packed.size(), want.size());
        EXPECT_TRUE(host.packed == want) << "the planes differ from ffmpeg's";
    }
}

// "" (the default) presents frames as decoded; a name that is no output pixel format is
// reported as "" and changes nothing.
TEST(VideoFormatPlayback, EmptyAndUnknownNamesPresentAsDecoded) {
    const char *configs[] = {nullptr, "{\"video_format\":\"\"}", "{\"video_format\":\"no_such_format\"}",
                             "{\"video_format\":\"vaapi\"}", "{\"video_format\":12}"};
    for (const char *config : configs) {
        SCOPED_TRACE(config ? config : "default");
        player_ptr p = open_player("player_422.mkv", config);
        ASSERT_TRUE(p);
        EXPECT_EQ(get_config_member(p.get(), "video_format"), "");
        first_frame host;
        scripted_host scripted;
        keep_first(scripted, host);
        ASSERT_EQ(scripted.install(p.get()), 0);
        for (int i = 0; i < 1000 && host.frames == 0; i++) ASSERT_GE(tavo_pump(p.get(), 0), 0);
        EXPECT_EQ(host.format, AV_PIX_FMT_YUV422P);
    }
    // a later unknown name puts the setting back to ""
    player_ptr p = open_player("player_422.mkv", "{\"video_format\":\"bgra\"}");
    ASSERT_TRUE(p);
    EXPECT_EQ(tavo_set_config(p.get(), "{\"video_format\":\"bogus\"}"), 0);
    EXPECT_EQ(get_config_member(p.get(), "video_format"), "");
}
