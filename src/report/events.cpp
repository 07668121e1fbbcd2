// The event queue: a ring of small records filled by the engine's hooks and read by the host
// one JSON text at a time. Posting copies a record; formatting happens only when the host reads.
#include <cstring>

#include "player/player.hpp"
#include "report/events.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace {

// Keeps what happens to the player in a ring of fixed-size records until the host takes them,
// oldest first, as one JSON object per call. New events go through tavo_event_post, which stamps
// them with the selection, clock reading and epoch of that moment, so late formatting still shows
// the state at posting. Warnings and errors that repeat the last one told are held back until a
// seek or a change of source clears that memory. An end takes two steps: tavo_event_input_end
// stores why the input stopped, and tavo_event_playback_end posts it later.
void copy_text(char *dst, const char *src) {
    if (!src) src = "";
    // At most 191 bytes are kept, which leaves room for the terminator; dst must hold k_event_text
    // bytes.
    const uint64_t n = tavo_utf8_cut(src, k_event_text - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

const char *last_error_text(const tavo_player *p) { return tavo_buf_text(&p->err.err_buf, ""); }

const char *kind_name(int32_t kind) {
    switch (kind) {
    case k_event_end: return "end";
    case k_event_error: return "error";
    case k_event_warning: return "warning";
    case k_event_selection: return "selection";
    case k_event_seek: return "seek";
    case k_event_buffering_start: return "buffering_start";
    case k_event_buffering_end: return "buffering_end";
    case k_event_subtitle_added: return "subtitle_added";
    case k_event_reconnect: return "reconnect";
    case k_event_source_changed: return "source_changed";
    case k_event_loop: return "loop";
    default: return "unknown";
    }
}

const char *what_name(int32_t what) {
    switch (what) {
    case k_warn_fallback: return "fallback";
    case k_warn_damaged_packet: return "damaged_packet";
    case k_warn_late_audio: return "late_audio";
    case k_warn_decoder_missing: return "decoder_missing";
    case k_warn_callback_refused: return "callback_refused";
    case k_sel_no_decoder: return "no_decoder";
    case k_sel_default: return "default";
    default: return "";
    }
}

void write_event(tavo_jw *w, const tavo_event &e, int64_t lost) {
    tavo_jw_obj(w, nullptr);
    tavo_jw_str(w, "event", kind_name(e.kind));
    tavo_jw_int(w, "lost", lost);
    tavo_jw_int(w, "clock_ticks", e.clock_ticks);
    // The record's fields change meaning with the kind: value is the landing tick of a seek but a
    // wait in ms when buffering ends, and what is an end reason, a continue flag or a warning.
    switch (e.kind) {
    case k_event_end:
        tavo_jw_str(w, "reason", tavo_end_reason_name(e.what));
        tavo_jw_int(w, "code", e.code);
        tavo_jw_str(w, "message", e.text);
        break;
    case k_event_error:
        tavo_jw_int(w, "code", e.code);
        tavo_jw_str(w, "message", e.text);
        tavo_jw_int(w, "stream", e.stream);
        tavo_jw_int(w, "continues", e.what);
        break;
    case k_event_warning:
        tavo_jw_str(w, "what", what_name(e.what));
        tavo_jw_int(w, "stream", e.stream);
        tavo_jw_int(w, "code", e.code);
        tavo_jw_int(w, "value", e.value);
        tavo_jw_int(w, "ticks", e.ticks);
        tavo_jw_str(w, "message", e.text);
        break;
    case k_event_selection:
        tavo_jw_str(w, "why", what_name(e.what));
        tavo_jw_int(w, "stream", e.stream);
        tavo_jw_obj(w, "selected");
        tavo_jw_int(w, "video", e.sel[0]);
        tavo_jw_int(w, "audio", e.sel[1]);
        tavo_jw_int(w, "sub_primary", e.sel[2]);
        tavo_jw_int(w, "sub_secondary", e.sel[3]);
        // Closes the nested "selected" object; the event's own object is closed after the switch.
        tavo_jw_end(w);
        break;
    case k_event_seek:
        tavo_jw_int(w, "target_ticks", e.ticks);
        tavo_jw_int(w, "landed_ticks", e.value);
        tavo_jw_uint(w, "epoch", e.epoch);
        break;
    case k_event_buffering_start:
        tavo_jw_int(w, "stream", e.stream);
        break;
    case k_event_buffering_end:
        tavo_jw_int(w, "stream", e.stream);
        tavo_jw_int(w, "waited_ms", e.value);
        break;
    case k_event_subtitle_added:
        tavo_jw_int(w, "stream", e.stream);
        tavo_jw_str(w, "file", e.text);
        break;
    case k_event_reconnect:
        tavo_jw_int(w, "attempt", e.code);
        tavo_jw_int(w, "offset", e.value);
        tavo_jw_str(w, "message", e.text);
        break;
    case k_event_source_changed:
        tavo_jw_int(w, "source_index", e.value);
        tavo_jw_str(w, "name", e.text);
        break;
    case k_event_loop:
        tavo_jw_int(w, "from_ticks", e.value);
        tavo_jw_int(w, "to_ticks", e.ticks);
        tavo_jw_int(w, "remaining", e.code);
        break;
    default: break;
    }
    tavo_jw_end(w);
}

// The slot of a new event at the end of the queue; a full queue lets its oldest go and counts it
// lost.
tavo_event &next_slot(tavo_events *q) {
    // With head 10 and 64 events waiting, head moves to 11 and the new event lands in (11 + 63) %
    // 64 = 10, the slot just given up.
    if (q->count >= k_event_ring) {
        q->head = (q->head + 1) % k_event_ring;
        q->count--;
        q->lost++;
    }
    // The slot still holds an older record, so the caller must set every field.
    tavo_event &e = q->ring[(q->head + q->count) % k_event_ring];
    q->count++;
    return e;
}

}  // namespace

void tavo_event_post(tavo_player *p, int32_t kind, const tavo_event_args &a) {
    if (!p) return;
    tavo_events &q = p->events;
    if (kind == k_event_warning) {
        // Ticks and text are not compared. Only the last warning is remembered, so a different one
        // in between lets the first be told again.
        if (a.what == q.last_warn_what && a.stream == q.last_warn_stream && a.code == q.last_warn_code &&
            a.value == q.last_warn_value)
            return;
        q.last_warn_what = a.what;
        q.last_warn_stream = a.stream;
        q.last_warn_code = a.code;
        q.last_warn_value = a.value;
    }
    tavo_event &e = next_slot(&q);
    e.kind = kind;
    e.what = a.what;
    e.stream = a.stream;
    e.code = a.code;
    e.sel[0] = p->eng.sel_video;
    e.sel[1] = p->eng.sel_audio;
    e.sel[2] = p->eng.sel_sub_primary;
    e.sel[3] = p->eng.sel_sub_secondary;
    e.ticks = a.ticks;
    e.value = a.value;
    e.clock_ticks = p->clock.clock_last;
    e.epoch = p->subs.epoch;
    copy_text(e.text, a.text);
}

int32_t tavo_event_error(tavo_player *p, int32_t code, int32_t continues) {
    if (!p) return code;
    tavo_events &q = p->events;
    // The message comes from the player's last error, so the failure must be recorded before this
    // call.
    const char *msg = last_error_text(p);
    char cut[k_event_text];
    copy_text(cut, msg);
    // Compares the cut text, since that is what was kept; a message over 191 bytes would otherwise
    // never match its own repeat.
    if (q.last_err_code == code && !strcmp(q.last_err_text, cut)) return code;
    q.last_err_code = code;
    memcpy(q.last_err_text, cut, sizeof cut);
    tavo_event_post(p, k_event_error, {.what = continues ? 1 : 0, .code = code, .text = cut});
    return code;
}

void tavo_event_input_end(tavo_player *p, int32_t reason) {
    if (!p) return;
    tavo_events &q = p->events;
    q.input_end = reason;
    // Code and text are copied now because a later failure may replace the last error before
    // playback reaches its end.
    q.input_code = reason == k_end_of_input ? 0 : p->err.last_err;
    copy_text(q.input_text, reason == k_end_of_input ? "" : last_error_text(p));
}

void tavo_event_playback_end(tavo_player *p) {
    // end_reason doubles as the mark that the end was told, so repeated calls post a single event.
    if (!p || p->events.end_reason != k_end_none) return;
    tavo_events &q = p->events;
    // With no input end stored, the reason falls back to the ordinary end of input.
    q.end_reason = q.input_end != k_end_none ? q.input_end : k_end_of_input;
    tavo_event_post(p, k_event_end, {.what = q.end_reason, .code = q.input_code, .text = q.input_text});
}

void tavo_event_seek(tavo_player *p, int64_t target, int64_t landed) {
    if (!p) return;
    tavo_events &q = p->events;
    // Playback can end again after a seek; with the old reason left in place,
    // tavo_event_playback_end would stay silent.
    q.end_reason = k_end_none;
    q.input_end = k_end_none;
    q.input_code = 0;
    q.input_text[0] = '\0';
    q.last_err_code = 0;
    q.last_err_text[0] = '\0';
    // Warnings are numbered from 1, so 0 matches none of them and the next one is told even if it
    // repeats an earlier one.
    q.last_warn_what = 0;
    tavo_event_post(p, k_event_seek, {.ticks = target, .value = landed});
}

void tavo_event_source_changed(tavo_player *p, int32_t index, const char *name, const tavo_events *from) {
    if (!p) return;
    tavo_events &q = p->events;
    q.end_reason = k_end_none;  // the new source has its own end
    q.input_end = k_end_none;
    q.input_code = 0;
    q.input_text[0] = '\0';
    q.last_err_code = 0;
    q.last_err_text[0] = '\0';
    q.last_warn_what = 0;
    // Posted ahead of the copied events, so that the change comes before them in the queue.
    tavo_event_post(p, k_event_source_changed, {.value = index, .text = name});
    for (int32_t i = 0; from && i < from->count; i++) {  // what its open told (copied as it was)
        // A direct copy keeps the selection, clock and epoch stamped by the other player;
        // tavo_event_post would replace them with this player's.
        next_slot(&q) = from->ring[(from->head + i) % k_event_ring];
    }
}

const char *tavo_end_reason_name(int32_t reason) {
    switch (reason) {
    case k_end_of_input: return "end_of_input";
    case k_end_read_error: return "read_error";
    case k_end_timeout: return "timeout";
    case k_end_interrupted: return "interrupted";
    case k_end_nothing_playable: return "nothing_playable";
    default: return "";
    }
}

// The ring and the kept texts are arrays inside the player record, so only this buffer has memory
// to free.
void tavo_events_close(tavo_player *p) { tavo_buf_free(&p->events.text); }

extern "C" {

TAVO_API const char *tavo_next_event(tavo_player *p) {
    if (!p) return "";
    tavo_events &q = p->events;
    // Each call, even on an empty queue, discards the text returned by the one before.
    tavo_buf_reset(&q.text);
    if (q.count == 0) return tavo_buf_text(&q.text, "");
    const tavo_event &e = q.ring[q.head];
    tavo_jw w = tavo_jw_start(&q.text);
    write_event(&w, e, q.lost);
    // e refers into the ring, so its slot is released only after the event is written.
    q.head = (q.head + 1) % k_event_ring;
    q.count--;
    // The loss is told once: after 70 unread events the first read reports 6 lost, the next 0.
    q.lost = 0;
    return tavo_buf_text(&q.text, "");
}

TAVO_API int32_t tavo_event_count(const tavo_player *p) { return p ? p->events.count : 0; }

}  // extern "C"
