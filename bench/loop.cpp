// A kiosk that loops a 10 s clip (clip.mkv: H.264 and AAC) for an hour of media time, driven
// faster than real time: a host backend whose audio device plays in step with a clock this
// program moves by 20 ms per pump call. Reports whether the loop drifts or grows:
//   - "jumps": loops made; "drift_ms": the playback clock at the end against the media position
//     the device's time gives (the device time played since the last jump began, which
//     audio_discontinuity tells), 0 when nothing drifts; "pass_first_ms", "pass_last_ms": the
//     device time of the first and of the last whole pass (the same when nothing drifts);
//   - "seam_ticks": the largest hole or overlap between two audio writes on the device's
//     timeline from the first jump on (under one audio frame, 208 ticks at 48 kHz, when
//     seamless; before it the writes carry the container's times, rounded to 1 ms in Matroska);
//   - "late_ms": the latest any frame was presented after its time; "frames_first", "frames_last":
//     frames presented in the first and the last pass (the same when nothing is lost);
//   - "rss_warm_kb", "rss_end_kb": resident memory after the first minute and at the end;
//   - "tavo_cpu_s" against "ffmpeg_cpu_s", the CPU time of `ffmpeg -threads 1 -stream_loop N-1 -i
//     clip.mkv -f null -` decoding the same passes in this run, and their ratio "cpu_ratio".
//
// bench_loop/M: M minutes of media (60 by default: 360 passes of the clip).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "rss.hpp"
#include "tavo.h"

