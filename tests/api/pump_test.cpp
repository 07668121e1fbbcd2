// The demux pump through the public interface: its refusals, and the three guards against
// sources that never end, driven by a host that serves a small file over and over.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

// A custom input that serves one file again and again: reading past the end wraps around to
// the start, so the demuxer never meets the end of the input.
struct loop_host {
    std::vector<uint8_t> data;
    int64_t pos = 0;          // position in the endless stream
    int read_sleep_ms = 0;    // each read waits this long before answering
    bool fail_reads = false;  // reads answer -1
    bool interrupt = false;   // the interrupt callback answers 1
};

int32_t loop_read(void *user, uint8_t *dst, int32_t size) {
    auto *h = static_cast<loop_host *>(user);
    if (h->fail_reads) return -1;
    if (h->read_sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(h->read_sleep_ms));
    const int64_t total = static_cast<int64_t>(h->data.size());
    int64_t off = h->pos % total;
    int64_t take = std::min<int64_t>(total - off, size);
    memcpy(dst, h->data.data() + off, static_cast<size_t>(take));
    h->pos += take;
    return static_cast<int32_t>(take);
}

int64_t loop_seek(void *user, int64_t offset, int32_t whence) {
    auto *h = static_cast<loop_host *>(user);
    whence &= ~0x20000;  // FFmpeg's force bit
    int64_t to;
    if (whence == SEEK_SET) to = offset;
    else if (whence == SEEK_CUR) to = h->pos + offset;
    else if (whence == SEEK_END) to = static_cast<int64_t>(h->data.size()) + offset;
    else return -1;
    if (to < 0) return -1;
    h->pos = to;
    return to;
}

int64_t loop_size(void *user) { return static_cast<int64_t>(static_cast<loop_host *>(user)->data.size()); }

int32_t loop_interrupt(void *user) { return static_cast<loop_host *>(user)->interrupt ? 1 : 0; }

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

tavo_player *open_loop(loop_host *h, const char *config) {
    h->data = read_file(fixture("padded.ts"));
    EXPECT_GT(h->data.size(), 1000u);
    tavo_io io{};
    io.user = h;
    io.read = loop_read;
    io.seek = loop_seek;
    io.size = loop_size;
    io.interrupt = loop_interrupt;
    tavo_player *p = tavo_open_io(&io, "padded.ts", config);
    EXPECT_NE(p, nullptr) << tavo_last_open_error();
    return p;
}

// The scripted host with an audio clock answering a fixed value (0 to start with), taking audio
// without playing it.
void install_stub(scripted_host &stub, tavo_player *p) {
    stub.fill(k_slot_clock | k_slot_audio, 1);
    stub.table.audio_configure = nullptr;
    stub.table.audio_flush = nullptr;
    stub.clock = 0;
    stub.keep_audio = false;
    ASSERT_EQ(stub.install(p), 0);
}

// Pumps until the end of input is flagged, failing on an error result; returns the calls made.
int pump_to_eof(tavo_player *p, int max_calls) {
    int calls = 0;
    while (!tavo_eof(p) && calls < max_calls) {
        int32_t r = tavo_pump(p, 0);
        EXPECT_GE(r, 0) << tavo_last_error(p);
        if (r < 0) break;
        calls++;
    }
    return calls;
}

