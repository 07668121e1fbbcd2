// Subtitles of real files, as a host meets them: the time from selecting a text and a bitmap
// track of a two-hour film (path source) to the first picture on screen, and the resident
// memory of cue stores and of the first text rendering. Public interface only, so that the same
// program measures any version of the library.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tavo.h"

namespace {

constexpr int64_t kSec = 10000000;
const std::string kDir = TAVO_FIXTURE_DIR;

// Resident memory now, after handing freed heap back to the system.
double rss_mib() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int32_t overlays(tavo_player *p) {
    int32_t n = 0;
    tavo_fake_counters(p, nullptr, nullptr, nullptr, &n);
    return n;
}

// A host that presents nothing and notes when its first subtitle picture arrived.
struct stopwatch_host {
    tavo_backend table{};
    int32_t pictures = 0;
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
            if (h->pictures++ == 0) h->first = std::chrono::steady_clock::now();
            return 0;
        };
    }
};

// bench_film_av.mkv: 0 raw video (25 fps, 2 h), 1 DVB (1500 events), 2 SubRip (1500 cues); a cue
// every 4.8 s from 1 s on, 3 s each. Playback reaches the given second, then the host selects
// SubRip as primary and DVB as secondary and pumps; the time runs from the selection to the
// moment the first picture reaches the host.
void BM_select_to_first_overlay(benchmark::State &state) {
    const int64_t at = state.range(0) * kSec;
    for (auto _ : state) {
        tavo_player *p = tavo_open_path((kDir + "/bench_film_av.mkv").c_str(), nullptr);
        if (!p) {
            state.SkipWithError("cannot open the fixture");
            return;
        }
        stopwatch_host host;
        tavo_install_backend(p, &host.table);
        if (at > 10 * kSec) tavo_seek(p, at - 2 * kSec, 0);
        tavo_play(p);
        for (int i = 0; i < 1000000 && tavo_clock_now(p) < at; i++) tavo_pump(p, 0);
        const auto start = std::chrono::steady_clock::now();
        tavo_select(p, -1, -1, 2, 1);
        for (int i = 0; i < 1000000 && host.pictures == 0; i++) tavo_pump(p, 0);
        if (host.pictures == 0) state.SkipWithError("no picture arrived");
        state.SetIterationTime(std::chrono::duration<double>(host.first - start).count());
        tavo_close(p);
    }
}
BENCHMARK(BM_select_to_first_overlay)->Arg(6)->Arg(3602)->Unit(benchmark::kMillisecond)->UseManualTime();

// Resident memory that the cue store of a bitmap track adds: 4096 two-line events, and 300
// full-frame (720x576) events.
void BM_cue_store_rss(benchmark::State &state, const char *file) {
    double added = 0;
    int32_t cues = 0;
    for (auto _ : state) {
        tavo_player *p = tavo_open_path((kDir + "/" + file).c_str(), nullptr);
        if (!p) {
            state.SkipWithError("cannot open the fixture");
            return;
        }
        const double before = rss_mib();
        cues = tavo_sub_count(p);
        added = rss_mib() - before;
        tavo_close(p);
    }
    state.counters["cues"] = cues;
    state.counters["rss_mib"] = added;
}
BENCHMARK_CAPTURE(BM_cue_store_rss, lines4096, "bench_dvb_lines4096.mkv")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_cue_store_rss, full300, "bench_dvb_full300.mkv")->Iterations(1)->Unit(benchmark::kMillisecond);

// Resident memory of the first text rendering of each of 4 live players (libass, fonts). The
// first player of a process also pays the one-time setup of fontconfig's caches and FreeType,
// reported apart; "rss_mib_per_player" is the render alone of the players after it.
void BM_first_text_render_rss(benchmark::State &state) {
    double first = 0, later = 0, with_open = 0;
    for (auto _ : state) {
        std::vector<tavo_player *> players;
        const double start = rss_mib();
        for (int i = 0; i < 4; i++) {
            tavo_player *p = tavo_open_path((kDir + "/subs.mkv").c_str(), nullptr);
            if (!p) {
                state.SkipWithError("cannot open the fixture");
                return;
            }
            tavo_install_fake_backend(p, nullptr);
            tavo_select(p, -1, -1, 2, -1);
            const double before = rss_mib();
            tavo_render_subtitle(p, 15 * kSec / 10);
            const double added = rss_mib() - before;
            if (i == 0) first = added;
            else later += added / 3;
            players.push_back(p);
        }
        with_open = (rss_mib() - start) / 4;
        for (tavo_player *p : players) tavo_close(p);
    }
    state.counters["rss_mib_per_player"] = later;
    state.counters["rss_mib_first_in_process"] = first;
    state.counters["rss_mib_with_open"] = with_open;
}
BENCHMARK(BM_first_text_render_rss)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
