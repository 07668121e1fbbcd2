// The fake backend's callbacks, called through the table installed on a player.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backend/backend.hpp"
#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/scripted_host.hpp"
#include "common/player.hpp"
#include "player/player.hpp"
#include "session/session.hpp"

namespace {

player_ptr fake_player(const char *options) {
    player_ptr p(tavo_player_new(nullptr));
    EXPECT_TRUE(p);
    if (p) {
        EXPECT_EQ(tavo_install_fake_backend(p.get(), options), 0);
    }
    return p;
}

// The video packets of a clip in demuxing order, with the stream they came from.
struct clip_video {
    tavo_input_ptr fmt;
    AVStream *st = nullptr;
    std::vector<tavo_packet_ptr> packets;
};

clip_video read_video(const std::string &path) {
    clip_video c;
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return c;
    c.fmt.reset(fmt);
    if (avformat_find_stream_info(fmt, nullptr) < 0) return c;
    int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vi < 0) return c;
    c.st = fmt->streams[vi];
    tavo_packet_ptr pkt(av_packet_alloc());
    while (av_read_frame(fmt, pkt.get()) >= 0) {
        if (pkt->stream_index == vi) {
            c.packets.emplace_back(av_packet_alloc());
            av_packet_move_ref(c.packets.back().get(), pkt.get());
        }
        av_packet_unref(pkt.get());
    }
    return c;
}

tavo_hw_request request_for(const AVStream *st, char (&codec)[64]) {
    const AVCodecDescriptor *d = avcodec_descriptor_get(st->codecpar->codec_id);
    snprintf(codec, sizeof codec, "%s", d ? d->name : "unknown");
    tavo_hw_request r{};
    r.codec = codec;
    r.width = st->codecpar->width;
    r.height = st->codecpar->height;
    r.format = st->codecpar->format;
    r.time_base_num = st->time_base.num;
    r.time_base_den = st->time_base.den;
    r.codecpar = st->codecpar;
    return r;
}

// Frame times of the stream as ffprobe decodes it, in ticks on the stream's timeline.
std::vector<int64_t> ffprobe_frame_ticks(const std::string &path, AVRational tb) {
    std::string out = run_capture("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp "
                                  "-of compact '" + path + "'");
    std::vector<int64_t> ticks;
    const std::string key = "best_effort_timestamp=";
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
        long long ts = std::stoll(out.substr(at + key.size()));
        ticks.push_back(static_cast<int64_t>((double)tb.num * (double)ts * 1e7 / (double)tb.den));
    }
    return ticks;
}

// Feeds packets [from, to) the way the video pump does and collects what hw_receive gives.
struct decode_run {
    std::vector<int64_t> pts;
    std::vector<int32_t> receive_results;
    int32_t submit_failures = 0;
    bool frames_ok = true;
};

void receive_all(const tavo_backend *be, void *dec, decode_run *run) {
    while (true) {
        tavo_hw_frame fr;
        memset(&fr, 0xAB, sizeof fr);
        int32_t r = be->hw_receive(be->user, dec, &fr);
        run->receive_results.push_back(r);
        if (r != 0) return;
        const auto *frame = static_cast<const AVFrame *>(fr.handle);
        uint8_t zero[8] = {0};
        run->frames_ok = run->frames_ok && frame && fr.width == 320 && fr.height == 240 &&
                         fr.format == AV_PIX_FMT_YUV420P && frame->width == 320 &&
                         memcmp(fr.reserved, zero, sizeof zero) == 0;
        run->pts.push_back(fr.pts);
        be->hw_frame_free(be->user, &fr);
        run->frames_ok = run->frames_ok && fr.handle == nullptr;
    }
}

