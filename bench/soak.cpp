// Soak run (not a test): one player on clip.mkv for a set time, looping play, pumps,
// seeks in both modes, stream selection, external subtitles (by path and through callbacks),
// subtitle rendering, reports and configuration changes. Prints the resident memory (VmRSS) at
// open, after one second of warm-up, every five seconds and at the end, so that a leak shows as
// growth between the warm-up and the end. With the fake backend each cycle plays the whole clip.
//   usage: bench_soak [SECONDS (default 20)] [FIXTURE_DIR]
#include <chrono>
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

struct mem_file {
    std::string bytes;
    size_t pos = 0;
};

int32_t mf_read(void *u, uint8_t *dst, int32_t n) {
    auto *m = static_cast<mem_file *>(u);
    size_t k = m->bytes.size() - m->pos;
    if (k > static_cast<size_t>(n)) k = static_cast<size_t>(n);
    memcpy(dst, m->bytes.data() + m->pos, k);
    m->pos += k;
    return static_cast<int32_t>(k);
}

std::string slurp(const std::string &path) {
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 20.0;
    const std::string dir = argc > 2 ? argv[2] : TAVO_FIXTURE_DIR;
    av_log_set_level(AV_LOG_QUIET);
    const std::string source = dir + "/clip.mkv";
    tavo_player *p = tavo_open_path(source.c_str(), nullptr);
    if (!p) {
        fprintf(stderr, "cannot open %s: %s\n", source.c_str(), tavo_last_open_error());
        return 1;
    }
    const std::string srt = dir + "/sub.srt";
    // The external files are read from memory; every host record stays alive until the close.
    mem_file ass[8];
    for (mem_file &m : ass) m.bytes = slurp(dir + "/sub.ass");

    printf("soak: %.0f s on %s\nrss_open_kb %ld\n", seconds, source.c_str(), rss_kb());
    long rss_start = -1;  // taken after the first second, once decoders and libass are set up
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    long cycles = 0, seeks = 0, pumps = 0, ext_added = 0, ext_refused = 0;
    double next_report = 5.0;
    static const char *const k_configs[] = {
        "{\"drop_ms\":80,\"accurate_seek\":false}", "{\"drop_ms\":120,\"accurate_seek\":true,\"passthrough\":\"ac3\"}",
        "{\"read_size\":8192,\"sub_render\":false}", "{\"read_size\":65536,\"sub_render\":true,\"passthrough\":\"\"}"};
    while (elapsed() < seconds) {
        const long c = cycles++;
        tavo_set_config(p, k_configs[c % 4]);
        // The fake backend logs every frame it is shown, which grows without end by design; a fresh
        // one every few cycles keeps that log out of the measure (and installs it again and again).
        if (c % 8 == 0) tavo_install_fake_backend(p, (c % 16 == 0) ? "{\"hw\":\"h264\"}" : nullptr);
        // External subtitles: alternately by path and from memory; past 8 files every add is refused.
        int32_t s = (c % 2) ? tavo_add_external_subtitle(p, srt.c_str()) : -1;
        if (c % 2 == 0) {
            mem_file &m = ass[(c / 2) % 8];
            m.pos = 0;
            tavo_io io{};
            io.user = &m;
            io.read = mf_read;
            s = tavo_add_external_subtitle_io(p, &io, "sub.ass");
        }
        (s >= 0 ? ext_added : ext_refused)++;
        const int32_t n = tavo_nb_streams(p);
        const int32_t sub = n > 2 ? 2 + static_cast<int32_t>(c % (n - 2)) : TAVO_SELECT_NONE;
        tavo_select(p, 0, (c % 3 == 2) ? TAVO_SELECT_NONE : 1, sub, (c % 5 == 0) ? sub : TAVO_SELECT_NONE);
        tavo_play(p);
        for (int i = 0; i < 20; i++, pumps++)
            if (tavo_pump(p, 0) == TAVO_PUMP_ENDED) break;
        tavo_render_subtitle(p, tavo_clock_now(p));
        (void)tavo_status_json(p);
        (void)tavo_buffer_status(p);
        (void)tavo_get_config(p);
        char line[512];
        (void)tavo_next_subtitle(p, sub, line, sizeof line);
        const int64_t target = (c * 7919 % 97) * 1000000LL;  // 0 .. 9.6 s, in a scattered order
        tavo_seek(p, target, static_cast<int32_t>(c % 2));
        seeks++;
        if (c % 7 == 0) tavo_pause(p);
        if (rss_start < 0 && elapsed() >= 1.0) {
            rss_start = rss_kb();
            printf("rss_start_kb %ld (after %ld warm-up cycles)\n", rss_start, cycles);
        }
        if (elapsed() >= next_report) {
            printf("at %.0f s: %ld cycles, rss_kb %ld\n", elapsed(), cycles, rss_kb());
            fflush(stdout);
            next_report += 5.0;
        }
    }
    const long rss_end = rss_kb();
    if (rss_start < 0) rss_start = rss_end;
    printf("%ld cycles, %ld pumps, %ld seeks, %ld external files added, %ld adds refused\n", cycles, pumps, seeks,
           ext_added, ext_refused);
    printf("rss_end_kb %ld (%+ld kB since the start)\n", rss_end, rss_end - rss_start);
    tavo_close(p);
    return 0;
}
