// Subtitle rendering through the public interface: text cues drawn by libass with the source's
// attached fonts, the default frame without video, delay and "sub_render", playback through the
// fake backend, and the `tavo subs --render` picture.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/scripted_host.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

constexpr int64_t kSec = 10000000;

uint32_t fnv1a(const std::vector<uint8_t> &bytes) {
    uint32_t h = 0x811C9DC5u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

TEST(SubtitleRender, AttachedFontDrawsTheFamilyTheScriptNames) {
    player_ptr o(tavo_open_path(fixture("font_named.mkv").c_str(), nullptr));
    ASSERT_NE(o.get(), nullptr) << tavo_last_open_error();
    scripted_host h(k_slot_subtitles, 1, "render-test");
    ASSERT_EQ(tavo_install_backend(o.get(), &h.table), 0);
    ASSERT_EQ(tavo_select(o.get(), -1, -1, 1, -2), 0);
    h.subtitle_calls.clear();
    // the same text in the attached "Tavo Attfont" (DejaVu Serif renamed), DejaVu Serif, DejaVu Sans
    for (int64_t t : {1 * kSec + kSec / 2, 3 * kSec + kSec / 2, 5 * kSec + kSec / 2}) {
        EXPECT_EQ(tavo_render_subtitle(o.get(), t), 0) << t;
        EXPECT_EQ(tavo_render_subtitle(o.get(), t + 1), 0);  // still current: not drawn again
    }
    ASSERT_EQ(h.subtitle_kinds(), "ooo");
    for (size_t i = 0; i < 3; i++) {
        const overlay_call &s = h.subtitle_calls[i];
        EXPECT_EQ(s.w, 640);  // the video's size
        EXPECT_EQ(s.h, 360);
        EXPECT_EQ(s.stride, 2560);
        EXPECT_EQ(s.x, 0);
        EXPECT_EQ(s.y, 0);
        EXPECT_EQ(s.start, static_cast<int64_t>(1 + 2 * i) * kSec);
        EXPECT_EQ(s.dur, kSec);
        EXPECT_GT(opaque_pixels(s), 500) << i;
    }
    EXPECT_EQ(fnv1a(h.subtitle_calls[0].rgba), fnv1a(h.subtitle_calls[1].rgba)) << "the attached font was not used";
    EXPECT_NE(fnv1a(h.subtitle_calls[1].rgba), fnv1a(h.subtitle_calls[2].rgba));
    EXPECT_EQ(tavo_render_subtitle(o.get(), 6 * kSec), 1);
    EXPECT_EQ(h.subtitle_kinds(), "oooc");
}

TEST(SubtitleRender, DefaultFrameDelayAndClear) {
    player_ptr o(tavo_open_path(fixture("subs_novideo.mkv").c_str(), nullptr));
    ASSERT_NE(o.get(), nullptr) << tavo_last_open_error();
    scripted_host h(k_slot_subtitles, 1, "render-test");
    ASSERT_EQ(tavo_install_backend(o.get(), &h.table), 0);
    ASSERT_EQ(tavo_select(o.get(), -1, -1, 1, -2), 0);
    h.subtitle_calls.clear();
    EXPECT_EQ(tavo_render_subtitle(o.get(), 2 * kSec), 0);
    ASSERT_EQ(h.subtitle_kinds(), "o");
    EXPECT_EQ(h.subtitle_calls[0].w, 1280);
    EXPECT_EQ(h.subtitle_calls[0].h, 720);
    EXPECT_EQ(h.subtitle_calls[0].stride, 5120);
    EXPECT_EQ(h.subtitle_calls[0].start, 1 * kSec);
    EXPECT_EQ(h.subtitle_calls[0].dur, 2 * kSec);
    EXPECT_GT(opaque_pixels(h.subtitle_calls[0]), 100);
    EXPECT_EQ(tavo_render_subtitle(o.get(), 3 * kSec - 1), 0);
    EXPECT_EQ(tavo_render_subtitle(o.get(), 3 * kSec), 1);
    EXPECT_EQ(tavo_render_subtitle(o.get(), 4 * kSec), 1);
    EXPECT_EQ(h.subtitle_kinds(), "oc");

    // +5 s: the cue stored at 1 s..3 s is on screen from 6 s and reported from there
    ASSERT_EQ(tavo_set_subtitle_delay(o.get(), 5 * kSec), 0);
    h.subtitle_calls.clear();
    EXPECT_EQ(tavo_render_subtitle(o.get(), 6 * kSec - 1), 1);
    EXPECT_EQ(tavo_render_subtitle(o.get(), 6 * kSec), 0);
    ASSERT_EQ(h.subtitle_kinds(), "o");
    EXPECT_EQ(h.subtitle_calls[0].start, 6 * kSec);
    EXPECT_EQ(h.subtitle_calls[0].dur, 2 * kSec);
}

TEST(SubtitleRender, SubRenderOffDrawsNoText) {
    player_ptr o(tavo_open_path(fixture("subs_novideo.mkv").c_str(), "{\"sub_render\":false}"));
    ASSERT_NE(o.get(), nullptr) << tavo_last_open_error();
    scripted_host h(k_slot_subtitles, 1, "render-test");
    ASSERT_EQ(tavo_install_backend(o.get(), &h.table), 0);
    ASSERT_EQ(tavo_select(o.get(), -1, -1, 1, -2), 0);
    h.subtitle_calls.clear();
    EXPECT_EQ(tavo_render_subtitle(o.get(), 2 * kSec), 1);
    EXPECT_EQ(h.subtitle_kinds(), "");
    EXPECT_EQ(tavo_render_subtitle(nullptr, 0), TAVO_ERR_ARG);
}

// Playing through the fake backend hands over each text cue once, at its time, frame-sized.
TEST(SubtitleRender, PlaybackOverlaysThroughFakeBackend) {
    player_ptr o(tavo_open_path(fixture("subs_novideo.mkv").c_str(), nullptr));
    ASSERT_NE(o.get(), nullptr) << tavo_last_open_error();
    ASSERT_EQ(tavo_install_fake_backend(o.get(), "{}"), 0);
    ASSERT_EQ(tavo_select(o.get(), -1, -1, 1, -2), 0);
    ASSERT_EQ(tavo_play(o.get()), 0);
    int32_t last_seen = 0;
    std::vector<int64_t> clocks;
    for (int i = 0; i < 20000 && tavo_clock_now(o.get()) < 7 * kSec; i++) {
        int32_t r = tavo_pump(o.get(), 2);  // the fake's audio plays in real time
        ASSERT_GE(r, 0) << tavo_last_error(o.get());
        int32_t overlays = 0;
        ASSERT_EQ(tavo_fake_counters(o.get(), nullptr, nullptr, nullptr, &overlays), 0);
        if (overlays != last_seen) {
            int32_t w = 0, hgt = 0, x = -1, y = -1, hash = 0;
            ASSERT_EQ(tavo_fake_last_overlay(o.get(), &w, &hgt, &x, &y, &hash), 0);
            EXPECT_EQ(w, 1280);
            EXPECT_EQ(hgt, 720);
            EXPECT_EQ(x, 0);
            EXPECT_EQ(y, 0);
            last_seen = overlays;
        }
        if (r == 2) break;
    }
    EXPECT_EQ(last_seen, 2);
    std::string log = tavo_fake_log_json(o.get());
    yyjson_doc *doc = yyjson_read(log.c_str(), log.size(), 0);
    ASSERT_NE(doc, nullptr) << log;
    yyjson_val *subs = yyjson_obj_get(yyjson_doc_get_root(doc), "subtitles");
    ASSERT_TRUE(yyjson_is_arr(subs)) << log;
    ASSERT_EQ(yyjson_arr_size(subs), 2u) << log;
    const int64_t want[2] = {1 * kSec, 5 * kSec};
    for (size_t i = 0; i < 2; i++) {
        yyjson_val *e = yyjson_arr_get(subs, i);
        EXPECT_EQ(yyjson_get_sint(yyjson_obj_get(e, "pts")), want[i]) << log;
        EXPECT_EQ(yyjson_get_int(yyjson_obj_get(e, "w")), 1280);
        EXPECT_EQ(yyjson_get_int(yyjson_obj_get(e, "h")), 720);
    }
    yyjson_doc_free(doc);
}

// `tavo subs FILE --render T OUT.png` writes the picture on screen at T as an RGBA PNG.
TEST(SubtitleRender, CliWritesPng) {
    const std::string dir = scratch_dir();
    const std::string png = dir + "/line.png";
    int status = -1;
    std::string out = run_capture(tavo_cli() + " subs '" + fixture("font_named.mkv") + "' --render 1.5 '" + png + "'", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(has_members(out, R"({"width":640,"height":360,"start_ticks":10000000,"duration_ticks":10000000})"));
    std::string probe = run_capture("ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt -of csv=p=0 '" +
                                    png + "'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(probe, "png,640,360,rgba\n");

    // nothing on screen: no file, a failure
    const std::string none = dir + "/none.png";
    run_capture(tavo_cli() + " subs '" + fixture("font_named.mkv") + "' --render 2.5 '" + none + "' 2>&1", &status);
    EXPECT_NE(status, 0);
    FILE *f = fopen(none.c_str(), "rb");
    EXPECT_EQ(f, nullptr);
    if (f) fclose(f);
}

}  // namespace

// Times at the ends of the tick range, a subtitle delay there too and a backend clock that says
// INT64_MAX: every sum saturates (the sanitizer build aborts on a signed overflow; the delay
// itself is clamped to ten minutes, the render times are not).
TEST(SubtitleRender, TimesAtTheEndsOfTheRange) {
    scripted_host host(k_slots_playback);
    host.mode = clock_mode::fixed;
    host.clock = INT64_MAX;
    player_ptr p = host.open("subs.mkv", "{\"drop_ms\":120,\"sub_render\":true}");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_select(p.get(), TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, 1, 2), 0);
    ASSERT_EQ(tavo_play(p.get()), 0);
    for (int64_t delay : {INT64_MAX, INT64_MIN, int64_t{0}}) {
        SCOPED_TRACE(delay);
        ASSERT_EQ(tavo_set_subtitle_delay(p.get(), delay), 0);
        ASSERT_EQ(tavo_set_audio_delay(p.get(), delay), 0);
        for (int64_t t : {INT64_MAX, INT64_MIN, int64_t{0}, int64_t{15000000}})
            EXPECT_GE(tavo_render_subtitle(p.get(), t), 0);
        for (int i = 0; i < 4; i++) EXPECT_GE(tavo_pump(p.get(), 0), 0);
        char cue[1024];
        ASSERT_EQ(tavo_seek(p.get(), 0, 0), 0);
        ASSERT_GE(tavo_next_subtitle(p.get(), 2, cue, sizeof cue), 0) << tavo_last_error(p.get());
        json_doc d(tavo_sub_json(p.get(), 0));
        EXPECT_LT(jint(d.root(), "start_ticks"), jint(d.root(), "end_ticks"));
    }
}
