// Loading embedded subtitle cues: one scan over the whole source fills every subtitle stream,
// later calls do not read again, and the demuxer and queues are left at the start. Cue times and
// texts of text tracks, long spans, the 4096-cue cap, and bitmap tracks (DVB, DVD) whose pictures
// end at the stream's next event.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/mem_host.hpp"
#include "tavo.h"

namespace {

constexpr int64_t kSec = 10000000;
constexpr int64_t kMs = 10000;

struct expected_cue {
    int stream;
    int64_t start, end;
    const char *kind;
    int w, h, x, y;
    const char *text;
};

void expect_cues(tavo_player *p, const std::vector<expected_cue> &want) {
    ASSERT_EQ(tavo_sub_count(p), static_cast<int32_t>(want.size()));
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("cue " + std::to_string(i));
        json_doc j(tavo_sub_json(p, static_cast<int32_t>(i)));
        ASSERT_NE(j.doc.get(), nullptr);
        EXPECT_EQ(j.num("stream"), want[i].stream);
        EXPECT_EQ(tavo_sub_index_at(p, static_cast<int32_t>(i)), want[i].stream);
        EXPECT_EQ(j.num("start_ticks"), want[i].start);
        EXPECT_EQ(j.num("end_ticks"), want[i].end);
        EXPECT_EQ(j.str("kind"), want[i].kind);
        EXPECT_EQ(j.num("w"), want[i].w);
        EXPECT_EQ(j.num("h"), want[i].h);
        EXPECT_EQ(j.num("x"), want[i].x);
        EXPECT_EQ(j.num("y"), want[i].y);
        if (want[i].text) {
            EXPECT_STREQ(tavo_sub_text(p, static_cast<int32_t>(i)), want[i].text);
        }
    }
}

long long buffer_member(tavo_player *p, const char *key) { return json_doc(tavo_buffer_status(p)).num(key); }

}  // namespace

// Presented frame times from the fake backend's log.
std::vector<int64_t> presented(tavo_player *p) {
    json_doc log(tavo_fake_log_json(p));
    std::vector<int64_t> out;
    yyjson_val *frames = yyjson_obj_get(yyjson_doc_get_root(log.doc.get()), "frames");
    size_t i, n;
    yyjson_val *v;
    yyjson_arr_foreach(frames, i, n, v) out.push_back(yyjson_get_sint(v));
    return out;
}

void expect_rising(const std::vector<int64_t> &frames) {
    for (size_t i = 1; i < frames.size(); i++) ASSERT_GT(frames[i], frames[i - 1]) << "frame " << i << " shown again";
}

