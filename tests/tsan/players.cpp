// Many players on many threads at once: each thread opens its own players and runs a whole
// session (fake backend, external subtitles by path and through callbacks, selection, play,
// rendering, both seek modes, grab, framemd5, combine, failing opens and a failing combine).
// Built in every test build; in a ThreadSanitizer build (-DTAVO_TSAN=ON, scripts/tsan.sh) any
// data race between the players is reported and fails the run. Each thread also checks that it
// reads its own open and combine error messages, and that results computed on several threads
// at once agree.
//   usage: tavo_tsan_players FIXTURE_DIR OUT_DIR [THREADS [ROUNDS]]
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "common/mem_host.hpp"
#include "tavo.h"

namespace {

std::string g_fixtures, g_out;
std::mutex g_mutex;  // guards the shared results below
std::vector<std::string> g_failures;
std::string g_framemd5;            // the first thread's text; every other thread must match it
std::vector<uint8_t> g_grab;       // the same for the grabbed frame

void fail(int thread, const std::string &what) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failures.push_back("thread " + std::to_string(thread) + ": " + what);
}

// Keeps the first value offered; later ones must equal it.
template <typename T> void agree(int thread, const char *what, T *shared, const T &mine) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (shared->empty()) *shared = mine;
    else if (*shared != mine) g_failures.push_back("thread " + std::to_string(thread) + ": " + what + " differs");
}

std::string fx(const char *name) { return g_fixtures + "/" + name; }

int32_t garbage_read(void *, uint8_t *dst, int32_t n) {
    memset(dst, 0x5a, static_cast<size_t>(n));
    return n < 512 ? n : 512;
}
int32_t empty_read(void *, uint8_t *, int32_t) { return 0; }

// Opens that fail, each thread with its own kind of failure; the thread reads its own message.
void failing_opens(int t) {
    if (t % 2 == 0) {
        const std::string path = g_out + "/missing-" + std::to_string(t) + ".mkv";
        if (tavo_open_path(path.c_str(), nullptr)) return fail(t, "a missing file opened");
        if (strncmp(tavo_last_open_error(), "avformat_open_input:", 20) != 0 || tavo_last_open_error_code() != TAVO_ERR_OPEN)
            fail(t, std::string("open error of another thread: ") + tavo_last_open_error());
    } else {
        tavo_io io{};
        io.read = (t % 4 == 1) ? garbage_read : empty_read;
        if (tavo_open_io(&io, "garbage", nullptr)) return fail(t, "garbage opened");
        if (strncmp(tavo_last_open_error(), "avformat_open_input(io):", 24) != 0 || tavo_last_open_error_code() != TAVO_ERR_OPEN)
            fail(t, std::string("open error of another thread: ") + tavo_last_open_error());
    }
}

void combine(int t) {
    const std::string out = g_out + "/combined-" + std::to_string(t) + ".mkv";
    if (tavo_combine(fx("video_only.mkv").c_str(), fx("audio_only.mkv").c_str(), out.c_str(), nullptr) != 0)
        fail(t, std::string("combine: ") + tavo_combine_last_error());
    const std::string missing = g_out + "/no-audio-" + std::to_string(t) + ".mka";
    if (tavo_combine(fx("video_only.mkv").c_str(), missing.c_str(), out.c_str(), nullptr) != TAVO_ERR_OPEN ||
        tavo_combine_last_error() != "open " + missing)
        fail(t, std::string("combine error of another thread: ") + tavo_combine_last_error());
}

int32_t pump_some(tavo_player *p, int calls) {
    int32_t r = 0;
    for (int i = 0; i < calls; i++) {
        r = tavo_pump(p, 0);
        if (r == TAVO_PUMP_ENDED || r < 0) break;
    }
    return r;
}

