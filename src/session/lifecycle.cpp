// The player's life: the record, the open of a path or URL, and the close, which tells each
// subsystem to release its part in a fixed order.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/callback.hpp"
#include "backend/backend.hpp"
#include "engine/engine.hpp"
#include "player/player.hpp"
#include "session/session.hpp"
#include "report/events.hpp"
#include "report/report.hpp"
#include "subtitle/subtitle.hpp"
#include "tavo_version.h"

tavo_player *tavo_player_new(const char *config_json) {
    auto *p = static_cast<tavo_player *>(calloc(1, sizeof(tavo_player)));
    if (!p) return nullptr;
    tavo_cfg_defaults(&p->cfg);
    tavo_engine_init(&p->eng);
    tavo_clock_init(&p->clock);
    tavo_subs_init(&p->subs);
    tavo_cfg_parse(&p->cfg, config_json);  // text that is not an object leaves the defaults
    return p;
}

int tavo_interrupt_cb(void *opaque) {
    auto *p = static_cast<tavo_player *>(opaque);
    if (!p) return 0;
    tavo_callback_scope in_host(p);
    tavo_source *src = &p->src;
    int32_t why = k_stop_none;
    const int64_t now = tavo_now_ns();
    if ((src->open_deadline_ns != 0 && now > src->open_deadline_ns) ||
        (src->nested_deadline_ns != 0 && now > src->nested_deadline_ns) ||
        (src->read_deadline_ns != 0 && now > src->read_deadline_ns))
        why = k_stop_deadline;
    else if (src->interrupt_req.load(std::memory_order_relaxed) != 0)
        why = k_stop_request;
    else if (src->io.interrupt && src->io.interrupt(src->io.user) != 0)
        why = k_stop_host;
    if (why != k_stop_none) src->stop_reason = why;
    return why != k_stop_none ? 1 : 0;
}

// The demuxer's interrupt callback. Its opaque is the demuxer itself, whose own opaque is the
// player: FFmpeg copies the callback into the I/O contexts it opens, and a source that moves to
// another record (the next source taking over) is then pointed at it in one place.
static int source_interrupt(void *opaque) {
    return tavo_interrupt_cb(static_cast<AVFormatContext *>(opaque)->opaque);
}

void tavo_source_bind(tavo_player *p) {
    if (p->src.fmt) {
        p->src.fmt->opaque = p;
        p->src.fmt->interrupt_callback.callback = source_interrupt;
        p->src.fmt->interrupt_callback.opaque = p->src.fmt;
    }
    if (p->src.avio) p->src.avio->opaque = p;
}

namespace {

// The stream table: hardware frames and decoders go back through the backend, then software
// decoders, resamplers and passthrough muxers; then cues and queues.
void close_streams(tavo_player *p) {
    for (int i = 0; i < p->nb_streams; i++) {
        tavo_stream *s = &p->streams[i];
        tavo_engine_close_slot(p, s);
        tavo_cues_close(s);
        tavo_q_free(&s->queue);
    }
    p->nb_streams = 0;
}

// A path source's demuxer opening a further resource by itself (the entries of a playlist, the
// files a movie references): FFmpeg's own open, ended at the earlier of the open and the read
// deadline, or after the read timeout when neither is armed (a seek, the subtitle scan). The
// open of the source itself (into the demuxer's own I/O context) is passed on unchanged.
int bounded_nested_open(AVFormatContext *s, AVIOContext **pb, const char *url, int flags, AVDictionary **options) {
    auto *p = static_cast<tavo_player *>(s->opaque);
    if (!p || !p->src.fmt_io_open) return AVERROR(EINVAL);
    if (pb == &s->pb) return p->src.fmt_io_open(s, pb, url, flags, options);
    // the network default of the open bounds the whole open, not each resource it opens: those
    // keep the read timeout, as without a limit
    int64_t deadline = p->cfg.open_timeout_ms > 0 ? p->src.open_deadline_ns : 0;
    const int64_t read = p->src.read_deadline_ns;
    if (read != 0 && (deadline == 0 || read < deadline)) deadline = read;
    if (deadline == 0) deadline = tavo_now_ns() + tavo_read_timeout_ms(&p->cfg) * 1000000;
    if (p->src.open_deadline_ns != 0 && p->src.open_deadline_ns < deadline) deadline = p->src.open_deadline_ns;
    p->src.nested_deadline_ns = deadline;
    const int e = p->src.fmt_io_open(s, pb, url, flags, options);
    p->src.nested_deadline_ns = 0;
    return e;
}

}  // namespace

