// Subtitle queries: cue numbers over all subtitle streams (embedded and external), the cue JSON
// and its escaping, the subtitle delay, and the per-stream cursor walk with its buffer rule and
// its reset by a seek.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

constexpr int64_t kSec = 10000000;
constexpr int64_t kMs = 10000;

// subs.mkv: video 0, ASS 1 (3 cues), SubRip 2 (4 cues); sub.vtt added as stream 3 (3 cues).
tavo_player *open_subs_with_vtt() {
    tavo_player *p = tavo_open_path(fixture("subs.mkv").c_str(), nullptr);
    if (p && tavo_add_external_subtitle(p, fixture("sub.vtt").c_str()) != 3) {
        tavo_close(p);
        return nullptr;
    }
    return p;
}

std::string next_of(tavo_player *p, int32_t stream, int32_t *rc) {
    char buf[2048];
    *rc = tavo_next_subtitle(p, stream, buf, sizeof buf);
    return *rc == 0 ? std::string(buf) : std::string();
}

long long json_int(const std::string &text, const char *key) { return json_doc(text).num(key); }
std::string json_str(const std::string &text, const char *key) { return json_doc(text).str(key); }

}  // namespace

TEST(SubtitleQuery, NumberingRunsOverAllSubtitleStreams) {
    tavo_player *p = open_subs_with_vtt();
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    // the external file is decoded already, the embedded streams are not
    EXPECT_EQ(tavo_sub_index_at(p, 0), 3);
    EXPECT_EQ(tavo_sub_index_at(p, 3), -1);

    ASSERT_EQ(tavo_sub_count(p), 10);
    const int32_t owner[] = {1, 1, 1, 2, 2, 2, 2, 3, 3, 3};
    for (int32_t n = 0; n < 10; n++) {
        EXPECT_EQ(tavo_sub_index_at(p, n), owner[n]) << n;
        EXPECT_EQ(json_int(tavo_sub_json(p, n), "stream"), owner[n]) << n;
    }
    // number 3 is the first cue of the second stream, 7 the first of the external file
    EXPECT_STREQ(tavo_sub_text(p, 3), "Hello \"world\"");
    EXPECT_STREQ(tavo_sub_text(p, 7), "First cue");
    for (int32_t n : {10, -1, 1000}) {
        EXPECT_EQ(tavo_sub_index_at(p, n), -1) << n;
        EXPECT_STREQ(tavo_sub_json(p, n), "{}") << n;
        EXPECT_STREQ(tavo_sub_text(p, n), "") << n;
    }
    tavo_close(p);

    EXPECT_EQ(tavo_sub_count(nullptr), 0);
    EXPECT_EQ(tavo_sub_index_at(nullptr, 0), -1);
    EXPECT_STREQ(tavo_sub_json(nullptr, 0), "{}");
    EXPECT_STREQ(tavo_sub_text(nullptr, 0), "");
}

