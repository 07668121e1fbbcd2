// Accurate seek against FFmpeg decoding from the key frame before the target.
//
// bench_seek: bench_seek_1080p.mp4 (H.264 1920x1080, 25 fps, 30 s, a key frame every 10 s).
// Each iteration seeks the player (software decoding, no backend) to the next of 24 fixed
// pseudo-random targets with tavo_seek in accurate mode, then, outside the timed region, does the
// same work with libavcodec directly: demuxer seek to the key frame at or before the target, one
// decoding thread, decode until the first frame at or after target - half a frame. The counters
// give the mean milliseconds of both and their ratio (ours / FFmpeg's).
#include <benchmark/benchmark.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "reference_decoder.hpp"
#include "tavo.h"

namespace {

constexpr int64_t k_half_frame = 200000;  // 25 fps

std::string fixture_path(const char *name) { return std::string(TAVO_FIXTURE_DIR) + "/" + name; }

double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::vector<int64_t> targets_ticks(int64_t duration) {
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<int64_t> pick(0, duration - 1);
    std::vector<int64_t> out(24);
    for (auto &t : out) t = pick(rng);
    return out;
}

void bench_seek(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = fixture_path("bench_seek_1080p.mp4");
    tavo_player *p = tavo_open_path(path.c_str(), nullptr);
    reference_decoder ref;
    if (!p || !ref.open(path)) {
        state.SkipWithError("cannot open bench_seek_1080p.mp4 (build the fixtures target)");
        tavo_close(p);
        return;
    }
    tavo_select(p, -1, -2, -2, -2);  // video only
    const std::vector<int64_t> targets = targets_ticks(tavo_duration_ticks(p));
    tavo_seek(p, targets[0], 0);  // opens the decoder
    ref.land(targets[0], k_half_frame);

    double ours = 0, theirs = 0;
    size_t i = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const int64_t t = targets[i++ % targets.size()];
        const double t0 = now_ms();
        if (tavo_seek(p, t, 0) != 0) state.SkipWithError(tavo_last_error(p));
        ours += now_ms() - t0;
        state.PauseTiming();
        const double t1 = now_ms();
        if (!ref.land(t, k_half_frame)) state.SkipWithError("reference landing failed");
        theirs += now_ms() - t1;
        n++;
        state.ResumeTiming();
    }
    tavo_close(p);
    if (n > 0) {
        state.counters["tavo_ms"] = ours / double(n);
        state.counters["ffmpeg_ms"] = theirs / double(n);
        state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    }
}
BENCHMARK(bench_seek)->Iterations(48)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
