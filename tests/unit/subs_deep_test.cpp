// Subtitles selected deep into a long file: the loader's second context begins near the
// playback position (by the container's index) and reads a small part of the source before the
// first cue is there; the rest of the file follows, and in the end every cue is in the list, in
// file order, once each, as if the whole file had been read from the start.
// subs_deep.mkv: 7200 s of 16x16 video and 1440 SubRip cues, cue n from n x 5 s for 2 s.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "player/player.hpp"
#include "subtitle/runtime.hpp"
#include "subtitle/subtitle.hpp"

namespace {

constexpr int64_t kSec = k_ticks_per_second;
constexpr int32_t kCues = 1440;

int64_t cue_start(int32_t n) { return int64_t(n) * 5 * kSec; }

int64_t scan_bytes(const tavo_player *p) {
    const tavo_subs_rt *rt = p->subs.rt;
    return rt && rt->scan_fmt && rt->scan_fmt->pb ? rt->scan_fmt->pb->bytes_read : -1;
}

int64_t file_size(const std::string &path) {
    int64_t size = 0;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        fseek(f, 0, SEEK_END);
        size = ftell(f);
        fclose(f);
    }
    return size;
}

// The list holds every cue of the file once, in file order.
void expect_every_cue(const tavo_stream *s) {
    ASSERT_EQ(s->cue_count, kCues);
    for (int32_t n = 0; n < kCues; n++) {
        ASSERT_EQ(s->cues[n].start_ticks, cue_start(n)) << "cue " << n;
        ASSERT_EQ(s->cues[n].end_ticks, cue_start(n) + 2 * kSec) << "cue " << n;
        ASSERT_STREQ(s->cues[n].text, ("Cue " + std::to_string(n)).c_str());
    }
}

TEST(SubtitlesDeep, LoaderBeginsNearThePositionAndFindsEveryCueLater) {
    const std::string path = fixture("subs_deep.mkv");
    tavo_player *p = tavo_open_path(path.c_str(), nullptr);
    ASSERT_NE(p, nullptr) << g_open_err;
    tavo_stream *s = &p->streams[1];
    ASSERT_EQ(s->kind, TAVO_KIND_SUBTITLE);
    ASSERT_EQ(tavo_subs_load(p, s), 0);

    // what the subtitle pump asks for at 1 h: the cues from a little before it to 30 s after
    EXPECT_GT(tavo_subs_scan(p, 3600 * kSec, 3630 * kSec, 10 * kSec * 100), 0);
    EXPECT_FALSE(tavo_subs_complete(p));
    EXPECT_EQ(p->subs.rt->scan_phase, k_scan_ahead);
    ASSERT_GT(s->cue_count, 0);
    EXPECT_LT(s->cue_count, 20);  // 10 s before the position to the first cue after 30 s later
    EXPECT_LE(s->cues[0].start_ticks, 3600 * kSec - 5 * kSec);
    bool at_hour = false;
    for (int32_t i = 0; i < s->cue_count; i++) at_hour |= s->cues[i].start_ticks == cue_start(720);
    EXPECT_TRUE(at_hour);
    // a small part of the file was read: the index and the clusters near the position
    const int64_t size = file_size(path);
    const int64_t read = scan_bytes(p);
    EXPECT_GT(read, 0);
    EXPECT_LT(read, size / 8) << read << " of " << size << " bytes";

    // a query wants every cue: the rest of the file, then the part before the position
    EXPECT_GT(tavo_subs_scan(p, INT64_MIN, INT64_MAX, 10 * kSec * 100), 0);
    EXPECT_TRUE(tavo_subs_complete(p));
    expect_every_cue(s);
    tavo_close(p);
}

