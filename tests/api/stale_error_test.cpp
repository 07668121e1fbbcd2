// Every call that fails records its own code and message: a failure never leaves an unrelated
// earlier message behind as the last error, argument checks included.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/player.hpp"
#include "tavo.h"

namespace {

// Runs a table of calls that must fail on one open player, planting an unrelated failure before
// each. A row passes when the recorded code equals the returned one and the text is neither empty
// nor the planted one. The rows share the player and run in order, so state left by one would
// reach the next.
TEST(StaleError, EveryFailingCallRecordsItsOwnMessage) {
    player_ptr p = open_player("clip.mkv");  // stream 0 video, stream 1 audio, no attachments
    ASSERT_TRUE(p);
    tavo_player *pl = p.get();
    tavo_backend old_abi{};
    old_abi.abi = 0;
    int32_t a = 0, b = 0;
    char small[4];
    tavo_io no_read{};
    struct row {
        const char *call;
        std::function<int32_t()> run;
    };
    // The two rows without fake rely on no backend being present: the install rows above them must
    // fail, and no row installs a fake.
    const row rows[] = {
        {"framemd5 of stream -1", [&] { return tavo_framemd5(pl, -1, nullptr); }},
        {"framemd5 of an audio stream", [&] { return tavo_framemd5(pl, 1, nullptr); }},
        {"framemd5 to an unknown format", [&] { return tavo_framemd5(pl, 0, "no_such_format"); }},
        {"set_config of an array", [&] { return tavo_set_config(pl, "[1]"); }},
        {"set_rate 0", [&] { return tavo_set_rate(pl, 0.0); }},
        {"install_backend without table", [&] { return tavo_install_backend(pl, nullptr); }},
        {"install_backend of abi 0", [&] { return tavo_install_backend(pl, &old_abi); }},
        {"fake_last_overlay without fake", [&] { return tavo_fake_last_overlay(pl, &a, &b, nullptr, nullptr, nullptr); }},
        {"fake_counters without fake", [&] { return tavo_fake_counters(pl, &a, nullptr, nullptr, nullptr); }},
        {"attachment_data of none", [&] { return tavo_attachment_data(pl, 0, small, sizeof small); }},
        {"next_subtitle without buffer", [&] { return tavo_next_subtitle(pl, 0, nullptr, 0); }},
        {"next_subtitle of a video stream", [&] { return tavo_next_subtitle(pl, 0, small, sizeof small); }},
        {"next_subtitle of stream 99", [&] { return tavo_next_subtitle(pl, 99, small, sizeof small); }},
        {"external subtitle without path", [&] { return tavo_add_external_subtitle(pl, ""); }},
        {"external subtitle that is missing", [&] { return tavo_add_external_subtitle(pl, "/nonexistent/x.srt"); }},
        {"external subtitle without reader", [&] { return tavo_add_external_subtitle_io(pl, &no_read, "x.srt"); }},
        {"grab to no file", [&] { return tavo_grab_frame_to_file(pl, 0, 0, 0, nullptr); }},
        {"select audio as video", [&] { return tavo_select(pl, 1, -1, -1, -1); }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.call);
        // an unrelated failure first
        ASSERT_EQ(tavo_select(pl, 99, -1, -1, -1), TAVO_ERR_RANGE);
        // Copied, because the next failure may rewrite the text behind the returned pointer.
        const std::string stale = tavo_last_error(pl);
        const int32_t code = r.run();
        // A row that succeeds ends the whole test, since there would be no failure to compare.
        ASSERT_LT(code, 0);
        EXPECT_EQ(tavo_last_error_code(pl), code);
        const std::string msg = tavo_last_error(pl);
        EXPECT_FALSE(msg.empty());
        // The same code is not enough to pass: stream 99 is out of range for next_subtitle too,
        // yet its message must differ from that of tavo_select.
        EXPECT_NE(msg, stale);
    }
    EXPECT_EQ(tavo_framemd5(pl, -1, nullptr), TAVO_ERR_RANGE);
    EXPECT_STREQ(tavo_last_error(pl), "framemd5: no stream -1");
}

}  // namespace
