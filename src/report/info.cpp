// The JSON description of a source: the info text and one object per stream.
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
}

#include "core/rotation.hpp"
#include "player/player.hpp"
#include "report/report.hpp"
#include "util/ff.hpp"
#include "util/json_writer.hpp"

int32_t tavo_video_bit_depth(int32_t bits_per_raw_sample, int32_t pix_fmt) {
    if (bits_per_raw_sample > 0) return bits_per_raw_sample;
    // Formats of 10-bit sources; yuv420p12le deliberately reports 10 as well.
    if (pix_fmt == AV_PIX_FMT_YUV420P10LE || pix_fmt == AV_PIX_FMT_P010LE || pix_fmt == AV_PIX_FMT_YUV420P12LE)
        return 10;
    // A format not listed above counts as 8 bits unless the stream carries its raw sample bits.
    return 8;
}

namespace {

// The text still belongs to the dictionary, so it must be used before the dictionary changes.
// Flags of 0 match the key without regard to case; a missing tag or a null dictionary gives null.
const char *meta(AVDictionary *d, const char *key) {
    AVDictionaryEntry *e = av_dict_get(d, key, nullptr, 0);
    return e ? e->value : nullptr;
}

// Every tag of a dictionary as an object, keys as FFmpeg gives them; a key that comes again
// (FFmpeg keeps repeated Matroska tags) keeps its first value, so the object has each key once.
void put_tags(tavo_jw *w, const AVDictionary *d) {
    tavo_jw_obj(w, "tags");
    const AVDictionaryEntry *e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches each entry in turn, continuing after e; a
    // null dictionary ends the loop at once and leaves an empty object.
    while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) {
        // This lookup starts from the beginning and finds the first entry with the key, so any
        // other result than e marks e as a repeat. For LANGUAGE=eng followed by LANGUAGE=fre, the
        // second finds the first and is skipped. Matching case keeps "Title" and "title" as two
        // members.
        if (av_dict_get(d, e->key, nullptr, AV_DICT_MATCH_CASE) != e) continue;
        tavo_jw_str(w, e->key, e->value);
    }
    tavo_jw_end(w);
}

// A rational as the text "num/den", as it is stored.
void put_ratio(tavo_jw *w, const char *key, AVRational r) {
    char out[48];
    int n = tavo_fmt_int(out, sizeof out, r.num);
    // n is the length of the first number: for 24000/1001 it is 5, the slash lands at offset 5 and
    // the second number starts at 6 with 42 bytes left. Two signed 32-bit numbers need at most 23
    // characters, so 48 bytes hold them.
    out[n++] = '/';
    tavo_fmt_int(out + n, static_cast<int>(sizeof out) - n, r.den);
    tavo_jw_str(w, key, out);
}

void put_triple(tavo_jw *w, const char *key, const int32_t v[3]) {
    tavo_jw_arr(w, key);
    // Array elements have no name, hence the null key.
    for (int i = 0; i < 3; i++) tavo_jw_int(w, nullptr, v[i]);
    tavo_jw_end(w);
}

// Without HDR data the member is null rather than an object of zeros, so a reader can tell "none"
// from real values. The three inner objects are likewise left out unless their has_ flag is set.
void put_hdr(tavo_jw *w, const tavo_hdr &h) {
    if (!h.present) {
        tavo_jw_null(w, "hdr");
        return;
    }
    tavo_jw_obj(w, "hdr");
    // Any transfer other than PQ and HLG reads "sdr" here; transfer_code keeps the exact number.
    tavo_jw_str(w, "transfer", h.transfer == k_transfer_pq ? "pq" : h.transfer == k_transfer_hlg ? "hlg" : "sdr");
    tavo_jw_int(w, "transfer_code", h.transfer);
    tavo_jw_int(w, "primaries", h.primaries);
    tavo_jw_int(w, "matrix", h.matrix);
    tavo_jw_int(w, "full_range", h.full_range);
    if (h.has_mastering) {
        tavo_jw_obj(w, "mastering");
        put_triple(w, "prim_x", h.prim_x);
        put_triple(w, "prim_y", h.prim_y);
        tavo_jw_int(w, "wp_x", h.wp_x);
        tavo_jw_int(w, "wp_y", h.wp_y);
        tavo_jw_int(w, "min_lum", h.min_lum);
        tavo_jw_int(w, "max_lum", h.max_lum);
        tavo_jw_end(w);
    }
    if (h.has_cll) {
        tavo_jw_obj(w, "cll");
        tavo_jw_int(w, "max_cll", static_cast<int32_t>(h.max_cll));
        tavo_jw_int(w, "max_fall", static_cast<int32_t>(h.max_fall));
        tavo_jw_end(w);
    }
    if (h.has_dovi) {
        tavo_jw_obj(w, "dovi");
        tavo_jw_int(w, "profile", h.dovi_profile);
        tavo_jw_int(w, "level", h.dovi_level);
        tavo_jw_int(w, "bl_compatibility_id", h.dovi_bl_compatibility_id);
        tavo_jw_int(w, "rpu_present", h.dovi_rpu_present);
        tavo_jw_end(w);
    }
    tavo_jw_end(w);
}

