// Cost of drawing subtitles: one text cue rendered by libass and composited into a 1920x1080
// picture, the compositing step alone, a palette cue, and the one-time libass start with fonts.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "player/player.hpp"
#include "session/session.hpp"
#include "subtitle/render.hpp"
#include "subtitle/subtitle.hpp"

namespace {

constexpr int64_t kSec = 10000000;

// A player without a source: a 1920x1080 video slot and one subtitle slot holding one cue.
struct bench_player {
    tavo_player *p = tavo_player_new(nullptr);
    AVFormatContext *fmt = avformat_alloc_context();
    tavo_stream *sub = nullptr;
    explicit bench_player(tavo_cue cue) {
        AVStream *vs = avformat_new_stream(fmt, nullptr);
        vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        vs->codecpar->width = 1920;
        vs->codecpar->height = 1080;
        p->streams[0].kind = TAVO_KIND_VIDEO;
        p->streams[0].st = vs;
        sub = &p->streams[1];
        sub->index = 1;
        sub->kind = TAVO_KIND_SUBTITLE;
        sub->cues = static_cast<tavo_cue *>(calloc(1, sizeof(tavo_cue)));
        sub->cues[0] = cue;
        sub->cue_count = sub->cue_cap = 1;
        p->nb_streams = 2;
        p->eng.sel_video = 0;
        p->eng.sel_sub_primary = 1;
        p->subs.subs_loaded = 1;
    }
    ~bench_player() {
        p->streams[0].st = nullptr;
        tavo_close(p);
        avformat_free_context(fmt);
    }
};

tavo_cue text_cue() {
    tavo_cue c{};
    c.start_ticks = 0;
    c.end_ticks = 10 * kSec;
    c.ass = strdup("0,0,Default,,0,0,0,,{\\fs28}A subtitle line of ordinary length\\Nand a second one below it");
    return c;
}

void BM_RenderTextCue1080p(benchmark::State &state) {
    bench_player bp(text_cue());
    if (tavo_render_subtitle(bp.p, kSec) != 0) state.SkipWithError("text cue was not drawn");  // warm: libass, fonts, track
    for (auto _ : state) {
        bp.p->subs.last_cue[0] = -1;  // forget the picture so the same cue is drawn again
        benchmark::DoNotOptimize(tavo_render_subtitle(bp.p, kSec));
    }
}
BENCHMARK(BM_RenderTextCue1080p)->Unit(benchmark::kMicrosecond);

// Each iteration draws a new moment of a moving cue, so libass cannot reuse its last frame.
void BM_RenderMovingTextCue1080p(benchmark::State &state) {
    tavo_cue c = text_cue();
    free(c.ass);
    c.ass = strdup("0,0,Default,,0,0,0,,{\\move(100,900,1800,200)\\fs28}A subtitle line that moves");
    bench_player bp(c);
    tavo_render_subtitle(bp.p, kSec);
    int64_t t = 0;
    for (auto _ : state) {
        bp.p->subs.last_cue[0] = -1;
        t = (t + 400000) % (10 * kSec);  // 40 ms steps
        benchmark::DoNotOptimize(tavo_render_subtitle(bp.p, t));
    }
}
BENCHMARK(BM_RenderMovingTextCue1080p)->Unit(benchmark::kMicrosecond);

void BM_Composite1080p(benchmark::State &state) {
    bench_player bp(text_cue());
    tavo_render_subtitle(bp.p, kSec);
    ASS_Image *img = ass_render_frame(bp.p->subs.ass_renderer, bp.p->subs.ass_track[0], 1000, nullptr);
    if (!img) state.SkipWithError("libass drew nothing");
    for (auto _ : state) {
        int32_t stride = 0;
        uint8_t *rgba = tavo_images_rgba(img, 1920, 1080, &stride);
        benchmark::DoNotOptimize(rgba);
        free(rgba);
    }
}
BENCHMARK(BM_Composite1080p)->Unit(benchmark::kMicrosecond);

void BM_PaletteCue720x120(benchmark::State &state) {
    tavo_cue c{};
    c.kind = 1;
    c.w = 720;
    c.h = 120;
    c.bitmap = static_cast<uint8_t *>(malloc(720 * 120));
    for (int i = 0; i < 720 * 120; i++) c.bitmap[i] = static_cast<uint8_t>(i % 4);
    c.nb_colors = 4;
    c.palette = static_cast<uint32_t *>(calloc(4, sizeof(uint32_t)));
    c.palette[1] = 0xFFFFFFFF;
    for (auto _ : state) {
        uint8_t *rgba = tavo_palette_rgba(&c);
        benchmark::DoNotOptimize(rgba);
        free(rgba);
    }
    tavo_cue_free(&c);
}
BENCHMARK(BM_PaletteCue720x120)->Unit(benchmark::kMicrosecond);

// First text cue of a player: libass start, attachments and the configured font directory.
void BM_AssStartWithFonts(benchmark::State &state) {
    for (auto _ : state) {
        tavo_player *p = tavo_player_new(nullptr);
        benchmark::DoNotOptimize(tavo_libass_init(p, 1920, 1080));
        tavo_close(p);
    }
}
BENCHMARK(BM_AssStartWithFonts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
