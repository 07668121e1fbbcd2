// `tavo subs FILE --render T OUT.png`: renders the subtitle on screen at T seconds through a small
// host backend of this program and writes the picture it receives as an RGBA PNG (cli/png.cpp).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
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

int subs_render(cli_cmd &c, const std::string &config) {
    const std::vector<std::string> &render = c.values("--render");
    long long t = 0;
    int sub = -1;
    if (!c.seconds_text("--render T", render[0], &t) || !c.integer("--sub", 0, INT32_MAX, &sub)) return c.exit_code();
    const std::string &out = render[1], &file = c.operands()[0];

    cli_player owner = cli_open(file, config);
    tavo_player *p = owner.get();
    if (!p) return c.fail_player(nullptr, "cannot open " + file);
    const std::string ext = c.text("--external");
    if (!ext.empty()) {
        const int32_t e = tavo_add_external_subtitle(p, ext.c_str());
        if (e < 0) return c.fail_player(p, "cannot add " + ext, e);
        if (sub < 0) sub = e;  // the stream the external file added
    }
    if (sub < 0) sub = first_subtitle_stream(p);
    if (sub < 0) return c.fail("no subtitle stream in " + file);

    overlay_copy shot;
    tavo_backend be{};
    be.abi = 1;
    be.name = "tavo-subs-render";
    be.user = &shot;
    be.subtitle_overlay = on_overlay;
    be.subtitle_clear = on_clear;
    int32_t e = tavo_install_backend(p, &be);
    if (e < 0) return c.fail_player(p, "cannot install the overlay backend", e);
    e = tavo_select(p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, sub, TAVO_SELECT_NONE);
    if (e < 0) return c.fail_player(p, "cannot show stream " + std::to_string(sub), e);
    e = tavo_render_subtitle(p, t);
    if (e < 0) return c.fail_player(p, "cannot render at " + render[0] + " s", e);
    if (!shot.shown || shot.rgba.empty()) return c.fail("no subtitle on screen at " + render[0] + " s");
    if (!cli_write_png(out, shot.rgba.data(), shot.width, shot.height, shot.width * 4))
        return c.fail("cannot write " + out + ": " + strerror(errno));
    printf("{\"stream\":%d,\"width\":%d,\"height\":%d,\"x\":%d,\"y\":%d,\"start_ticks\":%lld,\"duration_ticks\":%lld}\n",
           sub, shot.width, shot.height, shot.x, shot.y, shot.start, shot.duration);
    return CLI_OK;
}