void feed(const tavo_backend *be, void *dec, const clip_video &c, size_t from, size_t to, decode_run *run) {
    for (size_t i = from; i < to; i++) {
        const AVPacket *pkt = c.packets[i].get();
        int32_t r = be->hw_submit(be->user, dec, pkt->data, pkt->size, pkt->pts, pkt->dts,
                                  (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0);
        if (r < 0) run->submit_failures++;
        receive_all(be, dec, run);
    }
}

void drain(const tavo_backend *be, void *dec, decode_run *run) {
    be->hw_flush(be->user, dec);
    receive_all(be, dec, run);
}

class FakeHw : public ::testing::Test {
protected:
    void SetUp() override {
        path = fixture("clip.mkv");
        clip = read_video(path);
        ASSERT_TRUE(clip.st);
        ASSERT_EQ(clip.packets.size(), 250u);
        want = ffprobe_frame_ticks(path, clip.st->time_base);
        ASSERT_EQ(want.size(), 250u);
    }
    std::string path;
    clip_video clip;
    std::vector<int64_t> want;
};

TEST_F(FakeHw, DecodesTheClipIntoFramesWithTickTimes) {
    player_ptr p = fake_player(R"({"hw":"h264"})");
    const tavo_backend *be = p->backend;
    char codec[64];
    tavo_hw_request req = request_for(clip.st, codec);
    ASSERT_STREQ(req.codec, "h264");
    ASSERT_EQ(be->hw_probe(be->user, &req), 1);
    void *dec = be->hw_open(be->user, &req);
    ASSERT_NE(dec, nullptr);

    decode_run run;
    feed(be, dec, clip, 0, clip.packets.size(), &run);
    drain(be, dec, &run);
    be->hw_close(be->user, dec);

    EXPECT_EQ(run.submit_failures, 0);
    EXPECT_TRUE(run.frames_ok);
    EXPECT_EQ(run.pts, want);
    EXPECT_EQ(run.receive_results.back(), 2);  // end of stream after the drain
    EXPECT_EQ(p->fake->hw_receive_calls, static_cast<int32_t>(run.receive_results.size()));
    for (size_t i = 0; i + 1 < run.receive_results.size(); i++) {
        EXPECT_GE(run.receive_results[i], 0);
    }
}

// The third hw_receive call fails once; it takes no frame with it, later calls decode normally.
TEST_F(FakeHw, ForcedFailureAtTheThirdReceiveOnly) {
    player_ptr p = fake_player(R"({"hw":"h264","hw_fail_frame":3})");
    const tavo_backend *be = p->backend;
    char codec[64];
    tavo_hw_request req = request_for(clip.st, codec);
    void *dec = be->hw_open(be->user, &req);
    ASSERT_NE(dec, nullptr);
    decode_run run;
    feed(be, dec, clip, 0, clip.packets.size(), &run);
    drain(be, dec, &run);
    be->hw_close(be->user, dec);

    ASSERT_GE(run.receive_results.size(), 4u);
    EXPECT_EQ(run.receive_results[2], -1);
    for (size_t i = 0; i < run.receive_results.size(); i++) {
        if (i != 2) {
            EXPECT_GE(run.receive_results[i], 0) << "call " << i + 1;
        }
    }
    EXPECT_EQ(p->fake->hw_fail_armed, 0);
    EXPECT_EQ(run.pts, want);

    // A new installation arms the failure again.
    ASSERT_EQ(tavo_install_fake_backend(p.get(), R"({"hw":"h264","hw_fail_frame":1})"), 0);
    be = p->backend;
    dec = be->hw_open(be->user, &req);
    ASSERT_NE(dec, nullptr);
    tavo_hw_frame fr{};
    EXPECT_EQ(be->hw_receive(be->user, dec, &fr), -1);
    EXPECT_EQ(be->hw_receive(be->user, dec, &fr), 1);  // no input yet
    be->hw_close(be->user, dec);
}

// After hw_flush the decoder takes packets from a new position on the same handle, as after a
// seek: nothing from before the flush comes out, and decoding resumes at the key frame.
TEST_F(FakeHw, FlushThenPacketsFromANewPosition) {
    player_ptr p = fake_player(R"({"hw":"all"})");
    const tavo_backend *be = p->backend;
    char codec[64];
    tavo_hw_request req = request_for(clip.st, codec);
    void *dec = be->hw_open(be->user, &req);
    ASSERT_NE(dec, nullptr);
    decode_run before;
    feed(be, dec, clip, 0, 60, &before);
    be->hw_flush(be->user, dec);

    size_t key = 100;
    while (key < clip.packets.size() && !(clip.packets[key]->flags & AV_PKT_FLAG_KEY)) key++;
    ASSERT_LT(key, clip.packets.size());
    int64_t key_ticks = static_cast<int64_t>(clip.packets[key]->pts * 1e7 * clip.st->time_base.num /
                                             clip.st->time_base.den);
    decode_run after;
    feed(be, dec, clip, key, clip.packets.size(), &after);
    drain(be, dec, &after);
    be->hw_close(be->user, dec);

    EXPECT_EQ(after.submit_failures, 0);
    std::vector<int64_t> tail;
    for (int64_t t : want)
        if (t >= key_ticks) tail.push_back(t);
    EXPECT_EQ(after.pts, tail);
}

TEST(FakeHwArgs, ProbeOpenAndNullHandles) {
    player_ptr p = fake_player(R"({"hw":"h264,vp9"})");
    const tavo_backend *be = p->backend;
    void *u = be->user;
    struct probe_case { const char *codec; int32_t want; };
    for (const probe_case &c : {probe_case{"h264", 1}, {"vp9", 1}, {"hevc", 0}, {"av1", 0},
                                probe_case{"mpeg2video", 0}, {"prores", 0}, {"H264", 0}}) {
        tavo_hw_request r{};
        r.codec = c.codec;
        EXPECT_EQ(be->hw_probe(u, &r), c.want) << c.codec;
    }
    tavo_hw_request none{};
    EXPECT_EQ(be->hw_probe(u, &none), 0);
    EXPECT_EQ(be->hw_probe(u, nullptr), 0);

    player_ptr all = fake_player(R"({"hw":"all"})");
    tavo_hw_request prores{};
    prores.codec = "prores";
    EXPECT_EQ(all->backend->hw_probe(all->backend->user, &prores), 1);
    EXPECT_EQ(all->backend->hw_probe(all->backend->user, &none), 0);

    EXPECT_EQ(be->hw_open(u, nullptr), nullptr);
    EXPECT_EQ(be->hw_open(u, &none), nullptr);  // no codec parameters
    AVCodecParameters *cp = avcodec_parameters_alloc();
    ASSERT_TRUE(cp);
    cp->codec_type = AVMEDIA_TYPE_VIDEO;
    cp->codec_id = AV_CODEC_ID_NONE;  // no decoder for it
    tavo_hw_request unknown{};
    unknown.codec = "unknown";
    unknown.codecpar = cp;
    EXPECT_EQ(be->hw_open(u, &unknown), nullptr);
    // A zero time base falls back to 1/1000.
    cp->codec_id = AV_CODEC_ID_H264;
    void *dec = be->hw_open(u, &unknown);
    ASSERT_NE(dec, nullptr);
    be->hw_close(u, dec);
    avcodec_parameters_free(&cp);

    tavo_hw_frame fr{};
    const uint8_t byte = 0;
    EXPECT_EQ(be->hw_submit(u, nullptr, &byte, 1, 0, 0, 1), -1);
    EXPECT_EQ(be->hw_receive(u, nullptr, &fr), -1);
    EXPECT_EQ(p->fake->hw_receive_calls, 0);  // a call without handle is not counted
    be->hw_flush(u, nullptr);
    be->hw_close(u, nullptr);
    be->hw_frame_free(u, &fr);
    be->hw_frame_free(u, nullptr);
}

// Handles opened by one fake are closed by the next installation's table.
TEST_F(FakeHw, HandlesOutliveAReplacedState) {
    player_ptr p = fake_player(R"({"hw":"h264"})");
    char codec[64];
    tavo_hw_request req = request_for(clip.st, codec);
    void *dec = p->backend->hw_open(p->backend->user, &req);
    ASSERT_NE(dec, nullptr);
    decode_run run;
    feed(p->backend, dec, clip, 0, 10, &run);
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
    feed(p->backend, dec, clip, 10, 20, &run);
    EXPECT_EQ(run.submit_failures, 0);
    p->backend->hw_close(p->backend->user, dec);
}

// Closing a player whose streams hold a fake decoder and a received frame releases both.
TEST_F(FakeHw, CloseReleasesDecoderAndHeldFrame) {
    tavo_player *p = tavo_open_path(path.c_str(), nullptr);
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_install_fake_backend(p, R"({"hw":"h264"})"), 0);
    tavo_stream *s = &p->streams[clip.st->index];
    ASSERT_EQ(s->kind, TAVO_KIND_VIDEO);
    char codec[64];
    tavo_hw_request req = request_for(s->st, codec);
    s->dec.hw = p->backend->hw_open(p->backend->user, &req);
    ASSERT_NE(s->dec.hw, nullptr);
    int32_t r = 1;
    for (size_t i = 0; i < clip.packets.size() && r != 0; i++) {
        const AVPacket *pkt = clip.packets[i].get();
        p->backend->hw_submit(p->backend->user, s->dec.hw, pkt->data, pkt->size, pkt->pts, pkt->dts, 0);
        r = p->backend->hw_receive(p->backend->user, s->dec.hw, &s->held.hw_frame);
    }
    ASSERT_EQ(r, 0);
    s->held.hw_held = 1;
    tavo_close(p);  // the sanitizer build checks that nothing leaks or is used after release
}

