// Display-ready pictures: software-decoded frames converted to the "video_format" setting
// before video_present.
#pragma once
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

// One converted frame and the scaler that made it, reused from frame to frame; rebuilt only
// when the source size or format or the wanted format changes.
struct tavo_convert {
    SwsContext *sws;
    AVFrame *out;
    int32_t src_width, src_height, src_format, dst_format;
};

// The pixel format of a "video_format" name: AV_PIX_FMT_NONE for "" and for names that are not
// a format swscale can write (unknown names, hardware formats).
AVPixelFormat tavo_convert_format_of(const char *name);
// f converted to format: the converter's own frame (valid until the next call or the close),
// f itself when it already has that format, or null when the conversion fails.
const AVFrame *tavo_convert_frame(tavo_convert *c, const AVFrame *f, AVPixelFormat format);
// Releases the scaler and the frame; the record can be used again.
void tavo_convert_close(tavo_convert *c);
