// The next source: queued while one plays, it takes over at the end of playback without a flush.
// The sound written across the join is compared with FFmpeg's decode of each file laid end to
// end; the clock, the reports and the events are looked at across the change.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/mem_host.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

std::vector<uint8_t> ffmpeg_f32(const std::string &name) {
    int status = -1;
    const std::string pcm =
        run_capture("ffmpeg -nostdin -v quiet -i '" + fixture(name) + "' -map 0:a -c:a pcm_f32le -f f32le -", &status);
    EXPECT_EQ(status, 0) << name;
    return {pcm.begin(), pcm.end()};
}

int64_t json_int(const char *text, const char *key) {
    json_doc d(text);
    return d.doc ? jnum(d.get(key)) : -999;
}

// The events waiting, as their texts.
std::vector<std::string> drain_events(tavo_player *p) {
    std::vector<std::string> out;
    for (const char *e = tavo_next_event(p); *e; e = tavo_next_event(p)) out.emplace_back(e);
    return out;
}

std::vector<std::string> events_named(const std::vector<std::string> &all, const std::string &name) {
    std::vector<std::string> out;
    for (const auto &e : all)
        if (e.find("\"event\":\"" + name + "\"") != std::string::npos) out.push_back(e);
    return out;
}

struct gapless_case {
    const char *first, *second;
    bool second_by_io;  // the second through custom input
};

void PrintTo(const gapless_case &c, std::ostream *os) { *os << c.first << " + " << c.second << (c.second_by_io ? " (io)" : ""); }

class GaplessJoin : public ::testing::TestWithParam<gapless_case> {};

}  // namespace