// Through the table: the device counts PCM at the rate it was configured with, and right after a
// write it is heard no later than the write's time plus the wall time that passed.
TEST(FakeAudio, PcmWritesAtTheConfiguredRate) {
    player_ptr p = fake_player("{}");
    const tavo_backend *be = p->backend;
    void *u = be->user;
    EXPECT_EQ(be->audio_clock(u), -1);
    EXPECT_EQ(be->audio_configure(u, 44100, 2, 3, "stereo"), 0);
    std::vector<float> pcm(4410 * 2);
    uint8_t *planes[1] = {reinterpret_cast<uint8_t *>(pcm.data())};
    int32_t bytes = static_cast<int32_t>(pcm.size() * sizeof(float));
    const int64_t before = tavo_now_ns();
    be->audio_write(u, planes, &bytes, 4410, 10000000);  // 0.1 s at 44.1 kHz
    const int64_t heard = be->audio_clock(u);
    const int64_t passed = (tavo_now_ns() - before) / 100;
    EXPECT_GE(heard, 10000000);
    EXPECT_LE(heard, 10000000 + passed);
    EXPECT_EQ(p->fake->clock_ticks, 11000000);  // the end of what the device holds
    be->audio_write(u, planes, &bytes, 441, -1);  // without a time: follows on
    EXPECT_EQ(p->fake->clock_ticks, 11100000);
    be->audio_flush(u);
    EXPECT_EQ(be->audio_clock(u), -1);
    EXPECT_EQ(be->audio_configure(u, 0, 2, 3, "stereo"), 0);  // no rate: 48 kHz
    be->audio_write(u, planes, &bytes, 4800, 0);
    EXPECT_EQ(p->fake->clock_ticks, 1000000);
    be->audio_write(u, planes, &bytes, 0, 0);
    EXPECT_EQ(be->audio_clock(u), 0);
    EXPECT_EQ(p->fake->audio_writes, 4);
    EXPECT_EQ(p->fake->bursts, 0);
    EXPECT_EQ(p->fake->preamble_ok + p->fake->preamble_bad, 0);
    EXPECT_EQ(p->fake->pcm_configures, 2);
}

