// Sources that name other sources: a playlist given through custom input must not make the
// demuxer open files or connect anywhere, while a playlist opened by path keeps FFmpeg's
// behaviour with every nested open bounded by the player's deadlines.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/mem_host.hpp"
#include "common/silent_server.hpp"
#include "tavo.h"

namespace {

// Watches one file for being opened.
struct open_watch {
    int fd = inotify_init1(IN_NONBLOCK);
    explicit open_watch(const std::string &path) {
        if (fd >= 0) inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~open_watch() {
        if (fd >= 0) close(fd);
    }
    bool opened() const {
        alignas(inotify_event) char buf[4096];
        return read(fd, buf, sizeof buf) > 0;
    }
};

std::string copy_to(const std::string &dir, const std::string &name) {
    const std::string to = dir + "/" + name;
    std::ifstream in(fixture(name), std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return to;
}

void write_text(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

int64_t ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

TEST(NestedOpen, PlaylistThroughCustomInputOpensNothing) {
    const std::string dir = scratch_dir();
    const std::string media = copy_to(dir, "sdr_bt709.ts");
    silent_server server;
    ASSERT_GE(server.fd, 0);
    struct row {
        const char *name;
        std::string text;
    };
    const row rows[] = {
        {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile://" + media + "\n#EXTINF:10,\n" +
                          server.url("http", "/seg.ts") + "\n#EXT-X-ENDLIST\n"},
        // names relative to the playlist: the only ones that the concat demuxer's safe mode takes
        {"list.ffconcat", "ffconcat version 1.0\nfile 'sdr_bt709.ts'\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // the same text opened by path plays the file it names: the playlist itself is sound
        const std::string list = dir + "/" + r.name;
        write_text(list, r.text);
        tavo_player *ref = tavo_open_path(list.c_str(), "{\"open_timeout_ms\":1000}");
        ASSERT_NE(ref, nullptr) << tavo_last_open_error();
        EXPECT_GE(tavo_nb_streams(ref), 1);
        tavo_close(ref);

        open_watch watch(media);
        const int before = server.accepted;
        mem_host h;
        h.data.assign(r.text.begin(), r.text.end());
        tavo_io io = mem_io(&h);
        // the playlist's own path as its name: relative entries resolve next to the media
        tavo_player *p = tavo_open_io(&io, list.c_str(), "{\"open_timeout_ms\":1000}");
        if (p) {
            const int32_t streams = tavo_nb_streams(p);
            if (streams == 0) {
                for (int i = 0; i < 50; i++) EXPECT_GE(tavo_pump(p, 0), 0);
            }
            tavo_close(p);
            ASSERT_EQ(streams, 0) << "the entries of the playlist were opened";
        }
        usleep(50 * 1000);  // the server polls for connections every 20 ms
        EXPECT_FALSE(watch.opened()) << "the named file was opened";
        EXPECT_EQ(server.accepted, before) << "the server was contacted";
    }
}

TEST(NestedOpen, PlaylistByUrlBoundsEachNestedOpenByTheReadTimeout) {
    // a playlist served over HTTP whose second entry is never answered: that entry's open
    // during playback gives up at the read deadline and playback ends after the first entry
    silent_server server;
    ASSERT_GE(server.fd, 0);
    std::vector<uint8_t> media = read_whole_file(fixture("sdr_bt709.ts"));
    server.serve("/a.ts", std::string(media.begin(), media.end()));
    server.serve("/list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n/a.ts\n#EXTINF:10,\n/silent.ts\n"
                               "#EXT-X-ENDLIST\n");
    const std::string list = server.url("http", "/list.m3u8");
    // a nested open that blocks for good would hang the test: it is ended loudly instead
    std::atomic<bool> done{false};
    std::thread watchdog([&done] {
        for (int i = 0; i < 2000 && !done; i++) usleep(10 * 1000);
        if (!done) {
            fprintf(stderr, "a nested open blocked the open or playback for 20 s\n");
            abort();
        }
    });
    // the probe already meets the silent entry: without an open timeout, the read timeout ends it
    tavo_player *p = tavo_open_path(list.c_str(), "{\"read_timeout_ms\":300}");
    if (!p) {
        done = true;
        watchdog.join();
        FAIL() << tavo_last_open_error();
    }
    ASSERT_EQ(tavo_select(p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
    const int before = server.accepted;
    const auto t0 = std::chrono::steady_clock::now();
    int32_t r = 0;
    for (int i = 0; i < 100000 && r != TAVO_PUMP_ENDED; i++) {
        r = tavo_pump(p, 0);
        if (r < 0) break;
    }
    const int64_t ms = ms_since(t0);
    done = true;
    watchdog.join();
    EXPECT_EQ(r, TAVO_PUMP_ENDED) << tavo_last_error(p);
    EXPECT_EQ(tavo_eof(p), 1);
    EXPECT_GT(server.accepted, before);  // FFmpeg's behaviour is kept: the entry was tried
    EXPECT_LT(ms, 5000);
    tavo_close(p);
}

}  // namespace

// An external subtitle file given through callbacks opens nothing nested either: an ffconcat
// list naming a subtitle file next to it adds that file by path, and through callbacks it is
// refused without the named file ever being opened.
TEST(NestedOpen, ExternalSubtitleThroughCallbacksOpensNothing) {
    const std::string dir = scratch_dir();
    const std::string srt = copy_to(dir, "sub.srt");
    const std::string list = dir + "/subs.ffconcat";
    const std::string text = "ffconcat version 1.0\nfile 'sub.srt'\n";
    write_text(list, text);

    tavo_player *ref = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_NE(ref, nullptr);
    EXPECT_GE(tavo_add_external_subtitle(ref, list.c_str()), 0) << tavo_last_error(ref);
    tavo_close(ref);

    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr);
    const int32_t before = tavo_nb_streams(p);
    open_watch watch(srt);
    mem_host h;
    h.data.assign(text.begin(), text.end());
    tavo_io io = mem_io(&h);
    EXPECT_LT(tavo_add_external_subtitle_io(p, &io, list.c_str()), 0);
    EXPECT_STRNE(tavo_last_error(p), "");
    EXPECT_EQ(tavo_nb_streams(p), before);
    EXPECT_FALSE(watch.opened()) << "the named file was opened";
    tavo_close(p);
}
