// Cost of the fake backend's sinks: what one played frame costs in callbacks, and the log report.
#include <benchmark/benchmark.h>

#include <vector>

#include "backend/backend.hpp"
#include "player/player.hpp"
#include "session/session.hpp"

namespace {

// One video frame's worth of callbacks: a present, the audio write of 40 ms and four clock reads.
void BM_FakeFrameCallbacks(benchmark::State &state) {
    tavo_player *p = tavo_player_new(nullptr);
    tavo_install_fake_backend(p, "{}");
    const tavo_backend *be = p->backend;
    std::vector<float> pcm(1920 * 2);
    uint8_t *planes[1] = {reinterpret_cast<uint8_t *>(pcm.data())};
    int32_t bytes = static_cast<int32_t>(pcm.size() * sizeof(float));
    tavo_video_frame sw{};
    int64_t t = 0;
    for (auto _ : state) {
        be->audio_write(be->user, planes, &bytes, 1920, -1);
        for (int i = 0; i < 4; i++) benchmark::DoNotOptimize(be->audio_clock(be->user));
        be->video_present(be->user, nullptr, &sw, t, 400000);
        t += 400000;
        if (p->fake->frame_count == 65536) p->fake->frame_count = 0;  // a long run, not endless memory
    }
    tavo_close(p);
}
BENCHMARK(BM_FakeFrameCallbacks);

// The log JSON of a 10 s clip at 25 fps with 20 subtitle pictures.
void BM_FakeLogJson(benchmark::State &state) {
    tavo_player *p = tavo_player_new(nullptr);
    tavo_install_fake_backend(p, "{}");
    const tavo_backend *be = p->backend;
    tavo_video_frame sw{};
    for (int i = 0; i < 250; i++) be->video_present(be->user, nullptr, &sw, i * 400000LL, 400000);
    for (int i = 0; i < 20; i++) be->subtitle_overlay(be->user, nullptr, 320, 40, 1280, 0, 200, i * 5000000LL, 2000000);
    for (auto _ : state) benchmark::DoNotOptimize(tavo_fake_log_json(p));
    tavo_close(p);
}
BENCHMARK(BM_FakeLogJson);

}  // namespace

BENCHMARK_MAIN();
