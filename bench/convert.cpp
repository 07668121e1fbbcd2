// The "video_format" conversion of one 1080p frame, next to swscale alone in a bare loop (one
// context, one destination, made before the loop): the difference is what the engine adds.
// Sources: 8-bit 4:2:0 (H.264), 10-bit 4:2:0 (HEVC Main 10), 8-bit 4:2:2.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <string>

#include "engine/engine.hpp"

namespace {

constexpr int k_width = 1920, k_height = 1080;

// A synthetic picture: a gradient with some texture, so that no plane is constant.
AVFrame *source(AVPixelFormat format) {
    AVFrame *f = av_frame_alloc();
    f->width = k_width;
    f->height = k_height;
    f->format = format;
    if (av_frame_get_buffer(f, 0) < 0) return f;
    const int chroma_rows = k_height >> av_pix_fmt_desc_get(format)->log2_chroma_h;
    auto rows = [&](int p) { return p == 0 ? k_height : chroma_rows; };
    for (int p = 0; p < 4 && f->data[p]; p++)
        for (int y = 0; y < rows(p); y++) {
            uint8_t *row = f->data[p] + static_cast<size_t>(y) * f->linesize[p];
            for (int x = 0; x < f->linesize[p]; x++) row[x] = static_cast<uint8_t>((x * 7 + y * 3 + p * 50) & 0xff);
        }
    if (format == AV_PIX_FMT_YUV420P10LE)  // keep 10-bit samples in range
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < rows(p); y++) {
                uint16_t *row = reinterpret_cast<uint16_t *>(f->data[p] + static_cast<size_t>(y) * f->linesize[p]);
                for (int x = 0; x < f->linesize[p] / 2; x++) row[x] &= 0x3ff;
            }
    return f;
}

const AVPixelFormat k_sources[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P};
const AVPixelFormat k_targets[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_BGRA, AV_PIX_FMT_RGBA};

void label(benchmark::State &state, AVPixelFormat from, AVPixelFormat to) {
    state.SetLabel(std::string(av_get_pix_fmt_name(from)) + " -> " + av_get_pix_fmt_name(to));
}

void BM_tavo_convert(benchmark::State &state) {
    const AVPixelFormat from = k_sources[state.range(0)], to = k_targets[state.range(1)];
    AVFrame *f = source(from);
    tavo_convert c{};
    for (auto _ : state) benchmark::DoNotOptimize(tavo_convert_frame(&c, f, to));
    tavo_convert_close(&c);
    av_frame_free(&f);
    label(state, from, to);
}

void BM_sws_scale_bare(benchmark::State &state) {
    const AVPixelFormat from = k_sources[state.range(0)], to = k_targets[state.range(1)];
    AVFrame *f = source(from);
    AVFrame *out = av_frame_alloc();
    out->width = k_width;
    out->height = k_height;
    out->format = to;
    av_frame_get_buffer(out, 0);
    SwsContext *sws = sws_getContext(k_width, k_height, from, k_width, k_height, to, SWS_BICUBIC, nullptr, nullptr,
                                     nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(sws_scale(sws, f->data, f->linesize, 0, k_height, out->data, out->linesize));
    sws_freeContext(sws);
    av_frame_free(&out);
    av_frame_free(&f);
    label(state, from, to);
}

void pairs(benchmark::internal::Benchmark *b) {
    for (int s = 0; s < 3; s++)
        for (int t = 0; t < 4; t++)
            if (!(s == 0 && t == 0)) b->Args({s, t});  // yuv420p to itself is no conversion
}

}  // namespace

BENCHMARK(BM_tavo_convert)->Apply(pairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sws_scale_bare)->Apply(pairs)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