// Full-range samples: tagged so, or one of the JPEG formats that imply it.
bool full_range(const AVCodecParameters *cp) {
    if (tavo_color_range(&cp->color_range) == AVCOL_RANGE_JPEG) return true;
    // The range tag may be unset on these formats, because the pixel format itself says full
    // range.
    switch (cp->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return false;
    }
}

// The field order as ffprobe names it. The field is read through its address: a demuxer may
// store a number that is none of the enumeration's values.
const char *field_order_name(const AVCodecParameters *cp) {
    int32_t v = 0;
    // The copy below takes sizeof v bytes; with a field of another size it would read past it or
    // miss part of it.
    static_assert(sizeof cp->field_order == sizeof v, "an enumeration the size of an int");
    // Copying bytes avoids loading an enumeration value outside its range, which C++ leaves
    // undefined. Such a number falls to "unknown" in the switch.
    memcpy(&v, &cp->field_order, sizeof v);
    switch (v) {
    case AV_FIELD_PROGRESSIVE: return "progressive";
    case AV_FIELD_TT: return "tt";
    case AV_FIELD_BB: return "bb";
    case AV_FIELD_TB: return "tb";
    case AV_FIELD_BT: return "bt";
    default: return "unknown";
    }
}

// s.st is used without a check: put_stream calls this only with a non-null cp, which it can only
// have got from s.st.
void put_video(tavo_jw *w, const tavo_stream &s, const AVCodecParameters *cp) {
    tavo_jw_int(w, "width", cp->width);
    tavo_jw_int(w, "height", cp->height);
    tavo_jw_int(w, "pix_fmt", cp->format);
    put_ratio(w, "sar", s.st->sample_aspect_ratio);
    put_ratio(w, "fps", s.st->avg_frame_rate);
    tavo_jw_int(w, "bit_depth", tavo_video_bit_depth(cp->bits_per_raw_sample, cp->format));
    put_hdr(w, s.hdr);
    tavo_jw_int(w, "hdr10plus_present", s.hdr10plus);
    tavo_jw_int(w, "rotation", tavo_stream_rotation(s.st));
    tavo_jw_int(w, "full_range", full_range(cp) ? 1 : 0);
    tavo_jw_str(w, "field_order", field_order_name(cp));
    // Taken from the codec parameters and written even when "hdr" is null; the matrix inside "hdr"
    // comes from the HDR record.
    tavo_jw_int(w, "matrix", tavo_color_matrix(&cp->color_space));
}

void put_audio(tavo_jw *w, const AVCodecParameters *cp) {
    char layout[128] = {0};
    // An error leaves an empty text. A description that is too long is no error: FFmpeg cuts it to
    // the buffer and returns the size it needed, so the cut text is written.
    if (av_channel_layout_describe(&cp->ch_layout, layout, sizeof layout) < 0) layout[0] = '\0';
    tavo_jw_int(w, "sample_rate", cp->sample_rate);
    tavo_jw_int(w, "channels", cp->ch_layout.nb_channels);
    tavo_jw_int(w, "sample_fmt", cp->format);
    tavo_jw_str(w, "layout", layout);
}

// Unlike the video and audio writers this one also runs with a null cp, so a slot without a
// demuxer stream still reports its file; image_subtitle is then 0.
void put_subtitle(tavo_jw *w, const tavo_stream &s, const AVCodecParameters *cp) {
    bool image = cp && tavo_sub_codec_is_bitmap(cp->codec_id);
    tavo_jw_int(w, "external", s.external);
    // ext_file may fill its whole array with no terminator, so it is copied into one byte more and
    // ended there.
    char file[sizeof s.ext_file + 1];
    memcpy(file, s.ext_file, sizeof s.ext_file);
    file[sizeof s.ext_file] = '\0';
    tavo_jw_str(w, "file", file);
    tavo_jw_int(w, "image_subtitle", image ? 1 : 0);
}

