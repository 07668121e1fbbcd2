// A contact sheet: evenly spaced frames grabbed through the library, composed into one PNG.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <yyjson.h>

#include "cli.hpp"

namespace {

constexpr int kGap = 4;
constexpr long long kMaxSide = 16384;                        // one picture, in pixels
constexpr long long kMaxSheetPixels = 16384LL * 16384;       // the whole sheet: 1 GiB of RGBA

// Coded size of the selected video stream, read from its stream description.
bool video_size(tavo_player *p, int *w, int *h) {
    int v = tavo_selected(p, 0);
    if (v < 0) return false;
    const char *json = tavo_stream_json(p, v);
    yyjson_doc *doc = yyjson_read(json, strlen(json), 0);
    if (!doc) return false;
    yyjson_val *root = yyjson_doc_get_root(doc);
    *w = static_cast<int>(yyjson_get_int(yyjson_obj_get(root, "width")));
    *h = static_cast<int>(yyjson_get_int(yyjson_obj_get(root, "height")));
    yyjson_doc_free(doc);
    return *w > 0 && *h > 0;
}

}  // namespace

int cmd_thumbs(const tavo_args &args) {
    tavo_args pos = cli_positionals(args, {"--grid", "--width"});
    if (pos.size() < 2) return cli_fail("thumbs: usage: tavo thumbs FILE OUT.png [--grid CxR] [--width W]");
    int cols = 4, rows = 4, tw = 240;
    std::string grid = cli_option(args, "--grid");
    if (!grid.empty() && (sscanf(grid.c_str(), "%dx%d", &cols, &rows) != 2 || cols < 1 || rows < 1 || cols > 400 || rows > 400 || cols * rows > 400))
        return cli_fail("thumbs: --grid must be CxR with at most 400 pictures, not '" + grid + "'");
    std::string width = cli_option(args, "--width");
    if (!width.empty() && (sscanf(width.c_str(), "%d", &tw) != 1 || tw < 16 || tw > 4096))
        return cli_fail("thumbs: --width must be 16..4096, not '" + width + "'");

    tavo_player *p = tavo_open_path(pos[0].c_str(), nullptr);
    if (!p) return cli_fail_player(nullptr, "cannot open " + pos[0]);
    int vw = 0, vh = 0;
    if (!video_size(p, &vw, &vh)) {
        tavo_close(p);
        return cli_fail("thumbs: no video stream in " + pos[0]);
    }
    long long tall = (static_cast<long long>(tw) * vh / vw) & ~1LL;
    if (tall < 2) tall = 2;
    const long long wide_sheet = static_cast<long long>(cols) * tw + (cols + 1) * kGap;
    const long long tall_sheet = rows * tall + (rows + 1) * kGap;
    if (tall > kMaxSide || wide_sheet * tall_sheet > kMaxSheetPixels) {
        tavo_close(p);
        return cli_fail("thumbs: a sheet of " + std::to_string(wide_sheet) + "x" + std::to_string(tall_sheet) +
                        " is too large; use a smaller --grid or --width");
    }
    const int th = static_cast<int>(tall);
    const int sheet_w = static_cast<int>(wide_sheet), sheet_h = static_cast<int>(tall_sheet);
    std::vector<uint8_t> sheet(static_cast<size_t>(sheet_w) * sheet_h * 4);
    for (size_t i = 0; i < sheet.size(); i += 4) {
        sheet[i] = sheet[i + 1] = sheet[i + 2] = 24;
        sheet[i + 3] = 255;
    }
    std::vector<uint8_t> pic(static_cast<size_t>(tw) * th * 4);
    long long duration = tavo_duration_ticks(p);
    int count = cols * rows, grabbed = 0;
    bool tty = isatty(fileno(stderr));
    for (int i = 0; i < count; i++) {
        long long t = duration > 0 ? duration * (2 * i + 1) / (2 * count) : 0;
        if (tavo_grab_frame(p, t, tw, th, pic.data(), static_cast<int32_t>(pic.size())) > 0) {
            int x0 = kGap + (i % cols) * (tw + kGap), y0 = kGap + (i / cols) * (th + kGap);
            for (int y = 0; y < th; y++)
                memcpy(&sheet[(static_cast<size_t>(y0 + y) * sheet_w + x0) * 4], &pic[static_cast<size_t>(y) * tw * 4], tw * 4);
            grabbed++;
        }
        if (tty) fprintf(stderr, "\rthumbs: %d/%d", i + 1, count);
    }
    if (tty) fputc('\n', stderr);
    tavo_close(p);
    if (grabbed == 0) return cli_fail("thumbs: no frame could be grabbed from " + pos[0]);
    if (!cli_write_png(pos[1], sheet.data(), sheet_w, sheet_h, sheet_w * 4)) return cli_fail("thumbs: cannot write " + pos[1]);
    printf("%s: %dx%d, %d of %d frames\n", pos[1].c_str(), sheet_w, sheet_h, grabbed, count);
    return 0;
}
