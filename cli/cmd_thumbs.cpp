// A contact sheet: evenly spaced frames grabbed through the library, composed into one PNG.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "json.hpp"

namespace {

// Pixels between the pictures and along all four edges, hence one gap more than there are columns
// or rows.
constexpr int kGap = 4;
constexpr long long kMaxSide = 16384;                        // one picture, in pixels
constexpr long long kMaxSheetPixels = 16384LL * 16384;       // the whole sheet: 1 GiB of RGBA

// Size of the selected video stream as shown: the coded size, its sides exchanged for a clip
// turned a quarter on display (the grab returns such a clip upright).
bool video_size(tavo_player *p, int *w, int *h) {
    const int v = tavo_selected(p, TAVO_SELECTED_VIDEO);
    if (v < 0) return false;
    cli_json stream(tavo_stream_json(p, v));
    *w = static_cast<int>(cli_json_int(stream.root(), "width"));
    *h = static_cast<int>(cli_json_int(stream.root(), "height"));
    // Folds the angle into 0..179 whatever its sign: -90 and 270 both give 90, while 180 gives 0
    // and keeps the sides. The band from 89 to 91 accepts an angle that is a degree off.
    const long long quarter = (cli_json_int(stream.root(), "rotation") % 180 + 180) % 180;
    if (quarter >= 89 && quarter <= 91) std::swap(*w, *h);
    // A size of 0 is refused here, which also protects the division by vw in cmd_thumbs.
    return *w > 0 && *h > 0;
}

}  // namespace

int cmd_thumbs(const tavo_args &args) {
    cli_cmd c("thumbs", args);
    if (c.finished()) return c.exit_code();
    int cols = 4, rows = 4, tw = 240;
    if (!c.dimensions("--grid", 400, &cols, &rows) || !c.integer("--width", 16, 4096, &tw)) return c.exit_code();
    // Each side is at most 400, so the product cannot overflow an int. 400x1 passes, while 21x20
    // makes 420 and is refused.
    if (cols * rows > 400) return c.usage_error("--grid must be CxR with at most 400 pictures, not '" + c.text("--grid") + "'");
    const std::string &file = c.operands()[0], &out = c.operands()[1];

    cli_player owner = cli_open(file);
    tavo_player *p = owner.get();
    if (!p) return c.fail_player(nullptr, "cannot open " + file);
    int vw = 0, vh = 0;
    if (!video_size(p, &vw, &vh)) return c.fail("no video stream in " + file);
    // The height follows the shape of the video and is rounded down to an even number: 240 wide
    // for 1920x1080 gives 135, then 134. The next line keeps very flat videos from ending up with
    // a height of 0.
    long long tall = (static_cast<long long>(tw) * vh / vw) & ~1LL;
    if (tall < 2) tall = 2;
    const long long wide_sheet = static_cast<long long>(cols) * tw + (cols + 1) * kGap;
    const long long tall_sheet = rows * tall + (rows + 1) * kGap;
    // The order matters: a huge tall ends the test before the multiplication, which could overflow
    // otherwise. Past this check the height and both sides of the sheet fit in an int, so the
    // casts below lose nothing.
    if (tall > kMaxSide || wide_sheet * tall_sheet > kMaxSheetPixels) {
        return c.usage_error("a sheet of " + std::to_string(wide_sheet) + "x" + std::to_string(tall_sheet) +
                             " is too large; use a smaller --grid or --width");
    }
    const int th = static_cast<int>(tall);
    const int sheet_w = static_cast<int>(wide_sheet), sheet_h = static_cast<int>(tall_sheet);
    std::vector<uint8_t> sheet(static_cast<size_t>(sheet_w) * sheet_h * 4);
    // Fills the sheet with opaque dark grey, which stays visible in the gaps and wherever a
    // picture is missing.
    for (size_t i = 0; i < sheet.size(); i += 4) {
        sheet[i] = sheet[i + 1] = sheet[i + 2] = 24;
        sheet[i + 3] = 255;
    }
    const size_t pic_bytes = static_cast<size_t>(tw) * th * 4;
    const long long duration = tavo_duration_ticks(p);
    const int count = cols * rows;
    std::vector<int64_t> times(static_cast<size_t>(count));
    // Each time is the middle of one of count equal parts, which avoids the very start and end: 16
    // pictures of a 160 s file are taken at 5, 15, ... 155 s. When the duration is not known, all
    // of them are taken at 0.
    for (int i = 0; i < count; i++) times[static_cast<size_t>(i)] = duration > 0 ? duration * (2 * i + 1) / (2 * count) : 0;
    // The vector starts zeroed, so a picture that the grab never writes has alpha 0, which the
    // loop below takes as missing.
    std::vector<uint8_t> pics(pic_bytes * static_cast<size_t>(count));
    int32_t r;
    {
        // The pictures are grabbed in one walk through the file, which reads it about once.
        cli_progress progress("thumbs");
        cli_read_watch watch(&progress, {file});
        r = tavo_grab_frames(p, times.data(), count, tw, th, c.has("--keyframes") ? TAVO_GRAB_KEYFRAME : 0, pics.data(),
                             static_cast<int64_t>(pics.size()));
    }
    // A grab that returns no error may still have missed some pictures, and then the player's last
    // error supplies the reason. Both values are kept for the two messages below.
    const int32_t last_failure = r < 0 ? r : tavo_last_error_code(p);
    const std::string last_message = tavo_last_error(p);
    int grabbed = 0;
    for (int i = 0; r > 0 && i < count; i++) {
        const uint8_t *pic = &pics[pic_bytes * static_cast<size_t>(i)];
        if (pic[3] == 0) continue;  // not grabbed: left transparent, where a picture is opaque
        // Pictures run left to right, then down. With 4 columns of 240x134, picture 5 is in column
        // 1 and row 1, so it starts at x = 4 + 244 = 248 and y = 4 + 138 = 142.
        const int x0 = kGap + (i % cols) * (tw + kGap), y0 = kGap + (i / cols) * (th + kGap);
        // Copied row by row, because a row of the sheet is longer than a row of the picture.
        for (int y = 0; y < th; y++)
            memcpy(&sheet[(static_cast<size_t>(y0 + y) * sheet_w + x0) * 4], &pic[static_cast<size_t>(y) * tw * 4], tw * 4);
        grabbed++;
    }
    // With no picture at all the command fails and writes no file. With only some missing, it
    // warns, still writes the sheet and returns success.
    if (grabbed == 0) {
        return c.fail("no frame could be grabbed from " + file +
                      (last_failure < 0 ? ": " + cli_reason(last_message.c_str(), last_failure) : std::string()));
    }
    if (grabbed < count) {
        fprintf(stderr, "tavo: thumbs: %d of %d frames could not be grabbed: %s\n", count - grabbed, count,
                cli_reason(last_message.c_str(), last_failure).c_str());
    }
    if (!cli_write_png(out, sheet.data(), sheet_w, sheet_h, sheet_w * 4))
        return c.fail("cannot write " + out + ": " + strerror(errno));
    printf("%s: %dx%d, %d of %d frames\n", out.c_str(), sheet_w, sheet_h, grabbed, count);
    return CLI_OK;
}
