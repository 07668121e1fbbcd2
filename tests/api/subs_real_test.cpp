// Subtitles as real files carry them, through the public interface: cues late in a long file,
// DVB events of several regions, pictures in the video's pixels, both selected streams in one
// picture, overlapping and animated cues, character sets, plain text, the walk after a seek, and
// a pump that idles while a picture stays on screen. Fixtures: tests/fixtures/gen/65_subs_real.sh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/scripted_host.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

constexpr int64_t kSec = 10000000;
constexpr int64_t kMs = 10000;

// Opaque pixels of a recorded picture inside rows [y0, y1) of the frame it is drawn on.
int opaque_rows(const overlay_call &c, int32_t y0, int32_t y1) {
    int n = 0;
    for (int32_t r = 0; r < c.h; r++) {
        const int32_t y = c.y + r;
        if (y < y0 || y >= y1) continue;
        for (int32_t k = 0; k < c.w; k++) n += c.rgba[(static_cast<size_t>(r) * c.w + k) * 4 + 3] != 0;
    }
    return n;
}

}  // namespace

// No packet cap loses cues: the last cues lie after 205,000 packets of video.
TEST(SubtitleReal, CuesAfter200000PacketsAreLoaded) {
    player_ptr p = open_player("long_tail.mkv");
    ASSERT_TRUE(p);
    // DVB: two pictures and their clear events; SubRip: two cues
    ASSERT_EQ(tavo_sub_count(p.get()), 6);
    json_doc last_image(tavo_sub_json(p.get(), 2));
    EXPECT_EQ(last_image.str("kind"), "image");
    EXPECT_EQ(last_image.num("start_ticks"), 204 * kSec);
    json_doc last_text(tavo_sub_json(p.get(), 5));
    EXPECT_EQ(last_text.num("start_ticks"), 204 * kSec);
    EXPECT_STREQ(tavo_sub_text(p.get(), 5), "After two hundred thousand packets");
}

// A DVB event whose lines are regions of their own is one image cue spanning them all; drawn, it
// holds the pixels of both lines. With video selected it comes in the video's pixels.
TEST(SubtitleReal, DvbEventOfTwoRegions) {
    struct row {
        const char *what;
        int32_t video;
        int32_t x, y, w, h;
    } rows[] = {
        {"canvas", TAVO_SELECT_NONE, 160, 470, 400, 70},
        {"640x360 video", TAVO_SELECT_UNCHANGED, 142, 294, 356, 44},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        player_ptr p = open_player("dvb_regions.mkv");
        ASSERT_TRUE(p);
        scripted_host rec(k_slot_subtitles, TAVO_BACKEND_ABI_MAX, "recorder");
        ASSERT_EQ(tavo_install_backend(p.get(), &rec.table), 0);
        ASSERT_EQ(tavo_sub_count(p.get()), 3 * 2 + 2);  // pictures, clear events, SubRip cues
        json_doc cue(tavo_sub_json(p.get(), 0));
        EXPECT_EQ(cue.str("kind"), "image");
        EXPECT_EQ(cue.num("x"), 160);
        EXPECT_EQ(cue.num("y"), 470);
        EXPECT_EQ(cue.num("w"), 400);
        EXPECT_EQ(cue.num("h"), 70);
        EXPECT_EQ(cue.num("canvas_w"), 720);
        EXPECT_EQ(cue.num("canvas_h"), 576);
        EXPECT_EQ(cue.num("end_ticks"), 1200 * kMs);  // the clear event ends it

        ASSERT_EQ(tavo_select(p.get(), r.video, -1, 1, -1), 0);
        rec.subtitle_calls.clear();
        EXPECT_EQ(tavo_render_subtitle(p.get(), 600 * kMs), 0);
        ASSERT_EQ(rec.subtitle_kinds(), "o");
        const overlay_call &o = rec.subtitle_calls[0];
        EXPECT_EQ(o.x, r.x);
        EXPECT_EQ(o.y, r.y);
        EXPECT_EQ(o.w, r.w);
        EXPECT_EQ(o.h, r.h);
        // both lines are there: ink in the upper and in the lower half of the picture
        EXPECT_GT(opaque_rows(o, o.y, o.y + o.h / 2), o.w * o.h / 8);
        EXPECT_GT(opaque_rows(o, o.y + o.h / 2, o.y + o.h), o.w * o.h / 8);
        if (r.video == TAVO_SELECT_NONE) {
            EXPECT_EQ(opaque_pixels(o), (300 + 226) * 22);  // ink in 6 of every 8 columns
        }
    }
}

