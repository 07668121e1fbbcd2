// The fake backend's options and the table that an installation puts on the player.
#include <gtest/gtest.h>

#include <string>

#include "backend/backend.hpp"
#include "common/player.hpp"
#include "player/player.hpp"
#include "session/session.hpp"

namespace {

// One row of the table test: the options text and what the state and the installed table must hold
// afterwards. The text is a std::string because one row is joined together at run time; the other
// texts are plain literals.
struct option_case {
    const char *label;
    std::string json;
    const char *codecs;  // claimed codecs, as flags h264 hevc av1 vp9 mpeg2 all ("000000")
    // The number is stored as given, while armed tells whether a failure is pending: 3 gives 3 and
    // 1, but -2 gives -2 and 0, so a test of the number alone would not tell the two apart.
    int32_t fail_frame;
    int32_t armed;
    const char *spdif;
    int32_t abi;        // the state's abi field
    int32_t table_abi;  // the installed table's version
};

// Turns the codec flags into text, one digit each, so that a mismatch shows all six at once. The
// order of the list must stay that of the codecs column. "all" sets just its own flag, so it reads
// "000001" and not "111111".
std::string flags_of(const tavo_fake *f) {
    std::string s;
    for (int32_t v : {f->hw_h264, f->hw_hevc, f->hw_av1, f->hw_vp9, f->hw_mpeg2, f->hw_all}) s += v ? '1' : '0';
    return s;
}

TEST(FakeOptions, Table) {
    const std::string long_spdif(70, 'a');
    // Malformed text and values of the wrong type leave the defaults in place. For "hevc ,h264"
    // the pieces are "hevc " and "h264": spaces before a name are skipped but those after it stay,
    // so the first matches nothing and the result is "100000".
    const option_case cases[] = {
        {"null-like empty", "", "000000", 0, 0, "", 0, 2},
        {"empty object", "{}", "000000", 0, 0, "", 0, 2},
        {"invalid json", "{\"hw\":", "000000", 0, 0, "", 0, 2},
        {"root not object", "[\"h264\"]", "000000", 0, 0, "", 0, 2},
        {"comma and space", R"({"hw":"h264, hevc"})", "110000", 0, 0, "", 0, 2},
        {"trailing space kept", R"({"hw":"hevc ,h264"})", "100000", 0, 0, "", 0, 2},
        {"several spaces", R"({"hw":"  av1,   vp9"})", "001100", 0, 0, "", 0, 2},
        {"mpeg2 short", R"({"hw":"mpeg2"})", "000010", 0, 0, "", 0, 2},
        {"mpeg2video", R"({"hw":"mpeg2video"})", "000010", 0, 0, "", 0, 2},
        {"all", R"({"hw":"all"})", "000001", 0, 0, "", 0, 2},
        {"case sensitive", R"({"hw":"H264,Hevc"})", "000000", 0, 0, "", 0, 2},
        {"unknown and empty pieces", R"({"hw":"vp8,,h264,"})", "100000", 0, 0, "", 0, 2},
        {"hw wrong type", R"({"hw":["h264"]})", "000000", 0, 0, "", 0, 2},
        {"first occurrence counts", R"({"hw":"vp9","hw":"h264"})", "000100", 0, 0, "", 0, 2},
        {"key case", R"({"HW":"h264"})", "000000", 0, 0, "", 0, 2},
        {"hw_fail_frame", R"({"hw":"h264","hw_fail_frame":3})", "100000", 3, 1, "", 0, 2},
        {"hw_fail_frame real", R"({"hw_fail_frame":3.0})", "000000", 0, 0, "", 0, 2},
        {"hw_fail_frame string", R"({"hw_fail_frame":"3"})", "000000", 0, 0, "", 0, 2},
        {"hw_fail_frame negative", R"({"hw_fail_frame":-2})", "000000", -2, 0, "", 0, 2},
        {"hw_fail_frame zero", R"({"hw_fail_frame":0})", "000000", 0, 0, "", 0, 2},
        {"spdif list", R"({"spdif":"ac3,eac3"})", "000000", 0, 0, "ac3,eac3", 0, 2},
        {"spdif cut to 63", "{\"spdif\":\"" + long_spdif + "\"}", "000000", 0, 0,
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0, 2},
        {"spdif wrong type", R"({"spdif":1})", "000000", 0, 0, "", 0, 2},
        {"abi 1", R"({"abi":1})", "000000", 0, 0, "", 1, 1},
        {"abi 2", R"({"abi":2})", "000000", 0, 0, "", 2, 2},
        {"abi 3", R"({"abi":3})", "000000", 0, 0, "", 3, 2},
        {"abi real", R"({"abi":1.0})", "000000", 0, 0, "", 0, 2},
        {"abi bool", R"({"abi":true})", "000000", 0, 0, "", 0, 2},
        {"everything", R"({"abi":1,"spdif":"all","hw":"hevc,vp9","hw_fail_frame":7})", "010100", 7, 1,
         "all", 1, 1},
    };
    // Each row gets its own player, so no option can carry over from the row before.
    for (const option_case &c : cases) {
        SCOPED_TRACE(c.label);
        player_ptr p(tavo_player_new(nullptr));
        ASSERT_TRUE(p);
        // The installation must return 0 for every row, the broken JSON included: bad options are
        // ignored, not refused.
        ASSERT_EQ(tavo_install_fake_backend(p.get(), c.json.c_str()), 0);
        const tavo_fake *f = p->fake;
        ASSERT_TRUE(f);
        EXPECT_EQ(flags_of(f), c.codecs);
        EXPECT_EQ(f->hw_fail_frame, c.fail_frame);
        EXPECT_EQ(f->hw_fail_armed, c.armed);
        EXPECT_STREQ(f->spdif_accept, c.spdif);
        EXPECT_EQ(f->abi, c.abi);
        // The table is part of the player itself, so the addresses are compared. This has to stop
        // the test on failure, because the next lines read through the pointer.
        ASSERT_EQ(p->backend, &p->fake_table);
        EXPECT_EQ(p->backend->abi, c.table_abi);
        // These two slots are filled only in a version 2 table. With "abi":3 the state keeps 3 but
        // the table stays at 2, so both are still expected there.
        EXPECT_EQ(p->backend->audio_configure_ex != nullptr, c.table_abi == 2);
        EXPECT_EQ(p->backend->audio_discontinuity != nullptr, c.table_abi == 2);
    }
}

TEST(FakeOptions, NullOptionsGiveDefaults) {
    player_ptr p(tavo_player_new(nullptr));
    ASSERT_EQ(tavo_install_fake_backend(p.get(), nullptr), 0);
    EXPECT_EQ(flags_of(p->fake), "000000");
    EXPECT_EQ(p->backend->abi, 2);
}

// "hw" is read up to 255 bytes: a name that ends at byte 255 counts, one that ends later is cut.
TEST(FakeOptions, HwListIsCutAt255Bytes) {
    // 251 commas and the 4 letters of "h264" make exactly 255 bytes. With 252 commas only "h26"
    // fits, which is no known name. The commas give empty pieces, which set no flag.
    for (int pad : {251, 252}) {
        SCOPED_TRACE(pad);
        std::string json = "{\"hw\":\"" + std::string(static_cast<size_t>(pad), ',') + "h264\"}";
        player_ptr p(tavo_player_new(nullptr));
        ASSERT_EQ(tavo_install_fake_backend(p.get(), json.c_str()), 0);
        EXPECT_EQ(p->fake->hw_h264, pad == 251 ? 1 : 0);
    }
}

// Every slot of the installed copy: the fake's callbacks, empty reserved slots, the state as user.
TEST(FakeOptions, InstalledTableIsTheTemplateWithTheState) {
    player_ptr p(tavo_player_new(nullptr));
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
    const tavo_backend *b = p->backend;
    EXPECT_STREQ(b->name, "fake");
    EXPECT_STREQ(tavo_backend_name(p.get()), "fake");
    EXPECT_EQ(b->user, p->fake);
    EXPECT_EQ(b->hw_probe, tavo_fake_hw_probe);
    EXPECT_EQ(b->hw_open, tavo_fake_hw_open);
    EXPECT_EQ(b->hw_submit, tavo_fake_hw_submit);
    EXPECT_EQ(b->hw_receive, tavo_fake_hw_receive);
    EXPECT_EQ(b->hw_flush, tavo_fake_hw_flush);
    EXPECT_EQ(b->hw_close, tavo_fake_hw_close);
    EXPECT_EQ(b->hw_frame_free, tavo_fake_hw_frame_free);
    EXPECT_EQ(b->video_present, tavo_fake_video_present);
    EXPECT_EQ(b->video_set_hdr, tavo_fake_video_set_hdr);
    EXPECT_EQ(b->audio_configure, tavo_fake_audio_configure);
    EXPECT_EQ(b->audio_write, tavo_fake_audio_write);
    EXPECT_EQ(b->audio_clock, tavo_fake_audio_clock);
    EXPECT_EQ(b->audio_flush, tavo_fake_audio_flush);
    EXPECT_EQ(b->subtitle_overlay, tavo_fake_subtitle_overlay);
    EXPECT_EQ(b->subtitle_clear, tavo_fake_subtitle_clear);
    for (auto *cb : b->reserved_cb) EXPECT_EQ(cb, nullptr);
    EXPECT_EQ(b->audio_configure_ex, tavo_fake_audio_configure_ex);
    EXPECT_EQ(b->audio_discontinuity, tavo_fake_audio_discontinuity);
    for (void *r : b->reserved) EXPECT_EQ(r, nullptr);
    // Installing writes the user pointer into the player's copy only; a pointer left in the shared
    // template would reach the tables of other players.
    EXPECT_EQ(g_fake.user, nullptr);  // the template itself is never pointed at a state
}

// A new installation starts from a fresh state with its own options; the table follows it.
TEST(FakeOptions, ReinstallReplacesTheState) {
    player_ptr p(tavo_player_new(nullptr));
    ASSERT_EQ(tavo_install_fake_backend(p.get(), R"({"hw":"h264","hw_fail_frame":2})"), 0);
    // A mark set by hand: if the second installation reused the old state, the 5 would still be
    // there.
    p->fake->presented = 5;
    ASSERT_EQ(tavo_install_fake_backend(p.get(), R"({"abi":1,"hw":"vp9"})"), 0);
    EXPECT_EQ(p->fake->presented, 0);
    EXPECT_EQ(flags_of(p->fake), "000100");
    // The second options don't name hw_fail_frame, so 0 shows that they replace the first ones and
    // are not merged with them.
    EXPECT_EQ(p->fake->hw_fail_armed, 0);
    EXPECT_EQ(p->backend, &p->fake_table);
    EXPECT_EQ(p->fake_table.user, p->fake);
    EXPECT_EQ(p->fake_table.abi, 1);
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
    EXPECT_EQ(p->fake_table.abi, 2);  // the next copy starts from the template again
    // The installation with "abi":1 had emptied this slot, so it can only be filled again by a new
    // copy.
    EXPECT_NE(p->fake_table.audio_discontinuity, nullptr);
}

// Releasing the state also takes the fake's table off the player; a host table stays.
TEST(FakeOptions, AttachFreeLeavesNoTablePointingAtReleasedState) {
    player_ptr p(tavo_player_new(nullptr));
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
    tavo_fake_attach_free(p.get());
    EXPECT_EQ(p->fake, nullptr);
    EXPECT_EQ(p->backend, nullptr);
    // With no state the log is a bare object; a fresh state would list its counters at zero.
    EXPECT_STREQ(tavo_fake_log_json(p.get()), "{}");

    tavo_backend host{};
    host.abi = 1;
    host.name = "host";
    // The fake goes in first and the host table over it, so the player holds a fake state while
    // its backend points elsewhere.
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
    ASSERT_EQ(tavo_install_backend(p.get(), &host), 0);
    tavo_fake_attach_free(p.get());
    // The host table is installed by address, not copied, and releasing the fake state must leave
    // that pointer alone.
    EXPECT_EQ(p->backend, &host);
    tavo_fake_attach_free(p.get());  // nothing left to release
    tavo_fake_attach_free(nullptr);
}

}  // namespace
