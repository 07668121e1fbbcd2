// Subtitle cues that last nothing ("00:00:01,000 --> 00:00:01,000", or an ASS event ending where
// it starts): listed by the queries with their own times, never drawn, neither alone nor over
// the cue that starts with them. A cue whose end is missing keeps a length of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/scripted_host.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

constexpr int64_t kSec = 10000000;

using times = std::vector<std::pair<long long, long long>>;

times cue_times(tavo_player *p, int32_t stream) {
    times out;
    for (int32_t i = 0; i < tavo_sub_count(p); i++) {
        if (tavo_sub_index_at(p, i) != stream) continue;
        json_doc j(tavo_sub_json(p, i));
        out.emplace_back(j.num("start_ticks"), j.num("end_ticks"));
    }
    return out;
}

// The picture stream `stream` shows at t as the only selected subtitle, or empty when nothing.
std::vector<uint8_t> picture_at(tavo_player *p, scripted_host &h, int32_t stream, int64_t t) {
    EXPECT_EQ(tavo_select(p, -1, -1, stream, -2), 0) << tavo_last_error(p);
    h.subtitle_calls.clear();
    const int32_t r = tavo_render_subtitle(p, t);
    if (r != 0) {
        EXPECT_EQ(r, 1);
        EXPECT_EQ(h.subtitle_kinds().find('o'), std::string::npos);
        return {};
    }
    EXPECT_EQ(h.subtitle_kinds(), "o");
    return h.subtitle_calls.empty() ? std::vector<uint8_t>{} : h.subtitle_calls.back().rgba;
}

}  // namespace

TEST(SubtitleZeroLength, ListedButNeverShownEmbeddedOrExternal) {
    // sub_zero.mkv: stream 0 SubRip, stream 1 ASS; the same files added as streams 2 and 3, and
    // the references without the zero-length cues as 4 (SubRip) and 5 (ASS)
    player_ptr p = open_player("sub_zero.mkv");
    ASSERT_TRUE(p);
    scripted_host h(k_slot_subtitles, 1, "zero-length");
    ASSERT_EQ(tavo_install_backend(p.get(), &h.table), 0);
    ASSERT_EQ(tavo_add_external_subtitle(p.get(), fixture("sub_zero.srt").c_str()), 2) << tavo_last_error(p.get());
    ASSERT_EQ(tavo_add_external_subtitle(p.get(), fixture("sub_zero.ass").c_str()), 3) << tavo_last_error(p.get());
    ASSERT_EQ(tavo_add_external_subtitle(p.get(), fixture("sub_zero_ref.srt").c_str()), 4);
    ASSERT_EQ(tavo_add_external_subtitle(p.get(), fixture("sub_zero_ref.ass").c_str()), 5);
    const times kStored = {{1 * kSec, 1 * kSec}, {1 * kSec, 3 * kSec}, {4 * kSec, 4 * kSec}, {5 * kSec, 6 * kSec}};
    struct row {
        int32_t stream, ref;
        const char *what;
    };
    for (row r : {row{0, 4, "embedded SubRip"}, row{1, 5, "embedded ASS"}, row{2, 4, "external SubRip"},
                  row{3, 5, "external ASS"}}) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(cue_times(p.get(), r.stream), kStored);
        // "Next" alone from 1 s, nothing at the lone zero-length cue, nothing after "Next" ends
        const std::vector<uint8_t> ref = picture_at(p.get(), h, r.ref, 15 * kSec / 10);
        ASSERT_FALSE(ref.empty());
        for (int64_t t : {1 * kSec, 15 * kSec / 10, 29 * kSec / 10}) {
            EXPECT_TRUE(picture_at(p.get(), h, r.stream, t) == ref) << "at " << t << ": not the picture of \"Next\" alone";
        }
        for (int64_t t : {3 * kSec, 4 * kSec, 45 * kSec / 10, 49 * kSec / 10})
            EXPECT_TRUE(picture_at(p.get(), h, r.stream, t).empty()) << "something shown at " << t;
        EXPECT_FALSE(picture_at(p.get(), h, r.stream, 55 * kSec / 10).empty());

        // the walk lists the zero-length cues with the others
        ASSERT_EQ(tavo_seek(p.get(), 0, 0), 0);
        char buf[512];
        std::vector<std::string> texts;
        while (tavo_next_subtitle(p.get(), r.stream, buf, sizeof buf) == 0) texts.push_back(json_doc(buf).str("text"));
        ASSERT_EQ(texts.size(), 4u);
        EXPECT_NE(texts[0].find("Zero"), std::string::npos) << texts[0];
        EXPECT_NE(texts[2].find("Alone"), std::string::npos) << texts[2];
    }
}

TEST(SubtitleZeroLength, PlaybackHandsOverNoPictureForThem) {
    // only the zero-length "Alone" at 4 s lies between "Next" (ends at 3 s) and "Last" (from 5 s)
    player_ptr p = open_player("sub_zero.mkv");
    ASSERT_TRUE(p);
    scripted_host h(k_slot_subtitles, 1, "zero-length");
    ASSERT_EQ(tavo_install_backend(p.get(), &h.table), 0);
    ASSERT_EQ(tavo_select(p.get(), -1, -1, 0, -2), 0);
    std::string kinds;
    for (int64_t t = 0; t <= 7 * kSec; t += kSec / 10) {
        h.subtitle_calls.clear();
        tavo_render_subtitle(p.get(), t);
        for (const auto &c : h.subtitle_calls) {
            kinds += c.kind;
            if (c.kind == 'o') {
                EXPECT_GT(c.dur, 0) << "a picture of no length at " << t;
            }
        }
    }
    EXPECT_EQ(kinds, "ococ");  // "Next", its end, "Last", its end
}

TEST(SubtitleZeroLength, MissingEndLastsThreeSeconds) {
    // a MicroDVD line without an end ("{150}{}") is a cue whose end is unknown, unlike one that
    // lasts nothing: it gets the default length instead of reaching to the end of time
    const std::string dir = scratch_dir();
    const std::string sub = dir + "/open_end.sub";
    FILE *f = fopen(sub.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("{1}{1}25\n{25}{50}First\n{75}{100}Second\n{150}{}Open end\n", f);
    fclose(f);
    player_ptr p = open_player("clip.mkv");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_add_external_subtitle(p.get(), sub.c_str()), 2) << tavo_last_error(p.get());
    const times got = cue_times(p.get(), 2);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].first, 6 * kSec);
    EXPECT_EQ(got[2].second, 9 * kSec);
}
