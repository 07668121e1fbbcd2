// The pixel and sample format names of the public header are FFmpeg's own values.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "tavo.h"

// These checks run in the compiler, so a public constant that drifts from the FFmpeg headers stops
// the build. Equal numbers are what allow a plain cast to AVPixelFormat, as the test below does,
// without a lookup table.
static_assert(TAVO_PIX_FMT_NONE == AV_PIX_FMT_NONE);
static_assert(TAVO_PIX_FMT_YUV420P == AV_PIX_FMT_YUV420P);
static_assert(TAVO_PIX_FMT_RGB24 == AV_PIX_FMT_RGB24);
static_assert(TAVO_PIX_FMT_YUV422P == AV_PIX_FMT_YUV422P);
static_assert(TAVO_PIX_FMT_YUV444P == AV_PIX_FMT_YUV444P);
static_assert(TAVO_PIX_FMT_GRAY8 == AV_PIX_FMT_GRAY8);
static_assert(TAVO_PIX_FMT_YUVJ420P == AV_PIX_FMT_YUVJ420P);
static_assert(TAVO_PIX_FMT_YUVJ422P == AV_PIX_FMT_YUVJ422P);
static_assert(TAVO_PIX_FMT_YUVJ444P == AV_PIX_FMT_YUVJ444P);
static_assert(TAVO_PIX_FMT_NV12 == AV_PIX_FMT_NV12);
static_assert(TAVO_PIX_FMT_NV21 == AV_PIX_FMT_NV21);
static_assert(TAVO_PIX_FMT_RGBA == AV_PIX_FMT_RGBA);
static_assert(TAVO_PIX_FMT_BGRA == AV_PIX_FMT_BGRA);
// The names with an explicit LE are compared because FFmpeg's suffixless ones, such as
// AV_PIX_FMT_YUV420P10, are macros that follow the byte order of the host.
static_assert(TAVO_PIX_FMT_YUV420P10LE == AV_PIX_FMT_YUV420P10LE);
static_assert(TAVO_PIX_FMT_YUV422P10LE == AV_PIX_FMT_YUV422P10LE);
static_assert(TAVO_PIX_FMT_YUV444P10LE == AV_PIX_FMT_YUV444P10LE);
static_assert(TAVO_PIX_FMT_YUV420P12LE == AV_PIX_FMT_YUV420P12LE);
static_assert(TAVO_PIX_FMT_P010LE == AV_PIX_FMT_P010LE);

// NONE is -1 and U8 is 0, so a zeroed sample format field reads as U8 and not as unset.
static_assert(TAVO_SAMPLE_FMT_NONE == AV_SAMPLE_FMT_NONE);
static_assert(TAVO_SAMPLE_FMT_U8 == AV_SAMPLE_FMT_U8);
static_assert(TAVO_SAMPLE_FMT_S16 == AV_SAMPLE_FMT_S16);
static_assert(TAVO_SAMPLE_FMT_S32 == AV_SAMPLE_FMT_S32);
static_assert(TAVO_SAMPLE_FMT_FLT == AV_SAMPLE_FMT_FLT);
static_assert(TAVO_SAMPLE_FMT_DBL == AV_SAMPLE_FMT_DBL);
static_assert(TAVO_SAMPLE_FMT_U8P == AV_SAMPLE_FMT_U8P);
static_assert(TAVO_SAMPLE_FMT_S16P == AV_SAMPLE_FMT_S16P);
static_assert(TAVO_SAMPLE_FMT_S32P == AV_SAMPLE_FMT_S32P);
static_assert(TAVO_SAMPLE_FMT_FLTP == AV_SAMPLE_FMT_FLTP);
static_assert(TAVO_SAMPLE_FMT_DBLP == AV_SAMPLE_FMT_DBLP);

namespace {

// The linked libraries agree with the headers the test was built with: a host that compares
// against names at run time (av_get_pix_fmt_name) sees the same formats.
TEST(FormatConstants, LinkedFfmpegNamesTheSameFormats) {
    struct pix { int value; const char *name; };
    // The strings are FFmpeg's descriptor names and cannot be derived from the constants: GRAY8 is
    // plain "gray".
    const pix pixes[] = {
        {TAVO_PIX_FMT_YUV420P, "yuv420p"},         {TAVO_PIX_FMT_NV12, "nv12"},
        {TAVO_PIX_FMT_YUVJ420P, "yuvj420p"},       {TAVO_PIX_FMT_RGBA, "rgba"},
        {TAVO_PIX_FMT_YUV420P10LE, "yuv420p10le"}, {TAVO_PIX_FMT_P010LE, "p010le"},
        {TAVO_PIX_FMT_YUV420P12LE, "yuv420p12le"}, {TAVO_PIX_FMT_GRAY8, "gray"},
    };
    for (const pix &p : pixes) {
        const char *name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p.value));
        // A number the linked library does not know gives null, which is reported here apart from
        // a wrong name.
        ASSERT_NE(name, nullptr) << p.name;
        EXPECT_STREQ(name, p.name);
    }
    // The whole string is compared, so interleaved "flt" and planar "fltp" cannot pass for each
    // other.
    EXPECT_STREQ(av_get_sample_fmt_name(static_cast<AVSampleFormat>(TAVO_SAMPLE_FMT_FLT)), "flt");
    EXPECT_STREQ(av_get_sample_fmt_name(static_cast<AVSampleFormat>(TAVO_SAMPLE_FMT_S16)), "s16");
    EXPECT_STREQ(av_get_sample_fmt_name(static_cast<AVSampleFormat>(TAVO_SAMPLE_FMT_FLTP)), "fltp");
}

}  // namespace