// Every sample of both files reaches audio_write once, in order, with nothing between them and
// nothing flushed: the PCM written equals FFmpeg's decode of the first file followed by that of
// the second, sample count and values. The device times of the writes run on without a hole.
TEST_P(GaplessJoin, PcmEqualsBothDecodesEndToEnd) {
    const gapless_case c = GetParam();
    scripted_host h(k_slots_playback, 2);
    h.mode = clock_mode::written;  // the device plays at once what it is given
    h.valid_bytes_per_frame = 8;   // two float channels
    player_ptr ref = h.open(c.first, "{}");
    tavo_player *p = ref.get();
    ASSERT_TRUE(p);
    mem_host m;
    m.data = read_whole_file(fixture(c.second));
    const tavo_io io = mem_io(&m);
    if (c.second_by_io) ASSERT_EQ(tavo_queue_next_io(p, &io, c.second, nullptr), 0) << tavo_last_error(p);
    else ASSERT_EQ(tavo_queue_next(p, fixture(c.second).c_str(), nullptr), 0) << tavo_last_error(p);
    ASSERT_EQ(tavo_play(p), 0);
    ASSERT_EQ(pump_until_end(p), TAVO_PUMP_ENDED);

    std::vector<uint8_t> want = ffmpeg_f32(c.first);
    const size_t first_bytes = want.size();
    const std::vector<uint8_t> second = ffmpeg_f32(c.second);
    want.insert(want.end(), second.begin(), second.end());
    ASSERT_EQ(h.data.size() / 8, want.size() / 8) << "samples written";
    size_t differ = 0;
    while (differ < want.size() && h.data[differ] == want[differ]) differ++;
    EXPECT_EQ(differ, want.size()) << "first difference at sample " << differ / 8 << " (the join is at "
                                   << first_bytes / 8 << ")";
    EXPECT_EQ(h.flushes, 0);
    EXPECT_TRUE(h.discontinuities.empty());
    for (size_t i = 1; i < h.writes.size(); i++) {
        const int64_t end = h.writes[i - 1].pts + int64_t(h.writes[i - 1].frames) * 10000000 / 48000;
        ASSERT_NEAR(h.writes[i].pts, end, 1) << "write " << i;
    }
    const auto all = drain_events(p);
    ASSERT_EQ(events_named(all, "source_changed").size(), 1u);
    EXPECT_EQ(json_int(events_named(all, "source_changed")[0].c_str(), "source_index"), 1);
    EXPECT_EQ(events_named(all, "end").size(), 1u);
    EXPECT_EQ(json_int(tavo_status_json(p), "source_index"), 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, GaplessJoin,
                         ::testing::Values(gapless_case{"gapless_a.mp3", "gapless_b.mp3", false},
                                           gapless_case{"gapless_a.m4a", "gapless_b.m4a", false},
                                           gapless_case{"gapless_a.opus", "gapless_b.opus", true}),
                         [](const auto &info) {
                             std::string n = strrchr(info.param.first, '.') + 1;
                             return n + (info.param.second_by_io ? "_io" : "");
                         });

// A clip with video and audio followed by a music file: from the change on the stream table,
// the selection and the descriptions are the music's, the device gets its format, and the clock
// reads the new source's start until the device has played out the clip's sound, then runs on
// the new timeline with the device.
TEST(Gapless, ReportsAndClockFollowTheNewSource) {
    scripted_host h(k_slots_playback, 2);
    h.mode = clock_mode::played;  // the device plays in step with h.clock
    h.clock = 0;
    player_ptr ref = h.open("end_2997_av.mp4", "{}");
    tavo_player *p = ref.get();
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_queue_next(p, fixture("music.flac").c_str(), nullptr), 0) << tavo_last_error(p);
    ASSERT_EQ(tavo_nb_streams(p), 2);
    ASSERT_EQ(tavo_play(p), 0);
    const size_t presented_first = 60;  // 2 s at 29.97 fps
    int64_t join = -1;                  // device time where the music's sound begins
    int checked = 0;
    for (int i = 0; i < 600; i++) {  // 6 s in steps of 10 ms
        h.clock = int64_t(i) * 100000;
        const int32_t r = tavo_pump(p, 0);
        ASSERT_GE(r, 0) << tavo_last_error(p);
        const auto all = drain_events(p);
        const auto changed = events_named(all, "source_changed");
        if (!changed.empty()) {
            ASSERT_LT(join, 0) << "one change";
            json_doc e(changed[0]);
            EXPECT_EQ(e.num("source_index"), 1);
            EXPECT_EQ(e.str("name"), fixture("music.flac"));
            EXPECT_EQ(e.num("clock_ticks"), 0);
            EXPECT_GE(h.presents.size(), presented_first);  // the clip's picture was shown to its end
            EXPECT_EQ(tavo_nb_streams(p), 1);
            EXPECT_EQ(tavo_selected(p, TAVO_SELECTED_VIDEO), -1);
            EXPECT_EQ(tavo_selected(p, TAVO_SELECTED_AUDIO), 0);
            EXPECT_NE(std::string(tavo_info_json(p)).find("The Testers"), std::string::npos);
            EXPECT_EQ(tavo_duration_ticks(p), 20000000);
            EXPECT_EQ(tavo_eof(p), 0);
            EXPECT_EQ(json_int(tavo_status_json(p), "source_index"), 1);
            join = h.writes.empty() ? -1 : h.written_end;  // at most the music's first writes follow
        }
        if (join < 0 || h.configures.back().rate != 44100) continue;
        // the music's first write is the one after the configure of its format
        const size_t first = h.configures.back().after_writes;
        ASSERT_LT(first, h.writes.size());
        join = h.writes[first].pts;
        const int64_t heard = h.clock_answer();
        EXPECT_EQ(tavo_clock_now(p), heard > join ? heard - join : 0) << "device at " << heard;
        checked++;
        if (r == TAVO_PUMP_ENDED) break;
    }
    ASSERT_GT(join, 19000000);  // right after the clip's 2 s of sound
    EXPECT_GT(checked, 100);
    EXPECT_EQ(h.flushes, 0);
    EXPECT_EQ(h.presents.size(), presented_first);  // no picture after the change
}

