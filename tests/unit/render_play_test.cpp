// Playing a bitmap subtitle track through the fake backend: every picture reaches the backend
// once, at its time, with its size, place and exact RGBA bytes. The expected pictures come from
// decoding the track directly with libavcodec and expanding each palette here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "player/player.hpp"

namespace {

struct picture {
    int64_t pts;
    int32_t w, h, x, y;
    uint32_t hash;
};

uint32_t fnv_step(uint32_t h, uint8_t b) { return (h ^ b) * 16777619u; }

// The pictures of the first subtitle stream of path, by FFmpeg alone.
std::vector<picture> decode_pictures(const std::string &path, int *stream_index) {
    std::vector<picture> out;
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    int si = av_find_best_stream(fmt, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    *stream_index = si;
    if (si < 0) {
        avformat_close_input(&fmt);
        return out;
    }
    AVStream *st = fmt->streams[si];
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext *dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    dec->pkt_timebase = st->time_base;
    EXPECT_EQ(avcodec_open2(dec, codec, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == si) {
            AVSubtitle sub{};
            int got = 0;
            if (avcodec_decode_subtitle2(dec, &sub, &got, pkt) >= 0 && got) {
                if (sub.num_rects > 0 && sub.rects[0]->data[0]) {
                    const AVSubtitleRect *r = sub.rects[0];
                    const auto *pal = reinterpret_cast<const uint32_t *>(r->data[1]);
                    uint32_t h = 0x811C9DC5u;
                    for (int y = 0; y < r->h; y++) {
                        for (int x = 0; x < r->w; x++) {
                            uint8_t i = r->data[0][y * r->linesize[0] + x];
                            uint32_t argb = (pal && i < r->nb_colors) ? pal[i] : 0;
                            h = fnv_step(h, static_cast<uint8_t>(argb >> 16));
                            h = fnv_step(h, static_cast<uint8_t>(argb >> 8));
                            h = fnv_step(h, static_cast<uint8_t>(argb));
                            h = fnv_step(h, static_cast<uint8_t>(argb >> 24));
                        }
                    }
                    out.push_back({av_rescale_q(pkt->pts, st->time_base, AVRational{1, 10000000}), r->w, r->h, r->x,
                                   r->y, h});
                }
                avsubtitle_free(&sub);
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return out;
}

TEST(RenderPlay, BitmapTrackThroughFakeBackend) {
    const std::string path = fixture("dvbsub.mkv");
    int si = -1;
    std::vector<picture> want = decode_pictures(path, &si);
    ASSERT_EQ(want.size(), 3u);  // three pictures; the clear event has none
    ASSERT_GE(si, 0);

    tavo_player *p = tavo_open_path(path.c_str(), "{\"clock_system\":true}");
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    ASSERT_EQ(tavo_install_fake_backend(p, "{}"), 0);
    // without video the pictures stay on the stream's canvas, byte for byte
    ASSERT_EQ(tavo_select(p, TAVO_SELECT_NONE, -1, si, -2), 0);
    // While the player is paused the system clock stands at its base, which the test moves in
    // steps of 40 ms of media: far less than the second between two pictures, so one pump call
    // meets at most one new picture, and meets it within a step of its start. No wall clock
    // is involved, so a slow or busy machine sees the same calls.
    constexpr int64_t kStep = 400000;
    std::vector<picture> got;
    std::vector<int64_t> got_at;
    int32_t seen = 0;
    const int64_t end = 4 * 10000000LL;
    for (int64_t t = 0; t < end; t += kStep) {
        p->clock.clock_base_ticks = t;
        ASSERT_EQ(tavo_clock_now(p), t);
        ASSERT_GE(tavo_pump(p, 0), 0) << tavo_last_error(p);
        int32_t overlays = 0;
        ASSERT_EQ(tavo_fake_counters(p, nullptr, nullptr, nullptr, &overlays), 0);
        if (overlays == seen) continue;
        ASSERT_EQ(overlays, seen + 1) << "two pictures within one pump call";
        seen = overlays;
        picture pic{};
        int32_t hash = 0;
        ASSERT_EQ(tavo_fake_last_overlay(p, &pic.w, &pic.h, &pic.x, &pic.y, &hash), 0);
        pic.hash = static_cast<uint32_t>(hash);
        got.push_back(pic);
        got_at.push_back(t);
    }
    std::string log = tavo_fake_log_json(p);
    ASSERT_EQ(got.size(), want.size()) << log;
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].w, want[i].w) << i;
        EXPECT_EQ(got[i].h, want[i].h) << i;
        EXPECT_EQ(got[i].x, want[i].x) << i;
        EXPECT_EQ(got[i].y, want[i].y) << i;
        EXPECT_EQ(got[i].hash, want[i].hash) << i;
        EXPECT_GE(got_at[i], want[i].pts) << i;  // not before its start
        EXPECT_LT(got_at[i], want[i].pts + kStep) << i;  // at the first step inside it
        std::string rec = "{\"pts\":" + std::to_string(want[i].pts) + ",\"w\":" + std::to_string(want[i].w) +
                          ",\"h\":" + std::to_string(want[i].h) + "}";
        EXPECT_NE(log.find(rec), std::string::npos) << rec << " in " << log;
    }
    tavo_close(p);
}

}  // namespace