// A query first reads from the start, as before: the same list.
TEST(SubtitlesDeep, QueryFirstReadsFromTheStart) {
    tavo_player *p = tavo_open_path(fixture("subs_deep.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << g_open_err;
    EXPECT_EQ(tavo_sub_count(p), kCues);
    expect_every_cue(&p->streams[1]);
    tavo_close(p);
}

// A host that records its subtitle pictures and what the loader had read at the first.
struct deep_host {
    tavo_player *p = nullptr;
    struct picture {
        int64_t start, dur;
        int64_t bytes;  // read by the loader when the picture came
    };
    std::vector<picture> pictures;
    int clears = 0;
};

int32_t deep_overlay(void *u, const uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int64_t start,
                     int64_t dur) {
    auto *h = static_cast<deep_host *>(u);
    h->pictures.push_back({start, dur, scan_bytes(h->p)});
    return 0;
}

int32_t deep_clear(void *u) {
    static_cast<deep_host *>(u)->clears++;
    return 0;
}

// Through the pump, as a host plays: the subtitle selected at 1 h shows its cue at once, the
// walk of tavo_next_subtitle and the pictures after a seek back to the start find the cues that
// were read last, and each cue is drawn from the list put in file order.
TEST(SubtitlesDeep, SelectedAtAnHourShowsItsCueAndLaterTheEarlyOnes) {
    const std::string path = fixture("subs_deep.mkv");
    tavo_player *p = tavo_open_path(path.c_str(), "{\"clock_system\":true}");
    ASSERT_NE(p, nullptr) << g_open_err;
    deep_host h;
    h.p = p;
    tavo_backend be;
    memset(&be, 0, sizeof be);
    be.abi = 2;
    be.name = "deep";
    be.user = &h;
    be.subtitle_overlay = deep_overlay;
    be.subtitle_clear = deep_clear;
    ASSERT_EQ(tavo_install_backend(p, &be), 0);

    ASSERT_EQ(tavo_seek(p, 36005 * kSec / 10, TAVO_SEEK_ACCURATE), 0);  // inside cue 720
    ASSERT_EQ(tavo_select(p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, 1, TAVO_SELECT_UNCHANGED), 0);
    for (int i = 0; i < 50 && h.pictures.empty(); i++) tavo_pump(p, 0);
    ASSERT_FALSE(h.pictures.empty());
    EXPECT_EQ(h.pictures[0].start, cue_start(720));
    EXPECT_EQ(h.pictures[0].dur, 2 * kSec);
    EXPECT_GT(h.pictures[0].bytes, 0);
    EXPECT_LT(h.pictures[0].bytes, file_size(path) / 8);

    // the background reading goes on with every pump pass until the list is complete
    for (int i = 0; i < 100000 && !tavo_subs_complete(p); i++) tavo_pump(p, 0);
    ASSERT_TRUE(tavo_subs_complete(p));
    expect_every_cue(&p->streams[1]);
    EXPECT_EQ(tavo_sub_count(p), kCues);
    EXPECT_EQ(tavo_sub_index_at(p, kCues - 1), 1);

    // back to the start: the walk and the pictures are those of the cues read last
    ASSERT_EQ(tavo_seek(p, 105 * kSec / 10, TAVO_SEEK_ACCURATE), 0);  // inside cue 2
    char buf[512];
    ASSERT_EQ(tavo_next_subtitle(p, 1, buf, sizeof buf), 0);
    EXPECT_NE(std::string(buf).find("\"start_ticks\":100000000,"), std::string::npos) << buf;
    ASSERT_EQ(tavo_next_subtitle(p, 1, buf, sizeof buf), 0);
    EXPECT_NE(std::string(buf).find("\"start_ticks\":150000000,"), std::string::npos) << buf;
    const size_t before = h.pictures.size();
    for (int i = 0; i < 50 && h.pictures.size() == before; i++) tavo_pump(p, 0);
    ASSERT_GT(h.pictures.size(), before);
    EXPECT_EQ(h.pictures[before].start, cue_start(2));
    tavo_close(p);
}

}  // namespace
