// The "video_format" conversion against the ffmpeg program: the planes of a converted frame
// equal `ffmpeg -pix_fmt NAME` output of the same frame, byte for byte.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "engine/engine.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

struct frame_free {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using frame_ptr = std::unique_ptr<AVFrame, frame_free>;

// The first video frame of a file, decoded with FFmpeg's default decoder settings.
frame_ptr first_frame(const std::string &path) {
    AVFormatContext *fmt = nullptr;
    frame_ptr out;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec *codec = v >= 0 ? avcodec_find_decoder(fmt->streams[v]->codecpar->codec_id) : nullptr;
    AVCodecContext *dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket *pkt = av_packet_alloc();
    frame_ptr f(av_frame_alloc());
    if (dec && avcodec_parameters_to_context(dec, fmt->streams[v]->codecpar) >= 0 && avcodec_open2(dec, codec, nullptr) == 0) {
        bool got = false;
        while (!got && av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == v) avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
            got = avcodec_receive_frame(dec, f.get()) == 0;
        }
        if (!got) {
            avcodec_send_packet(dec, nullptr);
            got = avcodec_receive_frame(dec, f.get()) == 0;
        }
        if (got) out = std::move(f);
    }
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return out;
}

// The planes of a frame one after another without padding, as the rawvideo muxer writes them.
std::string packed(const AVFrame *f) {
    const auto format = static_cast<AVPixelFormat>(f->format);
    const int size = av_image_get_buffer_size(format, f->width, f->height, 1);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0)
        av_image_copy_to_buffer(reinterpret_cast<uint8_t *>(out.data()), size, f->data, f->linesize, format, f->width,
                                f->height, 1);
    return out;
}

// The first frame of path as each of the formats, written by one run of the ffmpeg program
// (one output per format) into dir/NAME.raw.
void ffmpeg_raw(const std::string &path, const std::vector<std::string> &formats, const std::string &dir) {
    std::string cmd = "ffmpeg -v error -y -i '" + path + "'";
    for (const std::string &name : formats)
        cmd += " -frames:v 1 -pix_fmt " + name + " -f rawvideo '" + dir + "/" + name + ".raw'";
    int status = -1;
    run_capture(cmd, &status);
    EXPECT_EQ(status, 0) << cmd;
}

}  // namespace

// Every named format from sources of every kind the player meets: 8-bit 4:2:0, 10-bit HEVC,
// 4:2:2, 4:4:4 and planar RGB.
TEST(VideoFormat, ConvertedPlanesEqualFfmpeg) {
    const char *sources[] = {"player_av.mkv", "player_hevc10.mkv", "player_422.mkv", "player_444.mkv", "player_rgb.mkv"};
    const std::vector<std::string> formats = {"yuv420p", "nv12", "rgba", "bgra", "yuv444p", "rgb24"};
    const std::string dir = scratch_dir();
    for (const char *source : sources) {
        const std::string path = fixture(source);
        frame_ptr f = first_frame(path);
        ASSERT_TRUE(f) << source;
        ffmpeg_raw(path, formats, dir);
        tavo_convert c{};
        for (const std::string &name : formats) {
            SCOPED_TRACE(std::string(source) + " to " + name);
            const AVPixelFormat format = av_get_pix_fmt(name.c_str());
            ASSERT_NE(format, AV_PIX_FMT_NONE);
            const AVFrame *out = tavo_convert_frame(&c, f.get(), format);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->format, format);
            EXPECT_EQ(out->width, f->width);
            const std::string want = slurp_file(dir + "/" + name + ".raw"), got = packed(out);
            ASSERT_EQ(got.size(), want.size());
            size_t differ = 0;
            for (size_t i = 0; i < got.size(); i++) differ += got[i] != want[i];
            EXPECT_EQ(differ, 0u) << "of " << got.size() << " bytes";
        }
        tavo_convert_close(&c);
    }
}

// The scaler and the frame are made once and reused while nothing changes, and remade when the
// wanted format changes; a frame already in the format passes through untouched.
TEST(VideoFormat, ReusesTheScalerAndFrame) {
    frame_ptr f = first_frame(fixture("player_422.mkv"));
    ASSERT_TRUE(f);
    tavo_convert c{};
    const AVFrame *a = tavo_convert_frame(&c, f.get(), AV_PIX_FMT_YUV420P);
    SwsContext *sws = c.sws;
    const AVFrame *b = tavo_convert_frame(&c, f.get(), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(a, b);
    EXPECT_EQ(c.sws, sws);
    const AVFrame *rgba = tavo_convert_frame(&c, f.get(), AV_PIX_FMT_RGBA);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(rgba->format, AV_PIX_FMT_RGBA);
    EXPECT_EQ(tavo_convert_frame(&c, f.get(), static_cast<AVPixelFormat>(f->format)), f.get());
    tavo_convert_close(&c);
    EXPECT_EQ(c.sws, nullptr);
    EXPECT_EQ(c.out, nullptr);
}
