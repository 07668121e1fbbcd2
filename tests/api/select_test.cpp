// Stream selection through the public interface: the meaning of -1, -2 and other negative values,
// the order of the checks and their messages, and the overlay taken down on every selection.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/fixtures.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

// select_table.mkv: 0 video, 1 audio, 2 subtitle, 3 audio.
struct SelectApi : ::testing::Test {
    tavo_player *p = nullptr;
    scripted_host host{k_slot_subtitles, 1, "select-host"};  // counts the clears

    void SetUp() override {
        p = tavo_open_path(fixture("select_table.mkv").c_str(), nullptr);
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        ASSERT_EQ(tavo_nb_streams(p), 4);
        host.table.subtitle_overlay = nullptr;
        ASSERT_EQ(host.install(p), 0);
    }
    void TearDown() override { tavo_close(p); }

    void expect_selection(int v, int a, int s1, int s2) {
        EXPECT_EQ(tavo_selected(p, 0), v);
        EXPECT_EQ(tavo_selected(p, 1), a);
        EXPECT_EQ(tavo_selected(p, 2), s1);
        EXPECT_EQ(tavo_selected(p, 3), s2);
    }
};

TEST_F(SelectApi, OpenSelectsFirstVideoAndFirstAudio) { expect_selection(0, 1, -1, -1); }

TEST_F(SelectApi, ValuesKeepClearOrSelect) {
    struct row {
        int v, a, s1, s2;       // arguments
        int ev, ea, es1, es2;   // selection afterwards
    };
    // every row starts from video 0, audio 1, primary subtitle 2, no secondary subtitle
    const row rows[] = {
        {-1, -1, -1, -1, 0, 1, 2, -1},
        {-2, -1, -1, -1, -1, 1, 2, -1},
        {-3, 3, -1, -1, 0, 3, 2, -1},
        {-1, -2, -2, 2, 0, -1, -1, 2},
        {INT_MIN, -5, -100, -1, 0, 1, 2, -1},
        {-2, -2, -2, -2, -1, -1, -1, -1},
        {-1, -1, 2, 2, 0, 1, 2, 2},  // one stream may be primary and secondary
    };
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::Message() << r.v << "," << r.a << "," << r.s1 << "," << r.s2);
        ASSERT_EQ(tavo_select(p, 0, 1, 2, -2), 0);
        int clears = host.clears();
        EXPECT_EQ(tavo_select(p, r.v, r.a, r.s1, r.s2), 0);
        expect_selection(r.ev, r.ea, r.es1, r.es2);
        EXPECT_EQ(host.clears(), clears + 1);  // the overlay comes down even when nothing changed
    }
}

TEST_F(SelectApi, RefusalsChangeNothingAndCallNothing) {
    struct row {
        int v, a, s1, s2;
        int code;
        const char *message;
    };
    const row rows[] = {
        {4, -1, -1, -1, TAVO_ERR_RANGE, "stream index out of range"},
        {-1, -1, -1, 4, TAVO_ERR_RANGE, "stream index out of range"},
        {1, 4, -1, -1, TAVO_ERR_RANGE, "stream index out of range"},  // range before kind
        {1, -1, -1, -1, TAVO_ERR_ARG, "stream 1 is not video"},
        {-1, 0, -1, -1, TAVO_ERR_ARG, "stream 0 is not audio"},
        {-1, -1, 3, -1, TAVO_ERR_ARG, "stream 3 is not a subtitle"},
        {-1, -1, -1, 0, TAVO_ERR_ARG, "stream 0 is not a subtitle"},
        {1, 0, 1, 0, TAVO_ERR_ARG, "stream 1 is not video"},  // video is checked first
        {-1, 2, 1, -1, TAVO_ERR_ARG, "stream 2 is not audio"},  // then audio
        {-1, -1, 2, 1, TAVO_ERR_ARG, "stream 1 is not a subtitle"},
    };
    ASSERT_EQ(tavo_select(p, 0, 3, 2, -1), 0);
    int clears = host.clears();
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(tavo_select(p, r.v, r.a, r.s1, r.s2), r.code);
        EXPECT_EQ(tavo_last_error_code(p), r.code);
        EXPECT_STREQ(tavo_last_error(p), r.message);
        expect_selection(0, 3, 2, -1);
        EXPECT_EQ(host.clears(), clears);
    }
}

TEST_F(SelectApi, SelectedOutsideZeroToThreeIsNone) {
    EXPECT_EQ(tavo_selected(p, 4), -1);
    EXPECT_EQ(tavo_selected(p, -1), -1);
    EXPECT_EQ(tavo_selected(nullptr, 0), -1);
    EXPECT_EQ(tavo_select(nullptr, -1, -1, -1, -1), TAVO_ERR_ARG);
}

TEST(SelectApiNoBackend, SelectsWithoutABackend) {
    tavo_player *p = tavo_open_path(fixture("select_table.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tavo_select(p, -2, 3, 2, 2), 0);
    EXPECT_EQ(tavo_selected(p, 0), -1);
    EXPECT_EQ(tavo_selected(p, 1), 3);
    EXPECT_EQ(tavo_selected(p, 2), 2);
    EXPECT_EQ(tavo_selected(p, 3), 2);
    EXPECT_EQ(tavo_last_error_code(p), 0);
    tavo_close(p);
}

}  // namespace
