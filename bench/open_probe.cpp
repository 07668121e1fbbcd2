// Opening, probing and describing a source, next to ffprobe doing the same job on the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "tavo.h"

namespace {

const std::string kClip = std::string(TAVO_FIXTURE_DIR) + "/clip.mkv";

// open + probe + info JSON + close: what a host pays to learn what a file holds.
void BM_OpenProbeInfo(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    size_t bytes = 0;
    for (auto _ : state) {
        tavo_player *p = tavo_open_path(kClip.c_str(), nullptr);
        if (!p) {
            state.SkipWithError("cannot open clip.mkv (build the fixtures target)");
            return;
        }
        const char *info = tavo_info_json(p);
        benchmark::DoNotOptimize(info);
        bytes = std::char_traits<char>::length(info);
        tavo_close(p);
    }
    state.counters["json_bytes"] = double(bytes);
}
BENCHMARK(BM_OpenProbeInfo)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same facts through FFmpeg's own program, process start included.
void BM_FfprobeProcess(benchmark::State &state) {
    std::string cmd = "ffprobe -v error -show_format -show_streams '" + kClip + "'";
    size_t bytes = 0;
    for (auto _ : state) {
        FILE *f = popen(cmd.c_str(), "r");
        if (!f) {
            state.SkipWithError("cannot run ffprobe");
            return;
        }
        char buf[4096];
        size_t n, total = 0;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) total += n;
        if (pclose(f) != 0) {
            state.SkipWithError("ffprobe failed");
            return;
        }
        bytes = total;
    }
    state.counters["text_bytes"] = double(bytes);
}
BENCHMARK(BM_FfprobeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reports alone on an open player: the info text (cached arrays, reused buffer) and the status.
void BM_InfoJsonAgain(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    tavo_player *p = tavo_open_path(kClip.c_str(), nullptr);
    if (!p) {
        state.SkipWithError("cannot open clip.mkv");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(tavo_info_json(p));
    tavo_close(p);
}
BENCHMARK(BM_InfoJsonAgain);

void BM_StatusJson(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    tavo_player *p = tavo_open_path(kClip.c_str(), nullptr);
    if (!p) {
        state.SkipWithError("cannot open clip.mkv");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tavo_status_json(p));
        benchmark::DoNotOptimize(tavo_buffer_status(p));
    }
    tavo_close(p);
}
BENCHMARK(BM_StatusJson);

}  // namespace

BENCHMARK_MAIN();
