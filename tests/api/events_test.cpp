// The event queue: what a host pulls with tavo_next_event while it plays. The end of playback
// comes once with its reason (and the status's "end_reason" says the same), a seek and an added
// subtitle are told with their facts, a fallback is a warning, a failure repeated on every pump
// is told once, and a host that never reads loses the oldest events, counted on the next one.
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

std::vector<std::string> drain(tavo_player *p) {
    std::vector<std::string> out;
    for (int i = 0; i < 1000; i++) {
        const char *e = tavo_next_event(p);
        if (!*e) break;
        out.emplace_back(e);
    }
    EXPECT_EQ(tavo_event_count(p), 0);
    return out;
}

std::vector<json_doc> of_kind(const std::vector<std::string> &events, const char *name) {
    std::vector<json_doc> out;
    for (const std::string &e : events) {
        json_doc d(e);
        EXPECT_TRUE(d.root()) << e;
        if (d.str("event") == name) out.emplace_back(e);
    }
    return out;
}

int32_t pump_to_end(tavo_player *p, std::vector<std::string> *events) {
    int32_t r = 0;
    for (int i = 0; i < 200000 && r != TAVO_PUMP_ENDED; i++) {
        r = tavo_pump(p, r == TAVO_PUMP_IDLE ? 2 : 0);  // idle: wait for the fake's device, which plays in real time
        for (std::string &e : drain(p)) events->push_back(std::move(e));
    }
    return r;
}

std::string end_reason(tavo_player *p) { return json_doc(tavo_status_json(p)).str("end_reason"); }

TEST(Events, CleanEndSeekAndSubtitleAdded) {
    player_ptr owner = open_player("clip.mkv");
    tavo_player *p = owner.get();
    ASSERT_TRUE(p);
    EXPECT_STREQ(tavo_next_event(p), "");
    EXPECT_STREQ(tavo_next_event(nullptr), "");
    EXPECT_EQ(tavo_event_count(nullptr), 0);
    ASSERT_EQ(tavo_install_fake_backend(p, nullptr), 0);

    const int32_t n = tavo_nb_streams(p);
    ASSERT_EQ(tavo_add_external_subtitle(p, fixture("sub.srt").c_str()), n);
    std::vector<std::string> ev = drain(p);
    ASSERT_EQ(ev.size(), 1u);
    json_doc added(ev[0]);
    EXPECT_EQ(added.str("event"), "subtitle_added");
    EXPECT_EQ(added.num("lost"), 0);
    EXPECT_EQ(added.num("stream"), n);
    EXPECT_EQ(added.str("file"), "sub.srt");

    EXPECT_EQ(end_reason(p), "");
    ASSERT_EQ(tavo_play(p), 0);
    ev.clear();
    ASSERT_EQ(pump_to_end(p, &ev), TAVO_PUMP_ENDED);
    std::vector<json_doc> ends = of_kind(ev, "end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].str("reason"), "end_of_input");
    EXPECT_EQ(ends[0].num("code"), 0);
    EXPECT_EQ(ends[0].str("message"), "");
    EXPECT_EQ(end_reason(p), "end_of_input");
    // Pumping on after the end tells nothing more.
    for (int i = 0; i < 5; i++) EXPECT_EQ(tavo_pump(p, 0), TAVO_PUMP_ENDED);
    EXPECT_EQ(tavo_event_count(p), 0);

    // A seek is told with where it landed, and playback can end again.
    ASSERT_EQ(tavo_seek(p, 10000000, TAVO_SEEK_ACCURATE), 0);
    ev = drain(p);
    ASSERT_EQ(ev.size(), 1u);
    json_doc seek(ev[0]);
    EXPECT_EQ(seek.str("event"), "seek");
    EXPECT_EQ(seek.num("target_ticks"), 10000000);
    EXPECT_EQ(seek.num("landed_ticks"), tavo_last_seek_landed_ticks(p));
    EXPECT_EQ(seek.num("epoch"), tavo_source_epoch(p));
    EXPECT_EQ(end_reason(p), "");
    ev.clear();
    ASSERT_EQ(pump_to_end(p, &ev), TAVO_PUMP_ENDED);
    EXPECT_EQ(of_kind(ev, "end").size(), 1u);
}

TEST(Events, FallbackIsAWarning) {
    player_ptr owner = open_player("clip.mkv");
    tavo_player *p = owner.get();
    ASSERT_TRUE(p);
    scripted_host h;
    h.hw_claims = false;
    h.fill(k_slots_playback | k_slot_hw);
    ASSERT_EQ(tavo_install_backend(p, &h.table), 0);
    ASSERT_EQ(tavo_play(p), 0);
    std::vector<std::string> ev;
    for (int i = 0; i < 20; i++) {
        ASSERT_GE(tavo_pump(p, 0), 0);
        for (std::string &e : drain(p)) ev.push_back(std::move(e));
    }
    std::vector<json_doc> w = of_kind(ev, "warning");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].str("what"), "fallback");
    EXPECT_EQ(w[0].num("stream"), tavo_selected(p, TAVO_SELECTED_VIDEO));
    EXPECT_EQ(w[0].num("value"), TAVO_FALLBACK_DECLINED);
}