// The bandwidth a playlist gives the variant that holds the stream (0 when none does).
int64_t variant_bitrate(const tavo_player *p, const AVStream *st) {
    const AVFormatContext *f = p->src.fmt;
    // An index means something only within its own format context. Comparing the pointer as well
    // keeps a stream of another context from picking up the bandwidth of whichever stream has the
    // same number here.
    if (!f || !st || st->index < 0 || static_cast<unsigned>(st->index) >= f->nb_streams || f->streams[st->index] != st)
        return 0;
    for (unsigned i = 0; i < f->nb_programs; i++) {
        const AVProgram *pg = f->programs[i];
        for (unsigned k = 0; k < pg->nb_stream_indexes; k++) {
            if (pg->stream_index[k] != static_cast<unsigned>(st->index)) continue;
            const AVDictionaryEntry *e = av_dict_get(pg->metadata, "variant_bitrate", nullptr, 0);
            // The first program that both lists the stream and carries the tag wins; one without
            // the tag does not stop the search. If programs 0 and 1 list the stream and only 1 has
            // variant_bitrate=2500000, the result is 2500000.
            if (e) return strtoll(e->value, nullptr, 10);
        }
    }
    return 0;
}

// One stream object, as a member or an array element of the writer's text.
void put_stream(tavo_jw *w, const tavo_player *p, int32_t index) {
    // The index is not checked here: tavo_stream_json_into tests it first, and tavo_info_json
    // counts up to nb_streams.
    const tavo_stream &s = p->streams[index];
    // Slots always hold a demuxer stream; a slot without one is described by its kind alone.
    const AVStream *st = s.st;
    // A missing stream makes cp and then desc null, and the members below fall back to "unknown",
    // 0 or null.
    const AVCodecParameters *cp = st ? st->codecpar : nullptr;
    const AVCodecDescriptor *desc = cp ? avcodec_descriptor_get(cp->codec_id) : nullptr;
    const uint32_t disposition = st ? static_cast<uint32_t>(st->disposition) : 0;
    tavo_jw_obj(w, nullptr);
    tavo_jw_int(w, "index", index);
    tavo_jw_str(w, "kind", tavo_kind_name(s.kind));
    tavo_jw_str(w, "codec", desc ? desc->name : "unknown");
    tavo_jw_int(w, "profile", cp ? cp->profile : 0);
    tavo_jw_int(w, "level", cp ? cp->level : 0);
    tavo_jw_int(w, "bit_rate", cp ? cp->bit_rate : 0);
    tavo_jw_str(w, "language", st ? meta(st->metadata, "language") : nullptr);
    tavo_jw_str(w, "title", st ? meta(st->metadata, "title") : nullptr);
    tavo_jw_uint(w, "disposition", disposition);
    tavo_jw_int(w, "forced", (disposition & AV_DISPOSITION_FORCED) ? 1 : 0);
    if (cp) {
        if (s.kind == TAVO_KIND_VIDEO) put_video(w, s, cp);
        else if (s.kind == TAVO_KIND_AUDIO) put_audio(w, cp);
    }
    if (s.kind == TAVO_KIND_SUBTITLE) put_subtitle(w, s, cp);
    tavo_jw_int(w, "variant_bitrate", s.external ? 0 : variant_bitrate(p, st));
    put_tags(w, st ? st->metadata : nullptr);  // always the last member
    tavo_jw_end(w);
}

// Moves the heap text of a local buffer into a cache slot, freeing the old text.
void take_text(char **slot, tavo_buf *b) {
    free(*slot);
    *slot = b->data;
    // The slot owns the text now. Clearing the buffer keeps a later write or free through b from
    // touching the cached text.
    b->data = nullptr;
    b->len = b->cap = 0;
}

// Fills both cache slots, which tavo_info_json then reuses until tavo_reports_close sets them to
// null. Without a format context the chapters become an empty array.
void build_caches(tavo_player *p) {
    tavo_buf ch{};
    tavo_jw w = tavo_jw_start(&ch);
    tavo_jw_arr(&w, nullptr);
    if (p->src.fmt) {
        for (unsigned i = 0; i < p->src.fmt->nb_chapters; i++) {
            const AVChapter *c = p->src.fmt->chapters[i];
            tavo_jw_obj(&w, nullptr);
            tavo_jw_str(&w, "title", meta(c->metadata, "title"));
            // tavo_pts also converts the packet times that are compared with the clock, so chapter
            // bounds are on the same timeline.
            tavo_jw_int(&w, "start_ticks", tavo_pts(p, c->time_base, c->start));
            tavo_jw_int(&w, "end_ticks", tavo_pts(p, c->time_base, c->end));
            tavo_jw_end(&w);
        }
    }
    tavo_jw_end(&w);
    take_text(&p->reports.chapters_json, &ch);

    tavo_buf at{};
    // The writer is restarted on the second buffer, so the chapter array has to be ended and taken
    // before this.
    w = tavo_jw_start(&at);
    tavo_jw_arr(&w, nullptr);
    for (int32_t i = 0; i < p->nb_streams; i++) {
        const AVStream *st = p->streams[i].st;
        // Attachments are picked by FFmpeg's codec type, not by the slot's kind. The index written
        // is the slot number, which tavo_stream_json accepts.
        if (!st || !st->codecpar || st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
        tavo_jw_obj(&w, nullptr);
        tavo_jw_int(&w, "index", i);
        tavo_jw_str(&w, "filename", meta(st->metadata, "filename"));
        tavo_jw_str(&w, "mimetype", meta(st->metadata, "mimetype"));
        // FFmpeg keeps an attachment's content in extradata, so this is the size of the attached
        // file.
        tavo_jw_int(&w, "bytes", st->codecpar->extradata_size);
        tavo_jw_end(&w);
    }
    tavo_jw_end(&w);
    take_text(&p->reports.attachments_json, &at);
}

}  // namespace

