// The fake hardware decoder after a flush that is followed by the end of input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backend/backend.hpp"
#include "common/fixtures.hpp"
#include "common/player.hpp"
#include "player/player.hpp"
#include "session/session.hpp"

namespace {

struct video_packets {
    tavo_input_ptr fmt;
    AVStream *st = nullptr;
    std::vector<tavo_packet_ptr> packets;
};

video_packets read_video_packets(const std::string &path) {
    video_packets v;
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return v;
    v.fmt.reset(fmt);
    if (avformat_find_stream_info(fmt, nullptr) < 0) return v;
    int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vi < 0) return v;
    v.st = fmt->streams[vi];
    tavo_packet_ptr pkt(av_packet_alloc());
    while (av_read_frame(fmt, pkt.get()) >= 0) {
        if (pkt->stream_index == vi) {
            v.packets.emplace_back(av_packet_alloc());
            av_packet_move_ref(v.packets.back().get(), pkt.get());
        }
        av_packet_unref(pkt.get());
    }
    return v;
}

// Submits packets [0, n) and takes every frame that comes out; the number of frames.
int submit_and_receive(const tavo_backend *be, void *dec, const video_packets &v, size_t n) {
    int frames = 0;
    for (size_t i = 0; i < n; i++) {
        const AVPacket *pkt = v.packets[i].get();
        EXPECT_GE(be->hw_submit(be->user, dec, pkt->data, pkt->size, pkt->pts, pkt->dts,
                                (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0),
                  0);
        tavo_hw_frame fr{};
        while (be->hw_receive(be->user, dec, &fr) == 0) {
            frames++;
            be->hw_frame_free(be->user, &fr);
        }
    }
    return frames;
}

// Frames that hw_receive still gives until it reports the end.
int drain_count(const tavo_backend *be, void *dec) {
    int frames = 0;
    tavo_hw_frame fr{};
    while (be->hw_receive(be->user, dec, &fr) == 0) {
        frames++;
        be->hw_frame_free(be->user, &fr);
    }
    return frames;
}

class FakeFlush : public ::testing::Test {
protected:
    void SetUp() override {
        v = read_video_packets(fixture("clip.mkv"));
        ASSERT_TRUE(v.st);
        ASSERT_GE(v.packets.size(), 60u);
        p.reset(tavo_player_new(nullptr));
        ASSERT_TRUE(p);
        ASSERT_EQ(tavo_install_fake_backend(p.get(), R"({"hw":"h264"})"), 0);
        be = p->backend;
        const AVCodecDescriptor *d = avcodec_descriptor_get(v.st->codecpar->codec_id);
        snprintf(codec, sizeof codec, "%s", d ? d->name : "unknown");
        req.codec = codec;
        req.width = v.st->codecpar->width;
        req.height = v.st->codecpar->height;
        req.time_base_num = v.st->time_base.num;
        req.time_base_den = v.st->time_base.den;
        req.codecpar = v.st->codecpar;
        dec = be->hw_open(be->user, &req);
        ASSERT_NE(dec, nullptr);
    }
    void TearDown() override {
        if (dec) be->hw_close(be->user, dec);
    }
    video_packets v;
    player_ptr p;
    const tavo_backend *be = nullptr;
    char codec[64] = {0};
    tavo_hw_request req{};
    void *dec = nullptr;
};

// The reference: the frames held back by the decoder come out at an end-of-input flush.
TEST_F(FakeFlush, EndOfInputDrainsWhatTheDecoderHolds) {
    int shown = submit_and_receive(be, dec, v, 60);
    be->hw_flush(be->user, dec);
    int held = drain_count(be, dec);
    EXPECT_GT(held, 0);  // a reordering decoder holds frames back
    EXPECT_EQ(shown + held, 60);
}

// tavo_flush (or a seek) at the end of input: the engine flushes the handle, then flushes it again
// to drain at the end of input with no packet in between. What was in flight before the first
// flush belongs to the old position and must not come out, as with the software decoder.
TEST_F(FakeFlush, FlushThenEndOfInputGivesNothingFromBefore) {
    submit_and_receive(be, dec, v, 60);
    be->hw_flush(be->user, dec);  // tavo_flush: discard what is in flight
    be->hw_flush(be->user, dec);  // end of input, no packet since
    EXPECT_EQ(drain_count(be, dec), 0);
    tavo_hw_frame fr{};
    EXPECT_NE(be->hw_receive(be->user, dec, &fr), 0);

    // The handle still decodes packets from a new position afterwards.
    int frames = submit_and_receive(be, dec, v, 60);
    be->hw_flush(be->user, dec);
    frames += drain_count(be, dec);
    EXPECT_EQ(frames, 60);
}

}  // namespace