// Failures and changes of the queue: a source that cannot be opened is told and leaves nothing
// queued, so playback ends as it would have; a null path clears the queue; a second call
// replaces the queued source; a source queued after a change plays after the new one.
TEST(Gapless, QueueFailuresClearsAndReplacements) {
    EXPECT_EQ(tavo_queue_next(nullptr, "x", nullptr), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_queue_next_io(nullptr, nullptr, nullptr, nullptr), TAVO_ERR_ARG);
    struct step {
        const char *queue[2];  // queued one after the other (null: cleared), before playing
        int32_t results[2];
        int64_t changes;       // source_index at the end
        int64_t last_duration;  // of the source playing at the end
    };
    const step steps[] = {
        {{"missing.mp3", nullptr}, {TAVO_ERR_OPEN, 0}, 0, 13440000},
        {{"gapless_b.mp3", nullptr}, {0, 0}, 0, 13440000},
        {{"missing.mp3", "gapless_b.mp3"}, {TAVO_ERR_OPEN, 0}, 1, 9360000},
        {{"music.flac", "gapless_b.mp3"}, {0, 0}, 1, 9360000},
    };
    for (const step &st : steps) {
        SCOPED_TRACE(std::string(st.queue[0]) + " then " + (st.queue[1] ? st.queue[1] : "null"));
        scripted_host h(k_slots_playback, 2);
        h.mode = clock_mode::written;
        player_ptr ref = h.open("gapless_a.mp3", "{}");
        tavo_player *p = ref.get();
        ASSERT_TRUE(p);
        for (int k = 0; k < 2; k++) {
            const std::string path = !st.queue[k]                            ? ""
                                     : !strcmp(st.queue[k], "missing.mp3") ? std::string(TAVO_FIXTURE_DIR) + "/missing.mp3"
                                                                            : fixture(st.queue[k]);
            const int32_t r = tavo_queue_next(p, st.queue[k] ? path.c_str() : nullptr, nullptr);
            EXPECT_EQ(r, st.results[k]) << k;
            if (r < 0) {
                EXPECT_EQ(std::string(tavo_last_error(p)).rfind("next source: avformat_open_input: ", 0), 0u)
                    << tavo_last_error(p);
                const auto errors = events_named(drain_events(p), "error");
                ASSERT_EQ(errors.size(), 1u);
                EXPECT_EQ(json_doc(errors[0]).num("continues"), 1);
            }
        }
        ASSERT_EQ(tavo_play(p), 0);
        ASSERT_EQ(pump_until_end(p), TAVO_PUMP_ENDED);
        const auto all = drain_events(p);
        EXPECT_EQ(int64_t(events_named(all, "source_changed").size()), st.changes);
        ASSERT_EQ(events_named(all, "end").size(), 1u);
        EXPECT_EQ(json_doc(events_named(all, "end")[0]).str("reason"), "end_of_input");
        EXPECT_EQ(json_int(tavo_status_json(p), "source_index"), st.changes);
        EXPECT_EQ(json_int(tavo_status_json(p), "ended"), 1);
        EXPECT_EQ(tavo_duration_ticks(p), st.last_duration);
    }
}

// Three sources, each with its settings: the second is queued at half the volume, the third,
// queued once the second has taken over, at full volume again; the PCM of all three is written,
// each as its settings make it. A source queued after the end of playback plays at the next
// pump, with the settings then in force.
TEST(Gapless, ChainOfSourcesWithTheirSettings) {
    scripted_host h(k_slots_playback, 2);
    h.mode = clock_mode::written;
    h.valid_bytes_per_frame = 8;
    player_ptr ref = h.open("gapless_a.opus", "{}");
    tavo_player *p = ref.get();
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_queue_next(p, fixture("gapless_b.opus").c_str(), "{\"volume\":0.5}"), 0);
    ASSERT_EQ(tavo_play(p), 0);
    bool queued_third = false;
    int32_t r = 0;
    for (int i = 0; i < 100000 && r != TAVO_PUMP_ENDED; i++) {
        r = tavo_pump(p, 0);
        ASSERT_GE(r, 0);
        if (!queued_third && json_int(tavo_status_json(p), "source_index") == 1) {
            ASSERT_EQ(tavo_queue_next(p, fixture("gapless_a.opus").c_str(), "{\"volume\":1}"), 0);
            queued_third = true;
        }
    }
    ASSERT_TRUE(queued_third);
    EXPECT_EQ(json_int(tavo_status_json(p), "source_index"), 2);
    ASSERT_EQ(pump_until_end(p), TAVO_PUMP_ENDED);
    ASSERT_EQ(tavo_queue_next(p, fixture("gapless_b.opus").c_str(), nullptr), 0);
    ASSERT_EQ(pump_until_end(p), TAVO_PUMP_ENDED);
    EXPECT_EQ(json_int(tavo_status_json(p), "source_index"), 3);

    const std::vector<uint8_t> a = ffmpeg_f32("gapless_a.opus"), b = ffmpeg_f32("gapless_b.opus");
    ASSERT_EQ(h.data.size(), 2 * a.size() + 2 * b.size());
    auto floats = [](const uint8_t *d, size_t bytes, float gain) {
        std::vector<float> f(bytes / 4);
        memcpy(f.data(), d, bytes);
        for (float &x : f) x *= gain;
        return f;
    };
    const uint8_t *got = h.data.data();
    EXPECT_EQ(floats(got, a.size(), 1), floats(a.data(), a.size(), 1)) << "first";
    EXPECT_EQ(floats(got + a.size(), b.size(), 1), floats(b.data(), b.size(), 0.5f)) << "second, at half";
    EXPECT_EQ(floats(got + a.size() + b.size(), a.size(), 1), floats(a.data(), a.size(), 1)) << "third";
    EXPECT_EQ(floats(got + 2 * a.size() + b.size(), b.size(), 1), floats(b.data(), b.size(), 1)) << "fourth";
}

