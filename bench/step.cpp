// Frame stepping at 1080p with 10 s between key frames, against FFmpeg decoding the same frames.
//
// bench_seek_1080p.mp4 (H.264 1920x1080, 25 fps, 30 s, key frames at 0, 10 and 20 s; made by the
// fixture scripts). The player decodes in software on one thread, video only, no backend.
//
// bench_step_back: from frame 540 one frame back per iteration, 60 times, across the key frame
// at frame 500. Outside the timed region FFmpeg does each step's least work with libavcodec
// directly: demuxer seek to the key frame at or before the frame wanted, decode up to it.
// Counters: milliseconds and frames decoded per step (ours), FFmpeg's milliseconds and frames,
// and the ratio of the times (ours / FFmpeg's).
// bench_step_back_times_only: the same with the kept decoded frames dropped before each step:
// every step lands by decoding from the key frame (the frame times are kept).
// bench_step_back_forgetting: the same with the kept frames and frame times dropped before each
// step: every step also first decodes the stretch up to the frame shown to learn the times.
// bench_step_forward: one frame forward per iteration from frame 480; FFmpeg decodes the next
// frame of a running decoder.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "player/player.hpp"
#include "reference_decoder.hpp"
#include "tavo.h"

namespace {

constexpr int64_t k_frame = 400000;  // 25 fps

std::string fixture_path(const char *name) { return std::string(TAVO_FIXTURE_DIR) + "/" + name; }

double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

enum class mode { back, back_times_only, back_forgetting, forward };

void run(benchmark::State &state, mode m) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = fixture_path("bench_seek_1080p.mp4");
    tavo_player *p = tavo_open_path(path.c_str(), "{\"decode_threads\":1}");
    reference_decoder ref;
    if (!p || !ref.open(path)) {
        state.SkipWithError("cannot open bench_seek_1080p.mp4 (build the fixtures target)");
        tavo_close(p);
        return;
    }
    tavo_select(p, -1, -2, -2, -2);  // video only
    const int start = m == mode::forward ? 480 : 540;
    // after a seek the first step forward shows the frame landed on
    tavo_seek(p, start * k_frame, 0);
    tavo_step(p, 1);
    ref.land(start * k_frame);

    double ours = 0, theirs = 0;
    int64_t n = 0;
    const int64_t decoded_before = p->eng.step.decoded;
    const int64_t ref_before = ref.decoded;
    for (auto _ : state) {
        if (m == mode::back_forgetting) p->eng.step.run_count = 0;
        if (m == mode::back_forgetting || m == mode::back_times_only) {
            for (int32_t k = 0; k < p->eng.step.cache_count; k++) av_frame_free(&p->eng.step.cache[k]);
            p->eng.step.cache_count = 0;
        }
        const double t0 = now_ms();
        const int32_t r = tavo_step(p, m == mode::forward ? 1 : -1);
        ours += now_ms() - t0;
        if (r != 1) state.SkipWithError(tavo_last_error(p));
        state.PauseTiming();
        const int64_t shown = p->eng.last_present_pts;
        const double t1 = now_ms();
        const bool ok = m == mode::forward ? ref.next() == shown : ref.land(shown);
        theirs += now_ms() - t1;
        if (!ok) state.SkipWithError("the reference did not reach the frame shown");
        n++;
        state.ResumeTiming();
    }
    if (n > 0) {
        state.counters["tavo_ms"] = ours / double(n);
        state.counters["tavo_frames"] = double(p->eng.step.decoded - decoded_before) / double(n);
        state.counters["ffmpeg_ms"] = theirs / double(n);
        state.counters["ffmpeg_frames"] = double(ref.decoded - ref_before) / double(n);
        state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
        state.counters["kept_frames"] = p->eng.step.cache_limit;  // the bound at this picture size
    }
    tavo_close(p);
}

void bench_step_back(benchmark::State &state) { run(state, mode::back); }
void bench_step_back_times_only(benchmark::State &state) { run(state, mode::back_times_only); }
void bench_step_back_forgetting(benchmark::State &state) { run(state, mode::back_forgetting); }
void bench_step_forward(benchmark::State &state) { run(state, mode::forward); }

BENCHMARK(bench_step_back)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_step_back_times_only)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_step_back_forgetting)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_step_forward)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
