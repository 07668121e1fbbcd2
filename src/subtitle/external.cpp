// External subtitle files: each file added by path or through host callbacks becomes one more
// subtitle stream at the end of the stream table, decoded whole when it is added. Also the
// release of the sources (and of the loader and drawing state) at close.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/callback.hpp"
#include "player/player.hpp"
#include "report/events.hpp"
#include "subtitle/subtitle.hpp"
#include "util/ff.hpp"
#include "util/text.hpp"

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
    // A missing end gets 3 s, and so does a bitmap picture without length (cut at the next
    // picture below); a text cue that lasts nothing (from 1 s to 1 s) is kept as it is and
    // never shown.
    int64_t dur = tavo_sub_length_ticks(pkt, &sub, tb, true);
    if (dur < 0 || (dur == 0 && bitmap)) dur = k_default_cue_ticks;
    c.end_ticks = tavo_add_sat(c.start_ticks, dur);  // a damaged file can start at the end of the range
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

// Whether the add in progress must stop: its deadline passed, or the host asked (through the
// file's own callbacks or the player's custom input).
bool ext_stop(const tavo_ext_src *src) {
    tavo_callback_scope in_host(src->owner);
    if (src->deadline_ns != 0 && tavo_now_ns() > src->deadline_ns) return true;
    if (src->io.interrupt && src->io.interrupt(src->io.user) != 0) return true;
    const tavo_io &main = src->owner->src.io;
    return main.interrupt && main.interrupt(main.user) != 0;
}

int ext_interrupt(void *opaque) { return ext_stop(static_cast<const tavo_ext_src *>(opaque)) ? 1 : 0; }

// A FIFO or a device, which FFmpeg's file reader would wait on without end: opened without
// blocking, each read waits for bytes only until the deadline. A FIFO that nobody writes to
// reads as an empty file.
int fd_read(tavo_ext_src *src, uint8_t *buf, int size) {
    for (;;) {
        const ssize_t r = read(src->fd, buf, static_cast<size_t>(size));
        if (r > 0) return static_cast<int>(r);
        if (r == 0) return AVERROR_EOF;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            src->read_failed = 1;
            return AVERROR(errno);
        }
        if (ext_stop(src)) return AVERROR_EXIT;
        pollfd pfd{src->fd, POLLIN, 0};
        poll(&pfd, 1, 10);  // wakes up now and then to look at the deadline and the interrupt
    }
}

int ext_read(void *opaque, uint8_t *buf, int size) {
    auto *src = static_cast<tavo_ext_src *>(opaque);
    if (!src) return AVERROR_EOF;
    tavo_callback_scope in_host(src->owner);
    if (src->has_fd) return fd_read(src, buf, size);
    if (!src->io.read || src->host_fault) return AVERROR(EIO);  // a host that broke its contract is not read again
    if (ext_stop(src)) return AVERROR_EXIT;
    int32_t r = src->io.read(src->io.user, buf, size);
    if (r > size) {
        // FFmpeg would take the count as bytes of its buffer and read past the end of it
        src->host_fault = 1;
        tavo_set_err(src->owner, TAVO_ERR_IO, "custom input: read returned %d bytes, more than the %d asked for", r, size);
        return AVERROR(EIO);
    }
    if (r > 0) return r;
    if (r == 0) return AVERROR_EOF;
    // text demuxers read the whole file while opening and take a failed read for its end, so
    // the failure is remembered here: such a file is incomplete and is not added
    src->read_failed = 1;
    return AVERROR(EIO);
}