// A clip with a picture followed by itself: every frame of both is shown, none dropped, the
// second's in their order on its own timeline, and none before the device has played the first's
// sound out (the clock waits at the start meanwhile), so none comes more than a frame early.
TEST(Gapless, PictureOfTheNextSourceIsOnTime) {
    scripted_host h(k_slots_playback, 2);
    h.mode = clock_mode::played;
    h.clock = 0;
    player_ptr ref = h.open("end_2997_av.mp4", "{\"drop_ms\":100}");
    tavo_player *p = ref.get();
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_queue_next(p, fixture("end_2997_av.mp4").c_str(), nullptr), 0);
    ASSERT_EQ(tavo_play(p), 0);
    int32_t r = 0;
    for (int i = 0; i < 600 && r != TAVO_PUMP_ENDED; i++) {
        h.clock = int64_t(i) * 100000;
        r = tavo_pump(p, 0);
        ASSERT_GE(r, 0) << tavo_last_error(p);
    }
    ASSERT_EQ(r, TAVO_PUMP_ENDED);
    ASSERT_EQ(h.presents.size(), 120u);
    EXPECT_EQ(json_int(tavo_status_json(p), "dropped"), 0);
    EXPECT_LT(h.presents[60].pts, 400000);  // the second clip's frames: on its own timeline
    // the device time where the second clip's sound begins: its first write follows the
    // configure of its stream
    ASSERT_EQ(h.configures.size() >= 2 ? h.configures.back().after_writes > 0 : false, true);
    const int64_t join = h.writes[h.configures.back().after_writes].pts;
    EXPECT_GT(join, 19000000);
    for (size_t i = 61; i < 120; i++) {
        const auto &pr = h.presents[i];
        const int64_t clock = pr.clock > join ? pr.clock - join : 0;  // on the second clip's timeline
        EXPECT_GT(pr.pts, h.presents[i - 1].pts) << "frame " << i;
        EXPECT_LE(pr.pts - clock, 340000) << "frame " << i << " early";
        EXPECT_GE(pr.pts - clock, -1000000) << "frame " << i << " late";
    }
}

// The interrupt callback the player was opened with bounds the open of the queued source too.
TEST(Gapless, HostInterruptBoundsTheQueuedOpen) {
    static int stop = 0;
    auto interrupt = [](void *) -> int32_t { return stop; };
    player_ptr p(tavo_open_path_cb(fixture("gapless_a.mp3").c_str(), nullptr, interrupt, nullptr));
    ASSERT_TRUE(p);
    stop = 1;
    EXPECT_EQ(tavo_queue_next(p.get(), fixture("gapless_b.mp3").c_str(), nullptr), TAVO_ERR_OPEN);
    EXPECT_NE(std::string(tavo_last_error(p.get())).find("interrupted by the host"), std::string::npos)
        << tavo_last_error(p.get());
    stop = 0;
    EXPECT_EQ(tavo_queue_next(p.get(), fixture("gapless_b.mp3").c_str(), nullptr), 0) << tavo_last_error(p.get());
}

// A whole-file loop with one jump, then the queued source: the first file's sound twice, then
// the second's, sample for sample; the loop is the first source's and is off for the second.
TEST(Gapless, LoopPlaysOutBeforeTheNextSource) {
    scripted_host h(k_slots_playback, 2);
    h.mode = clock_mode::written;
    h.valid_bytes_per_frame = 8;
    player_ptr ref = h.open("gapless_a.opus", "{}");
    tavo_player *p = ref.get();
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_set_loop(p, 0, -1, 1), 0) << tavo_last_error(p);
    ASSERT_EQ(tavo_queue_next(p, fixture("gapless_b.opus").c_str(), nullptr), 0);
    ASSERT_EQ(tavo_play(p), 0);
    ASSERT_EQ(pump_until_end(p), TAVO_PUMP_ENDED);
    std::vector<uint8_t> want = ffmpeg_f32("gapless_a.opus");
    const std::vector<uint8_t> b = ffmpeg_f32("gapless_b.opus");
    const size_t a = want.size();
    want.insert(want.end(), want.begin(), want.begin() + static_cast<long>(a));
    want.insert(want.end(), b.begin(), b.end());
    ASSERT_EQ(h.data.size() / 8, want.size() / 8) << "samples written";
    size_t differ = 0;
    while (differ < want.size() && h.data[differ] == want[differ]) differ++;
    EXPECT_EQ(differ, want.size()) << "first difference at sample " << differ / 8;
    const auto all = drain_events(p);
    EXPECT_EQ(events_named(all, "loop").size(), 1u);
    EXPECT_EQ(events_named(all, "source_changed").size(), 1u);
    EXPECT_EQ(json_int(tavo_status_json(p), "source_index"), 1);
}