// The primary (DVB) and the secondary (SubRip) stream come as one picture: the secondary's text
// at the top, the primary's picture at the bottom; the picture goes down only when neither
// shows anything.
TEST(SubtitleReal, PrimaryAndSecondaryShareOnePicture) {
    player_ptr p = open_player("dvb_regions.mkv");
    ASSERT_TRUE(p);
    scripted_host rec(k_slot_subtitles, TAVO_BACKEND_ABI_MAX, "recorder");
    ASSERT_EQ(tavo_install_backend(p.get(), &rec.table), 0);
    ASSERT_EQ(tavo_select(p.get(), -1, -1, 1, 2), 0);
    rec.subtitle_calls.clear();
    struct step {
        int64_t t;
        const char *kinds;
        bool top, bottom;
        int64_t start, dur;
    } steps[] = {
        {300 * kMs, "o", true, false, 200 * kMs, 300 * kMs},   // secondary alone
        {600 * kMs, "oo", true, true, 500 * kMs, 500 * kMs},   // both
        {1100 * kMs, "ooo", false, true, 1000 * kMs, 200 * kMs},  // primary alone
        {1300 * kMs, "oooc", false, false, 0, 0},             // neither
        {1450 * kMs, "oooco", true, false, 1400 * kMs, 100 * kMs},
        {1600 * kMs, "ooocoo", true, true, 1500 * kMs, 300 * kMs},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.t);
        tavo_render_subtitle(p.get(), st.t);
        ASSERT_EQ(rec.subtitle_kinds(), st.kinds);
        const overlay_call &o = rec.subtitle_calls.back();
        if (o.kind != 'o') continue;
        EXPECT_EQ(opaque_rows(o, 0, 90) > 0, st.top);
        EXPECT_EQ(opaque_rows(o, 270, 360) > 0, st.bottom);
        EXPECT_EQ(o.start, st.start);
        EXPECT_EQ(o.dur, st.dur);
    }
}

// Every active cue is on screen; a new picture at each change of the active set, from the
// change to the next one; an animated cue is drawn again as it moves, a still one once.
TEST(SubtitleReal, OverlappingAndMovingCues) {
    player_ptr p = open_player("overlap.mkv");
    ASSERT_TRUE(p);
    scripted_host rec(k_slot_subtitles, TAVO_BACKEND_ABI_MAX, "recorder");
    ASSERT_EQ(tavo_install_backend(p.get(), &rec.table), 0);
    ASSERT_EQ(tavo_select(p.get(), -1, -1, 1, -1), 0);
    rec.subtitle_calls.clear();
    struct step {
        int64_t t;
        int64_t start, dur;  // dur 0: the picture goes down
        bool top, bottom;
    } steps[] = {
        {15 * kSec / 10, 1 * kSec, 1 * kSec, false, true},
        {25 * kSec / 10, 2 * kSec, 1 * kSec, true, true},  // the sign under the dialogue
        {35 * kSec / 10, 3 * kSec, 15 * kSec / 10, true, false},
        {47 * kSec / 10, 0, 0, false, false},
        {55 * kSec / 10, 5 * kSec, 1 * kSec, false, true},
        {65 * kSec / 10, 6 * kSec, 1 * kSec, true, true},  // a short line inside a long one
        {75 * kSec / 10, 7 * kSec, 2 * kSec, false, true},
        {95 * kSec / 10, 0, 0, false, false},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.t);
        const size_t before = rec.subtitle_calls.size();
        tavo_render_subtitle(p.get(), st.t);
        ASSERT_EQ(rec.subtitle_calls.size(), before + 1);
        const overlay_call &o = rec.subtitle_calls.back();
        ASSERT_EQ(o.kind, st.dur ? 'o' : 'c');
        if (!st.dur) continue;
        EXPECT_EQ(o.start, st.start);
        EXPECT_EQ(o.dur, st.dur);
        EXPECT_EQ(opaque_rows(o, 0, 60) > 0, st.top);
        EXPECT_EQ(opaque_rows(o, 120, 180) > 0, st.bottom);
    }
    // 10-12 s: the moving cue, rendered every 50 ms
    const size_t before = rec.subtitle_calls.size();
    for (int64_t t = 10 * kSec; t < 12 * kSec; t += kSec / 20) tavo_render_subtitle(p.get(), t);
    EXPECT_GE(rec.subtitle_calls.size() - before, 30u);
    // 7-9 s: the long line alone does not move
    const size_t still = rec.subtitle_calls.size();
    for (int64_t t = 7 * kSec; t < 9 * kSec; t += kSec / 20) tavo_render_subtitle(p.get(), t);
    EXPECT_EQ(rec.subtitle_calls.size() - still, 1u);
}

