#include <cstdio>

#include "cli.hpp"

// "WxH" into two numbers; false when the text is not of that shape.
static bool parse_size(const std::string &text, int *w, int *h) {
    return sscanf(text.c_str(), "%dx%d", w, h) == 2 && *w > 0 && *h > 0;
}

int cmd_grab(const tavo_args &args) {
    tavo_args pos = cli_positionals(args, {"--size"});
    if (pos.size() < 3) return cli_fail("grab: usage: tavo grab FILE TIME OUT [--size WxH]");
    long long t = 0;
    if (!cli_seconds_to_ticks(pos[1], &t)) return cli_fail("grab: TIME must be seconds, not '" + pos[1] + "'");
    int w = 0, h = 0;
    std::string size = cli_option(args, "--size");
    if (!size.empty() && !parse_size(size, &w, &h)) return cli_fail("grab: --size must be WxH, not '" + size + "'");
    tavo_player *p = tavo_open_path(pos[0].c_str(), nullptr);
    if (!p) return cli_fail_player(nullptr, "cannot open " + pos[0]);
    int r = tavo_grab_frame_to_file(p, t, w, h, pos[2].c_str());
    int rc = 0;
    if (r < 0) {
        rc = tavo_last_error(p)[0] ? cli_fail_player(p, "grab")
                                   : cli_fail("grab: no frame at " + pos[1] + " s (code " + std::to_string(r) + ")");
    } else {
        printf("%s: %s\n", pos[2].c_str(), r == 1 ? "png" : "ppm");
    }
    tavo_close(p);
    return rc;
}