namespace {

constexpr int64_t k_sec = 10000000;
constexpr int64_t k_step = 200000;  // 20 ms of device time per pump call

std::string fixture_path(const char *name) { return std::string(TAVO_FIXTURE_DIR) + "/" + name; }

double cpu_s(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The kiosk's device: plays what it is given, in step with `clock`.
struct kiosk {
    tavo_backend table{};
    tavo_player *p = nullptr;
    int32_t rate = 48000;
    int64_t clock = 0;
    int64_t written_end = -1;
    int64_t seam = 0;
    int64_t late = 0;
    int64_t presents = 0;
    int64_t flushes = 0;
    // audio_discontinuity: device times where the last two jumps begin, the device time of the
    // first and of the last whole pass
    int64_t jumps_written = 0, last_jump = -1, prev_jump = -1;
    int64_t first_pass = 0, last_pass = 0;
};

kiosk *K(void *u) { return static_cast<kiosk *>(u); }

int32_t k_present(void *u, const tavo_hw_frame *, const tavo_video_frame *, int64_t pts, int64_t) {
    kiosk *k = K(u);
    const int64_t l = tavo_clock_now(k->p) - pts;
    if (l > k->late) k->late = l;
    k->presents++;
    return 0;
}
int32_t k_configure(void *u, int32_t rate, int32_t, int32_t, const char *) {
    K(u)->rate = rate > 0 ? rate : 48000;
    return 0;
}
int32_t k_write(void *u, uint8_t *const *, const int32_t *, int32_t frames, int64_t pts) {
    kiosk *k = K(u);
    if (k->written_end >= 0 && pts >= 0 && k->jumps_written > 0) {
        const int64_t gap = pts - k->written_end;
        if (std::llabs(gap) > std::llabs(k->seam)) k->seam = gap;
    }
    const int64_t dur = int64_t(frames) * k_sec / k->rate;
    k->written_end = (pts >= 0 ? pts : (k->written_end < 0 ? 0 : k->written_end)) + dur;
    return 0;
}
int64_t k_clock(void *u) {
    const kiosk *k = K(u);
    if (k->written_end < 0) return -1;
    return k->clock < k->written_end ? k->clock : k->written_end;
}
int32_t k_flush(void *u) {
    K(u)->flushes++;
    K(u)->written_end = -1;
    return 0;
}
int32_t k_discontinuity(void *u, int64_t dev) {
    kiosk *k = K(u);
    if (k->jumps_written == 1) k->first_pass = dev - k->last_jump;
    if (k->jumps_written >= 1) k->last_pass = dev - k->last_jump;
    k->prev_jump = k->last_jump;
    k->last_jump = dev;
    k->jumps_written++;
    return 0;
}

void BM_KioskLoop(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    const int64_t media = state.range(0) * 60 * k_sec;
    const std::string clip = fixture_path("clip.mkv");
    for (auto _ : state) {
        kiosk k;
        k.table.abi = 2;
        k.table.name = "kiosk";
        k.table.user = &k;
        k.table.video_present = k_present;
        k.table.audio_configure = k_configure;
        k.table.audio_write = k_write;
        k.table.audio_clock = k_clock;
        k.table.audio_flush = k_flush;
        k.table.audio_discontinuity = k_discontinuity;
        const double cpu0 = cpu_s(RUSAGE_SELF);
        k.p = tavo_open_path(clip.c_str(), "{\"drop_ms\":120}");
        if (!k.p || tavo_install_backend(k.p, &k.table) != 0 || tavo_set_loop(k.p, 0, -1, -1) != 0) {
            state.SkipWithError("cannot open clip.mkv with a whole-file loop");
            return;
        }
        tavo_play(k.p);
        int64_t jumps = 0, to_ticks = 0;
        int64_t frames_first = -1, frames_last = 0, frames_at_jump = 0;
        long rss_warm = -1;
        while (k.clock < media) {
            if (tavo_pump(k.p, 0) < 0) break;
            for (const char *e = tavo_next_event(k.p); *e; e = tavo_next_event(k.p)) {
                const char *t = strstr(e, "\"to_ticks\":");
                if (!strstr(e, "\"event\":\"loop\"") || !t) continue;
                to_ticks = atoll(t + 11);
                jumps++;
                frames_last = k.presents - frames_at_jump;
                if (frames_first < 0) frames_first = frames_last;
                frames_at_jump = k.presents;
            }
            if (rss_warm < 0 && k.clock >= 60 * k_sec) rss_warm = rss_kb();
            k.clock += k_step;
        }
        // the media position the device's time gives: A plus what it played since the last jump
        const int64_t heard = k_clock(&k);
        const int64_t last_jump = heard >= k.last_jump ? k.last_jump : k.prev_jump;  // the device has played
        const int64_t drift = tavo_clock_now(k.p) - (to_ticks + heard - last_jump);
        const long rss_end = rss_kb();
        tavo_close(k.p);
        const double tavo_cpu = cpu_s(RUSAGE_SELF) - cpu0;

        const int64_t passes = jumps + 1;
        const std::string cmd = "ffmpeg -v error -nostdin -threads 1 -stream_loop " + std::to_string(passes - 1) + " -i '" +
                                clip + "' -f null - >/dev/null 2>&1";
        const double child0 = cpu_s(RUSAGE_CHILDREN);
        if (system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        const double ffmpeg_cpu = cpu_s(RUSAGE_CHILDREN) - child0;

        state.counters["jumps"] = static_cast<double>(jumps);
        state.counters["drift_ms"] = static_cast<double>(drift) / 10000.0;
        state.counters["pass_first_ms"] = static_cast<double>(k.first_pass) / 10000.0;
        state.counters["pass_last_ms"] = static_cast<double>(k.last_pass) / 10000.0;
        state.counters["seam_ticks"] = static_cast<double>(k.seam);
        state.counters["late_ms"] = static_cast<double>(k.late) / 10000.0;
        state.counters["frames_first"] = static_cast<double>(frames_first);
        state.counters["frames_last"] = static_cast<double>(frames_last);
        state.counters["flushes"] = static_cast<double>(k.flushes);
        state.counters["rss_warm_kb"] = static_cast<double>(rss_warm);
        state.counters["rss_end_kb"] = static_cast<double>(rss_end);
        state.counters["tavo_cpu_s"] = tavo_cpu;
        state.counters["ffmpeg_cpu_s"] = ffmpeg_cpu;
        state.counters["cpu_ratio"] = ffmpeg_cpu > 0 ? tavo_cpu / ffmpeg_cpu : 0.0;
    }
}
BENCHMARK(BM_KioskLoop)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
