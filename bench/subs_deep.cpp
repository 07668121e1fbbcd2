// A text subtitle selected an hour into a two-hour file (subs_deep.mkv: Matroska with its
// index, 1440 SubRip cues): the time from the selection to the first cue in the list and to the
// first picture on screen, and the bytes the loader's second context had read by then. For
// comparison, the loading that reads from the start up to the position and 30 s beyond (what a
// loader that always starts at the beginning reads before it can draw).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "player/player.hpp"
#include "subtitle/runtime.hpp"
#include "subtitle/subtitle.hpp"

namespace {

constexpr int64_t kSec = k_ticks_per_second;
const std::string kFile = std::string(TAVO_FIXTURE_DIR) + "/subs_deep.mkv";

int64_t scan_bytes(const tavo_player *p) {
    const tavo_subs_rt *rt = p->subs.rt;
    return rt && rt->scan_fmt && rt->scan_fmt->pb ? rt->scan_fmt->pb->bytes_read : 0;
}

struct stopwatch_host {
    tavo_backend table{};
    tavo_player *p = nullptr;
    int32_t pictures = 0;
    int64_t bytes = 0;
    std::chrono::steady_clock::time_point first{};
    stopwatch_host() {
        table.abi = TAVO_BACKEND_ABI_MAX;
        table.name = "stopwatch";
        table.user = this;
        table.video_present = [](void *, const tavo_hw_frame *, const tavo_video_frame *, int64_t, int64_t) -> int32_t {
            return 0;
        };
        table.subtitle_overlay = [](void *u, const uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int64_t,
                                    int64_t) -> int32_t {
            auto *h = static_cast<stopwatch_host *>(u);
            if (h->pictures++ == 0) {
                h->first = std::chrono::steady_clock::now();
                h->bytes = scan_bytes(h->p);
            }
            return 0;
        };
    }
};

// Playback at 1 h (inside cue 720, 3600-3602 s); the host selects the subtitle and pumps until
// the picture arrives.
void BM_select_at_hour_to_first_picture(benchmark::State &state) {
    int64_t bytes = 0;
    for (auto _ : state) {
        tavo_player *p = tavo_open_path(kFile.c_str(), nullptr);
        if (!p) {
            state.SkipWithError("cannot open the fixture");
            return;
        }
        stopwatch_host host;
        host.p = p;
        tavo_install_backend(p, &host.table);
        tavo_seek(p, 36005 * kSec / 10, TAVO_SEEK_ACCURATE);
        tavo_play(p);
        const auto start = std::chrono::steady_clock::now();
        tavo_select(p, -1, -1, 1, -1);
        for (int i = 0; i < 1000000 && host.pictures == 0; i++) tavo_pump(p, 0);
        if (host.pictures == 0) state.SkipWithError("no picture arrived");
        state.SetIterationTime(std::chrono::duration<double>(host.first - start).count());
        bytes = host.bytes;
        tavo_close(p);
    }
    state.counters["bytes_read"] = static_cast<double>(bytes);
}
BENCHMARK(BM_select_at_hour_to_first_picture)->Unit(benchmark::kMillisecond)->UseManualTime();

// The loader alone, asked for the cues at 1 h: begun near the position (as the subtitle pump
// does), or from the start up to 1 h + 30 s.
void BM_loader_to_cue_at_hour(benchmark::State &state) {
    const bool near = state.range(0) != 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        tavo_player *p = tavo_open_path(kFile.c_str(), nullptr);
        if (!p) {
            state.SkipWithError("cannot open the fixture");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        tavo_subs_load(p, &p->streams[1]);
        tavo_subs_scan(p, near ? 3600 * kSec : INT64_MIN, 3630 * kSec, 10 * kSec * 100);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bytes = scan_bytes(p);
        bool found = false;
        const tavo_stream *s = &p->streams[1];
        for (int32_t i = 0; i < s->cue_count; i++) found |= s->cues[i].start_ticks == 3600 * kSec;
        if (!found) state.SkipWithError("the cue at 1 h was not loaded");
        tavo_close(p);
    }
    state.counters["bytes_read"] = static_cast<double>(bytes);
}
BENCHMARK(BM_loader_to_cue_at_hour)->ArgName("near")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