// A FIFO, a device or a socket named by a local path (no URL): read by fd_read.
bool special_file(const char *path) {
    if (strstr(path, "://")) return false;
    struct stat st;
    return stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

struct fd_owner {
    int fd = -1;
    ~fd_owner() {
        if (fd >= 0) close(fd);
    }
};

int64_t ext_seek(void *opaque, int64_t offset, int whence);

// A read-only custom I/O context over the source's reader; it owns its buffer.
AVIOContext *make_avio(tavo_ext_src *src, bool seekable) {
    auto *buffer = static_cast<uint8_t *>(av_malloc(k_io_buffer));
    if (!buffer) return nullptr;
    AVIOContext *io = avio_alloc_context(buffer, k_io_buffer, 0, src, ext_read, nullptr, seekable ? ext_seek : nullptr);
    if (!io) av_free(buffer);
    return io;
}

int64_t ext_seek(void *opaque, int64_t offset, int whence) {
    auto *src = static_cast<tavo_ext_src *>(opaque);
    if (!src) return -1;
    tavo_callback_scope in_host(src->owner);
    if (whence & AVSEEK_SIZE) return src->io.size ? src->io.size(src->io.user) : -1;
    return src->io.seek ? src->io.seek(src->io.user, offset, whence) : -1;
}

// The open of the file and the gathering of its stream information end at the player's open
// deadline, or after the read timeout when there is none; each read of its packets after the
// read timeout.
int64_t open_deadline(const tavo_player *p) {
    const int64_t ms = p->cfg.open_timeout_ms > 0 ? p->cfg.open_timeout_ms : tavo_read_timeout_ms(&p->cfg);
    return tavo_now_ns() + ms * 1000000;
}

// Picks the file's subtitle stream, appends a slot for it and decodes all of its cues.
int32_t ext_decode_all(tavo_player *p, tavo_ext_src *src, AVFormatContext *fmt, const char *name) {
    if (avformat_find_stream_info(fmt, nullptr) < 0 || ext_stop(src))
        return tavo_set_err(p, TAVO_ERR_OPEN, "external subtitle: no stream info");
    int best = av_find_best_stream(fmt, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    if (best < 0) return tavo_set_err(p, TAVO_ERR_OPEN, "external subtitle: no subtitle stream");
    if (p->nb_streams >= k_max_streams) return tavo_set_err(p, TAVO_ERR_NOMEM, "external subtitle: stream table full");
    AVStream *st = fmt->streams[best];
    if (!avcodec_find_decoder(st->codecpar->codec_id))
        return tavo_set_err(p, TAVO_ERR_DECODE, "external subtitle: no decoder");
    int32_t recode = 0;  // the decoder is opened with the configured character set
    tavo_codec_ptr dec(tavo_sub_decoder_open(p, st, &recode));
    if (!dec) return tavo_set_err(p, TAVO_ERR_DECODE, "external subtitle: decoder open failed");

    const int32_t slot = p->nb_streams;
    tavo_stream *s = tavo_stream_add(p, slot, st, TAVO_KIND_SUBTITLE);
    s->external = 1;
    const char *file = name ? name : "external";
    const size_t kept = static_cast<size_t>(tavo_utf8_cut(file, sizeof s->ext_file - 1));  // whole characters only
    memcpy(s->ext_file, file, kept);
    s->ext_file[kept] = '\0';

    // Bitmap files carry palette pictures like embedded bitmap streams do.
    const bool bitmap = tavo_sub_codec_is_bitmap(st->codecpar->codec_id);
    // a whole file is read, however long: the demuxer skips the payloads of its other streams
    for (unsigned i = 0; i < fmt->nb_streams; i++)
        if (static_cast<int>(i) != best) fmt->streams[i]->discard = AVDISCARD_ALL;
    tavo_packet_ptr pkt(av_packet_alloc());
    int end = 0;
    if (pkt) {
        const int64_t timeout_ns = tavo_read_timeout_ms(&p->cfg) * 1000000;
        for (;;) {
            src->deadline_ns = tavo_now_ns() + timeout_ns;
            end = av_read_frame(fmt, pkt.get());
            if (end < 0) break;
            if (pkt->stream_index == best) decode_packet(p, dec.get(), recode, s, pkt.get(), bitmap);
            av_packet_unref(pkt.get());
        }
    }
    src->deadline_ns = 0;
    if (src->host_fault || end == AVERROR_EXIT || src->read_failed) {
        // a file cut short by the deadline, the host's interrupt, a failed or a broken host read
        // is not added
        tavo_cues_close(s);
        p->nb_streams--;
        if (src->host_fault) return TAVO_ERR_IO;  // its message is the last error
        if (end == AVERROR_EXIT)
            return tavo_set_err(p, TAVO_ERR_IO, "external subtitle: reading stopped by the read timeout or the host");
        return tavo_set_err(p, TAVO_ERR_IO, "external subtitle: a read of the file failed");
    }
    if (bitmap) tavo_cues_end_at_next(s);
    p->subs.next_cue[slot] = -1;
    return slot;
}

}  // namespace

extern "C" {

TAVO_API int32_t tavo_add_external_subtitle(tavo_player *p, const char *path) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (!path || !*path) return tavo_set_err(p, TAVO_ERR_ARG, "external subtitle: no path given");
    if (p->subs.ext_count >= k_max_external) return tavo_set_err(p, TAVO_ERR_NOMEM, "external subtitle: 8 already added");
    tavo_ext_src *src = &p->subs.ext_src[p->subs.ext_count];
    memset(src, 0, sizeof *src);
    src->owner = p;
    fd_owner fd;
    tavo_avio_ptr avio;
    if (special_file(path)) {
        fd.fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd.fd < 0) return tavo_set_err(p, TAVO_ERR_OPEN, "external subtitle open: %s", strerror(errno));
        src->fd = fd.fd;
        src->has_fd = 1;
        avio.reset(make_avio(src, false));
        if (!avio) return tavo_set_err(p, TAVO_ERR_NOMEM, "external subtitle: no memory for its reader");
    }
    tavo_format_ptr ctx(avformat_alloc_context());
    if (!ctx) return tavo_set_err(p, TAVO_ERR_NOMEM, "external subtitle: no memory for its demuxer");
    ctx->interrupt_callback.callback = ext_interrupt;
    ctx->interrupt_callback.opaque = src;
    if (avio) {
        ctx->pb = avio.get();
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    src->deadline_ns = open_deadline(p);
    AVFormatContext *raw = ctx.release();
    int e = avformat_open_input(&raw, path, nullptr, nullptr);  // frees raw on failure
    if (e < 0) return tavo_set_err_av(p, TAVO_ERR_OPEN, e, "external subtitle open");
    tavo_input_ptr fmt(raw);
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    int32_t idx = ext_decode_all(p, src, fmt.get(), name);
    if (idx < 0) return idx;  // the demuxer closes before its I/O context is released
    src->fmt = fmt.release();
    src->avio = avio.release();
    fd.fd = -1;  // closed with the source
    src->stream = idx;
    p->subs.ext_count++;
    tavo_event_post(p, k_event_subtitle_added, {.stream = idx, .text = p->streams[idx].ext_file});
    return idx;
}

TAVO_API int32_t tavo_add_external_subtitle_io(tavo_player *p, const tavo_io *io, const char *name) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (!io || !io->read) return tavo_set_err(p, TAVO_ERR_ARG, "external subtitle: no input record or no read callback");
    if (p->subs.ext_count >= k_max_external) return tavo_set_err(p, TAVO_ERR_NOMEM, "external subtitle: 8 already added");
    tavo_ext_src *src = &p->subs.ext_src[p->subs.ext_count];
    memset(src, 0, sizeof *src);
    src->io = *io;
    src->owner = p;

    tavo_avio_ptr avio(make_avio(src, io->seek != nullptr));
    if (!avio) return tavo_set_err(p, TAVO_ERR_NOMEM, "external subtitle: no memory for its reader");
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw) return tavo_set_err(p, TAVO_ERR_NOMEM, "external subtitle: no memory for its demuxer");
    raw->pb = avio.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->interrupt_callback.callback = ext_interrupt;
    raw->interrupt_callback.opaque = src;
    // the host supplies every byte of the file itself, as for the main custom input
    if (tavo_refuse_nested_opens(raw) < 0) {
        avformat_free_context(raw);
        return tavo_set_err(p, TAVO_ERR_NOMEM, "external subtitle: no memory for its demuxer");
    }
    src->deadline_ns = open_deadline(p);
    int e = avformat_open_input(&raw, (name && *name) ? name : "sub.srt", nullptr, nullptr);  // frees raw on failure
    if (e < 0 && src->host_fault) return TAVO_ERR_IO;  // its message is the last error
    if (e < 0) return tavo_set_err_av(p, TAVO_ERR_OPEN, e, "external subtitle (io) open");
    tavo_input_ptr fmt(raw);
    int32_t idx = ext_decode_all(p, src, fmt.get(), name);
    if (idx < 0) return src->host_fault ? TAVO_ERR_IO : idx;  // the demuxer closes before its I/O context
    src->fmt = fmt.release();
    src->avio = avio.release();
    src->stream = idx;
    p->subs.ext_count++;
    tavo_event_post(p, k_event_subtitle_added, {.stream = idx, .text = p->streams[idx].ext_file});
    return idx;
}

}  // extern "C"

void tavo_subs_close_external(tavo_player *p) {
    tavo_subs_rt_free(p);
    for (int32_t i = 0; i < p->subs.ext_count; i++) {
        tavo_ext_src *src = &p->subs.ext_src[i];
        avformat_close_input(&src->fmt);
        tavo_free_avio(&src->avio);
        if (src->has_fd) close(src->fd);
        src->has_fd = 0;
    }
    p->subs.ext_count = 0;
}
