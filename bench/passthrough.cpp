// S/PDIF passthrough throughput: bursts per second of the engine against FFmpeg's spdif muxer
// on the same file.
//
// bench_pt_pump: opens a file with "passthrough":"all" and plays it through a host backend that
// accepts the bitstream and discards the bursts, as fast as tavo_pump allows (the audio clock
// follows what was written, so the 0.3 s lead never holds the pump back), then closes it.
// Counter "bursts_per_s".
// bench_libav_spdif: the same file opened, probed, demuxed and muxed by libavformat into a
// discarding I/O context: the work `ffmpeg -c copy -f spdif` does, without starting a process.
// bench_ffmpeg_cli: `ffmpeg -v quiet -i FILE -map 0:a -c copy -f spdif -y /dev/null`, process
// start included.
//
// Files: bench_pt_ac3.mkv (AC-3 5.1, 448 kb/s, 60 s: one burst per packet) and pt_truehd.mkv
// (TrueHD 5.1, 2 s: 24 frames gathered into each burst).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "tavo.h"

namespace {

const char *const k_files[] = {"bench_pt_ac3.mkv", "pt_truehd.mkv"};

std::string fixture_path(const char *name) { return std::string(TAVO_FIXTURE_DIR) + "/" + name; }

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct sink {
    int64_t bursts = 0;
    int64_t end = -1;
    int32_t rate = 48000;
};

int32_t sink_configure_ex(void *u, int32_t rate, int32_t, int32_t, const char *, const char *, const uint8_t *,
                          int32_t) {
    static_cast<sink *>(u)->rate = rate;
    return 0;
}
int32_t sink_write(void *u, uint8_t *const *, const int32_t *, int32_t frames, int64_t pts) {
    auto *s = static_cast<sink *>(u);
    s->bursts++;
    if (pts >= 0) s->end = pts + int64_t(frames) * 10000000 / s->rate;
    return 0;
}
int64_t sink_clock(void *u) { return static_cast<sink *>(u)->end; }

void bench_pt_pump(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = fixture_path(k_files[state.range(0)]);
    sink s;
    tavo_backend be{};
    be.abi = 2;
    be.name = "sink";
    be.user = &s;
    be.audio_configure_ex = sink_configure_ex;
    be.audio_write = sink_write;
    be.audio_clock = sink_clock;
    int64_t bursts = 0;
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = now_s();
        tavo_player *p = tavo_open_path(path.c_str(), R"({"passthrough":"all"})");
        if (!p) {
            state.SkipWithError("cannot open the fixture (build the fixtures target)");
            break;
        }
        tavo_install_backend(p, &be);
        s = sink{};
        int32_t r;
        do r = tavo_pump(p, 0);
        while (r == 0 || r == 1);
        if (r < 0) state.SkipWithError(tavo_last_error(p));
        bursts += s.bursts;
        tavo_close(p);
        seconds += now_s() - t0;
    }
    state.counters["bursts"] = double(s.bursts);
    state.counters["bursts_per_s"] = seconds > 0 ? double(bursts) / seconds : 0;
}
BENCHMARK(bench_pt_pump)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

int discard(void *, const uint8_t *, int n) { return n; }
template <typename B>
int discard_cb(void *o, B *buf, int n) {
    return discard(o, buf, n);
}

// Demuxes the audio of the file and muxes it as spdif into nothing; returns the bursts written.
int64_t libav_spdif(const std::string &path) {
    AVFormatContext *in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(in, nullptr);
    int a = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVFormatContext *out = nullptr;
    avformat_alloc_output_context2(&out, nullptr, "spdif", nullptr);
    AVStream *os = out ? avformat_new_stream(out, nullptr) : nullptr;
    int64_t n = -1;
    if (a >= 0 && os) {
        avcodec_parameters_copy(os->codecpar, in->streams[a]->codecpar);
        os->time_base = in->streams[a]->time_base;
        auto *buf = static_cast<uint8_t *>(av_malloc(32768));
        out->pb = avio_alloc_context(buf, 32768, 1, nullptr, nullptr, discard_cb, nullptr);
        if (out->pb && avformat_write_header(out, nullptr) >= 0) {
            n = 0;
            AVPacket *pkt = av_packet_alloc();
            while (av_read_frame(in, pkt) >= 0) {
                if (pkt->stream_index == a) {
                    pkt->stream_index = 0;
                    const int64_t before = avio_tell(out->pb);
                    if (av_write_frame(out, pkt) >= 0 && avio_tell(out->pb) > before) n++;
                }
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
            av_write_trailer(out);
        }
        if (out->pb) {
            av_freep(&out->pb->buffer);
            avio_context_free(&out->pb);
        }
    }
    avformat_free_context(out);
    avformat_close_input(&in);
    return n;
}

void bench_libav_spdif(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = fixture_path(k_files[state.range(0)]);
    int64_t bursts = 0, last = 0;
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = now_s();
        last = libav_spdif(path);
        seconds += now_s() - t0;
        if (last < 0) state.SkipWithError("cannot mux the fixture");
        bursts += last;
    }
    state.counters["bursts"] = double(last);
    state.counters["bursts_per_s"] = seconds > 0 ? double(bursts) / seconds : 0;
}
BENCHMARK(bench_libav_spdif)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void bench_ffmpeg_cli(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = fixture_path(k_files[state.range(0)]);
    const std::string cmd = "ffmpeg -nostdin -v quiet -i '" + path + "' -map 0:a -c copy -f spdif -y /dev/null";
    const int64_t bursts = libav_spdif(path);  // the bursts of the file
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = now_s();
        if (system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        seconds += now_s() - t0;
    }
    state.counters["bursts_per_s"] = seconds > 0 ? double(bursts) * double(state.iterations()) / seconds : 0;
}
BENCHMARK(bench_ffmpeg_cli)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
