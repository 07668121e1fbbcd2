// What loading subtitle cues costs: the one-pass scan of a source's embedded streams (text
// tracks beside video, 5000 SubRip events, DVB pictures), decoding an external file whole, and
// the cursor walk over a stream's cues.
#include <benchmark/benchmark.h>

#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "player/player.hpp"
#include "subtitle/subtitle.hpp"

namespace {

std::string fixture_path(const char *name) { return std::string(TAVO_FIXTURE_DIR) + "/" + name; }

// Open plus the first query, which scans the whole source; the open alone is measured apart.
void scan(benchmark::State &state, const char *name, bool query) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = fixture_path(name);
    int64_t cues = 0;
    for (auto _ : state) {
        tavo_player *p = tavo_open_path(path.c_str(), nullptr);
        if (!p) {
            state.SkipWithError("missing fixture");
            return;
        }
        if (query) cues += tavo_sub_count(p);
        tavo_close(p);
    }
    state.counters["cues"] = benchmark::Counter(static_cast<double>(cues), benchmark::Counter::kAvgIterations);
}

void BM_OpenOnly_SubsMkv(benchmark::State &state) { scan(state, "subs.mkv", false); }
void BM_Scan_SubsMkv(benchmark::State &state) { scan(state, "subs.mkv", true); }
void BM_Scan_Many5000(benchmark::State &state) { scan(state, "sub_many.mkv", true); }
void BM_Scan_Dvb(benchmark::State &state) { scan(state, "dvbsub.mkv", true); }
BENCHMARK(BM_OpenOnly_SubsMkv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_SubsMkv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Many5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Dvb)->Unit(benchmark::kMillisecond);

// Adding an external file of 5000 SubRip events (4096 kept) to an open player.
void BM_External_Many5000(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string src = fixture_path("clip.mkv"), sub = fixture_path("sub_many.srt");
    for (auto _ : state) {
        state.PauseTiming();
        tavo_player *p = tavo_open_path(src.c_str(), nullptr);
        state.ResumeTiming();
        if (!p || tavo_add_external_subtitle(p, sub.c_str()) < 0) {
            state.SkipWithError("external add failed");
            tavo_close(p);
            return;
        }
        state.PauseTiming();
        tavo_close(p);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_External_Many5000)->Unit(benchmark::kMillisecond);

// One tavo_next_subtitle step over a loaded list of 4096 cues (the walk restarts at the end).
void BM_NextSubtitle(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    tavo_player *p = tavo_open_path(fixture_path("sub_many.mkv").c_str(), nullptr);
    if (!p) {
        state.SkipWithError("missing fixture");
        return;
    }
    tavo_sub_count(p);
    char buf[512];
    for (auto _ : state) {
        if (tavo_next_subtitle(p, 0, buf, sizeof buf) == 2) tavo_subs_on_seek(p);
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations());
    tavo_close(p);
}
BENCHMARK(BM_NextSubtitle);

}  // namespace

BENCHMARK_MAIN();
