/*
 * Small stateless helpers for time and stream kinds: a clock reading, conversion of stream
 * timestamps to 100 ns ticks, and mappings from FFmpeg's media types and codec ids.
 */
#include <ctime>

#include "core/core.hpp"

// Monotonic, so differences survive changes of the wall clock; the value is no date.
int64_t tavo_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// With a time base of 1/90000, t = 180000 gives 20000000 ticks, two seconds. A missing timestamp
// also gives 0, so callers that must tell it from time zero check beforehand.
int64_t tavo_ts(AVRational tb, int64_t t) {
    if (t == AV_NOPTS_VALUE || tb.den == 0) return 0;
    return tavo_trunc_i64(((double)tb.num * (double)t) * 10000000.0 / (double)tb.den);
}

int32_t tavo_kind_of(int32_t media_type) {
    switch (static_cast<uint32_t>(media_type)) {
    case AVMEDIA_TYPE_VIDEO: return TAVO_KIND_VIDEO;
    case AVMEDIA_TYPE_AUDIO: return TAVO_KIND_AUDIO;
    case AVMEDIA_TYPE_DATA: return TAVO_KIND_DATA;
    case AVMEDIA_TYPE_SUBTITLE: return TAVO_KIND_SUBTITLE;
    default: return TAVO_KIND_UNKNOWN;
    }
}

const char *tavo_kind_name(int32_t kind) {
    switch (kind) {
    case TAVO_KIND_VIDEO: return "video";
    case TAVO_KIND_AUDIO: return "audio";
    case TAVO_KIND_SUBTITLE: return "subtitle";
    case TAVO_KIND_DATA: return "data";
    default: return "unknown";
    }
}

bool tavo_sub_codec_is_bitmap(int32_t codec_id) {
    switch (static_cast<AVCodecID>(codec_id)) {
    case AV_CODEC_ID_DVB_SUBTITLE:
    case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
    case AV_CODEC_ID_XSUB:
    case AV_CODEC_ID_DVD_SUBTITLE:
        return true;
    default:
        return false;
    }
}
