// Packet queue traffic, the HDR merge of one frame, and what an open costs: by path, from a
// memory host, and with the HDR pre-decode of a stream whose metadata is only in the bitstream.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mastering_display_metadata.h>
}

#include "engine/engine.hpp"
#include "player/player.hpp"
#include "report/report.hpp"

namespace {

std::string fixture_path(const char *name) { return std::string(TAVO_FIXTURE_DIR) + "/" + name; }

// One packet in, one packet out, on a queue kept half full: the pump's steady state.
void BM_QueuePushPop(benchmark::State &state) {
    tavo_queue q;
    tavo_q_init(&q, 64);
    AVPacket *pkt = av_packet_alloc();
    av_new_packet(pkt, 4096);
    for (int i = 0; i < 32; i++) tavo_q_push(&q, pkt);
    for (auto _ : state) {
        tavo_q_push(&q, pkt);
        AVPacket *out = tavo_q_pop(&q);
        benchmark::DoNotOptimize(out);
        av_packet_free(&out);
    }
    tavo_q_free(&q);
    av_packet_free(&pkt);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueuePushPop);

// The merge the video pump does for every software-decoded frame of an HDR10 stream.
void BM_HdrFromFrame(benchmark::State &state) {
    AVFrame *f = av_frame_alloc();
    AVMasteringDisplayMetadata *m = av_mastering_display_metadata_create_side_data(f);
    m->has_primaries = m->has_luminance = 1;
    m->max_luminance = av_make_q(10000000, 10000);
    AVContentLightMetadata *c = av_content_light_metadata_create_side_data(f);
    c->MaxCLL = 1000;
    av_frame_new_side_data(f, AV_FRAME_DATA_SEI_UNREGISTERED, 24);
    tavo_stream s{};
    s.hdr.transfer = 1;
    for (auto _ : state) {
        tavo_hdr_from_frame(nullptr, &s, f);
        benchmark::DoNotOptimize(s.hdr.present);
    }
    av_frame_free(&f);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HdrFromFrame);

// Open and close by path. The PQ file has its metadata only in the bitstream: its open decodes
// the first frame and rewinds; the SDR file of the same size does neither.
void BM_OpenPath(benchmark::State &state, const char *name) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = fixture_path(name);
    for (auto _ : state) {
        tavo_player *p = tavo_open_path(path.c_str(), nullptr);
        if (!p) {
            state.SkipWithError("cannot open the fixture (build the fixtures target)");
            return;
        }
        tavo_close(p);
    }
}
BENCHMARK_CAPTURE(BM_OpenPath, sdr_ts, "sdr_bt709.ts")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenPath, pq_sei_ts, "hdr_pq_sei.ts")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenPath, pq_container_mkv, "hdr_pq_container.mkv")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenPath, clip_mkv, "clip.mkv")->Unit(benchmark::kMicrosecond);

struct mem_src {
    std::vector<uint8_t> data;
    int64_t pos = 0;
};
int32_t mem_read(void *u, uint8_t *dst, int32_t n) {
    auto *m = static_cast<mem_src *>(u);
    int64_t left = static_cast<int64_t>(m->data.size()) - m->pos;
    if (left <= 0) return 0;
    int32_t take = left < n ? static_cast<int32_t>(left) : n;
    memcpy(dst, m->data.data() + m->pos, static_cast<size_t>(take));
    m->pos += take;
    return take;
}
int64_t mem_seek(void *u, int64_t off, int32_t whence) {
    auto *m = static_cast<mem_src *>(u);
    whence &= ~AVSEEK_FORCE;
    int64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? static_cast<int64_t>(m->data.size()) : 0;
    if (base + off < 0) return -1;
    return m->pos = base + off;
}
int64_t mem_size(void *u) { return static_cast<int64_t>(static_cast<mem_src *>(u)->data.size()); }

// Open and close of clip.mkv served from memory, with the given read size.
void BM_OpenIoMemory(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    mem_src m;
    FILE *f = fopen(fixture_path("clip.mkv").c_str(), "rb");
    if (!f) {
        state.SkipWithError("cannot read clip.mkv (build the fixtures target)");
        return;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) m.data.insert(m.data.end(), buf, buf + n);
    fclose(f);
    const std::string config = "{\"read_size\":" + std::to_string(state.range(0)) + "}";
    tavo_io io{};
    io.user = &m;
    io.read = mem_read;
    io.seek = mem_seek;
    io.size = mem_size;
    for (auto _ : state) {
        m.pos = 0;
        tavo_player *p = tavo_open_io(&io, "clip.mkv", config.c_str());
        if (!p) {
            state.SkipWithError("open failed");
            return;
        }
        tavo_close(p);
    }
}
BENCHMARK(BM_OpenIoMemory)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
