// The open's automatic choice of tracks: the preferred languages first, then the file's forced
// and default flags. tracks.mkv: video 0; audio 1 eng, 2 ger (default), 3 jpn; subtitles 4 eng,
// 5 ger (forced), 6 fra (default). tracks_default_sub.mkv is the same without the forced flag.
#include <gtest/gtest.h>

#include <string>

#include "common/fixtures.hpp"
#include "tavo.h"

namespace {

struct choice_case {
    const char *file;
    const char *config;
    int audio, sub;
};

TEST(DefaultTracks, LanguagesThenFlags) {
    const choice_case cases[] = {
        {"tracks.mkv", nullptr, 2, 5},                        // default audio; forced subtitle in its language
        {"tracks_default_sub.mkv", nullptr, 2, 6},            // no forced track: the default one
        {"tracks.mkv", "{\"audio_lang\":\"jpn\"}", 3, 6},     // the forced German lines are not for Japanese
        {"tracks.mkv", "{\"audio_lang\":\"en\"}", 1, 6},      // two-letter code finds "eng"
        {"tracks.mkv", "{\"audio_lang\":\"xx,JA\"}", 3, 6},   // order of preference, any case
        {"tracks.mkv", "{\"audio_lang\":\"xx\"}", 2, 5},      // no match: the flags decide
        {"tracks.mkv", "{\"sub_lang\":\"xx, en\"}", 2, 4},
        {"tracks.mkv", "{\"sub_lang\":\"fr\",\"audio_lang\":\"de\"}", 2, 6},
        {"select_table.mkv", nullptr, 1, -1},                 // no flags, no subtitle shown
    };
    for (const choice_case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.config ? c.config : "(no config)"));
        tavo_player *p = tavo_open_path(fixture(c.file).c_str(), c.config);
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        EXPECT_EQ(tavo_selected(p, TAVO_SELECTED_VIDEO), 0);
        EXPECT_EQ(tavo_selected(p, TAVO_SELECTED_AUDIO), c.audio);
        EXPECT_EQ(tavo_selected(p, TAVO_SELECTED_SUB_PRIMARY), c.sub);
        EXPECT_EQ(tavo_selected(p, TAVO_SELECTED_SUB_SECONDARY), -1);
        tavo_close(p);
    }
}

// The chosen subtitle is shown without the host asking: its first cue reaches the backend.
TEST(DefaultTracks, ChosenSubtitleIsShown) {
    tavo_player *p = tavo_open_path(fixture("tracks.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    ASSERT_EQ(tavo_install_fake_backend(p, nullptr), 0);
    ASSERT_EQ(tavo_play(p), 0);
    int32_t r = 0;
    for (int i = 0; i < 400 && r != TAVO_PUMP_ENDED && r >= 0; i++) r = tavo_pump(p, 20);
    EXPECT_EQ(r, TAVO_PUMP_ENDED) << tavo_last_error(p);
    int32_t frames = 0, dropped = 0, repeated = 0, overlays = 0;
    tavo_fake_counters(p, &frames, &dropped, &repeated, &overlays);
    EXPECT_GT(overlays, 0);  // sub.srt's first cue starts at 1 s of the 2 s clip
    tavo_close(p);
}

}  // namespace
