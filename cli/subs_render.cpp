// `tavo subs FILE --render T OUT.png`: renders the subtitle on screen at T seconds through a small
// host backend of this program and writes the picture it receives as an RGBA PNG (cli/png.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.hpp"

namespace {

// The last picture handed to the overlay slot, copied (the library's buffer lives only during
// the call).
struct overlay_copy {
    int shown = 0;
    int32_t width = 0, height = 0, x = 0, y = 0;
    long long start = 0, duration = 0;
    std::vector<uint8_t> rgba;  // width x 4 bytes per row, rows back to back
};

int32_t on_overlay(void *user, const uint8_t *rgba, int32_t width, int32_t height, int32_t stride, int32_t x, int32_t y,
                   int64_t start, int64_t duration) {
    auto *o = static_cast<overlay_copy *>(user);
    o->shown = 1;
    o->width = width;
    o->height = height;
    o->x = x;
    o->y = y;
    o->start = start;
    o->duration = duration;
    o->rgba.clear();
    if (!rgba || width <= 0 || height <= 0 || stride < width * 4) return 0;
    const size_t row = static_cast<size_t>(width) * 4;
    o->rgba.resize(row * static_cast<size_t>(height));
    for (int32_t r = 0; r < height; r++) memcpy(&o->rgba[r * row], rgba + static_cast<size_t>(r) * stride, row);
    return 0;
}

int32_t on_clear(void *user) {
    static_cast<overlay_copy *>(user)->shown = 0;
    return 0;
}

int first_subtitle_stream(tavo_player *p) {
    for (int32_t i = 0; i < tavo_nb_streams(p); i++)
        if (strstr(tavo_stream_json(p, i), "\"kind\":\"subtitle\"")) return i;
    return -1;
}

}  // namespace

int subs_render(const tavo_args &args) {
    size_t at = 0;
    while (at < args.size() && args[at] != "--render") at++;
    if (at + 2 >= args.size()) return cli_fail("subs: --render needs a time and an output file");
    long long t = 0;
    if (!cli_seconds_to_ticks(args[at + 1], &t)) return cli_fail("subs: bad time '" + args[at + 1] + "'");
    const std::string out = args[at + 2];
    tavo_args rest;
    for (size_t i = 0; i < args.size(); i++)
        if (i < at || i > at + 2) rest.push_back(args[i]);
    tavo_args pos = cli_positionals(rest, {"--external", "--sub", "--config"});
    if (pos.empty()) return cli_fail("subs: no input file");

    tavo_player *p = tavo_open_path(pos[0].c_str(), cli_option(rest, "--config").c_str());
    if (!p) return cli_fail_player(nullptr, "open " + pos[0]);
    std::string ext = cli_option(rest, "--external");
    if (!ext.empty() && tavo_add_external_subtitle(p, ext.c_str()) < 0) {
        int rc = cli_fail_player(p, "external subtitle " + ext);
        tavo_close(p);
        return rc;
    }
    int sub = -1;
    std::string sub_opt = cli_option(rest, "--sub");
    if (!sub_opt.empty()) {
        char *end = nullptr;
        sub = static_cast<int>(strtol(sub_opt.c_str(), &end, 10));
        if (!end || *end || sub < 0) {
            tavo_close(p);
            return cli_fail("subs: bad stream index '" + sub_opt + "'");
        }
    } else if (!ext.empty()) {
        sub = tavo_nb_streams(p) - 1;  // the stream the external file added
    } else {
        sub = first_subtitle_stream(p);
    }
    if (sub < 0) {
        tavo_close(p);
        return cli_fail("subs: no subtitle stream in " + pos[0]);
    }

    overlay_copy shot;
    tavo_backend be{};
    be.abi = 1;
    be.name = "tavo-subs-render";
    be.user = &shot;
    be.subtitle_overlay = on_overlay;
    be.subtitle_clear = on_clear;
    int32_t e = tavo_install_backend(p, &be);
    if (e >= 0) e = tavo_select(p, -1, -1, sub, -2);
    if (e < 0) {
        int rc = cli_fail_player(p, "subs");
        tavo_close(p);
        return rc;
    }
    e = tavo_render_subtitle(p, t);
    if (e != 0 || !shot.shown || shot.rgba.empty()) {
        int rc = cli_fail("subs: no subtitle on screen at " + args[at + 1] + " s");
        tavo_close(p);
        return rc;
    }
    tavo_close(p);
    if (!cli_write_png(out, shot.rgba.data(), shot.width, shot.height, shot.width * 4))
        return cli_fail("subs: cannot write " + out);
    printf("{\"stream\":%d,\"width\":%d,\"height\":%d,\"x\":%d,\"y\":%d,\"start_ticks\":%lld,\"duration_ticks\":%lld}\n",
           sub, shot.width, shot.height, shot.x, shot.y, shot.start, shot.duration);
    return 0;
}
