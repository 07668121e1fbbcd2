// The next source: a path or custom input queued while the current source plays, opened and
// probed at once in a record of its own, which takes the current source's place when its
// playback ends. The backend, the audio device, the clock, the events, the text buffers and the
// counters stay; the source, its stream table, selection, descriptions and subtitles are the new
// one's from then on. The audio written across the change is not flushed: the device plays out
// what it holds, and the clock's map turns what it plays next into the new source's timeline,
// which begins at its start.
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "backend/callback.hpp"
#include "engine/engine.hpp"
#include "engine/next_hook.hpp"
#include "player/player.hpp"
#include "report/events.hpp"
#include "report/report.hpp"
#include "session/session.hpp"
#include "subtitle/subtitle.hpp"
#include "util/ff.hpp"

namespace {

void drop_queued(tavo_player *p) {
    if (!p->next.queued) return;
    tavo_close(p->next.queued);
    p->next.queued = nullptr;
    p->next.queued_name[0] = '\0';
}

// The record the queued source opens into: the current settings with the host's on top.
tavo_player *queued_record(const tavo_player *p, const char *cfg_json) {
    tavo_player *q = tavo_player_new(nullptr);
    if (!q) return nullptr;
    q->cfg = p->cfg;
    tavo_cfg_parse(&q->cfg, cfg_json);
    return q;
}

// The end of an open for the queue: q is the opened record, or null when the open failed (its
// reason in the global open error), which the player's last error and an error event tell.
int32_t queue_opened(tavo_player *p, tavo_player *q, const char *name) {
    if (!q) {
        const int32_t code = tavo_last_open_error_code() < 0 ? tavo_last_open_error_code() : TAVO_ERR_OPEN;
        tavo_set_err(p, code, "next source: %s", tavo_last_open_error());
        return tavo_event_error(p, code, /*continues=*/1);
    }
    p->next.queued = q;
    const size_t n = strnlen(name, sizeof p->next.queued_name - 1);
    memcpy(p->next.queued_name, name, n);
    p->next.queued_name[n] = '\0';
    return 0;
}

// The current source's parts go as in a close; the subtitle picture comes down first.
void close_current(tavo_player *p) {
    tavo_subs_on_seek(p);
    tavo_source_close(p);
}

// The queued record's source parts move into p; q keeps only what is its own (its text
// buffers and events), which free_shell releases. Nothing of q was decoded or shown yet, so no
// slot holds a decoder, a frame or a muxer whose callbacks know q; the demuxer and the custom
// I/O context are pointed at p.
void move_in(tavo_player *p, tavo_player *q) {
    p->cfg = q->cfg;
    const int32_t interrupt_req = p->src.interrupt_req.load(std::memory_order_relaxed);
    memcpy(static_cast<void *>(&p->src), static_cast<const void *>(&q->src), sizeof p->src);
    p->src.interrupt_req.store(interrupt_req, std::memory_order_relaxed);
    tavo_source_bind(p);
    memcpy(static_cast<void *>(p->streams), static_cast<const void *>(q->streams), sizeof p->streams);
    p->nb_streams = q->nb_streams;
    p->media = q->media;
    p->eng = q->eng;
    p->reports = q->reports;
    // the subtitles start afresh with the new source; the host's delay stays, and the epoch
    // goes on rising from where the old source left it
    const int64_t delay = p->subs.subtitle_delay_ticks;
    const uint32_t epoch = p->subs.epoch;
    memcpy(static_cast<void *>(&p->subs), static_cast<const void *>(&q->subs), sizeof p->subs);
    p->subs.subtitle_delay_ticks = delay;
    p->subs.epoch = epoch;
    for (int32_t i = 0; i < p->subs.ext_count; i++) p->subs.ext_src[i].owner = p;
    // q gives them up
    q->src.fmt = nullptr;
    q->src.avio = nullptr;
    q->src.io_buf = nullptr;
    q->nb_streams = 0;
    memset(static_cast<void *>(&q->eng), 0, sizeof q->eng);
    q->reports = tavo_report_cache{};
    memset(static_cast<void *>(&q->subs), 0, sizeof q->subs);
}

// What is left of the queued record after move_in.
void free_shell(tavo_player *q) {
    tavo_buf_free(&q->texts.field_buf);
    tavo_buf_free(&q->texts.json_buf);
    tavo_buf_free(&q->texts.md5_buf);
    tavo_buf_free(&q->err.err_buf);
    tavo_events_close(q);
    free(q);
}

}  // namespace

bool tavo_next_play_on(tavo_player *p) {
    tavo_player *q = p->next.queued;
    if (!q) return false;
    p->next.queued = nullptr;
    char name[sizeof p->next.queued_name];
    memcpy(name, p->next.queued_name, sizeof name);
    p->next.queued_name[0] = '\0';

    constexpr int64_t start = 0;  // the new source's timeline begins at its start
    // The device plays on: what it holds of the old source, then, right after it, the new
    // source's sound at its start; until the device reaches that point the clock reads the start.
    if (p->clock.audio_map.known) {
        tavo_audio_map_jump(p, start, tavo_audio_speed(p));
        tavo_audio_map_hold(p, start);
    }
    close_current(p);
    move_in(p, q);
    tavo_clock_restart_at(p, start);
    p->eng.audio_end_ticks = start;  // the new sound follows the old without silence between
    p->next.source_index++;
    tavo_event_source_changed(p, p->next.source_index, name, &q->events);
    free_shell(q);
    return true;
}

void tavo_next_close(tavo_player *p) { drop_queued(p); }

extern "C" {

TAVO_API int32_t tavo_queue_next(tavo_player *p, const char *path, const char *cfg_json) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (p->closed) return TAVO_ERR_CLOSED;
    drop_queued(p);
    if (!path) return 0;  // nothing queued any more
    if (!*path) return tavo_set_err(p, TAVO_ERR_ARG, "next source: empty path");
    tavo_player *q = queued_record(p, cfg_json);
    if (!q) return tavo_set_err(p, TAVO_ERR_NOMEM, "next source: no memory for its record");
    if (!p->src.avio) {  // the interrupt callback of tavo_open_path_cb serves the player's whole life
        q->src.io.interrupt = p->src.io.interrupt;
        q->src.io.user = p->src.io.user;
    }
    return queue_opened(p, tavo_open_path_into(q, path), path);
}

TAVO_API int32_t tavo_queue_next_io(tavo_player *p, const tavo_io *io, const char *name, const char *cfg_json) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (p->closed) return TAVO_ERR_CLOSED;
    drop_queued(p);
    if (!io) return 0;  // nothing queued any more
    if (!io->read) return tavo_set_err(p, TAVO_ERR_ARG, "next source: the custom input has no read callback");
    tavo_player *q = queued_record(p, cfg_json);
    if (!q) return tavo_set_err(p, TAVO_ERR_NOMEM, "next source: no memory for its record");
    return queue_opened(p, tavo_open_io_into(q, io, name), (name && *name) ? name : "input");
}

}  // extern "C"
