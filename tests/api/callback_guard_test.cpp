// Calls into the library from inside the player's own callbacks: the calls that change the
// player are refused with TAVO_ERR_UNAVAILABLE and leave it playing; reports are answered.
// Under AddressSanitizer a close that freed the record under the callback would be caught here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/mem_host.hpp"
#include "tavo.h"

namespace {

using bad_call = std::function<int32_t(tavo_player *)>;

// The callback that makes the bad call in a run. Its number is what the traces print: 0 for
// present, 1 for write, 2 for clock. The playback loops leave out k_overlay, which has a test of
// its own with a subtitled clip.
enum where { k_present, k_write, k_clock, k_overlay };

// The state behind the backend table's user pointer. A test sets p, at and call before it installs
// the table; the callbacks fill in the rest. The table keeps only a pointer to it, so it has to
// stay alive until the player is closed.
struct host {
    tavo_player *p = nullptr;
    where at = k_present;
    // Borrowed, not owned: it points into the static list of bad_calls() or at the static ask.
    // While it is null the callbacks make no call.
    const bad_call *call = nullptr;
    bool done = false;       // the bad call was made once
    int32_t result = 0;
    std::string message;
    int presented = 0;
    int presented_after = 0;  // frames shown after the bad call
    // End of the last timed audio write in ticks of 100 ns. It stays -1 until one arrives, so
    // audio_clock answers a negative time before that.
    int64_t written_end = -1;
    tavo_backend other{};     // a table for the install case
};

// Makes the chosen call at most once per host, and only from the callback named by at. Result and
// error text are stored for the test to check after pumping, since the callback itself asserts
// nothing.
void try_call(host *h, where w) {
    if (h->done || h->at != w || !h->call) return;
    // Set before the call: if a nested tavo_pump were let through and came back into a callback,
    // it would stop at the check above instead of recursing.
    h->done = true;
    h->result = (*h->call)(h->p);
    h->message = tavo_last_error(h->p);
}

int32_t present(void *user, const tavo_hw_frame *, const tavo_video_frame *, int64_t, int64_t) {
    auto *h = static_cast<host *>(user);
    h->presented++;
    // Counted before try_call, so the frame whose own callback makes the bad call is left out and
    // only later frames prove that playback went on.
    if (h->done) h->presented_after++;
    try_call(h, k_present);
    return 0;
}

int32_t write_audio(void *user, uint8_t *const *, const int32_t *, int32_t frames, int64_t pts) {
    auto *h = static_cast<host *>(user);
    // Ticks are 100 ns, 10000000 to the second: 1024 frames at 48000 Hz add 1024 * 10000000 /
    // 48000 = 213333. The product is over 10^10, hence the cast to 64 bits before multiplying. A
    // write with a negative time leaves the clock where it was.
    if (pts >= 0) h->written_end = pts + static_cast<int64_t>(frames) * 10000000 / 48000;
    try_call(h, k_write);
    return 0;
}

int64_t audio_clock(void *user) {
    auto *h = static_cast<host *>(user);
    try_call(h, k_clock);
    return h->written_end;  // audio "plays" as fast as it is written
}

int32_t overlay(void *user, const uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int64_t, int64_t) {
    try_call(static_cast<host *>(user), k_overlay);
    return 0;
}

// Builds the table the guard tests install. The result holds the raw pointer h, so copying the
// table does not copy the host.
tavo_backend table_for(host *h) {
    tavo_backend be;
    // Clears the slots that are not assigned below, so an optional callback reads as null and not
    // as stack garbage.
    memset(&be, 0, sizeof be);
    be.abi = 2;
    be.name = "guard";
    be.user = h;
    be.video_present = present;
    be.audio_write = write_audio;
    be.audio_clock = audio_clock;
    be.subtitle_overlay = overlay;
    return be;
}

// Pumps until `frames` more frames were presented after the bad call, or the end.
int32_t pump_on(tavo_player *p, const host &h, int frames) {
    int32_t r = 0;
    // Three ways out besides enough frames: the end of the clip, a negative result, or 20000
    // pumps, which keeps a stalled player from hanging the test. The caller tells them apart by
    // the returned result and presented_after.
    for (int i = 0; i < 20000 && r != TAVO_PUMP_ENDED && r >= 0; i++) {
        // If the bad call never happens, done stays false and the loop runs on; the caller's check
        // of done then fails.
        if (h.done && h.presented_after >= frames) break;
        r = tavo_pump(p, 0);
    }
    return r;
}

// Whether the event queue holds the warning of a refused call, with its code and message.
bool refusal_told(tavo_player *p, const std::string &name) {
    bool told = false;
    // Reads the queue until the empty text and does not stop at a match, so the queue is drained
    // afterwards and a second call would not find the same warning.
    for (const char *e = tavo_next_event(p); *e; e = tavo_next_event(p)) {
        doc_ptr d = parse_json(e);
        yyjson_val *v = d ? yyjson_doc_get_root(d.get()) : nullptr;
        // The message has to begin with the function's name (find gives 0), which ties the warning
        // to this call and not to another refused one.
        if (v && jstr(v, "event") == "warning" && jstr(v, "what") == "callback_refused" &&
            jint(v, "code") == TAVO_ERR_UNAVAILABLE && jstr(v, "message").find(name) == 0)
            told = true;
    }
    return told;
}

// The name is compared with the library's error text and warning, so it must be spelled exactly as
// the function is.
struct named_call {
    const char *name;
    bad_call call;
};

// The calls that must be refused, each wrapped to give back an int32_t. The list is built once and
// handed out by reference, so pointers to its entries stay valid for the whole run.
const std::vector<named_call> &bad_calls() {
    // Static, like the pixels below, so that the lambdas can use them without capturing. The
    // buffer holds one 64 x 48 picture at 4 bytes a pixel, 12288 bytes.
    static std::string srt = fixture("sub.srt");
    static std::vector<uint8_t> pixels(64 * 48 * 4);
    // The tavo_close entry takes its result from tavo_last_error_code, which only works because
    // the refused close leaves the player open.
    static const std::vector<named_call> calls = {
        {"tavo_close", [](tavo_player *p) { tavo_close(p); return tavo_last_error_code(p); }},
        {"tavo_seek", [](tavo_player *p) { return tavo_seek(p, 50000000, 1); }},
        {"tavo_flush", [](tavo_player *p) { return tavo_flush(p); }},
        {"tavo_pump", [](tavo_player *p) { return tavo_pump(p, 0); }},
        {"tavo_select", [](tavo_player *p) { return tavo_select(p, -1, -1, -1, -1); }},
        {"tavo_play", [](tavo_player *p) { return tavo_play(p); }},
        {"tavo_pause", [](tavo_player *p) { return tavo_pause(p); }},
        {"tavo_step", [](tavo_player *p) { return tavo_step(p, -1); }},
        {"tavo_set_rate", [](tavo_player *p) { return tavo_set_rate(p, 2.0); }},
        {"tavo_set_audio_delay", [](tavo_player *p) { return tavo_set_audio_delay(p, 1000000); }},
        {"tavo_set_config", [](tavo_player *p) { return tavo_set_config(p, "{\"drop_ms\":10}"); }},
        {"tavo_set_timeouts", [](tavo_player *p) { return tavo_set_timeouts(p, 10, 10); }},
        {"tavo_install_backend",
         [](tavo_player *p) {
             // A table with a version but no callbacks and no name. If it were accepted, the
             // player would lose the "guard" backend, which the test checks by name.
             static tavo_backend other = [] {
                 tavo_backend b;
                 memset(&b, 0, sizeof b);
                 b.abi = 2;
                 return b;
             }();
             return tavo_install_backend(p, &other);
         }},
        {"tavo_install_fake_backend", [](tavo_player *p) { return tavo_install_fake_backend(p, nullptr); }},
        {"tavo_render_subtitle", [](tavo_player *p) { return tavo_render_subtitle(p, 10000000); }},
        {"tavo_set_subtitle_delay", [](tavo_player *p) { return tavo_set_subtitle_delay(p, 10000000); }},
        {"tavo_add_external_subtitle", [](tavo_player *p) { return tavo_add_external_subtitle(p, srt.c_str()); }},
        {"tavo_grab_frame",
         [](tavo_player *p) { return tavo_grab_frame(p, 20000000, 64, 48, pixels.data(), static_cast<int32_t>(pixels.size())); }},
        {"tavo_grab_frame_to_file",
         [](tavo_player *p) { return tavo_grab_frame_to_file(p, 20000000, 64, 48, "/nonexistent/guard.png"); }},
        {"tavo_grab_frames",
         [](tavo_player *p) {
             static const int64_t times[2] = {10000000, 20000000};
             // Room for both pictures one after the other: 2 * 64 * 48 * 4 = 24576 bytes.
             static std::vector<uint8_t> two(2 * 64 * 48 * 4);
             return tavo_grab_frames(p, times, 2, 64, 48, TAVO_GRAB_KEYFRAME, two.data(), int64_t(two.size()));
         }},
        {"tavo_framemd5", [](tavo_player *p) { return tavo_framemd5(p, 0, nullptr); }},
    };
    return calls;
}

// Each pair of callback and call gets a player of its own, so the effects of one call can't hide
// or cause a failure in the next.
TEST(CallbackGuard, StateChangingCallsAreRefusedInsideEveryCallback) {
    const std::string clip = fixture("clip.mkv");
    for (where w : {k_present, k_write, k_clock}) {
        for (const named_call &c : bad_calls()) {
            SCOPED_TRACE(std::string(c.name) + " from callback " + std::to_string(w));
            tavo_player *p = tavo_open_path(clip.c_str(), nullptr);
            ASSERT_NE(p, nullptr) << tavo_last_open_error();
            host h;
            h.p = p;
            h.at = w;
            h.call = &c.call;
            const tavo_backend be = table_for(&h);
            ASSERT_EQ(tavo_install_backend(p, &be), 0);
            ASSERT_EQ(tavo_play(p), 0);
            // Asks for ten more frames after the bad call; an accepted close, pause or deselection
            // of the streams would keep them from coming.
            const int32_t r = pump_on(p, h, 10);
            ASSERT_TRUE(h.done);
            EXPECT_EQ(h.result, TAVO_ERR_UNAVAILABLE);
            EXPECT_NE(h.message.find(c.name), std::string::npos) << h.message;
            EXPECT_NE(h.message.find("inside a callback"), std::string::npos) << h.message;
            // the player goes on as if the call had not been made
            EXPECT_GE(r, 0) << tavo_last_error(p);
            EXPECT_GE(h.presented_after, 10);
            EXPECT_EQ(tavo_is_closed(p), 0);
            EXPECT_EQ(tavo_backend_name(p), std::string("guard"));
            EXPECT_EQ(tavo_is_playing(p), 1);
            EXPECT_TRUE(refusal_told(p, c.name));
            // and the same call outside a callback is taken
            EXPECT_EQ(tavo_seek(p, 0, 1), 0) << tavo_last_error(p);
            tavo_close(p);
        }
    }
}

// The overlay is reached through tavo_render_subtitle, called from outside a callback, so no
// pumping is needed before the bad call is made.
TEST(CallbackGuard, RefusedInsideSubtitleOverlay) {
    for (const named_call &c : bad_calls()) {
        SCOPED_TRACE(c.name);
        tavo_player *p = tavo_open_path(fixture("subs.mkv").c_str(), nullptr);
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        host h;
        h.p = p;
        h.at = k_overlay;
        h.call = &c.call;
        const tavo_backend be = table_for(&h);
        ASSERT_EQ(tavo_install_backend(p, &be), 0);
        // Passes the current first selection back unchanged and picks stream 2 in the third place,
        // so that the render below has a subtitle to show.
        ASSERT_EQ(tavo_select(p, tavo_selected(p, 0), -1, 2, -1), 0) << tavo_last_error(p);
        // The overlay callback runs inside this call, so done can be checked right after it. The
        // refusal within must not spoil the outer render, which still reports a shown subtitle at
        // 1.5 s.
        ASSERT_EQ(tavo_render_subtitle(p, 15000000), TAVO_SUB_SHOWN) << tavo_last_error(p);
        ASSERT_TRUE(h.done);
        EXPECT_EQ(h.result, TAVO_ERR_UNAVAILABLE);
        EXPECT_NE(h.message.find(c.name), std::string::npos) << h.message;
        EXPECT_EQ(tavo_is_closed(p), 0);
        EXPECT_EQ(tavo_play(p), 0);
        // The bad call is already done here, so pump_on counts from the first presented frame and
        // stops after five.
        EXPECT_GE(pump_on(p, h, 5), 0) << tavo_last_error(p);
        EXPECT_GE(h.presented_after, 5);
        tavo_close(p);
    }
}

TEST(CallbackGuard, ReportsAreAnsweredInsideCallbacks) {
    struct reports {
        host h;
        int asked = 0;
        std::vector<std::string> failures;
    };
    // The static ask gets nothing but the player, so it finds the running case through this
    // pointer. It is set before the backend is installed and cleared after the close.
    static reports *cur = nullptr;
    static const bad_call ask = [](tavo_player *p) {
        // Collects the names of failed reports; the test judges them once the pumping is over.
        auto check = [](bool ok, const char *what) {
            if (!ok) cur->failures.push_back(what);
        };
        check(tavo_status_json(p)[0] == '{', "tavo_status_json");
        check(tavo_buffer_status(p)[0] == '{', "tavo_buffer_status");
        check(tavo_info_json(p)[0] == '{', "tavo_info_json");
        check(tavo_stream_json(p, 0)[0] == '{', "tavo_stream_json");
        check(tavo_clock_now(p) >= 0, "tavo_clock_now");
        check(tavo_nb_streams(p) == 2, "tavo_nb_streams");
        check(tavo_selected(p, 0) == 0, "tavo_selected");
        check(tavo_sub_count(p) == 0, "tavo_sub_count");
        check(tavo_codec_supported(p, "h264") >= 1, "tavo_codec_supported");
        check(tavo_get_config(p)[0] == '{', "tavo_get_config");
        check(tavo_eof(p) == 0, "tavo_eof");
        check(tavo_is_closed(p) == 0, "tavo_is_closed");
        cur->asked++;
        // Becomes host::result; 0 shows that none of the reports above was refused.
        return tavo_last_error_code(p);
    };
    for (where w : {k_present, k_write, k_clock}) {
        SCOPED_TRACE(w);
        reports r;
        cur = &r;
        tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
        ASSERT_NE(p, nullptr);
        r.h.p = p;
        r.h.at = w;
        r.h.call = &ask;
        const tavo_backend be = table_for(&r.h);
        ASSERT_EQ(tavo_install_backend(p, &be), 0);
        ASSERT_EQ(tavo_play(p), 0);
        EXPECT_GE(pump_on(p, r.h, 5), 0);
        EXPECT_EQ(r.asked, 1);
        EXPECT_EQ(r.h.result, 0);  // nothing was refused
        // The streamed front() is evaluated only when the check fails, and then the list has an
        // entry.
        EXPECT_TRUE(r.failures.empty()) << r.failures.front();
        tavo_close(p);
        cur = nullptr;
    }
}

// The custom input's callbacks are the player's callbacks too: a read that seeks or closes the
// player it feeds is refused.
struct guarded_io {
    mem_host mem;
    tavo_player *p = nullptr;
    // 1 means not tried yet: guarded_read makes its calls only while it is there, and the first
    // pump loop runs until it changes.
    int32_t seek_result = 1;
    int32_t close_code = 1;
};

int32_t guarded_read(void *user, uint8_t *dst, int32_t size) {
    auto *g = static_cast<guarded_io *>(user);
    // p is null while tavo_open_io is still running, so the reads made during opening go straight
    // to the data.
    if (g->p && g->seek_result == 1) {
        g->seek_result = tavo_seek(g->p, 0, 1);
        tavo_close(g->p);
        g->close_code = tavo_last_error_code(g->p);
    }
    // The bytes are delivered even in the read that made the refused calls, so the input carries
    // on without a gap.
    return mem_read(&g->mem, dst, size);
}

TEST(CallbackGuard, RefusedInsideCustomInputRead) {
    guarded_io g;
    g.mem.data = read_whole_file(fixture("clip.mkv"));
    tavo_io io = mem_io(&g.mem);
    // With user pointing at the guarded_io, the read, seek and size callbacks have to be replaced
    // as well, by ones that pass on its inner mem.
    io.user = &g;
    io.read = guarded_read;
    io.seek = [](void *user, int64_t off, int32_t whence) { return mem_seek(&static_cast<guarded_io *>(user)->mem, off, whence); };
    io.size = [](void *user) { return mem_size(&static_cast<guarded_io *>(user)->mem); };
    tavo_player *p = tavo_open_io(&io, "clip.mkv", nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    // Arms guarded_read: from here on the next read tries to seek and close.
    g.p = p;
    ASSERT_EQ(tavo_install_fake_backend(p, nullptr), 0);
    ASSERT_EQ(tavo_play(p), 0);
    int32_t r = 0;
    // Not every pump has to read from the input, so this goes on until a read has made its calls,
    // for 2000 pumps at the most.
    for (int i = 0; i < 2000 && g.seek_result == 1 && r >= 0; i++) r = tavo_pump(p, 0);
    EXPECT_EQ(g.seek_result, TAVO_ERR_UNAVAILABLE);
    EXPECT_EQ(g.close_code, TAVO_ERR_UNAVAILABLE);
    EXPECT_EQ(tavo_is_closed(p), 0);
    // Up to 50 more pumps show that the player still works after the refusals.
    for (int i = 0; i < 50 && r >= 0 && r != TAVO_PUMP_ENDED; i++) r = tavo_pump(p, 0);
    EXPECT_GE(r, 0) << tavo_last_error(p);
    EXPECT_GT(tavo_fake_video_frames(p), 0);
    tavo_close(p);
}

}  // namespace