// A bad index returns before b is touched. A result of 0 says only that the index was good.
int32_t tavo_stream_json_into(tavo_player *p, tavo_buf *b, int32_t index) {
    if (!p || index < 0 || index >= p->nb_streams) return TAVO_ERR_RANGE;
    tavo_jw w = tavo_jw_start(b);
    put_stream(&w, p, index);
    return 0;
}

void tavo_reports_close(tavo_player *p) {
    free(p->reports.chapters_json);
    free(p->reports.attachments_json);
    // Null slots make a second close harmless and tell tavo_info_json to build the texts again.
    p->reports.chapters_json = p->reports.attachments_json = nullptr;
}

extern "C" {

// The text lives in json_buf, which tavo_stream_json and tavo_status_json use too: the next call
// of any of the three ends it, so a host that needs it longer must copy it.
TAVO_API const char *tavo_info_json(tavo_player *p) {
    if (!p) return "{}";
    // One missing text rebuilds both; take_text frees the one that was still there.
    if (!p->reports.chapters_json || !p->reports.attachments_json) build_caches(p);
    tavo_buf *b = &p->texts.json_buf;
    tavo_buf_reset(b);
    const AVFormatContext *fmt = p->src.fmt;
    tavo_jw w = tavo_jw_start(b);
    tavo_jw_obj(&w, nullptr);
    tavo_jw_obj(&w, "format");
    tavo_jw_str(&w, "format_name", fmt && fmt->iformat ? fmt->iformat->name : nullptr);
    tavo_jw_str(&w, "title", fmt ? meta(fmt->metadata, "title") : nullptr);
    tavo_jw_int(&w, "duration_ticks", p->media.duration_ticks);
    tavo_jw_int(&w, "bitrate", fmt ? fmt->bit_rate : 0);
    tavo_jw_int(&w, "start_time_ticks", p->media.start_time_ticks);
    tavo_jw_int(&w, "nb_streams", p->nb_streams);
    tavo_jw_int(&w, "probe_score", fmt ? fmt->probe_score : 0);
    tavo_jw_end(&w);
    // The cached text is already finished JSON and goes in raw, since writing it as a string would
    // quote it. A slot still null after the build gives an empty array.
    tavo_jw_raw(&w, "chapters", p->reports.chapters_json ? p->reports.chapters_json : "[]");
    tavo_jw_raw(&w, "attachments", p->reports.attachments_json ? p->reports.attachments_json : "[]");
    tavo_jw_arr(&w, "streams");
    for (int32_t i = 0; i < p->nb_streams; i++) put_stream(&w, p, i);
    tavo_jw_end(&w);
    tavo_jw_obj(&w, "selected");
    // These are slot numbers in "streams"; the status code treats a number outside that range as
    // nothing selected.
    tavo_jw_int(&w, "video", p->eng.sel_video);
    tavo_jw_int(&w, "audio", p->eng.sel_audio);
    tavo_jw_int(&w, "sub_primary", p->eng.sel_sub_primary);
    tavo_jw_int(&w, "sub_secondary", p->eng.sel_sub_secondary);
    tavo_jw_end(&w);
    tavo_jw_int(&w, "bytes_read", p->src.bytes_read);
    put_tags(&w, fmt ? fmt->metadata : nullptr);  // always the last member
    tavo_jw_end(&w);
    return tavo_buf_text(b, "{}");
}

TAVO_API const char *tavo_stream_json(tavo_player *p, int32_t index) {
    if (!p) return "{}";
    tavo_buf *b = &p->texts.json_buf;
    tavo_buf_reset(b);  // a rejected index also ends the previous text
    // A rejected index and a null player give the same "{}", so the host cannot tell them apart by
    // the text.
    if (tavo_stream_json_into(p, b, index) < 0) return "{}";
    return tavo_buf_text(b, "{}");
}

}  // extern "C"
