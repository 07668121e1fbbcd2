// Adding an external subtitle never blocks past the player's deadlines: a server that accepts
// and never answers, a FIFO whose writer stays silent and a host that asks to stop all end the
// call in time with an open error, and a host read that reports more than it was asked for is
// refused as an I/O error.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/mem_host.hpp"
#include "common/player.hpp"
#include "common/silent_server.hpp"
#include "tavo.h"

namespace {

int64_t ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// A writer of a FIFO that writes `text` and then holds the FIFO open without a word. Its open
// waits for a reader; until one comes it already counts as a writer, so a reader sees a FIFO
// that is open for writing and silent.
struct silent_writer {
    std::string path;
    std::atomic<bool> stop{false};
    std::thread thread;
    silent_writer(const std::string &fifo, std::string text) : path(fifo) {
        thread = std::thread([this, text] {
            int fd = open(path.c_str(), O_WRONLY);
            if (fd >= 0 && !text.empty() && write(fd, text.data(), text.size()) < 0) {
            }
            while (!stop) usleep(5000);
            if (fd >= 0) close(fd);
        });
        usleep(50 * 1000);  // the thread is waiting in its open
    }
    ~silent_writer() {
        stop = true;
        int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);  // ends a writer still waiting to open
        thread.join();
        if (reader >= 0) close(reader);
    }
};

TEST(ExternalDeadline, SilentSourcesEndAtTheDeadline) {
    silent_server server;
    ASSERT_GE(server.fd, 0);
    const std::string dir = scratch_dir();
    struct row {
        const char *name;
        std::string path;
        const char *config;
        const char *writer_text;  // null: nobody writes to the FIFO
        int64_t min_ms, max_ms;
    };
    const row rows[] = {
        {"server that never answers (http)", server.url("http", "/sub.srt"), R"({"open_timeout_ms":300})", nullptr, 250, 3000},
        {"server that never answers (tcp)", server.url("tcp"), R"({"open_timeout_ms":300})", nullptr, 250, 3000},
        {"silent FIFO, open timeout", dir + "/silent.srt", R"({"open_timeout_ms":300})", "", 250, 3000},
        {"silent FIFO, read timeout alone", dir + "/silent2.srt", R"({"read_timeout_ms":300})", "", 250, 3000},
        {"FIFO that stops mid-file", dir + "/half.srt", R"({"open_timeout_ms":300})",
         "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\n", 250, 3000},
        {"FIFO without a writer is an empty file", dir + "/nobody.srt", R"({"open_timeout_ms":300})", nullptr, 0, 250},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        player_ptr p = open_player("clip.mkv", r.config);
        ASSERT_TRUE(p);
        const bool fifo = r.path[0] == '/';
        if (fifo) {
            ASSERT_EQ(mkfifo(r.path.c_str(), 0600), 0) << strerror(errno);
        }
        std::unique_ptr<silent_writer> writer;
        if (fifo && r.writer_text) writer = std::make_unique<silent_writer>(r.path, r.writer_text);
        const int32_t before = tavo_nb_streams(p.get());
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t res = tavo_add_external_subtitle(p.get(), r.path.c_str());
        const int64_t ms = ms_since(t0);
        writer.reset();
        EXPECT_EQ(res, TAVO_ERR_OPEN) << tavo_last_error(p.get());
        EXPECT_EQ(tavo_last_error_code(p.get()), TAVO_ERR_OPEN);
        EXPECT_EQ(std::string(tavo_last_error(p.get())).rfind("external subtitle", 0), 0u) << tavo_last_error(p.get());
        EXPECT_GE(ms, r.min_ms);
        EXPECT_LT(ms, r.max_ms);
        EXPECT_EQ(tavo_nb_streams(p.get()), before);
    }
}

// A host serving an SRT file that asks to stop, or whose read answers more than it was asked.
struct sub_host {
    mem_host m;
    bool stop = false;
    bool over_count = false;
};

int32_t sub_read(void *user, uint8_t *dst, int32_t size) {
    auto *h = static_cast<sub_host *>(user);
    int32_t r = mem_read(&h->m, dst, size);
    return h->over_count && r > 0 ? size + 4096 : r;
}

int32_t sub_interrupt(void *user) { return static_cast<sub_host *>(user)->stop ? 1 : 0; }

TEST(ExternalDeadline, HostInterruptAndOverCount) {
    struct row {
        const char *name;
        bool stop, over_count;
        int32_t code;
        const char *message;  // prefix
    };
    const row rows[] = {
        {"sound host", false, false, 0, ""},
        {"interrupt", true, false, TAVO_ERR_OPEN, "external subtitle (io) open: "},
        {"over-count", false, true, TAVO_ERR_IO, "custom input: read returned"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        player_ptr p = open_player("clip.mkv");
        ASSERT_TRUE(p);
        sub_host h;
        h.m.data = read_whole_file(fixture("sub.srt"));
        h.stop = r.stop;
        h.over_count = r.over_count;
        tavo_io io = mem_io(&h.m);
        io.user = &h;
        io.read = sub_read;
        io.seek = nullptr;
        io.size = nullptr;
        io.interrupt = sub_interrupt;
        const int32_t res = tavo_add_external_subtitle_io(p.get(), &io, "sub.srt");
        if (r.code == 0) {
            EXPECT_EQ(res, tavo_nb_streams(p.get()) - 1) << tavo_last_error(p.get());
            continue;
        }
        EXPECT_EQ(res, r.code) << tavo_last_error(p.get());
        EXPECT_EQ(tavo_last_error_code(p.get()), r.code);
        EXPECT_EQ(std::string(tavo_last_error(p.get())).rfind(r.message, 0), 0u) << tavo_last_error(p.get());
        if (r.stop) {
            EXPECT_EQ(h.m.reads, 0);
        }
    }
}

}  // namespace
