// Custom input: the host's read/seek/size/interrupt callbacks behind an FFmpeg I/O context.
#include <cstdio>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include "backend/callback.hpp"
#include "player/player.hpp"
#include "session/session.hpp"
#include "util/ff.hpp"

constexpr int64_t k_min_byte_limit = 67108864;  // 64 MiB

int64_t tavo_io_byte_limit(int64_t source_size) {
    if (source_size <= 0) return 0;  // unknown size: the byte guard stays off
    int64_t limit = source_size > INT64_MAX / 16 ? INT64_MAX : source_size * 16;
    return limit < k_min_byte_limit ? k_min_byte_limit : limit;
}

int tavo_io_read(void *opaque, uint8_t *buf, int n) {
    auto *p = static_cast<tavo_player *>(opaque);
    if (!p || !p->src.io.read) return AVERROR_EOF;
    tavo_callback_scope in_host(p);
    const tavo_io &io = p->src.io;
    // FFmpeg polls the interrupt callback only between its own steps, never around the reads
    // of a custom context: the deadlines, the host's interrupt and tavo_interrupt are looked at
    // here so that they bound a slow host as well
    if (tavo_interrupt_cb(p)) return AVERROR_EXIT;
    if (p->src.eof_latched) {
        // a demuxer that keeps asking after the end is answered without bothering the host,
        // until it has seeked back before the end
        if (!io.seek) return AVERROR_EOF;
        int64_t pos = io.seek(io.user, 0, SEEK_CUR);
        if (pos < 0 || pos >= p->src.eof_pos) return AVERROR_EOF;
        p->src.eof_latched = 0;
    }
    int32_t r = io.read(io.user, buf, n);
    if (r < 0) return AVERROR(EIO);
    if (r > n) {
        // FFmpeg would take the count as bytes of its buffer and read past the end of it
        p->src.host_fault = 1;
        tavo_set_err(p, TAVO_ERR_IO, "custom input: read returned %d bytes, more than the %d asked for", r, n);
        return AVERROR(EIO);
    }
    if (r > 0) {
        p->src.bytes_read += r;
        return r;
    }
    if (io.seek) {
        int64_t pos = io.seek(io.user, 0, SEEK_CUR);
        if (pos >= 0) {
            p->src.eof_latched = 1;
            p->src.eof_pos = pos;
        }
    }
    // FFmpeg's I/O layer wants AVERROR_EOF at the end of a stream; 0 is not a valid answer there
    return AVERROR_EOF;
}

int64_t tavo_io_seek(void *opaque, int64_t offset, int whence) {
    auto *p = static_cast<tavo_player *>(opaque);
    if (!p || !p->src.io.seek) return -1;
    tavo_callback_scope in_host(p);
    const tavo_io &io = p->src.io;
    if (whence == AVSEEK_SIZE) return io.size ? io.size(io.user) : -1;
    int64_t pos = io.seek(io.user, offset, whence);
    if (pos >= 0 && p->src.eof_latched && pos < p->src.eof_pos) p->src.eof_latched = 0;
    return pos;
}

extern "C" {

TAVO_API tavo_player *tavo_open_io(const tavo_io *io, const char *name, const char *config_json) {
    if (!io || !io->read) return nullptr;
    tavo_player *p = tavo_player_new(config_json);
    if (!p) return nullptr;
    return tavo_open_io_into(p, io, name);
}

}  // extern "C"

tavo_player *tavo_open_io_into(tavo_player *p, const tavo_io *io, const char *name) {
    p->src.io = *io;
    p->src.source_size = p->src.io.size ? p->src.io.size(p->src.io.user) : -1;
    avformat_network_init();

    const int size = p->cfg.read_size;
    auto *buf = static_cast<uint8_t *>(av_malloc(static_cast<size_t>(size)));
    if (!buf) {
        tavo_close(p);
        return nullptr;
    }
    p->src.avio = avio_alloc_context(buf, size, 0, p, tavo_io_read, nullptr, tavo_io_seek);
    if (!p->src.avio) {
        av_free(buf);
        tavo_close(p);
        return nullptr;
    }
    p->src.io_buf = buf;  // from here on the I/O context owns the buffer and may replace it
    // without a host seek FFmpeg must not plan on seeking: forward skips are then read through
    if (!p->src.io.seek) p->src.avio->seekable = 0;

    p->src.fmt = avformat_alloc_context();
    if (!p->src.fmt) {
        tavo_close(p);
        return nullptr;
    }
    p->src.fmt->pb = p->src.avio;
    p->src.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;  // the demuxer never closes our I/O context
    tavo_source_bind(p);
    // the host supplies every byte of a custom input itself
    if (tavo_refuse_nested_opens(p->src.fmt) < 0) {
        tavo_close(p);
        return nullptr;
    }
    p->src.byte_limit = tavo_io_byte_limit(p->src.source_size);
    p->src.open_timeout_used_ms = p->cfg.open_timeout_ms;
    if (p->cfg.open_timeout_ms > 0) p->src.open_deadline_ns = tavo_now_ns() + p->cfg.open_timeout_ms * 1000000LL;

    const char *url = (name && *name) ? name : "input";
    int e = avformat_open_input(&p->src.fmt, url, nullptr, nullptr);  // frees the context on failure
    return tavo_open_finish(p, e, "avformat_open_input(io)");
}
