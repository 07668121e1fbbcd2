#include "util/ff.hpp"
#include "util/text.hpp"

#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

void tavo_free_avio(AVIOContext **io) {
    if (!io || !*io) return;
    av_freep(&(*io)->buffer);  // the buffer the context holds now, which FFmpeg may have replaced
    avio_context_free(io);
}

tavo_dec_step tavo_open_sw_decoder(const AVCodecParameters *cp, AVRational pkt_timebase, int threads,
                                   tavo_codec_ptr *out, int *averr, AVDictionary **opts) {
    if (averr) *averr = 0;
    const AVCodec *codec = cp ? avcodec_find_decoder(cp->codec_id) : nullptr;
    if (!codec) return k_dec_no_codec;
    tavo_codec_ptr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return k_dec_no_memory;
    if (avcodec_parameters_to_context(ctx.get(), cp) < 0) return k_dec_params;
    ctx->pkt_timebase = pkt_timebase;
    ctx->thread_count = threads;
    const int e = avcodec_open2(ctx.get(), codec, opts);
    if (e < 0) {
        if (averr) *averr = e;
        return k_dec_open;
    }
    *out = std::move(ctx);
    return k_dec_ok;
}

bool tavo_untimed(const AVFormatContext *fmt) {
    return fmt->start_time == AV_NOPTS_VALUE || (fmt->iformat->flags & AVFMT_NOTIMESTAMPS);
}

int tavo_rewind_demuxer(AVFormatContext *fmt, int64_t start_time_us) {
    const bool done = tavo_untimed(fmt) && !(fmt->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
                      av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    if (done) return 0;
    const int64_t first = start_time_us < 0 ? start_time_us : 0;
    const int64_t second = start_time_us < 0 ? 0 : start_time_us;
    if (av_seek_frame(fmt, -1, first, AVSEEK_FLAG_BACKWARD) >= 0) return 0;
    const int e = av_seek_frame(fmt, -1, second, AVSEEK_FLAG_BACKWARD);
    if (e >= 0) return 0;
    // No index entry at or before the start (an FLV without a key-frame index whose video
    // begins after its audio): the first packet is where the demuxer's data begins, which a
    // seek to byte 0 reaches.
    if (!(fmt->iformat->flags & AVFMT_NO_BYTE_SEEK) && av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BYTE) >= 0) return 0;
    return e;
}

int64_t tavo_rate_frame_ticks(const AVStream *st) {
    const AVRational r = st->avg_frame_rate;
    if (r.num <= 0 || r.den <= 0) return 0;
    return static_cast<int64_t>(10000000.0 * r.den / r.num);
}

int64_t tavo_default_frame_ticks(const AVStream *st) {
    const int64_t d = tavo_rate_frame_ticks(st);
    return d > 0 ? d : 400000;
}

void tavo_json_int32(yyjson_val *obj, const char *key, int32_t *field, bool bools) {
    yyjson_val *v = yyjson_obj_get(obj, key);  // the first member of that name
    if (!v) return;
    if (yyjson_is_int(v)) *field = static_cast<int32_t>(static_cast<uint32_t>(yyjson_get_uint(v)));  // same bits for signed
    else if (bools && yyjson_is_bool(v)) *field = yyjson_get_bool(v) ? 1 : 0;
}

void tavo_json_flag(yyjson_val *obj, const char *key, int32_t *field, bool low32) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    if (!v) return;
    if (yyjson_is_bool(v)) {
        *field = yyjson_get_bool(v) ? 1 : 0;
    } else if (yyjson_is_int(v)) {
        uint64_t u = yyjson_get_uint(v);  // same bits for signed values
        if (low32) u &= 0xffffffffULL;
        *field = u != 0 ? 1 : 0;
    }
}

void tavo_json_text(yyjson_val *obj, const char *key, char *field, size_t size) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    if (!v || !yyjson_is_str(v)) return;
    const char *s = yyjson_get_str(v);
    // up to the first NUL, cut to fit without splitting a UTF-8 character
    size_t n = static_cast<size_t>(tavo_utf8_cut(s, size - 1));
    memcpy(field, s, n);
    field[n] = '\0';
}

yyjson_val *tavo_json_object(const char *json, tavo_json_ptr *doc) {
    doc->reset(yyjson_read_opts(const_cast<char *>(json), strlen(json), 0, nullptr, nullptr));
    if (!*doc) return nullptr;
    yyjson_val *root = yyjson_doc_get_root(doc->get());
    return yyjson_is_obj(root) ? root : nullptr;
}

namespace {

// The field's bits as an int; the enums are int-sized in every ABI FFmpeg supports.
template <typename E> int32_t field_bits(const E *field) {
    static_assert(sizeof(E) == sizeof(int32_t), "FFmpeg's colour enums are int-sized");
    int32_t v = 0;
    memcpy(&v, field, sizeof v);
    return v;
}

}  // namespace

int32_t tavo_color_primaries(const AVColorPrimaries *field) {
    const int32_t v = field_bits(field);
    return v >= 0 && v < AVCOL_PRI_NB && av_color_primaries_name(static_cast<AVColorPrimaries>(v)) ? v : AVCOL_PRI_UNSPECIFIED;
}

int32_t tavo_color_transfer(const AVColorTransferCharacteristic *field) {
    const int32_t v = field_bits(field);
    return v >= 0 && v < AVCOL_TRC_NB && av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(v))
               ? v
               : AVCOL_TRC_UNSPECIFIED;
}

int32_t tavo_color_matrix(const AVColorSpace *field) {
    const int32_t v = field_bits(field);
    return v >= 0 && v < AVCOL_SPC_NB && av_color_space_name(static_cast<AVColorSpace>(v)) ? v : AVCOL_SPC_UNSPECIFIED;
}

int32_t tavo_color_range(const AVColorRange *field) {
    const int32_t v = field_bits(field);
    return v >= 0 && v < AVCOL_RANGE_NB ? v : AVCOL_RANGE_UNSPECIFIED;
}

namespace {

int refuse_nested_open(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) {
    return AVERROR(EPERM);
}

}  // namespace

int tavo_refuse_nested_opens(AVFormatContext *fmt) {
    fmt->io_open = refuse_nested_open;
    // demuxers that open a nested demuxer of their own pass this list on
    av_freep(&fmt->protocol_whitelist);
    fmt->protocol_whitelist = av_strdup("");
    return fmt->protocol_whitelist ? 0 : AVERROR(ENOMEM);
}
