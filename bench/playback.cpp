// Playback throughput against FFmpeg's own decoder loop, and the cost of pumping while the next
// frame is not due yet.
//
// bench_playback_software / _fake_hardware: one run plays bench_1080p.mp4 (H.264 1920x1080,
// 25 fps, 20 s) as fast as the pump allows (budget 0, video only, clock following video, fake
// backend) and, in the same run, times `ffmpeg -threads 1 -i FILE -map 0:v -f null -`. The
// counters give frames per second of both and their ratio (ours / ffmpeg's), by wall time and
// by CPU time.
//
// bench_idle_pump: tavo_pump(player, 10) while the held frame is not due (clock stopped): the
// CPU time per call against the 10 ms of wall time it takes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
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

double cpu_seconds(int who) {
    rusage ru;
    getrusage(who, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct timing {
    double wall = 0;
    double cpu = 0;
    int64_t frames = 0;
};

// FFmpeg decoding the video of the file to nothing, one decoding thread.
timing reference_run(const std::string &path) {
    timing t;
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i '" + path +
                            "' -map 0:v -f null - 2>/dev/null";
    const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const double w0 = wall_seconds();
    const int rc = system(cmd.c_str());
    t.wall = wall_seconds() - w0;
    t.cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu0;
    t.frames = rc == 0 ? 500 : 0;  // 20 s at 25 fps
    return t;
}

timing tavo_run(const std::string &path, const char *config, const char *fake, benchmark::State &state) {
    timing t;
    tavo_player *p = tavo_open_path(path.c_str(), config);
    if (!p) {
        state.SkipWithError("cannot open the benchmark fixture (build the fixtures target)");
        return t;
    }
    tavo_install_fake_backend(p, fake);
    tavo_select(p, -1, -2, -1, -1);
    tavo_play(p);
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    const double w0 = wall_seconds();
    int32_t r;
    do {
        r = tavo_pump(p, 0);
    } while (r == 0 || r == 1);
    t.wall = wall_seconds() - w0;
    t.cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    t.frames = tavo_fake_video_frames(p);
    if (r < 0) state.SkipWithError(tavo_last_error(p));
    tavo_close(p);
    return t;
}

void run_against_reference(benchmark::State &state, const char *config, const char *fake) {
    const std::string path = fixture_path("bench_1080p.mp4");
    for (auto _ : state) {
        const timing ref = reference_run(path);
        const timing ours = tavo_run(path, config, fake, state);
        state.SetIterationTime(ours.wall);
        state.counters["frames"] = static_cast<double>(ours.frames);
        state.counters["fps"] = ours.frames / ours.wall;
        state.counters["ffmpeg_fps"] = ref.frames / ref.wall;
        state.counters["ratio_wall"] = (ours.frames / ours.wall) / (ref.frames / ref.wall);
        state.counters["ratio_cpu"] = (ours.frames / ours.cpu) / (ref.frames / ref.cpu);
        if (ref.frames == 0) state.SkipWithError("ffmpeg reference run failed");
    }
}

void bench_playback_software(benchmark::State &state) {
    run_against_reference(state, "{\"force_sw\":true}", "{}");
}
BENCHMARK(bench_playback_software)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void bench_playback_fake_hardware(benchmark::State &state) { run_against_reference(state, nullptr, "{\"hw\":\"h264\"}"); }
BENCHMARK(bench_playback_fake_hardware)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void bench_idle_pump(benchmark::State &state) {
    // The clock runs on the system clock and is stopped at 0: the first frame (0.021 s) is shown,
    // as the first frame after opening may come up to one frame early; the second (0.061 s) is
    // not due and stays held, so each call sleeps out its budget.
    tavo_player *p = tavo_open_path(fixture_path("clip.mkv").c_str(), "{\"clock_system\":true}");
    if (!p) {
        state.SkipWithError("cannot open clip.mkv");
        return;
    }
    tavo_install_fake_backend(p, "{}");
    tavo_select(p, -1, -2, -1, -1);
    for (int i = 0; i < 200; i++) tavo_pump(p, 0);  // fill the queue, show the first frame
    if (tavo_fake_video_frames(p) != 1) state.SkipWithError("expected exactly one frame shown");
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        timespec c0, c1;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        const double w0 = wall_seconds();
        benchmark::DoNotOptimize(tavo_pump(p, 10));
        wall += wall_seconds() - w0;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
        cpu += static_cast<double>(c1.tv_sec - c0.tv_sec) + static_cast<double>(c1.tv_nsec - c0.tv_nsec) / 1e9;
    }
    state.counters["cpu_fraction"] = wall > 0 ? cpu / wall : 0;
    state.counters["cpu_us_per_call"] = state.iterations() ? cpu * 1e6 / static_cast<double>(state.iterations()) : 0;
    if (tavo_fake_video_frames(p) != 1) state.SkipWithError("a frame was shown while idle");
    tavo_close(p);
}
BENCHMARK(bench_idle_pump)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
