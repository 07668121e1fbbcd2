// tavo play: the host loop of a player, driven through the built-in fake backend.
#include <unistd.h>
#include <yyjson.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cli.hpp"

namespace {

struct player_guard {
    tavo_player *p;
    ~player_guard() { tavo_close(p); }
};

bool parse_int(const std::string &text, int *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (!end || *end != '\0') return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_real(const std::string &text, double *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    double v = strtod(text.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

int64_t json_int(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    if (yyjson_is_uint(v)) return static_cast<int64_t>(yyjson_get_uint(v));
    return yyjson_get_sint(v);
}

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One progress line from the status report, redrawn in place.
void draw_progress(tavo_player *p) {
    const char *status = tavo_status_json(p);
    yyjson_doc *doc = yyjson_read(status, strlen(status), 0);
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (!yyjson_is_obj(root)) {
        yyjson_doc_free(doc);
        return;
    }
    const double pos = static_cast<double>(json_int(root, "clock_ticks")) / 1e7;
    const double dur = static_cast<double>(json_int(root, "duration_ticks")) / 1e7;
    const char *decoder = "-";
    int32_t video = tavo_selected(p, 0);
    yyjson_val *decs = yyjson_obj_get(root, "decoders");
    size_t i, n;
    yyjson_val *d;
    yyjson_arr_foreach(decs, i, n, d) {
        if (json_int(d, "index") == video && json_int(d, "open"))
            decoder = json_int(d, "software") ? "sw" : "hw";
    }
    const char *audio = yyjson_get_str(yyjson_obj_get(root, "audio_out"));
    printf("\r%9.2f / %.2f s  presented %lld  dropped %lld  video %s  fallbacks %zu  audio %s   ", pos, dur,
           static_cast<long long>(json_int(root, "presented")), static_cast<long long>(json_int(root, "dropped")),
           decoder, yyjson_arr_size(yyjson_obj_get(root, "fallbacks")), audio ? audio : "-");
    fflush(stdout);
    yyjson_doc_free(doc);
}

}  // namespace

int cmd_play(const tavo_args &args) {
    tavo_args pos = cli_positionals(
        args, {"--fake", "--config", "--rate", "--until", "--seek", "--sub", "--sub2", "--sub-file", "--sub-delay"});
    if (pos.empty()) return cli_fail("play: missing FILE");

    // Options are checked before the source is opened.
    double rate = 1.0;
    const std::string rate_text = cli_option(args, "--rate");
    if (!rate_text.empty() && !parse_real(rate_text, &rate)) return cli_fail("play: --rate needs a number");
    long long until = -1, seek = 0, delay_ticks = 0;
    const std::string until_text = cli_option(args, "--until");
    if (!until_text.empty() && !cli_seconds_to_ticks(until_text, &until))
        return cli_fail("play: --until needs seconds");
    const std::string seek_text = cli_option(args, "--seek");
    if (!seek_text.empty() && !cli_seconds_to_ticks(seek_text, &seek)) return cli_fail("play: --seek needs seconds");
    int sub = -1, sub2 = -1;
    const std::string sub_text = cli_option(args, "--sub"), sub2_text = cli_option(args, "--sub2");
    if (!sub_text.empty() && !parse_int(sub_text, &sub)) return cli_fail("play: --sub needs a stream index");
    if (!sub2_text.empty() && !parse_int(sub2_text, &sub2)) return cli_fail("play: --sub2 needs a stream index");
    const std::string delay_text = cli_option(args, "--sub-delay");
    if (!delay_text.empty()) {
        double ms = 0;
        if (!parse_real(delay_text, &ms)) return cli_fail("play: --sub-delay needs milliseconds");
        delay_ticks = std::llround(ms * 10000.0);
    }

    const std::string config = cli_option(args, "--config");
    player_guard g{tavo_open_path(pos[0].c_str(), config.empty() ? nullptr : config.c_str())};
    tavo_player *p = g.p;
    if (!p) return cli_fail_player(nullptr, "cannot open " + pos[0]);

    const std::string fake = cli_option(args, "--fake");
    if (tavo_install_fake_backend(p, fake.empty() ? nullptr : fake.c_str()) < 0)
        return cli_fail_player(p, "play: fake backend");
    if (!rate_text.empty() && tavo_set_rate(p, rate) < 0) return cli_fail("play: --rate must be above 0 and at most 8");
    if ((sub >= 0 || sub2 >= 0) && tavo_select(p, -1, -1, sub >= 0 ? sub : -1, sub2 >= 0 ? sub2 : -1) < 0)
        return cli_fail_player(p, "play: subtitle selection");
    const std::string sub_file = cli_option(args, "--sub-file");
    if (!sub_file.empty()) {
        int32_t index = tavo_add_external_subtitle(p, sub_file.c_str());
        if (index < 0) return cli_fail_player(p, "play: " + sub_file);
        if (tavo_select(p, -1, -1, index, -1) < 0) return cli_fail_player(p, "play: subtitle selection");
    }
    if (!delay_text.empty()) tavo_set_subtitle_delay(p, delay_ticks);
    if (tavo_selected(p, 0) < 0 && tavo_selected(p, 1) < 0) return cli_fail("play: no video or audio stream to play");
    if (!seek_text.empty() && tavo_seek(p, seek, cli_has_flag(args, "--keyframe") ? 1 : 0) < 0)
        return cli_fail_player(p, "play: seek");

    tavo_play(p);
    const bool live = isatty(STDOUT_FILENO) != 0;
    int64_t next_draw = 0;
    for (;;) {
        int32_t r = tavo_pump(p, 10);
        if (r < 0) {
            if (live) printf("\n");
            return cli_fail_player(p, "play");
        }
        if (r == 2) break;
        if (until >= 0 && tavo_clock_now(p) > until) break;
        if (live && monotonic_ms() >= next_draw) {
            draw_progress(p);
            next_draw = monotonic_ms() + 100;
        }
    }
    if (live) {
        draw_progress(p);
        printf("\n");
    }
    printf("%s\n", tavo_status_json(p));
    return 0;
}
