// Names of FFmpeg's pixel and sample formats and muxers for hosts, which use only tavo.h.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "core/core.hpp"

extern "C" {

TAVO_API const char *tavo_pix_fmt_name(int32_t format) {
    // The range is checked before the cast to the enum. Out-of-range or unnamed formats give an
    // empty string, so callers need no null check.
    if (format < 0 || format >= AV_PIX_FMT_NB) return "";
    const char *n = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return n ? n : "";
}

TAVO_API int32_t tavo_pix_fmt_from_name(const char *name) {
    if (!name || !*name) return TAVO_PIX_FMT_NONE;
    return av_get_pix_fmt(name);
}

TAVO_API const char *tavo_sample_fmt_name(int32_t format) {
    if (format < 0 || format >= AV_SAMPLE_FMT_NB) return "";
    const char *n = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
    return n ? n : "";
}

// The format name wins, and the path's extension is tried only if the name is absent or matches no
// muxer: "matroska" with "a.mp4" gives "matroska", while a null name gives "mp4". No match gives
// an empty string.
TAVO_API const char *tavo_guess_output_format(const char *format_name, const char *path) {
    const AVOutputFormat *f = format_name && *format_name ? av_guess_format(format_name, nullptr, nullptr) : nullptr;
    if (!f && path && *path) f = av_guess_format(nullptr, path, nullptr);
    return f && f->name ? f->name : "";
}

}  // extern "C"