// Play with external subtitles, render, seek both ways; the source differs between threads.
void session(int t) {
    static const char *const k_sources[] = {"subs.mkv", "clip.mkv", "clip.mp4", "dvbsub.mkv"};
    const char *name = k_sources[t % 4];
    tavo_player *p = tavo_open_path(fx(name).c_str(), "{\"passthrough\":\"ac3\"}");
    if (!p) return fail(t, std::string("open ") + name + ": " + tavo_last_open_error());
    tavo_install_fake_backend(p, (t % 2) ? "{\"hw\":\"all\"}" : nullptr);
    const int32_t by_path = tavo_add_external_subtitle(p, fx("sub.srt").c_str());
    mem_host host;
    host.data = read_whole_file(fx("sub.ass"));
    tavo_io io = mem_io(&host, t % 3 != 0);
    const int32_t by_io = tavo_add_external_subtitle_io(p, &io, "sub.ass");
    if (by_path < 0 || by_io < 0) {
        fail(t, std::string("external subtitle: ") + tavo_last_error(p));
    } else {
        tavo_select(p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, by_io, by_path);
        if (tavo_sub_count(p) < 4) fail(t, "too few cues");
    }
    tavo_play(p);
    if (pump_some(p, 60) < 0) fail(t, std::string("pump: ") + tavo_last_error(p));
    int32_t frames = 0;
    tavo_fake_counters(p, &frames, nullptr, nullptr, nullptr);
    if (frames < 1) fail(t, std::string("no frame presented from ") + name);
    tavo_render_subtitle(p, 15000000);
    (void)tavo_status_json(p);
    (void)tavo_info_json(p);
    char line[512];
    (void)tavo_next_subtitle(p, by_path, line, sizeof line);
    if (tavo_seek(p, 30000000, 1) != 0) fail(t, std::string("keyframe seek: ") + tavo_last_error(p));
    pump_some(p, 30);
    if (tavo_seek(p, 52000000, 0) != 0) fail(t, std::string("accurate seek: ") + tavo_last_error(p));
    pump_some(p, 30);
    tavo_render_subtitle(p, 55000000);
    (void)tavo_buffer_status(p);
    (void)tavo_fake_log_json(p);
    tavo_close(p);
}

// Offline tools on a player of its own; every thread must get the same results.
void tools(int t) {
    tavo_player *p = tavo_open_path(fx("video_only.mkv").c_str(), nullptr);
    if (!p) return fail(t, std::string("open video_only.mkv: ") + tavo_last_open_error());
    std::vector<uint8_t> rgba(64 * 48 * 4);
    if (tavo_grab_frame(p, 20000000, 64, 48, rgba.data(), static_cast<int32_t>(rgba.size())) != static_cast<int32_t>(rgba.size()))
        fail(t, std::string("grab: ") + tavo_last_error(p));
    else
        agree(t, "grabbed frame", &g_grab, rgba);
    if (tavo_framemd5(p, 0, nullptr) < 0) fail(t, std::string("framemd5: ") + tavo_last_error(p));
    else agree(t, "framemd5 text", &g_framemd5, std::string(tavo_framemd5_text(p)));
    if (tavo_framemd5(p, 7, nullptr) >= 0) fail(t, "framemd5 of a missing stream");
    tavo_close(p);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s FIXTURE_DIR OUT_DIR [THREADS [ROUNDS]]\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_QUIET);
    g_fixtures = argv[1];
    g_out = argv[2];
    const int threads = argc > 3 ? atoi(argv[3]) : 8;
    const int rounds = argc > 4 ? atoi(argv[4]) : 2;
    std::barrier start(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([t, rounds, &start] {
            start.arrive_and_wait();  // every thread starts its first session together
            for (int r = 0; r < rounds; r++) {
                const int k = t + r;  // each round gives the thread another mix
                failing_opens(k);
                session(k);
                tools(k);
                combine(t);
                failing_opens(k + 1);
            }
        });
    for (std::thread &th : pool) th.join();
    for (const std::string &f : g_failures) fprintf(stderr, "%s\n", f.c_str());
    if (!g_failures.empty()) return 1;
    printf("%d threads x %d rounds: every session finished, results agree\n", threads, rounds);
    return 0;
}
