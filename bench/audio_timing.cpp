// Frames presented when the audio does not follow the picture: audio that starts 2 s late
// (late_audio.mkv, 125 frames), audio with a 3 s hole (audio_hole.mkv, 150 frames), and
// Matroska as mkvmerge writes it (mkvmerge_av.mkv, 100 frames). Each run plays the file as
// `tavo play` does: the fake backend, whose audio device plays in real time, tavo_play and
// tavo_pump(player, 10) until the end (or 5 s without anything presented or written). The
// counters are the frames presented and dropped, and whether the run reached the end.
//
//     build/bench/bench_audio_timing
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tavo.h"

namespace {

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long long status_member(const char *status, const char *key) {
    const std::string k = std::string("\"") + key + "\":";
    const char *at = strstr(status, k.c_str());
    return at ? atoll(at + k.size()) : -1;
}

void play_file(benchmark::State &state, const char *name) {
    const std::string path = std::string(TAVO_FIXTURE_DIR) + "/" + name;
    long long presented = 0, dropped = 0, ended = 0;
    for (auto _ : state) {
        tavo_player *p = tavo_open_path(path.c_str(), nullptr);
        if (!p || tavo_install_fake_backend(p, nullptr) != 0) {
            state.SkipWithError(("cannot open " + path).c_str());
            if (p) tavo_close(p);
            return;
        }
        tavo_play(p);
        int64_t last_change = now_ms();
        int32_t frames = 0;
        for (;;) {
            const int32_t r = tavo_pump(p, 10);
            if (r < 0) break;
            if (r == TAVO_PUMP_ENDED) {
                ended = 1;
                break;
            }
            int32_t f = 0;
            tavo_fake_counters(p, &f, nullptr, nullptr, nullptr);
            if (f != frames) {
                frames = f;
                last_change = now_ms();
            } else if (now_ms() - last_change > 5000) {
                break;  // what `tavo play` gives up after
            }
        }
        const char *status = tavo_status_json(p);
        presented = status_member(status, "presented");
        dropped = status_member(status, "dropped");
        tavo_close(p);
    }
    state.counters["presented"] = static_cast<double>(presented);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["ended"] = static_cast<double>(ended);
}

}  // namespace

BENCHMARK_CAPTURE(play_file, late_audio, "late_audio.mkv")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(play_file, audio_hole, "audio_hole.mkv")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(play_file, mkvmerge_av, "mkvmerge_av.mkv")->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