TEST(SubtitleQuery, CueJsonMembersAndEscaping) {
    tavo_player *p = tavo_open_path(fixture("subs.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    // text cues: no canvas members
    const std::string first = tavo_sub_json(p, 0);
    EXPECT_TRUE(has_members(first, R"({"stream":1,"start_ticks":10000000,"end_ticks":30000000,"kind":"text","w":0,"h":0,)"
                                   R"("x":0,"y":0,"text":"0,0,Default,,0,0,0,,Hello, world, with commas",)"
                                   R"("ass":"0,0,Default,,0,0,0,,Hello, world, with commas"})"));
    EXPECT_EQ(json_doc(first).get("canvas_w"), nullptr) << first;
    const std::string quoted = tavo_sub_json(p, 3);
    EXPECT_NE(quoted.find(R"("text":"Hello \"world\"")"), std::string::npos) << quoted;
    EXPECT_TRUE(has_members(quoted, R"({"stream":2,"start_ticks":10000000,"end_ticks":25000000,"kind":"text","w":0,"h":0,)"
                                    R"("x":0,"y":0,"text":"Hello \"world\"","ass":"0,0,Default,,0,0,0,,Hello \"world\""})"));
    // line breaks, backslashes and tabs are escaped; UTF-8 passes through
    EXPECT_EQ(json_str(tavo_sub_json(p, 4), "text"), "Line one\nLine two \\ back");
    std::string tab = tavo_sub_json(p, 6);
    EXPECT_NE(tab.find("\"text\":\"Tab\\tand \xc3\xbcn\xc3\xaf" "code\""), std::string::npos) << tab;
    tavo_close(p);

    p = tavo_open_path(fixture("dvbsub.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    // the order test of the cue text: an image cue, every member in its place
    EXPECT_STREQ(tavo_sub_json(p, 0),
                 "{\"stream\":1,\"start_ticks\":5000000,\"end_ticks\":15000000,\"kind\":\"image\",\"w\":64,\"h\":16,"
                 "\"x\":40,\"y\":200,\"text\":\"\",\"ass\":\"\",\"canvas_w\":720,\"canvas_h\":576}");
    // the clear event
    const std::string clear = tavo_sub_json(p, 2);
    EXPECT_TRUE(has_members(clear, R"({"stream":1,"start_ticks":25000000,"end_ticks":30000000,"kind":"text","w":0,"h":0,)"
                                   R"("x":0,"y":0,"text":"","ass":""})"));
    EXPECT_EQ(json_doc(clear).get("canvas_w"), nullptr) << clear;
    EXPECT_STREQ(tavo_sub_text(p, 2), "");
    tavo_close(p);
}

TEST(SubtitleQuery, DelayIsClampedAndShiftsEveryReportedTime) {
    tavo_player *p = tavo_open_path(fixture("subs.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    struct {
        int64_t asked, stored;
    } cases[] = {
        {7000000000LL, 6000000000LL},
        {-6000000001LL, -6000000000LL},
        {6000000000LL, 6000000000LL},
        {-25 * kSec / 10, -25 * kSec / 10},
        {0, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(tavo_set_subtitle_delay(p, c.asked), 0);
        EXPECT_EQ(tavo_subtitle_delay(p), c.stored);
        std::string cue = tavo_sub_json(p, 3);
        EXPECT_EQ(json_int(cue, "start_ticks"), 1 * kSec + c.stored);
        EXPECT_EQ(json_int(cue, "end_ticks"), 25 * kSec / 10 + c.stored);
    }
    ASSERT_EQ(tavo_set_subtitle_delay(p, 5 * kSec), 0);
    int32_t rc = 0;
    std::string first = next_of(p, 2, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(json_int(first, "start_ticks"), 6 * kSec);
    EXPECT_EQ(json_int(first, "end_ticks"), 75 * kSec / 10);
    tavo_close(p);

    EXPECT_EQ(tavo_set_subtitle_delay(nullptr, 1), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_subtitle_delay(nullptr), 0);
}

// A picture on screen is taken down when the delay changes, so the next pass redraws under it.
TEST(SubtitleQuery, DelayTakesTheShownPictureDown) {
    scripted_host n(k_slot_subtitles, 1, "counting");
    tavo_backend &with_clear = n.table;
    tavo_backend without_clear = with_clear;
    without_clear.subtitle_clear = nullptr;
    auto overlays = [&n] { return static_cast<int>(n.subtitle_calls.size()) - n.clears(); };

    tavo_player *p = tavo_open_path(fixture("dvbsub.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    ASSERT_EQ(tavo_install_backend(p, &with_clear), 0);
    ASSERT_EQ(tavo_select(p, -1, -1, 1, -1), 0);
    n.subtitle_calls.clear();
    ASSERT_EQ(tavo_render_subtitle(p, 600 * kMs), 0);
    EXPECT_EQ(overlays(), 1);
    ASSERT_EQ(tavo_set_subtitle_delay(p, 100 * kMs), 0);
    EXPECT_EQ(n.clears(), 1);
    ASSERT_EQ(tavo_set_subtitle_delay(p, 0), 0);
    EXPECT_EQ(n.clears(), 1);  // nothing shown any more
    // the same cue is drawn again at the next pass
    ASSERT_EQ(tavo_render_subtitle(p, 600 * kMs), 0);
    EXPECT_EQ(overlays(), 2);

    // without the slot the picture counts as still shown, and a later backend takes it down
    ASSERT_EQ(tavo_install_backend(p, &without_clear), 0);
    ASSERT_EQ(tavo_set_subtitle_delay(p, 100 * kMs), 0);
    EXPECT_EQ(n.clears(), 1);
    ASSERT_EQ(tavo_install_backend(p, &with_clear), 0);
    ASSERT_EQ(tavo_set_subtitle_delay(p, 0), 0);
    EXPECT_EQ(n.clears(), 2);
    tavo_close(p);
}

TEST(SubtitleQuery, CursorWalksOneStreamInOrder) {
    tavo_player *p = tavo_open_path(fixture("subs.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    const char *texts[] = {"Hello \"world\"", "Line one\nLine two \\ back", "No time at all", nullptr};
    int32_t rc = 0;
    for (int i = 0; i < 4; i++) {
        std::string cue = next_of(p, 2, &rc);
        ASSERT_EQ(rc, 0) << i;
        // the walk's objects carry no picture geometry
        EXPECT_EQ(cue.find("\"w\":"), std::string::npos);
        EXPECT_EQ(json_int(cue, "stream"), 2);
        EXPECT_EQ(json_str(cue, "kind"), "text");
        if (texts[i]) {
            EXPECT_EQ(json_str(cue, "text"), texts[i]);
        }
    }
    for (int i = 0; i < 3; i++) {
        next_of(p, 2, &rc);
        EXPECT_EQ(rc, 2);
    }
    // the other stream has a cursor of its own
    std::string ass = next_of(p, 1, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(json_int(ass, "start_ticks"), 1 * kSec);

    // exactly as large as the text leaves no room for its NUL: the cue stays next
    std::string second = next_of(p, 1, &rc);
    ASSERT_EQ(rc, 0);
    std::string third_expected =
        "{\"stream\":1,\"start_ticks\":50000000,\"end_ticks\":60000000,\"kind\":\"text\",\"text\":"
        "\"2,0,Default,,0,0,0,,Last line\",\"ass\":\"2,0,Default,,0,0,0,,Last line\"}";
    std::vector<char> buf(third_expected.size() + 1, 'z');
    EXPECT_EQ(tavo_next_subtitle(p, 1, buf.data(), static_cast<int32_t>(third_expected.size())), TAVO_ERR_ARG);
    EXPECT_EQ(buf[0], 'z');  // nothing written
    ASSERT_EQ(tavo_next_subtitle(p, 1, buf.data(), static_cast<int32_t>(buf.size())), 0);
    EXPECT_EQ(std::string(buf.data()), third_expected);
    EXPECT_EQ(tavo_next_subtitle(p, 1, buf.data(), static_cast<int32_t>(buf.size())), 2);
    tavo_close(p);
}

TEST(SubtitleQuery, CursorArguments) {
    tavo_player *p = tavo_open_path(fixture("subs.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    char buf[512];
    EXPECT_EQ(tavo_next_subtitle(nullptr, 1, buf, sizeof buf), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_next_subtitle(p, 1, nullptr, 10), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_next_subtitle(p, 1, buf, 0), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_next_subtitle(p, 1, buf, -5), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_next_subtitle(p, 0, buf, sizeof buf), TAVO_ERR_RANGE);  // video
    EXPECT_EQ(tavo_next_subtitle(p, 3, buf, sizeof buf), TAVO_ERR_RANGE);  // past the table
    EXPECT_EQ(tavo_next_subtitle(p, 64, buf, sizeof buf), TAVO_ERR_RANGE);
    // a negative stream is the primary subtitle stream, when there is one
    ASSERT_EQ(tavo_select(p, -1, -1, TAVO_SELECT_NONE, -1), 0);
    EXPECT_EQ(tavo_next_subtitle(p, -1, buf, sizeof buf), TAVO_ERR_RANGE);
    ASSERT_EQ(tavo_select(p, -1, -1, 2, -1), 0);
    ASSERT_EQ(tavo_next_subtitle(p, -1, buf, sizeof buf), 0);
    EXPECT_EQ(json_int(buf, "stream"), 2);
    EXPECT_EQ(json_str(buf, "text"), "Hello \"world\"");
    tavo_close(p);
}

TEST(SubtitleQuery, SeekRestartsEveryCursorAtTheLandingPosition) {
    tavo_player *p = open_subs_with_vtt();
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    int32_t rc = 0;
    for (int32_t stream : {1, 2, 3})
        while (next_of(p, stream, &rc), rc == 0) {
        }
    EXPECT_EQ(rc, 2);
    next_of(p, 2, &rc);
    EXPECT_EQ(rc, 2);  // stays at the end until a seek

    const int32_t epoch = tavo_source_epoch(p);
    ASSERT_EQ(tavo_seek(p, 35 * kSec / 10, 0), 0);
    EXPECT_EQ(tavo_source_epoch(p), epoch + 1);
    const int64_t landed = tavo_last_seek_landed_ticks(p);
    ASSERT_NEAR(static_cast<double>(landed), 35.0 * kSec / 10, 200000.0);

    // each walk restarts with the first cue still on screen at the landing position
    std::string ass = next_of(p, 1, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(json_int(ass, "start_ticks"), 2 * kSec);  // 2.0-4.5 s
    std::string srt = next_of(p, 2, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(json_int(srt, "start_ticks"), 3 * kSec);  // 3.0-4.0 s
    std::string vtt = next_of(p, 3, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(json_int(vtt, "start_ticks"), 3500 * kMs);  // 3.5-5.0 s
    std::string after = next_of(p, 2, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(json_int(after, "start_ticks"), 4500 * kMs);

    // the restart point honours the delay: with -2 s, at 4 s every cue of stream 2 but the last
    // has ended
    ASSERT_EQ(tavo_set_subtitle_delay(p, -2 * kSec), 0);
    ASSERT_EQ(tavo_seek(p, 4 * kSec, 0), 0);
    std::string delayed = next_of(p, 2, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(json_int(delayed, "start_ticks"), 4 * kSec);  // 6.0-7.25 s stored
    tavo_close(p);
}