// A picture on screen that does not change is no work: the pump idles (waits its budget out and
// returns 1), paused or playing, and a cue that lasts beyond the end of the video lets playback
// end.
TEST(SubtitleReal, UnchangedPictureIsNoPumpWork) {
    // paused on the system clock: the clock stands at 0, where the 1..501 s cue shows (delay -1 s)
    player_ptr p = open_player("sub_long.mkv", "{\"clock_system\":true}");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_install_fake_backend(p.get(), nullptr), 0);
    ASSERT_EQ(tavo_select(p.get(), -1, -1, 1, -1), 0);
    ASSERT_EQ(tavo_set_subtitle_delay(p.get(), -1 * kSec), 0);
    ASSERT_EQ(tavo_pump(p.get(), 0), 0);
    int32_t overlays = 0;
    ASSERT_EQ(tavo_fake_counters(p.get(), nullptr, nullptr, nullptr, &overlays), 0);
    ASSERT_EQ(overlays, 1);
    for (int i = 0; i < 200 && tavo_pump(p.get(), 0) == 0; i++) {
    }
    EXPECT_EQ(tavo_pump(p.get(), 0), 1);
    EXPECT_EQ(tavo_pump(p.get(), 5), 1);  // a pump with a budget waits it out like any idle pump
    ASSERT_EQ(tavo_fake_counters(p.get(), nullptr, nullptr, nullptr, &overlays), 0);
    EXPECT_EQ(overlays, 1);

    // playing (the clock follows the video): the cue runs on past the end, playback still ends
    p = open_player("sub_long.mkv");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_install_fake_backend(p.get(), nullptr), 0);
    ASSERT_EQ(tavo_select(p.get(), -1, -1, 1, -1), 0);
    ASSERT_EQ(tavo_play(p.get()), 0);
    EXPECT_EQ(pump_until_end(p.get(), 1000), 2);
    EXPECT_EQ(tavo_fake_video_frames(p.get()), 50);
    ASSERT_EQ(tavo_fake_counters(p.get(), nullptr, nullptr, nullptr, &overlays), 0);
    EXPECT_GE(overlays, 1);
}

// Text that is not UTF-8: "auto" reads it as CP1252, a named set goes to FFmpeg, and "UTF-8"
// refuses the cues that are not.
TEST(SubtitleReal, CharacterSets) {
    struct row {
        const char *config;
        int32_t cues;
        const char *first;
    } rows[] = {
        {nullptr, 3, "Caf\xc3\xa9"},
        {"{\"sub_charenc\":\"auto\"}", 3, "Caf\xc3\xa9"},
        {"{\"sub_charenc\":\"ISO-8859-1\"}", 3, "Caf\xc3\xa9"},
        {"{\"sub_charenc\":\"UTF-8\"}", 1, "plain"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.config ? r.config : "default");
        player_ptr p = open_player("clip.mkv", r.config);
        ASSERT_TRUE(p);
        const int32_t slot = tavo_add_external_subtitle(p.get(), fixture("latin1.srt").c_str());
        ASSERT_GE(slot, 0) << tavo_last_error(p.get());
        ASSERT_EQ(tavo_sub_count(p.get()), r.cues);
        EXPECT_STREQ(tavo_sub_text(p.get(), 0), r.first);
        if (r.cues == 3) {
            EXPECT_STREQ(tavo_sub_text(p.get(), 1), "na\xc3\xafve");
            EXPECT_EQ(json_doc(tavo_sub_json(p.get(), 0)).str("text"), "Caf\xc3\xa9");
        }
    }
    EXPECT_EQ(json_doc(tavo_get_config(open_player("clip.mkv").get())).str("sub_charenc"), "auto");
}

// The text of a cue is its plain text: mov_text's binary payload and ASS event fields are gone.
TEST(SubtitleReal, PlainTextOfMovTextAndAss) {
    player_ptr p = open_player("mov_text.mp4");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_sub_count(p.get()), 2);
    EXPECT_STREQ(tavo_sub_text(p.get(), 0), "Hello world");
    EXPECT_STREQ(tavo_sub_text(p.get(), 1), "Line one\nLine two");
    p = open_player("overlap.mkv");
    ASSERT_TRUE(p);
    EXPECT_STREQ(tavo_sub_text(p.get(), 1), "Sign at the top");
    EXPECT_STREQ(tavo_sub_text(p.get(), 4), "Moving");
}

// After a seek the walk returns only cues still on screen at the landing position or later,
// also those that come later in the list.
TEST(SubtitleReal, WalkAfterSeekSkipsEndedCues) {
    player_ptr p = open_player("sub_long.mkv");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_seek(p.get(), 15 * kSec / 10, 0), 0);  // the video is 2 s long
    const int64_t landed = tavo_last_seek_landed_ticks(p.get());
    ASSERT_NEAR(static_cast<double>(landed), 15.0 * kSec / 10, kSec / 10.0);
    char buf[512];
    // 1..501 s, then 2..3 s (after the landing): both
    ASSERT_EQ(tavo_next_subtitle(p.get(), 1, buf, sizeof buf), 0);
    EXPECT_EQ(json_doc(buf).num("start_ticks"), 1 * kSec);
    ASSERT_EQ(tavo_next_subtitle(p.get(), 1, buf, sizeof buf), 0);
    EXPECT_EQ(json_doc(buf).num("start_ticks"), 2 * kSec);
    // with the subtitles 2 s earlier the short cue has ended at the landing position
    ASSERT_EQ(tavo_set_subtitle_delay(p.get(), -2 * kSec), 0);
    ASSERT_EQ(tavo_seek(p.get(), 15 * kSec / 10, 0), 0);
    ASSERT_EQ(tavo_next_subtitle(p.get(), 1, buf, sizeof buf), 0);
    EXPECT_EQ(json_doc(buf).num("start_ticks"), -1 * kSec);
    EXPECT_EQ(tavo_next_subtitle(p.get(), 1, buf, sizeof buf), 2);
}