std::string format_msg(const char *fmt, long long a, long long b) {
    char buf[256];
    snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

TEST(PumpApi, NullPlayer) { EXPECT_EQ(tavo_pump(nullptr, 10), TAVO_ERR_ARG); }

// With nothing to play the pump reads nothing and says so: playback has ended.
TEST(PumpApi, NothingSelectedReadsNothing) {
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(tavo_select(p, -2, -2, -1, -1), 0);
    const int64_t opened = tavo_bytes_read(p);
    EXPECT_EQ(tavo_pump(p, 0), TAVO_PUMP_ENDED);
    EXPECT_EQ(tavo_pump(p, 5), TAVO_PUMP_ENDED);
    EXPECT_EQ(tavo_bytes_read(p), opened);
    EXPECT_EQ(tavo_eof(p), 0);
    EXPECT_EQ(tavo_last_error_code(p), 0);
    tavo_close(p);
}

TEST(PumpApi, ByteGuardStopsALoopingSourceOnce) {
    loop_host h;
    // only the video stream plays, and its queue can take every packet read until the limit,
    // so the guard trips whether or not the packets are consumed meanwhile
    tavo_player *p = open_loop(&h, R"({"video_queue":4096})");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(tavo_selected(p, 0), 0);
    ASSERT_EQ(tavo_selected(p, 1), -1);

    pump_to_eof(p, 20000);
    ASSERT_EQ(tavo_eof(p), 1);
    int64_t read = tavo_bytes_read(p);
    EXPECT_GT(read, 67108864);
    EXPECT_LT(read, 67108864 + 4 * static_cast<int64_t>(h.data.size()) + 65536);  // it stopped at once
    EXPECT_EQ(tavo_last_error_code(p), TAVO_ERR_IO);
    std::string expected = format_msg(
        "demux guard tripped: read %lld bytes of a %lld byte source (the container is looping)", read,
        static_cast<long long>(h.data.size()));
    EXPECT_EQ(tavo_last_error(p), expected);

    EXPECT_TRUE(has_members(tavo_buffer_status(p), R"({"eof":1,"demux_guard_tripped":1})"));

    // nothing more is read and nothing trips again; the pump keeps answering normally
    for (int i = 0; i < 20; i++) ASSERT_GE(tavo_pump(p, 0), 0);
    EXPECT_EQ(tavo_bytes_read(p), read);
    EXPECT_EQ(tavo_last_error(p), expected);
    tavo_close(p);
}

TEST(PumpApi, ReadTimeGuard) {
    struct row {
        const char *name;
        const char *config;
        int sleep_ms;
        bool interrupt;
        const char *message;
    };
    const row rows[] = {
        // the first read of a pump call waits past the deadline; the next one is refused
        {"slow read", R"({"read_timeout_ms":50,"read_size":4096})", 80, false,
         "demux guard tripped: av_read_frame exceeded 50 ms (the container is looping at its end)"},
        // the host's interrupt ends the input too, and says so
        {"interrupt", R"({"read_size":4096})", 0, true, "read interrupted by the host"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        loop_host h;
        tavo_player *p = open_loop(&h, r.config);
        ASSERT_NE(p, nullptr);
        h.read_sleep_ms = r.sleep_ms;
        h.interrupt = r.interrupt;
        pump_to_eof(p, 200);
        EXPECT_EQ(tavo_eof(p), 1);
        EXPECT_EQ(tavo_last_error_code(p), TAVO_ERR_IO);
        EXPECT_STREQ(tavo_last_error(p), r.message);
        h.read_sleep_ms = 0;
        int64_t read = tavo_bytes_read(p);
        for (int i = 0; i < 5; i++) ASSERT_GE(tavo_pump(p, 0), 0);
        EXPECT_EQ(tavo_bytes_read(p), read);
        tavo_close(p);
    }
}

TEST(PumpApi, ReadErrorIsRecordedAndRetried) {
    loop_host h;
    tavo_player *p = open_loop(&h, R"({"read_size":4096})");
    ASSERT_NE(p, nullptr);
    h.fail_reads = true;
    for (int i = 0; i < 50 && tavo_last_error_code(p) == 0; i++) ASSERT_GE(tavo_pump(p, 0), 0);
    EXPECT_EQ(tavo_last_error_code(p), TAVO_ERR_IO);
    EXPECT_EQ(std::string(tavo_last_error(p)).rfind("av_read_frame: ", 0), 0u) << tavo_last_error(p);
    EXPECT_EQ(tavo_eof(p), 0);  // not the end: the next pass reads again
    tavo_close(p);
}

TEST(PumpApi, UnmatchedGuardStopsALongRunOfAnotherStream) {
    // stream 0 (selected) has six packets at the start; stream 1 (not selected) follows with
    // about 111,000 packets in a row
    tavo_player *p = tavo_open_path(fixture("unmatched_run.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(tavo_nb_streams(p), 2);
    ASSERT_EQ(tavo_selected(p, 1), 0);
    pump_to_eof(p, 5000);
    ASSERT_EQ(tavo_eof(p), 1);
    EXPECT_EQ(tavo_last_error_code(p), TAVO_ERR_IO);
    EXPECT_STREQ(tavo_last_error(p),
                 "demux guard tripped: 100000 consecutive packets matched no selected stream (the container is looping)");
    for (int i = 0; i < 5; i++) ASSERT_GE(tavo_pump(p, 0), 0);
    tavo_close(p);
}

// Pumps with budget 0 until two calls in a row answer 2; returns the calls made.
int pump_until_two_ends(tavo_player *p, int max_calls) {
    int calls = 0, twos = 0;
    while (twos < 2 && calls < max_calls) {
        int32_t r = tavo_pump(p, 0);
        EXPECT_GE(r, 0) << tavo_last_error(p);
        if (r < 0) break;
        twos = r == 2 ? twos + 1 : 0;
        if (r == 2) {
            EXPECT_EQ(tavo_eof(p), 1);
        }
        calls++;
    }
    return calls;
}

TEST(PumpApi, PlayedThroughSourceEndsWithTwo) {
    struct row {
        const char *file;
        int video, audio;  // selection before the first pump (-1 keeps the default)
    };
    const row rows[] = {
        {"audio_only.mkv", -1, -1},
        {"video_only.mkv", -1, -1},
        {"clip.mkv", -1, -2},  // the clock follows the video, which is presented frame after frame
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        tavo_player *p = tavo_open_path(fixture(r.file).c_str(), nullptr);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(tavo_select(p, r.video, r.audio, -1, -1), 0);
        int calls = pump_until_two_ends(p, 5000);
        EXPECT_LT(calls, 5000);
        EXPECT_EQ(tavo_eof(p), 1);
        EXPECT_EQ(tavo_pump(p, 0), 2);
        EXPECT_EQ(tavo_last_error_code(p), 0) << tavo_last_error(p);
        EXPECT_TRUE(has_members(tavo_buffer_status(p), R"({"eof":1,"demux_guard_tripped":0})"));
        tavo_close(p);
    }
}

TEST(PumpApi, SwitchedAudioLeavesItsPacketsAndHoldsOffTheEnd) {
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr);
    scripted_host stub;
    install_stub(stub, p);

    // audio only, with an audio clock standing at 0: the audio pump runs 0.3 s ahead of it and
    // then waits, so the audio queue fills
    ASSERT_EQ(tavo_select(p, -2, -1, -1, -1), 0);
    for (int i = 0; i < 20; i++) ASSERT_GE(tavo_pump(p, 0), 0);
    std::string buffered = tavo_buffer_status(p);
    ASSERT_TRUE(has_members(buffered, R"({"audio_packets":32})"));

    // video only from here: the video plays to its end, the audio packets stay queued
    ASSERT_EQ(tavo_select(p, 0, -2, -1, -1), 0);
    int32_t r = 0;
    for (int calls = 0; calls < 5000; calls++) {
        r = tavo_pump(p, 0);
        ASSERT_GE(r, 0) << tavo_last_error(p);
        ASSERT_NE(r, 2);
        if (tavo_eof(p) && r == 1) break;
    }
    EXPECT_EQ(tavo_eof(p), 1);
    EXPECT_EQ(r, 1);
    for (int i = 0; i < 5; i++) EXPECT_EQ(tavo_pump(p, 0), 1);

    // selected again, with the clock far on, the audio pump takes its packets out: the end
    stub.clock = 1000000000;
    ASSERT_EQ(tavo_select(p, -1, 1, -1, -1), 0);
    pump_until_two_ends(p, 5000);
    EXPECT_EQ(tavo_pump(p, 0), 2);
    tavo_close(p);
}

TEST(PumpApi, FullVideoQueueStopsReadingUntilThereIsRoom) {
    // queues of 8; the audio is decoded and dropped (the backend takes no audio), the video waits
    // for an audio clock that stands at 0: the video queue fills, the next video packet waits,
    // and nothing more is read although the audio queue is empty
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), R"({"video_queue":8})");
    ASSERT_NE(p, nullptr);
    scripted_host stub;
    install_stub(stub, p);
    stub.table.audio_write = nullptr;
    for (int i = 0; i < 50 && tavo_pump(p, 0) == 0; i++) {
    }
    EXPECT_EQ(tavo_pump(p, 0), 1);
    std::string waiting = tavo_buffer_status(p);
    EXPECT_TRUE(has_members(waiting, R"({"video_packets":8,"video_capacity":8,"audio_packets":0})"));
    EXPECT_EQ(tavo_eof(p), 0);

    // with the clock far on, the video frames are late and dropped: room appears, the waiting
    // packet goes in and reading goes on to the end
    stub.clock = 1000000000;
    int calls = pump_until_two_ends(p, 5000);
    EXPECT_LT(calls, 5000);
    EXPECT_EQ(tavo_eof(p), 1);
    EXPECT_EQ(tavo_last_error_code(p), 0) << tavo_last_error(p);
    tavo_close(p);
}

}  // namespace