// The device plays in real time: the position heard moves with the wall clock from the time of
// the first write, up to the end of what it holds, and stands there when it runs dry; audio
// written while it plays queues behind; a write after it ran dry starts it again; a time that
// does not follow on rebases the end, and a flush forgets the position.
TEST(FakeAudio, DevicePlaysInRealTime) {
    player_ptr p = fake_player("{}");
    tavo_fake *f = p->fake;
    constexpr int64_t ms = 1000000;  // nanoseconds
    struct step {
        int64_t at_ms;
        int64_t write_ticks;  // duration written at this instant; 0 = none
        int64_t write_pts;
        int64_t heard;
    };
    const step steps[] = {
        {1000, 1000000, 10000000, 10000000},  // 0.1 s at 1 s
        {1050, 0, 0, 10500000},
        {1100, 0, 0, 11000000},
        {1500, 0, 0, 11000000},               // dry: stands at the end
        {1500, 1000000, -1, 11000000},        // starts again where it stood
        {1520, 0, 0, 11200000},
        {1520, 1000000, 12000000, 11200000},  // queued behind the 80 ms still playing
        {1700, 0, 0, 13000000},
        {1800, 0, 0, 13000000},
        {1800, 2000000, 50000000, 50000000},  // a jump: heard from its time
        {1850, 2000000, 50000000, 50000000 - 1500000},  // rebased: the end less what is queued
    };
    for (const step &st : steps) {
        SCOPED_TRACE(st.at_ms);
        if (st.write_ticks) tavo_fake_audio_queue(f, st.write_ticks, st.write_pts, st.at_ms * ms);
        EXPECT_EQ(tavo_fake_audio_heard(f, st.at_ms * ms), st.heard);
    }
    p->backend->audio_flush(p->backend->user);
    EXPECT_EQ(tavo_fake_audio_heard(f, 1850 * ms), -1);
    tavo_fake_audio_queue(f, 1000000, 70000000, 1900 * ms);  // a flushed device holds nothing
    EXPECT_EQ(tavo_fake_audio_heard(f, 1900 * ms), 70000000);
}

