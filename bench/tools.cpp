// Offline tools against FFmpeg's own programs on the same files:
//   framemd5 vs `ffmpeg -threads 1 -i f -map 0:v -f framemd5 -`
//   combine  vs `ffmpeg -i v -i a -map 0:v -map 1:a -c copy`
//   a grab 5 s after a key frame vs `ffmpeg -ss T -i f -frames:v 1`
// Each pair runs in the same program so their times can be compared directly.
#include <benchmark/benchmark.h>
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

}  // namespace

BENCHMARK(BM_tavo_framemd5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ffmpeg_framemd5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_tavo_combine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ffmpeg_combine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_tavo_grab_5s_after_key)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ffmpeg_grab_5s_after_key)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_MAIN();
