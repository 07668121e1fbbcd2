// Offline tools against FFmpeg's own programs on the same files:
//   framemd5 vs `ffmpeg -threads 1 -i f -map 0:v -f framemd5 -`
//   combine  vs `ffmpeg -i v -i a -map 0:v -map 1:a -c copy`
//   a grab 5 s after a key frame vs `ffmpeg -ss T -i f -frames:v 1`
//   `tavo thumbs` (exact and --keyframes) vs `ffmpeg -vf fps=N/60,scale=240:-1,tile=CxR`, by
//   the CPU time of the two programs (all their threads), on a minute of 1080p
// Each pair runs in the same program so their times can be compared directly.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tavo.h"

namespace {

std::string media(const char *preferred, const char *fallback) {
    struct stat st;
    std::string p = std::string(TAVO_FIXTURE_DIR) + "/" + preferred;
    if (stat(p.c_str(), &st) == 0) return p;
    return std::string(TAVO_FIXTURE_DIR) + "/" + fallback;
}

void run(const std::string &cmd, benchmark::State &state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError(("failed: " + cmd).c_str());
}

void BM_tavo_framemd5(benchmark::State &state) {
    std::string f = media("bench_1080p.mp4", "clip.mkv");
    tavo_player *p = tavo_open_path(f.c_str(), "{\"force_sw\":true}");
    for (auto _ : state) benchmark::DoNotOptimize(tavo_framemd5(p, tavo_selected(p, 0), nullptr));
    tavo_close(p);
}
void BM_ffmpeg_framemd5(benchmark::State &state) {
    std::string f = media("bench_1080p.mp4", "clip.mkv");
    for (auto _ : state) run("ffmpeg -v error -threads 1 -i '" + f + "' -map 0:v -f framemd5 - >/dev/null", state);
}

void BM_tavo_combine(benchmark::State &state) {
    std::string v = media("bench_1080p.mp4", "clip.mkv"), a = media("audio_12s.mka", "audio_only.mkv");
    std::string out = "/tmp/tavo_bench_combine.mkv";
    for (auto _ : state) benchmark::DoNotOptimize(tavo_combine(v.c_str(), a.c_str(), out.c_str(), nullptr));
}
void BM_ffmpeg_combine(benchmark::State &state) {
    std::string v = media("bench_1080p.mp4", "clip.mkv"), a = media("audio_12s.mka", "audio_only.mkv");
    for (auto _ : state)
        run("ffmpeg -v error -y -i '" + v + "' -i '" + a + "' -map 0:v -map 1:a -c copy /tmp/tavo_bench_ffcombine.mkv", state);
}

// clip.mkv has a key frame every 2 s; bench_seek_1080p.mp4 every 10 s: 5 s after its key frame.
void BM_tavo_grab_5s_after_key(benchmark::State &state) {
    std::string f = media("bench_seek_1080p.mp4", "clip.mkv");
    tavo_player *p = tavo_open_path(f.c_str(), nullptr);
    std::vector<uint8_t> buf(tavo_grab_frame(p, 0, 0, 0, nullptr, 0));
    for (auto _ : state) benchmark::DoNotOptimize(tavo_grab_frame(p, 15 * 10000000LL, 0, 0, buf.data(), int32_t(buf.size())));
    tavo_close(p);
}
void BM_ffmpeg_grab_5s_after_key(benchmark::State &state) {
    std::string f = media("bench_seek_1080p.mp4", "clip.mkv");
    for (auto _ : state)
        run("ffmpeg -v error -threads 1 -ss 15 -i '" + f + "' -frames:v 1 -pix_fmt rgba -f rawvideo - >/dev/null", state);
}

// CPU seconds (user and system) the children of this process have used so far.
double children_cpu_s() {
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The tavo program next to the fixtures of the build, or TAVO_BENCH_CLI (an earlier build, for a
// before-and-after comparison).
std::string tavo_program() {
    const char *other = getenv("TAVO_BENCH_CLI");
    if (other && *other) return other;
    std::string dir = TAVO_FIXTURE_DIR;
    return dir.substr(0, dir.rfind('/')) + "/tavo";
}

// A contact sheet of cols x rows pictures 240 wide: `tavo thumbs` and FFmpeg's tile filter in
// turn, each iteration; the counters are their CPU seconds per sheet and the ratio tavo/ffmpeg.
void BM_thumbs_vs_ffmpeg_tile(benchmark::State &state) {
    const int cols = int(state.range(0)), rows = int(state.range(1));
    const bool keys = state.range(2) != 0;
    const std::string f = media("bench_thumbs_1080p.mp4", "clip.mkv"), grid = std::to_string(cols) + "x" + std::to_string(rows);
    const std::string tavo = "'" + tavo_program() + "' thumbs '" + f + "' /tmp/tavo_bench_sheet.png --grid " + grid +
                             (keys ? " --keyframes" : "") + " >/dev/null";
    const std::string ffmpeg = "ffmpeg -v error -y -i '" + f + "' -vf fps=" + std::to_string(cols * rows) +
                               "/60,scale=240:-1,tile=" + grid + " -frames:v 1 /tmp/tavo_bench_ffsheet.png";
    double tavo_s = 0, ffmpeg_s = 0;
    for (auto _ : state) {
        double before = children_cpu_s();
        run(ffmpeg, state);
        const double mid = children_cpu_s();
        ffmpeg_s += mid - before;
        run(tavo, state);
        tavo_s += children_cpu_s() - mid;
    }
    const double n = double(state.iterations());
    state.counters["tavo_cpu_s"] = tavo_s / n;
    state.counters["ffmpeg_cpu_s"] = ffmpeg_s / n;
    state.counters["cpu_ratio"] = ffmpeg_s > 0 ? tavo_s / ffmpeg_s : 0;
    state.SetLabel(grid + (keys ? " key frames" : " exact"));
}

}  // namespace

BENCHMARK(BM_thumbs_vs_ffmpeg_tile)
    ->Args({4, 4, 0})
    ->Args({10, 10, 0})
    ->Args({4, 4, 1})
    ->Args({10, 10, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_tavo_framemd5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ffmpeg_framemd5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_tavo_combine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ffmpeg_combine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_tavo_grab_5s_after_key)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ffmpeg_grab_5s_after_key)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_MAIN();
