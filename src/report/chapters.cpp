// Chapters and attachments one field at a time, and the bytes of an attachment.
#include <cstring>

#include "player/player.hpp"
#include "report/report.hpp"
#include "util/json_writer.hpp"

namespace {

// Answers host queries about chapters and attachments one value at a time, straight from the
// demuxer's records. Chapters are numbered as the demuxer lists them, attachments by their rank
// among the attachment streams of the slot table. Both field getters build their text in the
// player's one field_buf, so a returned string holds only until the next field call.
const char *meta_or_empty(AVDictionary *d, const char *key) {
    AVDictionaryEntry *e = av_dict_get(d, key, nullptr, 0);
    return e ? e->value : "";
}

// The k-th slot, in slot order, whose stream is an attachment.
const AVStream *attachment_at(const tavo_player *p, int32_t k) {
    if (!p || k < 0) return nullptr;
    for (int32_t i = 0; i < p->nb_streams; i++) {
        const AVStream *st = p->streams[i].st;
        if (!st || !st->codecpar || st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
        // k counts down over attachments only: with attachments in slots 2 and 5, k = 1 passes
        // slot 2 and returns the stream of slot 5.
        if (k-- == 0) return st;
    }
    return nullptr;
}

}  // namespace

extern "C" {

TAVO_API int32_t tavo_chapter_count(const tavo_player *p) {
    if (!p || !p->src.fmt) return 0;
    int64_t n = p->src.fmt->nb_chapters;
    if (n > INT32_MAX) n = INT32_MAX;
    // Fewer chapters than chapters_min count as none: with a minimum of 2, a single chapter gives
    // 0, and tavo_chapter_field then refuses index 0 as well.
    return n >= p->cfg.chapters_min ? static_cast<int32_t>(n) : 0;
}

TAVO_API const char *tavo_chapter_field(tavo_player *p, int32_t chapter, const char *name) {
    if (!p || !name || !p->src.fmt || chapter < 0 || chapter >= tavo_chapter_count(p)) return "";
    const AVChapter *c = p->src.fmt->chapters[chapter];
    tavo_buf *b = &p->texts.field_buf;
    tavo_buf_reset(b);
    if (!strcmp(name, "title")) tavo_buf_puts(b, meta_or_empty(c->metadata, "title"));
    else if (!strcmp(name, "start_ticks")) tavo_buf_int(b, tavo_pts(p, c->time_base, c->start));
    else if (!strcmp(name, "end_ticks")) tavo_buf_int(b, tavo_pts(p, c->time_base, c->end));
    else if (!strcmp(name, "id")) tavo_buf_int(b, c->id);
    else return "";
    return tavo_buf_text(b, "");
}

TAVO_API int32_t tavo_attachment_count(const tavo_player *p) {
    if (!p) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < p->nb_streams; i++) {
        const AVStream *st = p->streams[i].st;
        if (st && st->codecpar && st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) n++;
    }
    return n;
}

TAVO_API const char *tavo_attachment_field(tavo_player *p, int32_t attachment, const char *name) {
    const AVStream *st = name ? attachment_at(p, attachment) : nullptr;
    if (!st) return "";
    tavo_buf *b = &p->texts.field_buf;
    // The reset comes before the name is matched, so an unknown name also discards the previous
    // field's text.
    tavo_buf_reset(b);
    if (!strcmp(name, "filename")) tavo_buf_puts(b, meta_or_empty(st->metadata, "filename"));
    else if (!strcmp(name, "mimetype")) tavo_buf_puts(b, meta_or_empty(st->metadata, "mimetype"));
    else if (!strcmp(name, "bytes")) tavo_buf_int(b, st->codecpar->extradata_size);
    else if (!strcmp(name, "stream")) tavo_buf_int(b, st->index);
    else return "";
    return tavo_buf_text(b, "");
}

TAVO_API int32_t tavo_attachment_data(const tavo_player *p, int32_t attachment, void *dst, int32_t dst_size) {
    const AVStream *st = attachment_at(p, attachment);
    if (!st) return tavo_set_err_const(p, TAVO_ERR_RANGE, "attachment %d out of range", attachment);
    int32_t n = st->codecpar->extradata_size;
    // The bytes are copied whole or not at all. The size is returned either way, so a host can ask
    // with a null dst, allocate and call again.
    if (dst && dst_size >= n && n > 0 && st->codecpar->extradata) memcpy(dst, st->codecpar->extradata, static_cast<size_t>(n));
    return n;
}

}  // extern "C"
