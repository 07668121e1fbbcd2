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

TEST(SubtitleLoad, OneScanFillsAllStreamsAndRewindsTheSource) {
    mem_host src;
    src.data = read_whole_file(fixture("subs.mkv"));
    ASSERT_FALSE(src.data.empty());
    tavo_io io = mem_io(&src);
    // on the system clock, playback queues video ahead of the picture on screen
    tavo_player *p = tavo_open_io(&io, "subs.mkv", "{\"clock_system\":true}");
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    ASSERT_EQ(tavo_install_fake_backend(p, nullptr), 0);

    // nothing is loaded before the first query that needs cues
    EXPECT_EQ(tavo_sub_index_at(p, 0), -1);

    ASSERT_EQ(tavo_play(p), 0);
    for (int i = 0; i < 5; i++) tavo_pump(p, 5);
    ASSERT_GT(buffer_member(p, "video_packets"), 0);

    const int64_t before = src.delivered;
    src.seek_targets.clear();
    ASSERT_EQ(tavo_sub_count(p), 7);
    const int64_t scanned = src.delivered - before;
    const int64_t size = static_cast<int64_t>(src.data.size());
    // one pass over the source (the probe had already buffered its beginning)
    EXPECT_GT(scanned, size / 2);
    EXPECT_LT(scanned, size + size / 2);
    // both streams were filled by that one pass
    EXPECT_EQ(tavo_sub_index_at(p, 0), 1);
    EXPECT_EQ(tavo_sub_index_at(p, 6), 2);
    // the demuxer went back to the beginning; queues and end of input are clear
    ASSERT_FALSE(src.seek_targets.empty());
    EXPECT_LT(src.seek_targets.back(), size / 8);
    EXPECT_EQ(buffer_member(p, "video_packets"), 0);
    EXPECT_EQ(buffer_member(p, "eof"), 0);

    // every later query, on any stream, answers from the lists without reading
    const int32_t reads = src.reads;
    EXPECT_EQ(tavo_sub_count(p), 7);
    EXPECT_STRNE(tavo_sub_json(p, 0), "{}");
    char buf[1024];
    EXPECT_EQ(tavo_next_subtitle(p, 1, buf, sizeof buf), 0);
    EXPECT_EQ(tavo_next_subtitle(p, 2, buf, sizeof buf), 0);
    EXPECT_EQ(src.reads, reads);

    // playback demuxes from the start again: the newest queued packet lies near the beginning
    for (int i = 0; i < 5; i++) tavo_pump(p, 5);
    EXPECT_GT(buffer_member(p, "video_packets"), 0);
    EXPECT_LT(buffer_member(p, "ahead_ticks"), 4 * kSec);
    tavo_close(p);
}

// A custom source gets 4 s for the scan; what was found by then stays, and nothing rescans.
TEST(SubtitleLoad, ScanOfACustomSourceEndsAtItsDeadline) {
    mem_host src;
    src.data = read_whole_file(fixture("subs.mkv"));
    tavo_io io = mem_io(&src);
    tavo_player *p = tavo_open_io(&io, "subs.mkv", nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    src.stall_after = 1;  // the scan stalls on its first read of the clusters
    src.stall_ms = 4200;
    const int32_t found = tavo_sub_count(p);
    EXPECT_GT(found, 0);
    EXPECT_LT(found, 7);
    EXPECT_EQ(src.stall_after, -1);
    const int32_t reads = src.reads;
    EXPECT_EQ(tavo_sub_count(p), found);
    EXPECT_EQ(src.reads, reads);
    // the deadline ends with the scan: playback reads again, from the host once what the I/O
    // context still holds is used up (pumped by calls, not by time, so a slow machine gets
    // there too)
    ASSERT_EQ(tavo_install_fake_backend(p, nullptr), 0);
    EXPECT_EQ(tavo_pump(p, 0), 0);
    for (int i = 0; i < 200 && src.reads == reads; i++) ASSERT_GE(tavo_pump(p, 0), 0) << tavo_last_error(p);
    EXPECT_GT(src.reads, reads);
    tavo_close(p);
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
                       {1, 1 * kSec, 3 * kSec, "text", 0, 0, 0, 0, "0,0,Default,,0,0,0,,Hello, world, with commas"},
                       {1, 2 * kSec, 45 * kSec / 10, "text", 0, 0, 0, 0,
                        "1,1,Sign,Narrator,10,20,30,,{\\pos(320,40)}Top sign, still"},
                       {1, 5 * kSec, 6 * kSec, "text", 0, 0, 0, 0, "2,0,Default,,0,0,0,,Last line"},
                       {2, 1 * kSec, 25 * kSec / 10, "text", 0, 0, 0, 0, "Hello \"world\""},
                       {2, 3 * kSec, 4 * kSec, "text", 0, 0, 0, 0, "Line one\nLine two \\ back"},
                       // no display time: one second
                       {2, 45 * kSec / 10, 55 * kSec / 10, "text", 0, 0, 0, 0, "No time at all"},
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

// A picture on screen is drawn from its palette: the first cue's top-left pixels use palette
// entry 0 (transparent) and the pixels four columns on use entry 1 (opaque white).
TEST(SubtitleLoad, DvbPictureReachesTheBackend) {
    tavo_player *p = tavo_open_path(fixture("dvbsub.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    ASSERT_EQ(tavo_install_fake_backend(p, nullptr), 0);
    ASSERT_EQ(tavo_select(p, -1, -1, 1, -1), 0);
    EXPECT_EQ(tavo_render_subtitle(p, 600 * kMs), 0);
    int32_t w = 0, h = 0, x = 0, y = 0, hash = 0;
    ASSERT_EQ(tavo_fake_last_overlay(p, &w, &h, &x, &y, &hash), 0);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 200);
    // during the clear event nothing is shown
    EXPECT_EQ(tavo_render_subtitle(p, 2700 * kMs), 1);
    EXPECT_EQ(tavo_render_subtitle(p, 3100 * kMs), 0);
    ASSERT_EQ(tavo_fake_last_overlay(p, &w, &h, &x, &y, &hash), 0);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 6);
    tavo_close(p);
}