tavo_player *tavo_open_finish(tavo_player *p, int open_result, const char *label) {
    int32_t failed = 0;
    int32_t probe = 0;
    if (open_result < 0) {
        tavo_set_open_err(TAVO_ERR_OPEN, label, open_result);
        failed = 1;
    } else if ((probe = tavo_probe(p)) < 0) {
        // a queue that could not be made, or a source the probe can tell why it cannot play
        // (its own messages begin "probe: "), is reported as such; other probe failures as one
        if (probe == TAVO_ERR_NOMEM) tavo_set_open_err(TAVO_ERR_NOMEM, tavo_last_error(p), 0);
        else if (!strncmp(tavo_last_error(p), "probe: ", 7)) tavo_set_open_err(TAVO_ERR_OPEN, tavo_last_error(p), 0);
        else tavo_set_open_err(TAVO_ERR_OPEN, "probe failed", 0);
        failed = 1;
    }
    // an open cut short says why: the deadline, or the host
    if (failed && p->src.stop_reason == k_stop_deadline && !p->src.host_fault) {
        char what[96];
        snprintf(what, sizeof what, "%s: timed out after %lld ms", open_result < 0 ? label : "probe",
                 static_cast<long long>(p->src.open_timeout_used_ms));
        tavo_set_open_err(TAVO_ERR_OPEN, what, 0);
    } else if (failed && (p->src.stop_reason == k_stop_host || p->src.stop_reason == k_stop_request) &&
               !p->src.host_fault) {
        tavo_set_open_err(TAVO_ERR_OPEN, open_result < 0 ? "open interrupted by the host" : "probe interrupted by the host", 0);
    }
    // a host read that broke its contract fails the open, even when FFmpeg got over the error:
    // its own code and message say why
    if (p->src.host_fault) {
        tavo_set_open_err(TAVO_ERR_IO, tavo_last_error(p), 0);
        failed = 1;
    }
    p->src.open_deadline_ns = 0;
    if (failed) {
        tavo_close(p);
        return nullptr;
    }
    return p;
}

extern "C" {

TAVO_API const char *tavo_version(void) { return TAVO_VERSION_STRING; }

TAVO_API tavo_player *tavo_open_path(const char *path, const char *config_json) {
    return tavo_open_path_cb(path, config_json, nullptr, nullptr);
}

TAVO_API tavo_player *tavo_open_path_cb(const char *path, const char *config_json, int32_t (*interrupt)(void *user),
                                        void *user) {
    if (!path || !*path) return nullptr;
    tavo_player *p = tavo_player_new(config_json);
    if (!p) return nullptr;
    p->src.io.interrupt = interrupt;  // polled by every blocking wait, as custom input's
    p->src.io.user = user;
    return tavo_open_path_into(p, path);
}

}  // extern "C"

tavo_player *tavo_open_path_into(tavo_player *p, const char *path) {
    avformat_network_init();
    p->src.fmt = avformat_alloc_context();
    if (!p->src.fmt) {
        tavo_close(p);
        return nullptr;
    }
    tavo_source_bind(p);
    p->src.fmt_io_open = p->src.fmt->io_open;
    p->src.fmt->io_open = bounded_nested_open;
    const bool network = tavo_is_network_url(path);
    p->src.open_timeout_used_ms = p->cfg.open_timeout_ms > 0 ? p->cfg.open_timeout_ms : network ? k_network_open_timeout_ms : 0;
    if (p->src.open_timeout_used_ms > 0) p->src.open_deadline_ns = tavo_now_ns() + p->src.open_timeout_used_ms * 1000000LL;

    AVDictionary *opts = nullptr;
    if (p->cfg.ca_file[0]) av_dict_set(&opts, "ca_file", p->cfg.ca_file, 0);
    av_dict_set(&opts, "tls_verify", p->cfg.tls_verify ? "1" : "0", 0);
    if (tavo_is_http_url(path)) {
        // a dropped connection is opened again and resumes at the byte it reached
        av_dict_set(&opts, "reconnect", "1", 0);
        av_dict_set(&opts, "reconnect_streamed", "1", 0);
        av_dict_set(&opts, "reconnect_on_network_error", "1", 0);
        av_dict_set(&opts, "reconnect_delay_max", "4", 0);
    }
    tavo_protocol_options(p->cfg.protocol_options, &opts);  // the host's options override these
    int e = avformat_open_input(&p->src.fmt, path, nullptr, &opts);  // frees the context on failure
    av_dict_free(&opts);
    return tavo_open_finish(p, e, "avformat_open_input");
}

void tavo_source_close(tavo_player *p) {
    tavo_engine_close(p);             // the pending and read packets
    close_streams(p);
    tavo_subs_close_external(p);
    tavo_libass_close(p);
    avformat_close_input(&p->src.fmt);  // the demuxer, then its custom I/O context
    tavo_free_avio(&p->src.avio);
    p->src.io_buf = nullptr;
    tavo_reports_close(p);            // the cached texts
}

extern "C" {

TAVO_API int32_t tavo_interrupt(tavo_player *p) {
    if (!p) return TAVO_ERR_ARG;
    p->src.interrupt_req.store(1, std::memory_order_relaxed);
    return 0;
}

TAVO_API void tavo_close(tavo_player *p) {
    if (!p) return;
    if (tavo_callback_refusal(p, __func__)) return;  // the record stays: the callback runs on it
    tavo_next_close(p);               // a source queued to play next
    tavo_source_close(p);
    tavo_buf_free(&p->texts.field_buf);
    tavo_buf_free(&p->texts.json_buf);
    tavo_buf_free(&p->texts.md5_buf);
    tavo_buf_free(&p->err.err_buf);
    tavo_events_close(p);
    p->closed = 1;
    tavo_fake_attach_free(p);
    free(p);
}

TAVO_API int32_t tavo_is_closed(const tavo_player *p) { return (!p || p->closed) ? 1 : 0; }

}  // extern "C"
