// External subtitle files: each file added by path or through host callbacks becomes one more
// subtitle stream at the end of the stream table, decoded whole when it is added. Also the
// release of the sources (and of the loader and drawing state) at close.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "player/player.hpp"
#include "subtitle/subtitle.hpp"
#include "util/ff.hpp"

namespace {

constexpr int32_t k_io_buffer = 32768;
constexpr int64_t k_default_cue_ticks = 30000000;  // 3 s

// One packet of the file's subtitle stream as a cue. External times are taken as they are in
// the file: no start-time offset, no clamping.
void decode_packet(const tavo_player *p, AVCodecContext *dec, int32_t recode, tavo_stream *s, AVPacket *pkt,
                   bool bitmap) {
    AVSubtitle sub;
    memset(&sub, 0, sizeof sub);
    int got = 0;
    tavo_packet_ptr scratch(av_packet_alloc());
    const AVPacket *used = pkt;
    int e = tavo_sub_decode(dec, recode, &sub, &got, pkt, scratch.get(), &used);
    if (e < 0 || !got || s->cue_count >= k_max_cues) {
        avsubtitle_free(&sub);
        return;
    }
    const AVRational tb = s->st->time_base;
    tavo_cue c;
    memset(&c, 0, sizeof c);
    c.start_ticks = tavo_sub_start_ticks(nullptr, s->st, pkt, &sub);  // no start-time offset
    int64_t dur = pkt->duration > 0 ? tavo_ts(tb, pkt->duration) : tavo_sub_span_ticks(&sub);
    if (dur <= 0) dur = k_default_cue_ticks;
    c.end_ticks = c.start_ticks + dur;
    if (bitmap) {
        tavo_cue_set_image(&c, &sub, pkt, dec, s->st->codecpar);
    } else {
        c.text = tavo_sub_text_copy(used, p->cfg.sub_charenc);
        const AVSubtitleRect *r = (sub.num_rects >= 1 && sub.rects) ? sub.rects[0] : nullptr;
        if (r && r->ass) c.ass = strdup(r->ass);
    }
    tavo_cue_append(s, &c);  // a list that cannot grow drops the cue
    avsubtitle_free(&sub);
}

int ext_read(void *opaque, uint8_t *buf, int size) {
    auto *src = static_cast<tavo_ext_src *>(opaque);
    if (!src || !src->io.read) return AVERROR_EOF;
    int32_t r = src->io.read(src->io.user, buf, size);
    if (r > 0) return r;
    return r == 0 ? AVERROR_EOF : AVERROR(EIO);
}

int64_t ext_seek(void *opaque, int64_t offset, int whence) {
    auto *src = static_cast<tavo_ext_src *>(opaque);
    if (!src) return -1;
    if (whence & AVSEEK_SIZE) return src->io.size ? src->io.size(src->io.user) : -1;
    return src->io.seek ? src->io.seek(src->io.user, offset, whence) : -1;
}

// Picks the file's subtitle stream, appends a slot for it and decodes all of its cues.
int32_t ext_decode_all(tavo_player *p, AVFormatContext *fmt, const char *name) {
    if (avformat_find_stream_info(fmt, nullptr) < 0)
        return tavo_set_err(p, TAVO_ERR_OPEN, "external subtitle: no stream info");
    int best = av_find_best_stream(fmt, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    if (best < 0) return tavo_set_err(p, TAVO_ERR_OPEN, "external subtitle: no subtitle stream");
    if (p->nb_streams >= k_max_streams) return tavo_set_err(p, TAVO_ERR_NOMEM, "external subtitle: stream table full");
    AVStream *st = fmt->streams[best];
    if (!avcodec_find_decoder(st->codecpar->codec_id))
        return tavo_set_err(p, TAVO_ERR_DECODE, "external subtitle: no decoder");
    int32_t recode = 0;
    tavo_codec_ptr dec(tavo_sub_decoder_open(p, st, &recode));
    if (!dec) return tavo_set_err(p, TAVO_ERR_DECODE, "external subtitle: decoder open failed");

    const int32_t slot = p->nb_streams;
    tavo_stream *s = tavo_stream_add(p, slot, st, TAVO_KIND_SUBTITLE);
    s->external = 1;
    snprintf(s->ext_file, sizeof s->ext_file, "%.255s", name ? name : "external");

    // Bitmap files carry palette pictures like embedded bitmap streams do.
    const bool bitmap = tavo_sub_codec_is_bitmap(st->codecpar->codec_id);
    // a whole file is read, however long: the demuxer skips the payloads of its other streams
    for (unsigned i = 0; i < fmt->nb_streams; i++)
        if (static_cast<int>(i) != best) fmt->streams[i]->discard = AVDISCARD_ALL;
    tavo_packet_ptr pkt(av_packet_alloc());
    if (pkt) {
        while (av_read_frame(fmt, pkt.get()) >= 0) {
            if (pkt->stream_index == best) decode_packet(p, dec.get(), recode, s, pkt.get(), bitmap);
            av_packet_unref(pkt.get());
        }
    }
    if (bitmap) tavo_cues_end_at_next(s);
    p->subs.next_cue[slot] = -1;
    return slot;
}

}  // namespace

extern "C" {

TAVO_API int32_t tavo_add_external_subtitle(tavo_player *p, const char *path) {
    if (!p || !path || !*path) return TAVO_ERR_ARG;
    if (p->subs.ext_count >= k_max_external) return tavo_set_err(p, TAVO_ERR_NOMEM, "external subtitle: 8 already added");
    AVFormatContext *raw = nullptr;
    int e = avformat_open_input(&raw, path, nullptr, nullptr);
    if (e < 0) return tavo_set_err_av(p, TAVO_ERR_OPEN, e, "external subtitle open");
    tavo_input_ptr fmt(raw);
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    int32_t idx = ext_decode_all(p, fmt.get(), name);
    if (idx < 0) return idx;
    tavo_ext_src *src = &p->subs.ext_src[p->subs.ext_count];
    memset(src, 0, sizeof *src);
    src->fmt = fmt.release();
    src->stream = idx;
    p->subs.ext_count++;
    return idx;
}

TAVO_API int32_t tavo_add_external_subtitle_io(tavo_player *p, const tavo_io *io, const char *name) {
    if (!p || !io || !io->read) return TAVO_ERR_ARG;
    if (p->subs.ext_count >= k_max_external) return tavo_set_err(p, TAVO_ERR_NOMEM, "external subtitle: 8 already added");
    tavo_ext_src *src = &p->subs.ext_src[p->subs.ext_count];
    memset(src, 0, sizeof *src);
    src->io = *io;

    auto *buffer = static_cast<uint8_t *>(av_malloc(k_io_buffer));
    if (!buffer) return TAVO_ERR_NOMEM;
    AVIOContext *raw_io = avio_alloc_context(buffer, k_io_buffer, 0, src, ext_read, nullptr,
                                             io->seek ? ext_seek : nullptr);
    if (!raw_io) {
        av_free(buffer);
        return TAVO_ERR_NOMEM;
    }
    tavo_avio_ptr avio(raw_io);  // the context owns the buffer from here on
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw) return TAVO_ERR_NOMEM;
    raw->pb = avio.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    int e = avformat_open_input(&raw, (name && *name) ? name : "sub.srt", nullptr, nullptr);  // frees raw on failure
    if (e < 0) return tavo_set_err_av(p, TAVO_ERR_OPEN, e, "external subtitle (io) open");
    tavo_input_ptr fmt(raw);
    int32_t idx = ext_decode_all(p, fmt.get(), name);
    if (idx < 0) return idx;  // the demuxer closes before its I/O context is released
    src->fmt = fmt.release();
    src->avio = avio.release();
    src->stream = idx;
    p->subs.ext_count++;
    return idx;
}

}  // extern "C"

void tavo_subs_close_external(tavo_player *p) {
    tavo_subs_rt_free(p);
    for (int32_t i = 0; i < p->subs.ext_count; i++) {
        tavo_ext_src *src = &p->subs.ext_src[i];
        avformat_close_input(&src->fmt);
        tavo_free_avio(&src->avio);
    }
    p->subs.ext_count = 0;
}
