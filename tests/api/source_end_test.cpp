// Sources on which little or nothing plays still end: subtitles alone end after their last cue,
// a stream that cannot be decoded is reported once and the rest plays to its end, and with
// nothing to play the pump ends at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/mem_host.hpp"
#include "common/player.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

struct sub_end_case {
    const char *name;
    const char *file;
    bool custom_input;   // opened through callbacks: the cues come from the pump's packets
    int64_t last_end;    // where playback ends, ticks
};

// Plays at rate 8 on the system clock until ENDED (or about 10 s of wall time); the clock then.
int64_t play_subs_to_end(tavo_player *p, int32_t *result) {
    EXPECT_EQ(tavo_set_rate(p, 8.0), 0);
    EXPECT_EQ(tavo_play(p), 0);
    int32_t r = TAVO_PUMP_IDLE;
    for (int i = 0; i < 1000 && r != TAVO_PUMP_ENDED && r >= 0; i++) r = tavo_pump(p, 10);
    *result = r;
    return tavo_clock_now(p);
}

}  // namespace

// A source of subtitles alone ends after the end of its last cue (with the subtitle delay),
// opened by path and through callbacks.
TEST(SourceEnd, SubtitlesAloneEndAfterTheLastCue) {
    // DVB pictures: the last one would show from 3.0 s until its page times out at 33 s, the
    // source lasts 3 s
    const sub_end_case cases[] = {
        {"text by path", "sub_only_srt.mkv", false, 72500000},
        {"text through callbacks", "sub_only_srt.mkv", true, 72500000},
        {"DVB by path", "sub_only_dvb.mkv", false, 30000000},
        {"DVB through callbacks", "sub_only_dvb.mkv", true, 30000000},
    };
    for (const sub_end_case &c : cases) {
        SCOPED_TRACE(c.name);
        mem_host m;
        m.data = read_whole_file(fixture(c.file));
        tavo_io io = mem_io(&m);
        player_ptr p(c.custom_input ? tavo_open_io(&io, c.file, "{\"clock_system\":true}")
                                    : tavo_open_path(fixture(c.file).c_str(), "{\"clock_system\":true}"));
        ASSERT_TRUE(p);
        scripted_host h;
        ASSERT_EQ(h.install(p.get()), 0);
        ASSERT_EQ(tavo_select(p.get(), TAVO_SELECT_NONE, TAVO_SELECT_NONE, 0, TAVO_SELECT_UNCHANGED), 0);
        int32_t r = 0;
        const int64_t at = play_subs_to_end(p.get(), &r);
        ASSERT_EQ(r, TAVO_PUMP_ENDED) << tavo_last_error(p.get());
        EXPECT_FALSE(h.subtitle_calls.empty());
        EXPECT_GE(at, c.last_end);
        EXPECT_LT(at, c.last_end + 10000000) << "ended long after the last cue";
        EXPECT_EQ(tavo_pump(p.get(), 10), TAVO_PUMP_ENDED);  // and stays ended
    }
    // A subtitle delay moves the end with the cues.
    player_ptr p(tavo_open_path(fixture("sub_only_srt.mkv").c_str(), "{\"clock_system\":true}"));
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_select(p.get(), TAVO_SELECT_NONE, TAVO_SELECT_NONE, 0, TAVO_SELECT_UNCHANGED), 0);
    ASSERT_EQ(tavo_set_subtitle_delay(p.get(), 10000000), 0);
    int32_t r = 0;
    EXPECT_GE(play_subs_to_end(p.get(), &r), 82500000);
    EXPECT_EQ(r, TAVO_PUMP_ENDED);
}

// Nothing selected: the pump ends at once instead of waiting for ever.
TEST(SourceEnd, NothingSelectedEndsAtOnce) {
    player_ptr p = open_player("sub_only_srt.mkv");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_select(p.get(), TAVO_SELECT_NONE, TAVO_SELECT_NONE, TAVO_SELECT_NONE, TAVO_SELECT_NONE), 0);
    EXPECT_EQ(tavo_pump(p.get(), 10), TAVO_PUMP_ENDED);
}

// A video stream that no decoder knows is reported once (the error, one fallback entry); the
// sound next to it plays to its end; alone it ends playback at once. No call fails again.
TEST(SourceEnd, StreamWithoutDecoderIsReportedOnce) {
    struct undecodable_case {
        const char *file;
        bool audio;  // a stream that plays is next to it
        const char *reason;
    } cases[] = {{"no_decoder.mkv", false, "nothing_playable"}, {"no_decoder_av.mkv", true, "end_of_input"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        player_ptr p = open_player(c.file);
        ASSERT_TRUE(p);
        scripted_host h;
        h.mode = clock_mode::written;
        h.fill(k_slots_playback);
        ASSERT_EQ(h.install(p.get()), 0);
        ASSERT_EQ(tavo_play(p.get()), 0);
        int failures = 0;
        int32_t r = TAVO_PUMP_IDLE;
        int calls = 0;
        std::vector<std::string> errors;
        for (; calls < 100000 && r != TAVO_PUMP_ENDED; calls++) {
            r = tavo_pump(p.get(), 10);
            for (const char *e = tavo_next_event(p.get()); *e; e = tavo_next_event(p.get()))
                if (json_doc(e).str("event") == "error") errors.emplace_back(e);
            if (r < 0) {
                failures++;
                EXPECT_EQ(r, TAVO_ERR_DECODE);
                EXPECT_STREQ(tavo_last_error(p.get()), "no decoder for codec_id 0");
            }
        }
        ASSERT_EQ(r, TAVO_PUMP_ENDED);
        EXPECT_EQ(failures, 1);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(json_doc(errors[0]).num("continues"), c.audio ? 1 : 0);
        EXPECT_EQ(json_doc(tavo_status_json(p.get())).str("end_reason"), c.reason);
        EXPECT_TRUE(h.presents.empty());
        if (c.audio) {
            EXPECT_GE(h.written_end, 20000000 - 1000000);  // all the sound, within a FLAC frame
        } else {
            EXPECT_LE(calls, 2);  // the failure, then the end
            EXPECT_TRUE(h.writes.empty());
        }
    }
}