// A source whose reads start failing for good: one error event (playback goes on, the read is
// tried again), then the end with the reason read_error and the failure's code and message.
TEST(Events, FailingReadsEndWithReadError) {
    mem_host m;
    m.data = read_whole_file(fixture("video_only.mkv"));
    tavo_io io{};
    io.user = &m;
    io.read = mem_read;
    io.seek = mem_seek;
    io.size = mem_size;
    player_ptr owner(tavo_open_io(&io, "video_only.mkv", "{\"read_size\":4096}"));
    tavo_player *p = owner.get();
    ASSERT_TRUE(p) << tavo_last_open_error();
    ASSERT_EQ(tavo_install_fake_backend(p, nullptr), 0);
    ASSERT_EQ(tavo_play(p), 0);
    m.fail_reads_from = m.reads + 3;
    std::vector<std::string> ev;
    ASSERT_EQ(pump_to_end(p, &ev), TAVO_PUMP_ENDED);
    std::vector<json_doc> errors = of_kind(ev, "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].num("code"), TAVO_ERR_IO);
    EXPECT_EQ(errors[0].num("continues"), 1);
    EXPECT_EQ(errors[0].str("message").rfind("av_read_frame: ", 0), 0u) << errors[0].str("message");
    std::vector<json_doc> ends = of_kind(ev, "end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].str("reason"), "read_error");
    EXPECT_EQ(ends[0].num("code"), TAVO_ERR_IO);
    EXPECT_EQ(ends[0].str("message"), errors[0].str("message"));
    EXPECT_EQ(end_reason(p), "read_error");
}

// A pump that fails on every call (a video stream without a decoder) is told once.
TEST(Events, RepeatedPumpFailureToldOnce) {
    player_ptr owner = open_player("no_decoder.mkv");
    tavo_player *p = owner.get();
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_install_fake_backend(p, nullptr), 0);
    ASSERT_EQ(tavo_play(p), 0);
    int failures = 0;
    for (int i = 0; i < 200; i++)
        if (tavo_pump(p, 0) < 0) failures++;
    std::vector<std::string> ev = drain(p);
    if (failures == 0) GTEST_SKIP() << "the pump no longer fails on this source";
    std::vector<json_doc> errors = of_kind(ev, "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].num("code"), tavo_last_error_code(p));
    EXPECT_EQ(errors[0].str("message"), tavo_last_error(p));
}

// A host that never reads: the queue keeps the newest 64 and the first one read counts the
// ones dropped before it.
TEST(Events, BoundedWithLostCount) {
    player_ptr owner = open_player("clip.mkv");
    tavo_player *p = owner.get();
    ASSERT_TRUE(p);
    const int seeks = 70;
    for (int i = 0; i < seeks; i++) ASSERT_EQ(tavo_seek(p, int64_t{i} * 100000, TAVO_SEEK_KEYFRAME), 0);
    EXPECT_EQ(tavo_event_count(p), 64);
    std::vector<std::string> ev = drain(p);
    ASSERT_EQ(ev.size(), 64u);
    json_doc first(ev[0]);
    EXPECT_EQ(first.num("lost"), seeks - 64);
    EXPECT_EQ(first.num("target_ticks"), int64_t{seeks - 64} * 100000);
    EXPECT_EQ(json_doc(ev[1]).num("lost"), 0);
    EXPECT_EQ(json_doc(ev.back()).num("target_ticks"), int64_t{seeks - 1} * 100000);
}

}  // namespace
