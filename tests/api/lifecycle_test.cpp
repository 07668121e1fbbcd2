/*
 * Checks how players are opened and closed, by path and through host callbacks, and what is
 * reported when an open fails. A failed open returns no player, so its reason is read from an
 * error kept for the calling thread, while an opened player carries its own. A successful open
 * leaves the thread's error standing, so tests that must see it kept or replaced first set a known
 * one by opening a missing path. Malformed sources are built in memory and given to both kinds of
 * open with the same bytes. Players are raw handles here, so a test has to pass each one it gets
 * to tavo_close.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/fixtures.hpp"
#include "common/mem_host.hpp"
#include "common/silent_server.hpp"
#include "tavo.h"
#include "tavo_version.h"

namespace {

// The folder is missing too, so opening fails with ENOENT from any working directory.
const char *missing_path = "/nonexistent/tavo/missing.mkv";

// Joins code and message, so that one comparison notices a change in either.
std::string open_error_now() { return std::to_string(tavo_last_open_error_code()) + " " + tavo_last_open_error(); }

// compare cuts its range to the length of s, so a text shorter than the prefix is simply unequal.
bool starts_with(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Compares the text the library returns with the header this test was compiled against, so a
// library built from another header shows up.
TEST(Lifecycle, Version) { EXPECT_STREQ(tavo_version(), TAVO_VERSION_STRING); }

TEST(Lifecycle, NullOrEmptyPathLeavesTheOpenErrorAlone) {
    // Sets a known error first; with an empty one, the test could not tell "left alone" from
    // "cleared".
    ASSERT_EQ(tavo_open_path(missing_path, nullptr), nullptr);
    const std::string before = open_error_now();
    EXPECT_EQ(tavo_open_path(nullptr, nullptr), nullptr);
    EXPECT_EQ(tavo_open_path("", "{}"), nullptr);
    EXPECT_EQ(open_error_now(), before);
}

TEST(Lifecycle, MissingFileAndTheErrorThatOutlivesLaterOpens) {
    EXPECT_EQ(tavo_open_path(missing_path, nullptr), nullptr);
    EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_OPEN);
    // The system's part of the message comes from strerror, as its wording belongs to the C
    // library and not to this test.
    const std::string want = std::string("avformat_open_input: ") + strerror(ENOENT);
    EXPECT_EQ(std::string(tavo_last_open_error()), want);

    // a successful open neither clears nor changes it
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_OPEN);
    EXPECT_EQ(std::string(tavo_last_open_error()), want);
    tavo_close(p);
}

TEST(Lifecycle, FreshPlayerAndNullHandle) {
    // configuration text that is not a JSON object leaves the defaults and the open goes on
    for (const char *config : {static_cast<const char *>(nullptr), "", "{}", "not json", "[1,2]"}) {
        SCOPED_TRACE(config ? config : "null");
        tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), config);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(tavo_last_error_code(p), 0);
        EXPECT_STREQ(tavo_last_error(p), "");
        EXPECT_EQ(tavo_is_closed(p), 0);
        tavo_close(p);
    }
    // A null handle reports an argument error by code, but its message is an empty string and not
    // null, so a host can print it without a check. It also counts as closed, and closing it must
    // do nothing.
    EXPECT_EQ(tavo_last_error_code(nullptr), TAVO_ERR_ARG);
    EXPECT_STREQ(tavo_last_error(nullptr), "");
    EXPECT_EQ(tavo_is_closed(nullptr), 1);
    tavo_close(nullptr);
}

TEST(Lifecycle, OpenTimeoutAgainstAServerThatNeverAnswers) {
    silent_server server;
    ASSERT_GE(server.fd, 0) << strerror(errno);
    const std::string port = std::to_string(server.port);
    // Over http the client waits for a reply before any body; plain tcp has no reply to wait for,
    // so the wait is for the media bytes themselves. The limit has to end both.
    for (const std::string &url : {"http://127.0.0.1:" + port + "/x", "tcp://127.0.0.1:" + port}) {
        SCOPED_TRACE(url);
        const auto t0 = std::chrono::steady_clock::now();
        tavo_player *p = tavo_open_path(url.c_str(), "{\"open_timeout_ms\":300}");
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(p, nullptr);
        // Null when the test passes; if an open did succeed, the player is still released.
        tavo_close(p);
        EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_OPEN);
        EXPECT_STREQ(tavo_last_open_error(), "avformat_open_input: timed out after 300 ms");
        // The lower bound leaves 5 ms for timer rounding and for the cast, which drops the
        // fraction. The upper one is wide, so that a busy machine does not fail the test.
        EXPECT_GE(ms, 295);
        EXPECT_LT(ms, 3000);
    }
}

// --- bad input, through the path and through a host --------------------------------------------

std::vector<uint8_t> noise(size_t n) {
    std::vector<uint8_t> out(n);
    // A fixed seed gives the same bytes on every run. It must not be 0, because shifts and xors
    // would then yield zeros for ever.
    uint32_t x = 0x2545f491u;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Takes the top 8 of the 32 state bits for each byte.
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

std::vector<uint8_t> head_of(const std::string &name, size_t n) {
    std::vector<uint8_t> all = read_whole_file(fixture(name));
    // A file shorter than n comes back whole, so n has to be below the fixture's size for a real
    // cut.
    if (all.size() > n) all.resize(n);
    return all;
}

struct bad_input {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<bad_input> bad_inputs() {
    const std::string text = "this is a shopping list, not a film\nmilk\neggs\n";
    std::vector<bad_input> v;
    v.push_back({"empty.mkv", {}});
    v.push_back({"noise.mkv", noise(20000)});
    v.push_back({"noise.mp4", noise(20000)});
    v.push_back({"noise.ts", noise(20000)});
    v.push_back({"list.mkv", std::vector<uint8_t>(text.begin(), text.end())});
    v.push_back({"cut_header.mkv", head_of("clip.mkv", 64)});
    v.push_back({"cut_before_index.mp4", head_of("clip.mp4", 240000)});  // the index is at the end
    // A transport stream packet is 188 bytes long, so 100 bytes end inside the first one.
    v.push_back({"cut_packet.ts", head_of("sdr_bt709.ts", 100)});
    return v;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    // An empty vector may have a null data pointer, so fwrite is skipped for it.
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition, so the file is closed even after a short write. Its
    // result counts because buffered bytes may only fail when they are flushed.
    return fclose(f) == 0 && ok;
}

TEST(Lifecycle, BadInputFailsCleanlyThroughBothOpens) {
    const std::string dir = scratch_dir();
    for (const bad_input &b : bad_inputs()) {
        SCOPED_TRACE(b.name);
        const std::string path = dir + "/" + b.name;
        ASSERT_TRUE(write_file(path, b.bytes));

        ASSERT_EQ(tavo_open_path(missing_path, nullptr), nullptr);  // a known message to replace
        // The message after the open must differ from this one, or the failure below could be a
        // leftover of the missing path.
        const std::string sentinel = tavo_last_open_error();
        tavo_player *p = tavo_open_path(path.c_str(), nullptr);
        EXPECT_EQ(p, nullptr);
        tavo_close(p);
        EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_OPEN);
        const std::string by_path = tavo_last_open_error();
        EXPECT_NE(by_path, sentinel);
        // Some inputs are refused while opening, others only when their streams are examined, so
        // either message will do.
        EXPECT_TRUE(starts_with(by_path, "avformat_open_input: ") || by_path == "probe failed") << by_path;

        // A host that cannot seek is tried too, as demuxers may take another route there. Each
        // round gets a fresh host, so nothing carries over from the previous open.
        for (bool seekable : {true, false}) {
            mem_host h;
            h.data = b.bytes;
            tavo_io io = mem_io(&h, seekable, seekable);
            p = tavo_open_io(&io, b.name.c_str(), nullptr);
            EXPECT_EQ(p, nullptr) << seekable;
            tavo_close(p);
            EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_OPEN);
            const std::string by_io = tavo_last_open_error();
            EXPECT_TRUE(starts_with(by_io, "avformat_open_input(io): ") || by_io == "probe failed") << by_io;
        }
    }
}

TEST(Lifecycle, ExtensionIsOnlyAHint) {
    // Matroska bytes under an MP4 name open through both paths
    const std::string dir = scratch_dir();
    const std::vector<uint8_t> bytes = read_whole_file(fixture("clip.mkv"));
    const std::string path = dir + "/clip_named.mp4";
    ASSERT_TRUE(write_file(path, bytes));
    tavo_player *p = tavo_open_path(path.c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    // Finding the streams shows that the content chose the demuxer, since the name says MP4.
    EXPECT_EQ(tavo_nb_streams(p), 2);
    tavo_close(p);

    mem_host h;
    h.data = bytes;
    tavo_io io = mem_io(&h);
    p = tavo_open_io(&io, "clip_named.mp4", nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    EXPECT_EQ(tavo_nb_streams(p), 2);
    tavo_close(p);
}

}  // namespace

TEST(Lifecycle, StrerrorGivesOneFixedTextPerCode) {
    const int32_t codes[] = {TAVO_ERR_OPEN,   TAVO_ERR_DECODE, TAVO_ERR_ARG,         TAVO_ERR_NOMEM,
                             TAVO_ERR_RANGE,  TAVO_ERR_SEEK,   TAVO_ERR_UNAVAILABLE, TAVO_ERR_UNSUPPORTED,
                             TAVO_ERR_CLOSED, TAVO_ERR_IO,     TAVO_ERR_REFUSED};
    std::vector<std::string> seen;
    for (int32_t c : codes) {
        const char *t = tavo_strerror(c);
        ASSERT_NE(t, nullptr);
        EXPECT_GT(strlen(t), 3u) << c;
        // -99 stands for a code without a text of its own; no listed code may fall back to that
        // answer.
        EXPECT_STRNE(t, tavo_strerror(-99)) << c;
        // Each text is compared with those kept before it, which covers every pair once.
        for (const auto &s : seen) EXPECT_NE(s, t) << c;
        seen.emplace_back(t);
    }
    EXPECT_STREQ(tavo_strerror(0), "success");
    // Positive values count as success too, so a result that is a count can be passed in
    // unchanged.
    EXPECT_STREQ(tavo_strerror(7), "success");
    EXPECT_STREQ(tavo_strerror(-1), "unknown error");
    // INT32_MIN has no positive counterpart, so a lookup that negates the code would overflow on
    // it.
    EXPECT_STREQ(tavo_strerror(INT32_MIN), "unknown error");
}

TEST(Lifecycle, OpenErrorIsPerThread) {
    ASSERT_EQ(tavo_open_path("/nonexistent/a.mkv", nullptr), nullptr);
    const std::string mine = tavo_last_open_error();
    std::thread other([] {
        // This thread starts without an error, although the one that created it has just failed to
        // open a file.
        EXPECT_STREQ(tavo_last_open_error(), "");
        EXPECT_EQ(tavo_last_open_error_code(), 0);
        EXPECT_EQ(tavo_open_path("/nonexistent/b.mkv", "{\"x\":1}"), nullptr);
        EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_OPEN);
    });
    // The other thread's failure must have happened before this thread's error is read again.
    other.join();
    EXPECT_EQ(tavo_last_open_error(), mine);
    EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_OPEN);
}