// Loading cues during playback never moves playback: a path source is read in a second demuxer
// context, and the player's own demuxer, queues and clock carry on.
TEST(SubtitleLoad, LoadingDuringPlaybackLeavesPlaybackAlone) {
    // no audio: the clock follows the presented video, so the test runs at pump speed
    tavo_player *p = tavo_open_path(fixture("subs.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    ASSERT_EQ(tavo_install_fake_backend(p, nullptr), 0);
    EXPECT_EQ(tavo_sub_index_at(p, 0), -1);  // nothing is loaded before it is asked for
    ASSERT_EQ(tavo_play(p), 0);
    for (int i = 0; i < 4000 && tavo_clock_now(p) < 2 * kSec; i++) tavo_pump(p, 0);
    const int64_t ahead = buffer_member(p, "video_packets");
    const size_t shown = presented(p).size();
    ASSERT_GT(shown, 10u);

    ASSERT_EQ(tavo_select(p, -1, -1, 2, -1), 0);
    ASSERT_EQ(tavo_sub_count(p), 7);
    EXPECT_EQ(tavo_sub_index_at(p, 0), 1);
    EXPECT_EQ(tavo_sub_index_at(p, 6), 2);
    // the queued packets and the end-of-input state are as playback left them
    EXPECT_EQ(buffer_member(p, "video_packets"), ahead);
    EXPECT_EQ(buffer_member(p, "eof"), 0);
    for (int i = 0; i < 100000 && tavo_pump(p, 0) != 2; i++) {
    }
    std::vector<int64_t> frames = presented(p);
    expect_rising(frames);
    EXPECT_EQ(frames.size(), 200u);  // 8 s at 25 fps, every frame once
    tavo_close(p);
}

// Custom input is read once, by playback: its cues come from the packets the pump reads, so a
// query answers from what has been read so far and never consumes the stream (a host without a
// seek callback loses nothing).
TEST(SubtitleLoad, CustomInputGathersCuesFromPlayback) {
    for (bool with_seek : {false, true}) {
        SCOPED_TRACE(with_seek ? "with seek" : "without seek");
        mem_host src;
        src.data = read_whole_file(fixture("subs.mkv"));
        ASSERT_FALSE(src.data.empty());
        tavo_io io = mem_io(&src, with_seek);
        tavo_player *p = tavo_open_io(&io, "subs.mkv", nullptr);
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        ASSERT_EQ(tavo_install_fake_backend(p, nullptr), 0);
        ASSERT_EQ(tavo_select(p, -1, -1, 2, 1), 0);
        const int32_t reads = src.reads;
        const int32_t early = tavo_sub_count(p);
        EXPECT_LT(early, 7);
        EXPECT_EQ(src.reads, reads);  // the query read nothing of its own
        ASSERT_EQ(tavo_play(p), 0);
        int32_t r = 0;
        for (int i = 0; i < 100000 && (r = tavo_pump(p, 0)) != 2; i++) {
            ASSERT_GE(r, 0) << tavo_last_error(p);
            if (i == 50) {
                EXPECT_GE(tavo_sub_count(p), early);
            }
        }
        std::vector<int64_t> frames = presented(p);
        expect_rising(frames);
        EXPECT_EQ(frames.size(), 200u);
        EXPECT_EQ(tavo_sub_count(p), 7);
        EXPECT_STREQ(tavo_sub_text(p, 3), "Hello \"world\"");
        int32_t overlays = 0;
        ASSERT_EQ(tavo_fake_counters(p, nullptr, nullptr, nullptr, &overlays), 0);
        EXPECT_GT(overlays, 0);
        // a seek back reads part of the source again: no cue is stored twice
        if (with_seek) {
            ASSERT_EQ(tavo_seek(p, 0, 1), 0);
            for (int i = 0; i < 100000 && tavo_pump(p, 0) != 2; i++) {
            }
            EXPECT_EQ(tavo_sub_count(p), 7);
        }
        tavo_close(p);
    }
}

TEST(SubtitleLoad, NoSubtitleStreamLeavesTheDemuxerAlone) {
    mem_host src;
    src.data = read_whole_file(fixture("clip.mkv"));
    tavo_io io = mem_io(&src);
    tavo_player *p = tavo_open_io(&io, "clip.mkv", nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    const int32_t reads = src.reads;
    const size_t seeks = src.seek_targets.size();
    EXPECT_EQ(tavo_sub_count(p), 0);
    EXPECT_STREQ(tavo_sub_json(p, 0), "{}");
    EXPECT_STREQ(tavo_sub_text(p, 0), "");
    EXPECT_EQ(src.reads, reads);
    EXPECT_EQ(src.seek_targets.size(), seeks);
    tavo_close(p);

    // a subtitle stream without a decoder keeps an empty list
    p = tavo_open_path(fixture("sub_unknown.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    EXPECT_EQ(tavo_sub_count(p), 0);
    EXPECT_EQ(tavo_sub_index_at(p, 0), -1);
    tavo_close(p);
}

TEST(SubtitleLoad, TextTrackTimesAndTexts) {
    tavo_player *p = tavo_open_path(fixture("subs.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    expect_cues(p, {
                       {1, 1 * kSec, 3 * kSec, "text", 0, 0, 0, 0, "Hello, world, with commas"},
                       {1, 2 * kSec, 45 * kSec / 10, "text", 0, 0, 0, 0, "Top sign, still"},
                       {1, 5 * kSec, 6 * kSec, "text", 0, 0, 0, 0, "Last line"},
                       {2, 1 * kSec, 25 * kSec / 10, "text", 0, 0, 0, 0, "Hello \"world\""},
                       {2, 3 * kSec, 4 * kSec, "text", 0, 0, 0, 0, "Line one\nLine two \\ back"},
                       // from 4.5 s to 4.5 s: listed, lasting nothing
                       {2, 45 * kSec / 10, 45 * kSec / 10, "text", 0, 0, 0, 0, "No time at all"},
                       {2, 6 * kSec, 7250 * kMs, "text", 0, 0, 0, 0, "Tab\tand \xc3\xbcn\xc3\xaf" "code"},
                   });
    // the decoder's event line of a SubRip cue
    EXPECT_EQ(json_doc(tavo_sub_json(p, 3)).str("ass"), "0,0,Default,,0,0,0,,Hello \"world\"");
    tavo_close(p);
}

TEST(SubtitleLoad, SpansBeyond32BitsOfTicksKeepTheirLength) {
    tavo_player *p = tavo_open_path(fixture("sub_long.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    expect_cues(p, {
                       {1, 1 * kSec, 501 * kSec, "text", 0, 0, 0, 0, "Five hundred seconds"},
                       {1, 2 * kSec, 3 * kSec, "text", 0, 0, 0, 0, "Short one"},
                   });
    tavo_close(p);
}

TEST(SubtitleLoad, KeepsTheFirst4096CuesOfAStream) {
    tavo_player *p = tavo_open_path(fixture("sub_many.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    ASSERT_EQ(tavo_sub_count(p), 4096);
    EXPECT_STREQ(tavo_sub_text(p, 0), "cue 0");
    EXPECT_STREQ(tavo_sub_text(p, 4095), "cue 4095");
    json_doc last(tavo_sub_json(p, 4095));
    EXPECT_EQ(last.num("start_ticks"), 4095 * 20 * kMs);
    EXPECT_EQ(last.num("end_ticks"), (4095 * 20 + 15) * kMs);
    EXPECT_STREQ(tavo_sub_json(p, 4096), "{}");
    tavo_close(p);
}

// The pictures written by tests/fixtures/tools/dvbsub_gen.cpp. The DVB decoder gives every page
// its 30 s time-out; each picture must end where the stream's next event (the clear event
// included) begins.
TEST(SubtitleLoad, DvbPicturesEndAtTheNextEvent) {
    tavo_player *p = tavo_open_path(fixture("dvbsub.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    expect_cues(p, {
                       {1, 500 * kMs, 1500 * kMs, "image", 64, 16, 40, 200, ""},
                       {1, 1500 * kMs, 2500 * kMs, "image", 48, 10, 100, 20, ""},
                       // the clear event: an empty cue, until the next picture
                       {1, 2500 * kMs, 3000 * kMs, "text", 0, 0, 0, 0, ""},
                       // the last picture keeps the page time-out
                       {1, 3000 * kMs, 33000 * kMs, "image", 20, 6, 8, 8, ""},
                   });
    json_doc clear(tavo_sub_json(p, 2));
    EXPECT_EQ(clear.str("text"), "");
    EXPECT_EQ(clear.str("ass"), "");
    tavo_close(p);
}

// DVD subtitles are palette pictures too; their own stop time (1000 ms in 1/90 kHz units of
// 1024 ticks) is kept.
TEST(SubtitleLoad, DvdSubtitlesArePictures) {
    tavo_player *p = tavo_open_path(fixture("dvdsub.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    expect_cues(p, {
                       {1, 500 * kMs, 1489 * kMs, "image", 64, 16, 40, 200, ""},
                       {1, 1500 * kMs, 2489 * kMs, "image", 48, 10, 100, 20, ""},
                       {1, 3000 * kMs, 3989 * kMs, "image", 20, 6, 8, 8, ""},
                   });
    tavo_close(p);
}

// A picture reaches the backend in the video frame's pixels when a video stream is selected
// (the 720x576 canvas scaled to the 320x240 video), and on the canvas without video.
TEST(SubtitleLoad, DvbPictureReachesTheBackend) {
    struct row {
        int32_t video;
        int32_t first[4], last[4];  // w, h, x, y
    } rows[] = {
        {TAVO_SELECT_UNCHANGED, {28, 7, 18, 83}, {9, 3, 4, 3}},
        {TAVO_SELECT_NONE, {64, 16, 40, 200}, {20, 6, 8, 8}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.video);
        tavo_player *p = tavo_open_path(fixture("dvbsub.mkv").c_str(), nullptr);
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        ASSERT_EQ(tavo_install_fake_backend(p, nullptr), 0);
        ASSERT_EQ(tavo_select(p, r.video, -1, 1, -1), 0);
        EXPECT_EQ(tavo_render_subtitle(p, 600 * kMs), 0);
        int32_t g[4] = {0, 0, 0, 0}, hash = 0;
        ASSERT_EQ(tavo_fake_last_overlay(p, &g[0], &g[1], &g[2], &g[3], &hash), 0);
        EXPECT_EQ(std::vector<int32_t>(g, g + 4), std::vector<int32_t>(r.first, r.first + 4));
        // during the clear event nothing is shown
        EXPECT_EQ(tavo_render_subtitle(p, 2700 * kMs), 1);
        EXPECT_EQ(tavo_render_subtitle(p, 3100 * kMs), 0);
        ASSERT_EQ(tavo_fake_last_overlay(p, &g[0], &g[1], &g[2], &g[3], &hash), 0);
        EXPECT_EQ(std::vector<int32_t>(g, g + 4), std::vector<int32_t>(r.last, r.last + 4));
        tavo_close(p);
    }
}
