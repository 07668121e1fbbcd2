#include <gtest/gtest.h>

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/mem_host.hpp"
#include "tavo.h"

namespace {

std::string open_error_now() { return std::to_string(tavo_last_open_error_code()) + " " + tavo_last_open_error(); }

TEST(OpenIo, NullRecordOrMissingReadIsRefused) {
    // leave a known failure in the global open error first
    ASSERT_EQ(tavo_open_path("/nonexistent/tavo/none.mkv", nullptr), nullptr);
    const std::string before = open_error_now();

    EXPECT_EQ(tavo_open_io(nullptr, "x.mkv", nullptr), nullptr);
    mem_host h;
    h.data = read_whole_file(fixture("clip.mkv"));
    tavo_io io = mem_io(&h);
    io.read = nullptr;
    EXPECT_EQ(tavo_open_io(&io, "x.mkv", nullptr), nullptr);
    EXPECT_EQ(h.reads + h.seeks + h.size_calls, 0);
    EXPECT_EQ(open_error_now(), before);
}

TEST(OpenIo, MemoryHostWithSeekAndSize) {
    for (const char *name : {"clip.mkv", "clip.mp4", "sdr_bt709.ts"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        tavo_player *ref = tavo_open_path(path.c_str(), nullptr);
        ASSERT_NE(ref, nullptr);
        // the name is only a hint: null, empty and the real name all open the same source
        for (const char *given : {name, static_cast<const char *>(nullptr), ""}) {
            mem_host h;
            h.data = read_whole_file(path);
            tavo_io io = mem_io(&h);
            tavo_player *p = tavo_open_io(&io, given, nullptr);
            ASSERT_NE(p, nullptr) << tavo_last_open_error();
            EXPECT_EQ(tavo_is_closed(p), 0);
            EXPECT_EQ(tavo_nb_streams(p), tavo_nb_streams(ref));
            EXPECT_EQ(tavo_duration_ticks(p), tavo_duration_ticks(ref));
            EXPECT_EQ(tavo_start_time_ticks(p), tavo_start_time_ticks(ref));
            EXPECT_EQ(tavo_bytes_read(p), h.delivered);  // the sum of the positive reads, across seeks
            EXPECT_GE(h.size_calls, 1);
            EXPECT_EQ(tavo_last_error_code(p), 0);
            tavo_close(p);
        }
        tavo_close(ref);
    }
}

TEST(OpenIo, MovieWithIndexAtTheEndSeeksAndCountsEveryByte) {
    // clip.mp4 keeps its index behind the media data: the open reads, jumps to the end and back
    mem_host h;
    h.data = read_whole_file(fixture("clip.mp4"));
    tavo_io io = mem_io(&h);
    tavo_player *p = tavo_open_io(&io, "clip.mp4", "{\"read_size\":4096}");
    ASSERT_NE(p, nullptr);
    EXPECT_GT(h.seeks, 0);
    EXPECT_EQ(tavo_bytes_read(p), h.delivered);
    tavo_close(p);
}

TEST(OpenIo, HostWithoutSeekAndSize) {
    for (const char *name : {"clip.mkv", "sdr_bt709.ts", "audio_first.mkv"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        tavo_player *ref = tavo_open_path(path.c_str(), nullptr);
        ASSERT_NE(ref, nullptr);
        mem_host h;
        h.data = read_whole_file(path);
        tavo_io io = mem_io(&h, false, false);
        tavo_player *p = tavo_open_io(&io, name, nullptr);
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        EXPECT_EQ(tavo_nb_streams(p), tavo_nb_streams(ref));
        EXPECT_EQ(tavo_bytes_read(p), h.delivered);
        EXPECT_LE(h.delivered, static_cast<int64_t>(h.data.size()));  // nothing read twice
        tavo_close(p);
        tavo_close(ref);
    }
}

TEST(OpenIo, ReadFailureFailsTheOpen) {
    mem_host h;
    h.data = read_whole_file(fixture("clip.mkv"));
    h.fail_reads_from = 0;
    tavo_io io = mem_io(&h);
    EXPECT_EQ(tavo_open_io(&io, "clip.mkv", nullptr), nullptr);
    EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_OPEN);
    EXPECT_EQ(std::string(tavo_last_open_error()), std::string("avformat_open_input(io): ") + strerror(EIO));
}

TEST(OpenIo, InterruptDuringTheOpen) {
    // at once, then after the header was read (while the stream information is gathered)
    for (int after : {0, 3}) {
        SCOPED_TRACE(after);
        mem_host h;
        h.data = read_whole_file(fixture("clip.mkv"));
        h.interrupt_after_reads = after;
        tavo_io io = mem_io(&h, true, true, true);
        EXPECT_EQ(tavo_open_io(&io, "clip.mkv", "{\"read_size\":4096}"), nullptr);
        EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_OPEN);
        EXPECT_EQ(h.reads, after);  // no read once the host asked to stop
        // after three reads of 4096 bytes the header is in: the interrupt then cuts the gathering
        // of stream information short, which FFmpeg alone would let pass as a success
        EXPECT_STREQ(tavo_last_open_error(), after == 0 ? "open interrupted by the host" : "probe interrupted by the host");
    }
}

int32_t trickle_read(void *user, uint8_t *dst, int32_t size) {
    timespec pause{0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    return mem_read(user, dst, size > 0 ? 1 : size);
}

TEST(OpenIo, OpenTimeoutBoundsASlowHost) {
    // one byte every 2 ms: probing alone would take many seconds
    mem_host h;
    h.data = read_whole_file(fixture("clip.mkv"));
    tavo_io io = mem_io(&h);
    io.read = trickle_read;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tavo_open_io(&io, "clip.mkv", "{\"open_timeout_ms\":200}"), nullptr);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_OPEN);
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 3000);
}

TEST(OpenIo, LoopingContainerOpensAndCountsItsBytes) {
    for (int64_t claimed : {int64_t{1000}, int64_t{10000000}}) {
        mem_host h;
        h.data = read_whole_file(fixture("sdr_bt709.ts"));
        h.loop = true;
        h.claimed_size = claimed;
        tavo_io io = mem_io(&h);
        tavo_player *p = tavo_open_io(&io, "loop.ts", nullptr);
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        EXPECT_EQ(tavo_nb_streams(p), 2);
        EXPECT_GT(tavo_bytes_read(p), 0);
        EXPECT_EQ(tavo_bytes_read(p), h.delivered);
        tavo_close(p);
    }
}

TEST(OpenIo, ReadSizeSetsTheBufferOfTheIoContext) {
    // the first read fills the whole (empty) buffer of the I/O context
    const struct { const char *config; int32_t first; } cases[] = {
        {nullptr, 65536},
        {"{\"read_size\":100}", 4096},
        {"{\"read_size\":10000}", 10000},
        {"{\"read_size\":99999999}", 4194304},
    };
    const std::vector<uint8_t> bytes = read_whole_file(fixture("clip.mkv"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config ? c.config : "null");
        mem_host h;
        h.data = bytes;
        tavo_io io = mem_io(&h);
        tavo_player *p = tavo_open_io(&io, "clip.mkv", c.config);
        ASSERT_NE(p, nullptr);
        ASSERT_FALSE(h.read_sizes.empty());
        EXPECT_EQ(h.read_sizes[0], c.first);
        tavo_close(p);
    }
}

}  // namespace
