// The cue scan of a two-hour film's subtitle tracks (1500 cues each, ASS and SubRip) against
// FFmpeg decoding the same tracks. `ffmpeg -map 0:s -f null -` alone is refused by FFmpeg 5.1 (the
// null muxer has no subtitle encoder), so the reference re-encodes to ASS, the cheapest encoder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "tavo.h"

namespace {

const std::string kFile = std::string(TAVO_FIXTURE_DIR) + "/bench_film_subs.mkv";

void BM_tavo_scan_film_subs(benchmark::State &state) {
    int32_t cues = 0;
    for (auto _ : state) {
        tavo_player *p = tavo_open_path(kFile.c_str(), nullptr);
        if (!p) {
            state.SkipWithError("cannot open the fixture");
            return;
        }
        cues = tavo_sub_count(p);
        tavo_close(p);
    }
    state.counters["cues"] = cues;
}

void BM_ffmpeg_decode_film_subs(benchmark::State &state) {
    std::string cmd = "ffmpeg -v error -i '" + kFile + "' -map 0:s -c:s ass -f null -";
    for (auto _ : state)
        if (system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
}

}  // namespace

BENCHMARK(BM_tavo_scan_film_subs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ffmpeg_decode_film_subs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