TEST(FakeAudio, ConfigureExAcceptsAndRefuses) {
    struct step {
        const char *spdif;  // option; null = keep the player of the previous step
        int32_t format;
        const char *codec;
        int32_t want;
        const char *mode;   // bitstream_codec afterwards
    };
    const step steps[] = {
        {"ac3,eac3", 1, "dts", TAVO_ERR_UNSUPPORTED, ""},
        {nullptr, 1, "eac3", 0, "eac3"},
        {nullptr, 3, "ac3", TAVO_ERR_UNSUPPORTED, "eac3"},  // a refusal keeps the mode
        {nullptr, 1, "ac", TAVO_ERR_UNSUPPORTED, "eac3"},
        {nullptr, 1, "ac3x", TAVO_ERR_UNSUPPORTED, "eac3"},
        {nullptr, 1, "ac3", 0, "ac3"},
        {nullptr, 3, nullptr, 0, ""},  // no codec: PCM
        {"", 1, "ac3", TAVO_ERR_UNSUPPORTED, ""},
        {"dts truehd", 1, "truehd", 0, "truehd"},
        {"all", 1, "dts", 0, "dts"},
        {"all", 3, "dts", TAVO_ERR_UNSUPPORTED, ""},
        {"all", 1, "a_very_long_codec_name", 0, "a_very_long_cod"},
    };
    player_ptr p;
    for (const step &s : steps) {
        SCOPED_TRACE(std::string(s.spdif ? s.spdif : "(same)") + " " + (s.codec ? s.codec : "(null)"));
        if (s.spdif) p = fake_player((std::string(R"({"spdif":")") + s.spdif + "\"}").c_str());
        const tavo_backend *be = p->backend;
        int32_t before = p->fake->refused;
        EXPECT_EQ(be->audio_configure_ex(be->user, 192000, 2, s.format, "stereo", s.codec, nullptr, 0), s.want);
        EXPECT_STREQ(p->fake->bitstream_codec, s.mode);
        EXPECT_EQ(p->fake->refused - before, s.want != 0 ? 1 : 0);
        if (s.want == 0 && s.codec) {
            EXPECT_EQ(p->fake->transport_rate, 192000);
            EXPECT_EQ(p->fake->transport_channels, 2);
        }
    }
}

