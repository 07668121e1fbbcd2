// Decoding threads on media that one thread cannot decode in real time.
//
// bench_hevc4k_throughput/T: bench_hevc4k_10bit.mkv (HEVC Main 10, 3840x2160, 25 fps, 10 s)
// played as fast as the pump allows (budget 0, video only, clock following video, software
// decoding, fake backend) with "decode_threads" T, and in the same run
// `ffmpeg -threads T -i FILE -map 0:v -f null -`. The counters give frames per second of both
// and their ratio (ours / ffmpeg's).
//
// bench_hevc4k_realtime/T: the same file played in real time on the system clock at rate 1
// with "decode_threads" T: frames presented and dropped over its 10 s, and the longest wall
// time between two presented frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tavo.h"

namespace {

std::string fixture_path(const char *name) { return std::string(TAVO_FIXTURE_DIR) + "/" + name; }

double wall_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// An integer member of a status text, -1 when missing.
long long status_number(const char *json, const char *key) {
    const std::string k = std::string("\"") + key + "\":";
    const char *at = strstr(json, k.c_str());
    return at ? atoll(at + k.size()) : -1;
}

const char *kFile = "bench_hevc4k_10bit.mkv";
constexpr int64_t kFrames = 250;

void bench_hevc4k_throughput(benchmark::State &state) {
    const int threads = static_cast<int>(state.range(0));
    const std::string path = fixture_path(kFile);
    char config[96];
    snprintf(config, sizeof config, "{\"force_sw\":true,\"decode_threads\":%d}", threads);
    for (auto _ : state) {
        char cmd[512];
        snprintf(cmd, sizeof cmd, "ffmpeg -nostdin -hide_banner -loglevel error -threads %d -i '%s' -map 0:v -f null - 2>/dev/null",
                 threads, path.c_str());
        const double r0 = wall_seconds();
        const int rc = system(cmd);
        const double ref_wall = wall_seconds() - r0;

        tavo_player *p = tavo_open_path(path.c_str(), config);
        if (!p || rc != 0) {
            state.SkipWithError("cannot open bench_hevc4k_10bit.mkv (build the fixtures target) or ffmpeg failed");
            tavo_close(p);
            return;
        }
        tavo_install_fake_backend(p, "{}");
        tavo_select(p, -1, TAVO_SELECT_NONE, TAVO_SELECT_NONE, TAVO_SELECT_NONE);
        tavo_play(p);
        const double w0 = wall_seconds();
        int32_t r;
        do r = tavo_pump(p, 0);
        while (r == TAVO_PUMP_PROGRESS || r == TAVO_PUMP_IDLE);
        const double wall = wall_seconds() - w0;
        const int64_t frames = tavo_fake_video_frames(p);
        tavo_close(p);
        state.SetIterationTime(wall);
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["fps"] = frames / wall;
        state.counters["ffmpeg_fps"] = kFrames / ref_wall;
        state.counters["ratio"] = (frames / wall) / (kFrames / ref_wall);
    }
}
BENCHMARK(bench_hevc4k_throughput)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A host that counts presented frames and the longest wall gap between two of them.
struct present_log {
    int64_t frames = 0;
    double last = 0;
    double longest_gap = 0;
};

int32_t log_present(void *u, const tavo_hw_frame *, const tavo_video_frame *, int64_t, int64_t) {
    auto *l = static_cast<present_log *>(u);
    const double now = wall_seconds();
    if (l->frames > 0 && now - l->last > l->longest_gap) l->longest_gap = now - l->last;
    l->last = now;
    l->frames++;
    return 0;
}

void bench_hevc4k_realtime(benchmark::State &state) {
    const int threads = static_cast<int>(state.range(0));
    const std::string path = fixture_path(kFile);
    char config[96];
    snprintf(config, sizeof config, "{\"clock_system\":true,\"decode_threads\":%d}", threads);
    for (auto _ : state) {
        tavo_player *p = tavo_open_path(path.c_str(), config);
        if (!p) {
            state.SkipWithError("cannot open bench_hevc4k_10bit.mkv (build the fixtures target)");
            return;
        }
        present_log log;
        tavo_backend be;
        memset(&be, 0, sizeof be);
        be.abi = 2;
        be.name = "bench";
        be.user = &log;
        be.video_present = log_present;
        tavo_install_backend(p, &be);
        tavo_select(p, -1, TAVO_SELECT_NONE, TAVO_SELECT_NONE, TAVO_SELECT_NONE);
        tavo_play(p);
        const double w0 = wall_seconds();
        int32_t r;
        do r = tavo_pump(p, 10);
        while ((r == TAVO_PUMP_PROGRESS || r == TAVO_PUMP_IDLE) && wall_seconds() - w0 < 30.0);
        const double wall = wall_seconds() - w0;
        const std::string status = tavo_status_json(p);
        tavo_close(p);
        state.SetIterationTime(wall);
        state.counters["presented"] = static_cast<double>(status_number(status.c_str(), "presented"));
        state.counters["dropped"] = static_cast<double>(status_number(status.c_str(), "dropped"));
        state.counters["longest_gap_ms"] = log.longest_gap * 1e3;
    }
}
BENCHMARK(bench_hevc4k_realtime)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
