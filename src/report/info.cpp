// The JSON description of a source: the info text and one object per stream.
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
}

#include "player/player.hpp"
#include "report/report.hpp"

int32_t tavo_video_bit_depth(int32_t bits_per_raw_sample, int32_t pix_fmt) {
    if (bits_per_raw_sample > 0) return bits_per_raw_sample;
    // Formats of 10-bit sources; yuv420p12le deliberately reports 10 as well.
    if (pix_fmt == AV_PIX_FMT_YUV420P10LE || pix_fmt == AV_PIX_FMT_P010LE || pix_fmt == AV_PIX_FMT_YUV420P12LE)
        return 10;
    return 8;
}

namespace {

const char *meta(AVDictionary *d, const char *key) {
    AVDictionaryEntry *e = av_dict_get(d, key, nullptr, 0);
    return e ? e->value : nullptr;
}

void put_triple(tavo_buf *b, const int32_t v[3]) { tavo_buf_printf(b, "[%d,%d,%d]", v[0], v[1], v[2]); }

void put_hdr(tavo_buf *b, const tavo_hdr &h) {
    if (!h.present) {
        tavo_buf_puts(b, "null");
        return;
    }
    const char *transfer = h.transfer == k_transfer_pq ? "pq" : h.transfer == k_transfer_hlg ? "hlg" : "sdr";
    tavo_buf_printf(b, "{\"transfer\":\"%s\",\"transfer_code\":%d,\"primaries\":%d,\"matrix\":%d,\"full_range\":%d",
                    transfer, h.transfer, h.primaries, h.matrix, h.full_range);
    if (h.has_mastering) {
        tavo_buf_puts(b, ",\"mastering\":{\"prim_x\":");
        put_triple(b, h.prim_x);
        tavo_buf_puts(b, ",\"prim_y\":");
        put_triple(b, h.prim_y);
        tavo_buf_printf(b, ",\"wp_x\":%d,\"wp_y\":%d,\"min_lum\":%lld,\"max_lum\":%lld}", h.wp_x, h.wp_y,
                        static_cast<long long>(h.min_lum), static_cast<long long>(h.max_lum));
    }
    if (h.has_cll)
        tavo_buf_printf(b, ",\"cll\":{\"max_cll\":%d,\"max_fall\":%d}", static_cast<int32_t>(h.max_cll),
                        static_cast<int32_t>(h.max_fall));
    if (h.has_dovi)
        tavo_buf_printf(b, ",\"dovi\":{\"profile\":%d,\"level\":%d,\"bl_compatibility_id\":%d,\"rpu_present\":%d}",
                        h.dovi_profile, h.dovi_level, h.dovi_bl_compatibility_id, h.dovi_rpu_present);
    tavo_buf_puts(b, "}");
}

void put_video(tavo_buf *b, const tavo_stream &s, const AVCodecParameters *cp) {
    tavo_buf_printf(b, ",\"width\":%d,\"height\":%d,\"pix_fmt\":%d,\"sar\":\"%d/%d\",\"fps\":\"%d/%d\",\"bit_depth\":%d,\"hdr\":",
                    cp->width, cp->height, cp->format, s.st->sample_aspect_ratio.num, s.st->sample_aspect_ratio.den,
                    s.st->avg_frame_rate.num, s.st->avg_frame_rate.den,
                    tavo_video_bit_depth(cp->bits_per_raw_sample, cp->format));
    put_hdr(b, s.hdr);
    tavo_buf_printf(b, ",\"hdr10plus_present\":%d", s.hdr10plus);
}

void put_audio(tavo_buf *b, const AVCodecParameters *cp) {
    char layout[128] = {0};
    if (av_channel_layout_describe(&cp->ch_layout, layout, sizeof layout) < 0) layout[0] = '\0';
    tavo_buf_printf(b, ",\"sample_rate\":%d,\"channels\":%d,\"sample_fmt\":%d,\"layout\":", cp->sample_rate,
                    cp->ch_layout.nb_channels, cp->format);
    tavo_buf_json_str(b, layout);
}

void put_subtitle(tavo_buf *b, const tavo_stream &s, const AVCodecParameters *cp) {
    bool image = cp && tavo_sub_codec_is_bitmap(cp->codec_id);
    tavo_buf_printf(b, ",\"external\":%d,\"file\":", s.external);
    char file[sizeof s.ext_file + 1];
    memcpy(file, s.ext_file, sizeof s.ext_file);
    file[sizeof s.ext_file] = '\0';
    tavo_buf_json_str(b, file);
    tavo_buf_printf(b, ",\"image_subtitle\":%d", image ? 1 : 0);
}

// Moves the heap text of a local buffer into a cache slot, freeing the old text.
void take_text(char **slot, tavo_buf *b) {
    free(*slot);
    *slot = b->data;
    b->data = nullptr;
    b->len = b->cap = 0;
}

void build_caches(tavo_player *p) {
    tavo_buf ch{};
    tavo_buf_puts(&ch, "[");
    if (p->src.fmt) {
        for (unsigned i = 0; i < p->src.fmt->nb_chapters; i++) {
            const AVChapter *c = p->src.fmt->chapters[i];
            if (i) tavo_buf_puts(&ch, ",");
            tavo_buf_puts(&ch, "{\"title\":");
            tavo_buf_json_str(&ch, meta(c->metadata, "title"));
            tavo_buf_printf(&ch, ",\"start_ticks\":%lld,\"end_ticks\":%lld}",
                            static_cast<long long>(tavo_pts(p, c->time_base, c->start)),
                            static_cast<long long>(tavo_pts(p, c->time_base, c->end)));
        }
    }
    tavo_buf_puts(&ch, "]");
    take_text(&p->reports.chapters_json, &ch);

    tavo_buf at{};
    tavo_buf_puts(&at, "[");
    bool first = true;
    for (int32_t i = 0; i < p->nb_streams; i++) {
        const AVStream *st = p->streams[i].st;
        if (!st || !st->codecpar || st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
        if (!first) tavo_buf_puts(&at, ",");
        first = false;
        tavo_buf_printf(&at, "{\"index\":%d,\"filename\":", i);
        tavo_buf_json_str(&at, meta(st->metadata, "filename"));
        tavo_buf_puts(&at, ",\"mimetype\":");
        tavo_buf_json_str(&at, meta(st->metadata, "mimetype"));
        tavo_buf_printf(&at, ",\"bytes\":%lld}", static_cast<long long>(st->codecpar->extradata_size));
    }
    tavo_buf_puts(&at, "]");
    take_text(&p->reports.attachments_json, &at);
}

}  // namespace

int32_t tavo_stream_json_into(tavo_player *p, tavo_buf *b, int32_t index) {
    if (!p || index < 0 || index >= p->nb_streams) return TAVO_ERR_RANGE;
    const tavo_stream &s = p->streams[index];
    // Slots always hold a demuxer stream; a slot without one is described by its kind alone.
    const AVStream *st = s.st;
    const AVCodecParameters *cp = st ? st->codecpar : nullptr;
    const AVCodecDescriptor *desc = cp ? avcodec_descriptor_get(cp->codec_id) : nullptr;
    tavo_buf_printf(b, "{\"index\":%d,\"kind\":\"%s\",\"codec\":", index, tavo_kind_name(s.kind));
    tavo_buf_json_str(b, desc ? desc->name : "unknown");
    tavo_buf_printf(b, ",\"profile\":%d,\"level\":%d,\"bit_rate\":%lld,\"language\":", cp ? cp->profile : 0,
                    cp ? cp->level : 0, static_cast<long long>(cp ? cp->bit_rate : 0));
    tavo_buf_json_str(b, st ? meta(st->metadata, "language") : nullptr);
    tavo_buf_puts(b, ",\"title\":");
    tavo_buf_json_str(b, st ? meta(st->metadata, "title") : nullptr);
    uint32_t disposition = st ? static_cast<uint32_t>(st->disposition) : 0;
    tavo_buf_printf(b, ",\"disposition\":%u,\"forced\":%d", disposition,
                    (disposition & AV_DISPOSITION_FORCED) ? 1 : 0);
    if (cp) {
        if (s.kind == TAVO_KIND_VIDEO) put_video(b, s, cp);
        else if (s.kind == TAVO_KIND_AUDIO) put_audio(b, cp);
    }
    if (s.kind == TAVO_KIND_SUBTITLE) put_subtitle(b, s, cp);
    tavo_buf_puts(b, "}");
    return 0;
}

void tavo_reports_close(tavo_player *p) {
    free(p->reports.chapters_json);
    free(p->reports.attachments_json);
    p->reports.chapters_json = p->reports.attachments_json = nullptr;
}

extern "C" {

TAVO_API const char *tavo_info_json(tavo_player *p) {
    if (!p) return "{}";
    if (!p->reports.chapters_json || !p->reports.attachments_json) build_caches(p);
    tavo_buf *b = &p->texts.json_buf;
    tavo_buf_reset(b);
    const AVFormatContext *fmt = p->src.fmt;
    tavo_buf_puts(b, "{\"format\":{\"format_name\":");
    tavo_buf_json_str(b, fmt && fmt->iformat ? fmt->iformat->name : nullptr);
    tavo_buf_puts(b, ",\"title\":");
    tavo_buf_json_str(b, fmt ? meta(fmt->metadata, "title") : nullptr);
    tavo_buf_printf(b, ",\"duration_ticks\":%lld,\"bitrate\":%lld,\"start_time_ticks\":%lld,\"nb_streams\":%d,\"probe_score\":%d}",
                    static_cast<long long>(p->media.duration_ticks), static_cast<long long>(fmt ? fmt->bit_rate : 0),
                    static_cast<long long>(p->media.start_time_ticks), p->nb_streams, fmt ? fmt->probe_score : 0);
    tavo_buf_puts(b, ",\"chapters\":");
    tavo_buf_puts(b, p->reports.chapters_json ? p->reports.chapters_json : "[]");
    tavo_buf_puts(b, ",\"attachments\":");
    tavo_buf_puts(b, p->reports.attachments_json ? p->reports.attachments_json : "[]");
    tavo_buf_puts(b, ",\"streams\":[");
    for (int32_t i = 0; i < p->nb_streams; i++) {
        if (i) tavo_buf_puts(b, ",");
        tavo_stream_json_into(p, b, i);
    }
    tavo_buf_printf(b, "],\"selected\":{\"video\":%d,\"audio\":%d,\"sub_primary\":%d,\"sub_secondary\":%d},\"bytes_read\":%lld}",
                    p->eng.sel_video, p->eng.sel_audio, p->eng.sel_sub_primary, p->eng.sel_sub_secondary,
                    static_cast<long long>(p->src.bytes_read));
    return tavo_buf_text(b, "{}");
}

TAVO_API const char *tavo_stream_json(tavo_player *p, int32_t index) {
    if (!p) return "{}";
    tavo_buf *b = &p->texts.json_buf;
    tavo_buf_reset(b);  // a rejected index also ends the previous text
    if (tavo_stream_json_into(p, b, index) < 0) return "{}";
    return tavo_buf_text(b, "{}");
}

}  // extern "C"
