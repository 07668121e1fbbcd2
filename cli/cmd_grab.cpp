// tavo grab FILE TIME OUT [--size WxH]: one frame as PNG (or PPM, by the name of OUT).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli.hpp"

int cmd_grab(const tavo_args &args) {
    cli_cmd c("grab", args);
    if (c.finished()) return c.exit_code();
    const std::string &file = c.operands()[0], &time = c.operands()[1], &out = c.operands()[2];
    long long t = 0;
    int w = 0, h = 0;
    if (!c.seconds_text("TIME", time, &t) || !c.dimensions("--size", 16384, &w, &h)) return c.exit_code();
    cli_player owner = cli_open(file);
    tavo_player *p = owner.get();
    if (!p) return c.fail_player(nullptr, "cannot open " + file);
    if (tavo_selected(p, TAVO_SELECTED_VIDEO) < 0) return c.fail("no video stream in " + file);
    const long long duration = tavo_duration_ticks(p);
    if (duration > 0 && t > duration)
        return c.fail("no frame at " + time + " s: " + file + " lasts " + cli_clock_text(duration));
    int32_t r;
    {
        // A far target is reached by reading up to about its share of the file.
        cli_progress progress("grab");
        long long bytes = 0;
        FILE *f = fopen(file.c_str(), "rb");
        if (f && fseek(f, 0, SEEK_END) == 0 && duration > 0) bytes = static_cast<long long>(ftell(f) * (static_cast<double>(t) / duration));
        if (f) fclose(f);
        cli_read_watch watch(&progress, {file}, bytes);
        r = tavo_grab_frame_to_file(p, t, w, h, out.c_str());
    }
    if (r < 0) {
        if (r == TAVO_ERR_IO) {
            // The library says which file; the folder tells why when it is missing or read-only.
            const size_t slash = out.rfind('/');
            const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
            const std::string why = access(dir.c_str(), W_OK) != 0 ? strerror(errno) : tavo_strerror(r);
            return c.fail("cannot write " + out + ": " + why);
        }
        return c.fail_player(p, "no frame at " + time + " s", r);
    }
    printf("%s: %s\n", out.c_str(), r == 1 ? "png" : "ppm");
    return CLI_OK;
}
