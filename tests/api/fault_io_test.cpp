// A custom input host that misbehaves, one fault per row: a read that reports more than it
// was asked for, a read that fails once or for ever, a read that stalls, a seek that lies about
// where it went, a size that is wrong, an interrupt. Whatever the host does, the library reads
// no byte it was not given, reports the fault with its own code and message, and playback
// still reaches an end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/fixtures.hpp"
#include "common/mem_host.hpp"
#include "tavo.h"

namespace {

enum class fault { none, over_count, fail, stall, interrupt, lying_seek, wrong_size };

struct fault_host {
    mem_host m;
    fault kind = fault::none;
    int from_read = -1;  // read number (0-based) at which the fault starts; -1 = not armed
    bool once = true;    // the fault happens on one read only
    int fired = 0;
    int64_t claimed = 0;  // the size that wrong_size answers

    bool due() {
        if (from_read < 0 || m.reads < from_read) return false;
        if (once && fired > 0) return false;
        fired++;
        return true;
    }
};

int32_t f_read(void *user, uint8_t *dst, int32_t size) {
    auto *h = static_cast<fault_host *>(user);
    const bool now = (h->kind == fault::over_count || h->kind == fault::fail || h->kind == fault::stall) && h->due();
    if (now && h->kind == fault::fail) {
        h->m.reads++;
        return -1;
    }
    if (now && h->kind == fault::stall) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    int32_t r = mem_read(&h->m, dst, size);
    if (now && h->kind == fault::over_count && r > 0) return r + 4096;  // more than the buffer holds
    return r;
}

int64_t f_seek(void *user, int64_t offset, int32_t whence) {
    auto *h = static_cast<fault_host *>(user);
    int64_t r = mem_seek(&h->m, offset, whence);
    // claims to have gone where it was asked, but moves 100 bytes further
    if (h->kind == fault::lying_seek && r >= 0 && !(whence == SEEK_CUR && offset == 0)) h->m.pos += 100;
    return r;
}

int64_t f_size(void *user) {
    auto *h = static_cast<fault_host *>(user);
    return h->kind == fault::wrong_size ? h->claimed : mem_size(&h->m);
}

int32_t f_interrupt(void *user) {
    auto *h = static_cast<fault_host *>(user);
    return h->kind == fault::interrupt && h->from_read >= 0 && h->m.reads >= h->from_read ? 1 : 0;
}

tavo_io fault_io(fault_host *h) {
    tavo_io io{};
    io.user = h;
    io.read = f_read;
    io.seek = f_seek;
    io.size = f_size;
    io.interrupt = f_interrupt;
    return io;
}

bool starts_with(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

TEST(FaultIo, EveryHostFaultEndsCleanly) {
    struct row {
        const char *name;
        fault kind;
        int after_open;  // reads after the open at which the fault starts; -1 - n: from read n of the open
        bool once;
        int64_t claimed;
        const char *config;
        bool opens;
        int32_t code;        // open error code when it does not open, else the last error code (0 = none)
        const char *message; // prefix of that message
    };
    const row rows[] = {
        {"over-count at open", fault::over_count, -1, true, 0, nullptr, false, TAVO_ERR_IO, "custom input: read returned"},
        // the last of the three reads of the open: the open fails whatever FFmpeg makes of it
        {"over-count late in the open", fault::over_count, -1 - 2, true, 0, nullptr, false, TAVO_ERR_IO,
         "custom input: read returned"},
        {"over-count in play", fault::over_count, 2, true, 0, nullptr, true, TAVO_ERR_IO, "custom input: read returned"},
        {"failing once", fault::fail, 2, true, 0, nullptr, true, TAVO_ERR_IO, "av_read_frame: "},
        {"failing for ever", fault::fail, 2, false, 0, nullptr, true, TAVO_ERR_IO, "av_read_frame: "},
        {"stalling", fault::stall, 2, true, 0, R"({"read_timeout_ms":50})", true, TAVO_ERR_IO,
         "read timed out: no data for 50 ms"},
        {"interrupt", fault::interrupt, 2, false, 0, nullptr, true, TAVO_ERR_IO, "read interrupted by the host"},
        {"lying seek", fault::lying_seek, -1, false, 0, nullptr, true, 0, ""},
        {"size too small", fault::wrong_size, -1, false, 100, nullptr, true, 0, ""},
        {"size too large", fault::wrong_size, -1, false, int64_t{1} << 40, nullptr, true, 0, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        fault_host h;
        h.m.data = read_whole_file(fixture("video_only.mkv"));
        h.kind = r.kind;
        h.once = r.once;
        h.claimed = r.claimed;
        if (r.after_open < 0) h.from_read = -1 - r.after_open;
        tavo_io io = fault_io(&h);
        tavo_player *p = tavo_open_io(&io, "video_only.mkv", r.config ? r.config : "{\"read_size\":4096}");
        if (!r.opens) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(tavo_last_open_error_code(), r.code);
            EXPECT_TRUE(starts_with(tavo_last_open_error(), r.message)) << tavo_last_open_error();
            tavo_close(p);
            continue;
        }
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        if (r.after_open >= 0) h.from_read = h.m.reads + r.after_open;
        int calls = 0, twos = 0;
        for (; calls < 20000 && twos < 2; calls++) {
            int32_t res = tavo_pump(p, 0);
            ASSERT_GE(res, 0) << tavo_last_error(p);
            twos = res == 2 ? twos + 1 : 0;
        }
        EXPECT_EQ(twos, 2) << "playback never ended; last error: " << tavo_last_error(p);
        EXPECT_EQ(tavo_eof(p), 1);
        EXPECT_EQ(tavo_last_error_code(p), r.code) << tavo_last_error(p);
        EXPECT_TRUE(starts_with(tavo_last_error(p), r.message)) << tavo_last_error(p);
        tavo_close(p);
    }
}

}  // namespace
