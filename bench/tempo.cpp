// The cost of playing sound at another rate: the CPU time per media second that the engine's
// time stretching adds, against what FFmpeg's atempo filter adds in the ffmpeg program, both
// measured in this run on the same clip.
//
// bench_tempo/R (R = rate x 100), one iteration each of:
//   - the engine at rate 1 and at rate R: the clip's audio alone through a host backend that
//     discards the PCM (its audio clock is the end of what was written, so nothing waits); the
//     process's CPU time per media second ("tavo_rate1_ms", "tavo_ms": decoding, conversion,
//     and at R the stretching);
//   - `ffmpeg -threads 1 -i CLIP -af anull -f null -` and the same with the atempo chain the
//     engine builds for R (equal stages within 0.5..2), the child's CPU time per media second
//     ("ffmpeg_anull_ms", "ffmpeg_ms").
// "stretch_ms" = tavo_ms - tavo_rate1_ms and "atempo_ms" = ffmpeg_ms - ffmpeg_anull_ms are the
// stretching's own costs; "ratio" = stretch_ms / atempo_ms (1: the same as FFmpeg's program).
// "tavo_rate1_ms" is the rate-1 path, which builds no filter.
//
// Clip: tempo_bench.mka, 60 s of 48 kHz stereo FLAC (pink noise and a tone).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "tavo.h"

namespace {

const char *const k_clip = "tempo_bench.mka";
constexpr double k_media_s = 60.0;

std::string fixture_path(const char *name) { return std::string(TAVO_FIXTURE_DIR) + "/" + name; }

double cpu_s(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct sink {
    int64_t end = -1;
    int32_t rate = 48000;
};
int32_t sink_configure(void *u, int32_t rate, int32_t, int32_t, const char *) {
    static_cast<sink *>(u)->rate = rate > 0 ? rate : 48000;
    return 0;
}
int32_t sink_write(void *u, uint8_t *const *, const int32_t *, int32_t frames, int64_t pts) {
    auto *s = static_cast<sink *>(u);
    s->end = (pts >= 0 ? pts : (s->end < 0 ? 0 : s->end)) + int64_t(frames) * 10000000 / s->rate;
    return 0;
}
int64_t sink_clock(void *u) { return static_cast<sink *>(u)->end; }

// CPU seconds of playing the clip's audio at rate through the sink; negative on failure.
double tavo_cpu(const std::string &path, double rate) {
    sink s;
    tavo_backend be{};
    be.abi = 2;
    be.name = "sink";
    be.user = &s;
    be.audio_configure = sink_configure;
    be.audio_write = sink_write;
    be.audio_clock = sink_clock;
    const double c0 = cpu_s(RUSAGE_SELF);
    tavo_player *p = tavo_open_path(path.c_str(), nullptr);
    if (!p) return -1;
    tavo_install_backend(p, &be);
    tavo_set_rate(p, rate);
    tavo_play(p);
    int32_t r = 0;
    while ((r = tavo_pump(p, 0)) >= 0 && r != TAVO_PUMP_ENDED) {
    }
    tavo_close(p);
    return r < 0 ? -1 : cpu_s(RUSAGE_SELF) - c0;
}

// CPU seconds of the ffmpeg program decoding the clip through filter; negative on failure.
double ffmpeg_cpu(const std::string &path, const std::string &filter) {
    const std::string cmd = "ffmpeg -nostdin -v quiet -threads 1 -i '" + path + "' -vn -af " + filter + " -f null -";
    const double c0 = cpu_s(RUSAGE_CHILDREN);
    if (system(cmd.c_str()) != 0) return -1;
    return cpu_s(RUSAGE_CHILDREN) - c0;
}

// The chain the engine builds: n equal stages, n the least with the stage within 0.5..2.
std::string atempo_chain(double rate) {
    int n = static_cast<int>(std::ceil(std::fabs(std::log2(rate)) - 1e-9));
    if (n < 1) n = 1;
    const double stage = std::pow(rate, 1.0 / n);
    std::string f;
    char one[48];
    for (int i = 0; i < n; i++) {
        snprintf(one, sizeof one, "%satempo=%.6f", i ? "," : "", stage);
        f += one;
    }
    return f;
}

void bench_tempo(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = fixture_path(k_clip);
    const double rate = state.range(0) / 100.0;
    double t1 = 0, tr = 0, f1 = 0, fr = 0;
    for (auto _ : state) {
        const double a = tavo_cpu(path, 1.0), b = tavo_cpu(path, rate);
        const double c = ffmpeg_cpu(path, "anull"), d = ffmpeg_cpu(path, atempo_chain(rate));
        if (a < 0 || b < 0) {
            state.SkipWithError("cannot play the fixture (build the fixtures target)");
            return;
        }
        if (c < 0 || d < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        t1 += a, tr += b, f1 += c, fr += d;
    }
    const double n = static_cast<double>(state.iterations()) * k_media_s / 1000.0;  // ms per media second
    state.counters["tavo_rate1_ms"] = t1 / n;
    state.counters["tavo_ms"] = tr / n;
    state.counters["ffmpeg_anull_ms"] = f1 / n;
    state.counters["ffmpeg_ms"] = fr / n;
    const double stretch = (tr - t1) / n, atempo = (fr - f1) / n;
    state.counters["stretch_ms"] = stretch;
    state.counters["atempo_ms"] = atempo;
    state.counters["ratio"] = atempo > 0 ? stretch / atempo : 0;
}
BENCHMARK(bench_tempo)->Arg(50)->Arg(150)->Arg(200)->Arg(400)->Arg(800)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
