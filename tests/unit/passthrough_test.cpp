#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "common/fixtures.hpp"
#include "common/scripted_host.hpp"
#include "engine/engine.hpp"
#include "engine/passthrough.hpp"
#include "player/player.hpp"

namespace {

// The scripted host taking PCM and bitstream audio, with no flush, discontinuity or clock slot.
void fill_pt(scripted_host &h) {
    h.fill(k_slot_audio | k_slot_audio_ex, 2);
    h.table.name = "pt-unit";
    h.table.audio_flush = nullptr;
    h.table.audio_discontinuity = nullptr;
}

// Reads packets of the slot's stream into its queue, at most max, setting eof at the end.
int feed(tavo_player *p, tavo_stream *s, int max) {
    AVPacket *pkt = av_packet_alloc();
    int n = 0;
    while (n < max) {
        int e = av_read_frame(p->src.fmt, pkt);
        if (e < 0) {
            p->eng.eof = 1;
            break;
        }
        if (pkt->stream_index == s->index && tavo_q_push(&s->queue, pkt) == 0) n++;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return n;
}

struct quiet {
    quiet() { av_log_set_level(AV_LOG_QUIET); }
} g_quiet;

}  // namespace

TEST(PassthroughUnit, WantedListsCodecsByExactName) {
    struct row {
        const char *list;
        const char *name;
        int32_t want;
    } rows[] = {
        {"ac3,dts", "ac3", 1},  {"ac3, dts", "dts", 1},   {"ac3 dts", "eac3", 0}, {"all", "truehd", 1},
        {"", "ac3", 0},         {"AC3", "ac3", 0},        {"ac3x", "ac3", 0},     {" ,, eac3 ", "eac3", 1},
        {"dts,all", "aac", 1},  {"truehd", "", 0},
    };
    tavo_cfg cfg;
    tavo_cfg_defaults(&cfg);
    for (const row &r : rows) {
        snprintf(cfg.passthrough, sizeof cfg.passthrough, "%s", r.list);
        EXPECT_EQ(tavo_pt_wanted(&cfg, r.name), r.want) << "'" << r.list << "' / '" << r.name << "'";
    }
    EXPECT_EQ(tavo_pt_wanted(nullptr, "ac3"), 0);
    EXPECT_EQ(tavo_pt_wanted(&cfg, nullptr), 0);
}

TEST(PassthroughUnit, WriteCallbackGathersBytesInOneGrowingBlock) {
    tavo_pt pt{};
    std::vector<uint8_t> chunk(40000);
    for (size_t i = 0; i < chunk.size(); i++) chunk[i] = uint8_t(i * 7);
    EXPECT_EQ(tavo_pt_write(&pt, chunk.data(), 0), 0);
    EXPECT_EQ(tavo_pt_write(&pt, chunk.data(), -5), 0);
    EXPECT_EQ(pt.pt_cap, 0);
    EXPECT_EQ(tavo_pt_write(&pt, chunk.data(), 40000), 40000);
    EXPECT_EQ(pt.pt_cap, 65536);
    EXPECT_EQ(tavo_pt_write(&pt, chunk.data(), 40000), 40000);
    EXPECT_EQ(pt.pt_cap, 131072);
    EXPECT_EQ(tavo_pt_write(&pt, chunk.data(), 40000), 40000);
    EXPECT_EQ(tavo_pt_write(&pt, chunk.data(), 40000), 40000);
    EXPECT_EQ(pt.pt_cap, 262144);
    ASSERT_EQ(pt.pt_len, 160000);
    for (int k = 0; k < 4; k++) EXPECT_EQ(memcmp(pt.pt_buf + k * 40000, chunk.data(), chunk.size()), 0);
    tavo_pt_close(&pt);
    EXPECT_EQ(pt.pt_buf, nullptr);
    EXPECT_EQ(pt.pt_len, 0);
    EXPECT_EQ(pt.pt_cap, 0);
}

// A packet the muxer cannot wrap sends the stream back to PCM: message, fallback entry, PCM
// configuration, and the following packets are decoded.
TEST(PassthroughUnit, WriteFailureFallsBackToPcm) {
    tavo_player *p = tavo_open_path(fixture("pt_dts.mkv").c_str(), R"({"passthrough":"dts"})");
    ASSERT_TRUE(p);
    scripted_host h;
    fill_pt(h);
    ASSERT_EQ(h.install(p), 0);
    ASSERT_GE(p->eng.sel_audio, 0);
    tavo_stream *s = &p->streams[p->eng.sel_audio];
    ASSERT_EQ(tavo_pt_decide(p, s), 2);
    EXPECT_STREQ(s->pt.pt_codec, "dts");
    EXPECT_EQ(s->pt.pt_rate, 48000);
    EXPECT_EQ(s->pt.pt_channels, 2);

    ASSERT_EQ(feed(p, s, 12), 12);
    for (int i = 0; i < 3; i++) ASSERT_EQ(tavo_pt_pump(p, s), 0);
    ASSERT_EQ(h.writes.size(), 3u);
    EXPECT_EQ(s->pt.pt_bursts, 3);
    EXPECT_EQ(std::vector<uint8_t>(h.writes[0].head, h.writes[0].head + 4), (std::vector<uint8_t>{0x72, 0xF8, 0x1F, 0x4E}));
    EXPECT_EQ(h.writes[0].frames, 512);  // one DTS core frame of 512 samples per burst
    EXPECT_TRUE(h.configures.empty());

    // spoil the sync word of the next packet
    AVPacket *bad = s->queue.items[s->queue.head];
    ASSERT_EQ(av_packet_make_writable(bad), 0);
    memset(bad->data, 0, 8);
    const int32_t depth = tavo_q_depth(&s->queue);
    ASSERT_EQ(tavo_pt_pump(p, s), 0);
    EXPECT_EQ(tavo_q_depth(&s->queue), depth - 1);  // the failed packet is lost
    EXPECT_EQ(tavo_last_error_code(p), TAVO_ERR_DECODE);
    char expect[256];
    char text[128] = {0};
    av_strerror(AVERROR_INVALIDDATA, text, sizeof text);
    snprintf(expect, sizeof expect, "spdif: write_frame %s \xE2\x80\x94 falling back to PCM", text);
    EXPECT_STREQ(tavo_last_error(p), expect);
    ASSERT_EQ(p->eng.nb_fallbacks, 1);
    EXPECT_EQ(p->eng.fallbacks[0].stream, s->index);
    EXPECT_EQ(p->eng.fallbacks[0].reason, 3);
    EXPECT_EQ(s->dec.fallback_reason, 0);
    EXPECT_EQ(s->pt.pt_mode, 1);
    EXPECT_STREQ(s->pt.pt_codec, "");
    EXPECT_EQ(s->pt.pt_mux, nullptr);
    EXPECT_EQ(s->pt.pt_io, nullptr);
    ASSERT_EQ(h.configures.size(), 1u);
    EXPECT_EQ(h.configures[0].rate, 48000);
    EXPECT_EQ(h.configures[0].channels, 2);
    EXPECT_EQ(h.configures[0].format, 3);
    EXPECT_EQ(h.configures.back().layout, "stereo");

    // from now on the audio pump decodes: float frames of 512 samples with their times
    const int64_t bursts = s->pt.pt_bursts;
    ASSERT_EQ(tavo_pump_audio(p), 0);
    ASSERT_EQ(h.writes.size(), 4u);
    EXPECT_EQ(h.writes[3].frames, 512);
    EXPECT_GT(h.writes[3].pts, h.writes[2].pts);
    EXPECT_EQ(s->pt.pt_bursts, bursts);
    EXPECT_EQ(s->pt.pt_mode, 1);
    tavo_close(p);
}

// A reset drops the muxer's partial burst and starts a fresh muxer; the counters go on.
TEST(PassthroughUnit, ResetStartsFreshMuxerAndKeepsCounters) {
    tavo_player *p = tavo_open_path(fixture("pt_truehd.mkv").c_str(), R"({"passthrough":"all"})");
    ASSERT_TRUE(p);
    scripted_host h;
    fill_pt(h);
    ASSERT_EQ(h.install(p), 0);
    tavo_stream *s = &p->streams[p->eng.sel_audio];
    ASSERT_EQ(tavo_pt_decide(p, s), 2);
    EXPECT_EQ(s->pt.pt_rate, 192000);
    EXPECT_EQ(s->pt.pt_channels, 8);
    ASSERT_EQ(feed(p, s, 60), 60);
    // TrueHD frames are gathered: the first packets produce nothing
    ASSERT_EQ(tavo_pt_pump(p, s), 0);
    EXPECT_EQ(h.writes.size(), 0u);
    EXPECT_EQ(s->pt.pt_pts, 0);
    while (h.writes.empty() && tavo_q_depth(&s->queue) > 0) ASSERT_EQ(tavo_pt_pump(p, s), 0);
    ASSERT_EQ(h.writes.size(), 1u);
    EXPECT_EQ(h.writes[0].pts, 0);  // the time of the first packet held
    EXPECT_EQ(h.writes[0].frames, 3840);  // one MAT frame: 61440 bytes of 8 x 16-bit samples
    for (int i = 0; i < 5; i++) ASSERT_EQ(tavo_pt_pump(p, s), 0);  // part of the next burst
    tavo_pt_reset(p, s);
    EXPECT_EQ(s->pt.pt_mode, 2);
    EXPECT_NE(s->pt.pt_mux, nullptr);
    EXPECT_EQ(s->pt.pt_pts, -1);
    EXPECT_EQ(s->pt.pt_len, 0);
    EXPECT_EQ(s->pt.pt_bursts, 1);
    tavo_close(p);
}