TEST(FakeAudio, ConfigurationLinesGoToTheLog) {
    player_ptr p = fake_player(R"({"spdif":"eac3"})");
    const tavo_backend *be = p->backend;
    be->audio_configure(be->user, 44100, 2, 3, "stereo");
    be->audio_configure(be->user, 48000, 1, 3, nullptr);
    be->audio_configure_ex(be->user, 192000, 2, 1, "5.1(side)", "eac3", nullptr, 0);
    be->audio_configure_ex(be->user, 48000, 2, 1, "stereo", "ac3", nullptr, 0);  // refused: no line
    be->audio_configure_ex(be->user, 22050, 1, 3, nullptr, nullptr, nullptr, 0);
    EXPECT_STREQ(tavo_buf_text(&p->fake->log, ""),
                 "audio_configure 44100 2 3 stereo\n"
                 "audio_configure 48000 1 3 \n"
                 "audio_configure_ex 192000 2 1 5.1(side) eac3\n"
                 "audio_configure 22050 1 3 \n");
    EXPECT_EQ(p->fake->pcm_configures, 3);
    EXPECT_EQ(p->fake->configure_ex, 3);
    EXPECT_EQ(p->fake->refused, 1);
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Bursts of FFmpeg's spdif muxer carry the preamble; short or foreign data does not count.
TEST(FakeAudio, BurstsWithAndWithoutPreamble) {
    std::vector<uint8_t> spdif = read_file(fixture("fake_ac3.spdif"));
    ASSERT_FALSE(spdif.empty());
    ASSERT_EQ(spdif.size() % 6144, 0u);
    const int32_t nb = static_cast<int32_t>(spdif.size() / 6144);

    player_ptr p = fake_player(R"({"spdif":"ac3,eac3"})");
    const tavo_backend *be = p->backend;
    void *u = be->user;
    ASSERT_EQ(be->audio_configure_ex(u, 48000, 2, 1, "stereo", "ac3", nullptr, 0), 0);
    for (int32_t i = 0; i < nb; i++) {
        uint8_t *planes[1] = {spdif.data() + static_cast<size_t>(i) * 6144};
        int32_t bytes = 6144;
        be->audio_write(u, planes, &bytes, 1536, -1);
    }
    EXPECT_EQ(p->fake->preamble_ok, nb);
    EXPECT_EQ(p->fake->preamble_bad, 0);
    EXPECT_EQ(p->fake->bursts, nb);
    EXPECT_EQ(p->fake->burst_bytes, static_cast<int64_t>(spdif.size()));
    EXPECT_EQ(p->fake->clock_ticks, nb * 320000LL);  // 1536 frames at 48 kHz each
    EXPECT_LE(be->audio_clock(u), nb * 320000LL);

    std::vector<uint8_t> zeros(6144, 0);
    uint8_t *head[1] = {spdif.data()};
    uint8_t *zero_plane[1] = {zeros.data()};
    uint8_t *null_plane[1] = {nullptr};
    int32_t seven = 7, eight = 8, full = 6144;
    be->audio_write(u, head, &seven, 0, -1);         // preamble, but shorter than 8 bytes
    be->audio_write(u, zero_plane, &full, 0, -1);    // no preamble
    be->audio_write(u, null_plane, &full, 0, -1);    // no data
    be->audio_write(u, nullptr, &full, 0, -1);       // no plane pointers
    be->audio_write(u, head, nullptr, 0, -1);        // no size: 0 bytes
    EXPECT_EQ(p->fake->preamble_bad, 5);
    be->audio_write(u, head, &eight, 0, -1);         // 8 bytes are enough
    EXPECT_EQ(p->fake->preamble_ok, nb + 1);
    EXPECT_EQ(p->fake->bursts, nb + 6);
    EXPECT_EQ(p->fake->burst_bytes, static_cast<int64_t>(spdif.size()) + 7 + 3 * 6144 + 8);

    // The clock runs at the transport rate, or 48 kHz when none was given.
    ASSERT_EQ(be->audio_configure_ex(u, 192000, 2, 1, "stereo", "eac3", nullptr, 0), 0);
    be->audio_write(u, head, &full, 6144, 50000000);
    EXPECT_EQ(p->fake->clock_ticks, 50320000);
    ASSERT_EQ(be->audio_configure_ex(u, 0, 2, 1, "stereo", "ac3", nullptr, 0), 0);
    be->audio_write(u, head, &full, 480, 0);
    EXPECT_EQ(p->fake->clock_ticks, 100000);
    be->audio_discontinuity(u, 123);
    be->audio_discontinuity(u, 0);
    EXPECT_EQ(p->fake->discontinuities, 2);
}

TEST(FakeOverlay, HashPositionsAndCounts) {
    std::vector<uint8_t> px(24);
    for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<uint8_t>(i);
    struct overlay_case {
        const char *label;
        const uint8_t *rgba;
        int32_t w, h, stride;
        uint32_t hash;  // FNV-1a of the bytes taken, computed independently
    };
    const overlay_case cases[] = {
        {"two rows of 2 px, 4 bytes of row padding", px.data(), 2, 2, 12, 0x56c74be5u},
        {"bottom-up rows", px.data() + 12, 2, 2, -12, 0xcbecbf65u},
        {"null pixels", nullptr, 2, 2, 12, 0x811C9DC5u},
        {"zero height", px.data(), 2, 0, 12, 0x811C9DC5u},
        {"negative height", px.data(), 2, -1, 12, 0x811C9DC5u},
        {"zero width", px.data(), 0, 2, 12, 0x811C9DC5u},
    };
    player_ptr p = fake_player("{}");
    const tavo_backend *be = p->backend;
    int32_t n = 0;
    for (const overlay_case &c : cases) {
        SCOPED_TRACE(c.label);
        be->subtitle_overlay(be->user, c.rgba, c.w, c.h, c.stride, 10 + n, 20 + n, 1000 * n, 5000);
        n++;
        int32_t w = -1, h = -1, x = -1, y = -1, hash = 0;
        ASSERT_EQ(tavo_fake_last_overlay(p.get(), &w, &h, &x, &y, &hash), 0);
        EXPECT_EQ(static_cast<uint32_t>(hash), c.hash);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(x, 10 + n - 1);
        EXPECT_EQ(y, 20 + n - 1);
        EXPECT_EQ(p->fake->sub_overlays, n);
        EXPECT_EQ(p->fake->sub_count, n);
    }
    EXPECT_EQ(tavo_fake_last_overlay(p.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    be->subtitle_clear(be->user);
    EXPECT_EQ(p->fake->sub_overlays, n);  // clearing changes nothing that is reported
}

// The logs grow past their first capacities and keep every record in order.
TEST(FakeLog, GrowsAndCounts) {
    player_ptr p = fake_player("{}");
    const tavo_backend *be = p->backend;
    tavo_hw_frame hw{};
    tavo_video_frame sw{};
    for (int i = 0; i < 300; i++) be->video_present(be->user, i % 3 ? nullptr : &hw, i % 3 ? &sw : nullptr, i * 400000LL, 400000);
    for (int i = 0; i < 70; i++) be->subtitle_overlay(be->user, nullptr, 1, 1, 4, 0, 0, i, 1);
    EXPECT_EQ(p->fake->frame_count, 300);
    EXPECT_EQ(p->fake->frame_cap, 512);
    EXPECT_EQ(p->fake->sub_count, 70);
    EXPECT_EQ(p->fake->sub_cap, 128);
    for (int i = 0; i < 300; i++) {
        EXPECT_EQ(p->fake->frame_log[i].pts_ticks, i * 400000LL);
        EXPECT_EQ(p->fake->frame_log[i].hw, i % 3 ? 0 : 1);
    }
    EXPECT_EQ(tavo_fake_video_frames(p.get()), 300);
}

TEST(FakeLog, CountersAfterTenFramesAndTwentyFiveWrites) {
    player_ptr p = fake_player("{}");
    const tavo_backend *be = p->backend;
    tavo_video_frame sw{};
    for (int i = 0; i < 10; i++) be->video_present(be->user, nullptr, &sw, i, 1);
    for (int i = 0; i < 25; i++) be->audio_write(be->user, nullptr, nullptr, 0, -1);
    be->subtitle_overlay(be->user, nullptr, 0, 0, 0, 0, 0, 0, 0);
    int32_t a = -1, b = -1, c = -1, d = -1;
    ASSERT_EQ(tavo_fake_counters(p.get(), &a, &b, &c, &d), 0);
    EXPECT_EQ(a, 35);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(tavo_fake_counters(p.get(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(tavo_fake_video_frames(p.get()), 10);
}

TEST(FakeLog, JsonByteForByte) {
    player_ptr p = fake_player(R"({"spdif":"eac3"})");
    EXPECT_STREQ(tavo_fake_log_json(p.get()),
                 R"({"presented":0,"audio_writes":0,"frames":[],"hw":[],"subtitles":[],)"
                 R"("audio":{"spdif":"","transport_rate":0,"transport_channels":0,"configure_ex":0,)"
                 R"("refused":0,"pcm_configures":0,"bursts":0,"burst_bytes":0,"preamble_ok":0,)"
                 R"("preamble_bad":0,"discontinuities":0}})");

    const tavo_backend *be = p->backend;
    void *u = be->user;
    tavo_hw_frame hw{};
    tavo_video_frame sw{};
    be->video_present(u, &hw, nullptr, 0, 400000);
    be->video_present(u, nullptr, &sw, 400000, 400000);
    be->video_present(u, &hw, nullptr, -5, 400000);
    be->subtitle_overlay(u, nullptr, 10, 20, 40, 1, 2, 1000, 10);
    be->subtitle_overlay(u, nullptr, 3, 4, 12, 1, 2, 2000, 10);
    be->audio_configure(u, 48000, 2, 3, "stereo");
    be->audio_configure_ex(u, 192000, 2, 1, "stereo", "eac3", nullptr, 0);
    uint8_t burst[6144] = {0x72, 0xF8, 0x1F, 0x4E};
    uint8_t *planes[1] = {burst};
    int32_t full = 6144, few = 4;
    be->audio_write(u, planes, &full, 6144, -1);
    be->audio_write(u, planes, &few, 0, -1);
    be->audio_configure_ex(u, 48000, 2, 1, "stereo", "dts", nullptr, 0);
    be->audio_discontinuity(u, 0);
    be->audio_discontinuity(u, 10);
    const char *want =
        R"({"presented":3,"audio_writes":2,"frames":[0,400000,-5],"hw":[1,0,1],)"
        R"("subtitles":[{"pts":1000,"w":10,"h":20},{"pts":2000,"w":3,"h":4}],)"
        R"("audio":{"spdif":"eac3","transport_rate":192000,"transport_channels":2,"configure_ex":2,)"
        R"("refused":1,"pcm_configures":1,"bursts":2,"burst_bytes":6148,"preamble_ok":1,)"
        R"("preamble_bad":1,"discontinuities":2}})";
    EXPECT_STREQ(tavo_fake_log_json(p.get()), want);
    EXPECT_STREQ(tavo_fake_log_json(p.get()), want);  // the configuration lines are gone

    // A new installation starts an empty log.
    ASSERT_EQ(tavo_install_fake_backend(p.get(), nullptr), 0);
    EXPECT_TRUE(has_members(tavo_fake_log_json(p.get()), R"({"presented":0})"));
}

// The PCM configuration of an audio stream goes to the installed table's audio_configure.
TEST(BackendAudioConfigure, FakeHostAndNone) {
    player_ptr p(tavo_open_path(fixture("clip.mkv").c_str(), nullptr));
    ASSERT_TRUE(p);
    tavo_stream *audio = nullptr;
    for (int i = 0; i < p->nb_streams; i++)
        if (p->streams[i].kind == TAVO_KIND_AUDIO) audio = &p->streams[i];
    ASSERT_TRUE(audio);

    EXPECT_EQ(tavo_backend_audio_configure(p.get(), audio), 0);  // no backend
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
    EXPECT_EQ(tavo_backend_audio_configure(p.get(), audio), 0);
    EXPECT_STREQ(tavo_buf_text(&p->fake->log, ""), "audio_configure 48000 2 3 stereo\n");

    scripted_host host(0, 2, nullptr);  // no slot at all to start with
    host.configure_result = 1;           // audio_configure refuses every format
    ASSERT_EQ(host.install(p.get()), 0);
    EXPECT_EQ(tavo_backend_audio_configure(p.get(), audio), 0);  // no audio_configure slot
    host.fill(k_slot_audio, 2);                                   // takes effect at its next use
    int32_t err_before = tavo_last_error_code(p.get());
    EXPECT_EQ(tavo_backend_audio_configure(p.get(), audio), TAVO_ERR_REFUSED);
    EXPECT_EQ(tavo_last_error_code(p.get()), err_before);
    ASSERT_EQ(host.configures.size(), 1u);
    EXPECT_EQ(host.configures[0].rate, 48000);
    EXPECT_EQ(host.configures[0].channels, 2);
    EXPECT_EQ(host.configures[0].format, AV_SAMPLE_FMT_FLT);
    EXPECT_EQ(host.configures[0].layout, "stereo");
}

}  // namespace
