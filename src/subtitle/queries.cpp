// Subtitle queries: cues counted and numbered over all subtitle streams, one cue as JSON or as
// text, a per-stream cursor walk, and the subtitle delay that shifts every reported time.
#include <climits>
#include <cstring>

#include "backend/callback.hpp"
#include "player/player.hpp"
#include "subtitle/subtitle.hpp"
#include "util/json_writer.hpp"

namespace {

constexpr int64_t k_max_delay_ticks = 6000000000LL;  // 600 s
// A query waits at most this long for the loader to read on; what it has not reached by then
// arrives with later queries and the subtitle pump.
constexpr int64_t k_query_scan_ns = 1000000000LL;

// Slot and list position of cue number n counted over all subtitle streams in table order.
bool locate(const tavo_player *p, int32_t n, int32_t *slot, int32_t *pos) {
    if (n < 0) return false;
    int64_t before = 0;
    for (int32_t i = 0; i < p->nb_streams; i++) {
        const tavo_stream *s = &p->streams[i];
        if (s->kind != TAVO_KIND_SUBTITLE) continue;
        if (n < before + s->cue_count) {
            *slot = i;
            *pos = static_cast<int32_t>(n - before);
            return true;
        }
        before += s->cue_count;
    }
    return false;
}

// Starts the loader on the first query and lets it read on (for a bounded time).
void load_empty(tavo_player *p) {
    for (int32_t i = 0; i < p->nb_streams; i++) {
        tavo_stream *s = &p->streams[i];
        if (s->kind == TAVO_KIND_SUBTITLE && s->cue_count == 0) tavo_subs_load(p, s);
    }
    tavo_subs_scan(p, INT64_MIN, INT64_MAX, k_query_scan_ns);
}

// One cue as a JSON object; the picture geometry only when asked for.
void cue_json(tavo_buf *b, int32_t stream, const tavo_cue *c, int64_t delay, bool geometry) {
    tavo_jw w = tavo_jw_start(b);
    tavo_jw_obj(&w, nullptr);
    tavo_jw_int(&w, "stream", stream);
    tavo_jw_int(&w, "start_ticks", tavo_add_sat(c->start_ticks, delay));
    tavo_jw_int(&w, "end_ticks", tavo_add_sat(c->end_ticks, delay));
    tavo_jw_str(&w, "kind", c->kind == k_cue_image ? "image" : "text");
    if (geometry) {
        tavo_jw_int(&w, "w", c->w);
        tavo_jw_int(&w, "h", c->h);
        tavo_jw_int(&w, "x", c->x);
        tavo_jw_int(&w, "y", c->y);
    }
    tavo_jw_str(&w, "text", c->text);
    tavo_jw_str(&w, "ass", c->ass);
    // image cues: the canvas their position and size lie on
    if (c->kind == k_cue_image) {
        tavo_jw_int(&w, "canvas_w", c->canvas_w);
        tavo_jw_int(&w, "canvas_h", c->canvas_h);
    }
    tavo_jw_end(&w);
}

}  // namespace

extern "C" {

TAVO_API int32_t tavo_sub_count(tavo_player *p) {
    if (!p) return 0;
    load_empty(p);
    int32_t total = 0;
    for (int32_t i = 0; i < p->nb_streams; i++) {
        const tavo_stream *s = &p->streams[i];
        if (s->kind == TAVO_KIND_SUBTITLE) total += s->cue_count;
    }
    return total;
}

TAVO_API int32_t tavo_sub_index_at(tavo_player *p, int32_t cue) {
    int32_t slot = -1, pos = 0;
    if (!p || !locate(p, cue, &slot, &pos)) return -1;
    return slot;
}

TAVO_API const char *tavo_sub_json(tavo_player *p, int32_t cue) {
    if (!p || cue < 0) return "{}";
    load_empty(p);
    int32_t slot = -1, pos = 0;
    tavo_buf_reset(&p->texts.json_buf);
    if (!locate(p, cue, &slot, &pos)) return "{}";
    const tavo_stream *s = &p->streams[slot];
    if (!s->cues) return "{}";
    cue_json(&p->texts.json_buf, slot, &s->cues[pos], p->subs.subtitle_delay_ticks, true);
    return tavo_buf_text(&p->texts.json_buf, "{}");
}

TAVO_API const char *tavo_sub_text(tavo_player *p, int32_t cue) {
    if (!p || cue < 0) return "";
    load_empty(p);
    int32_t slot = -1, pos = 0;
    if (!locate(p, cue, &slot, &pos)) return "";
    tavo_stream *s = &p->streams[slot];
    if (!s->cues) return "";
    tavo_cue *c = &s->cues[pos];
    if (c->kind != k_cue_text) return "";
    // made once: the pointer stays valid until the player closes
    if (!c->plain) c->plain = tavo_plain_text(c->ass ? c->ass : c->text);
    return c->plain ? c->plain : "";
}

TAVO_API int32_t tavo_set_subtitle_delay(tavo_player *p, int64_t delay_ticks) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (delay_ticks < -k_max_delay_ticks) delay_ticks = -k_max_delay_ticks;
    if (delay_ticks > k_max_delay_ticks) delay_ticks = k_max_delay_ticks;
    p->subs.subtitle_delay_ticks = delay_ticks;
    p->subs.last_cue[0] = p->subs.last_cue[1] = -1;  // the next pump redraws under the new delay
    const tavo_backend *be = p->backend;
    if (p->subs.overlay_shown && be && be->subtitle_clear) {
        tavo_be_call(p, be->subtitle_clear, be->user);
        p->subs.overlay_shown = 0;
    }
    return 0;
}

TAVO_API int64_t tavo_subtitle_delay(const tavo_player *p) { return p ? p->subs.subtitle_delay_ticks : 0; }

TAVO_API int32_t tavo_next_subtitle(tavo_player *p, int32_t stream, char *buf, int32_t buf_size) {
    if (!p) return TAVO_ERR_ARG;
    if (!buf || buf_size <= 0) return tavo_set_err(p, TAVO_ERR_ARG, "next subtitle: no buffer");
    if (stream < 0) stream = p->eng.sel_sub_primary;
    if (stream < 0 || stream >= p->nb_streams) return tavo_set_err(p, TAVO_ERR_RANGE, "next subtitle: no stream %d", stream);
    tavo_stream *s = &p->streams[stream];
    if (s->kind != TAVO_KIND_SUBTITLE) return tavo_set_err(p, TAVO_ERR_RANGE, "next subtitle: stream %d is not a subtitle", stream);
    tavo_subs_load(p, s);
    tavo_subs_scan(p, INT64_MIN, INT64_MAX, k_query_scan_ns);

    // the walk returns only cues still on screen at the last seek position or later
    const int64_t delay = p->subs.subtitle_delay_ticks;
    int32_t c = p->subs.next_cue[stream] < 0 ? 0 : p->subs.next_cue[stream];
    while (c < s->cue_count && tavo_add_sat(s->cues[c].end_ticks, delay) <= p->eng.last_seek_landed_ticks) c++;
    if (c >= s->cue_count) {
        p->subs.next_cue[stream] = c;
        return 2;
    }
    tavo_buf out = {};
    cue_json(&out, stream, &s->cues[c], delay, false);
    if (!out.data) {
        p->subs.next_cue[stream] = c;
        return tavo_set_err(p, TAVO_ERR_NOMEM, "next subtitle: no memory for the cue");
    }
    if (out.len >= static_cast<uint64_t>(buf_size)) {
        tavo_buf_free(&out);
        p->subs.next_cue[stream] = c;  // not consumed: a larger buffer gets the same cue
        return tavo_set_err(p, TAVO_ERR_ARG, "next subtitle: the cue needs %llu bytes", static_cast<unsigned long long>(out.len + 1));
    }
    memcpy(buf, out.data, out.len + 1);
    tavo_buf_free(&out);
    p->subs.next_cue[stream] = c + 1;
    return 0;
}

}  // extern "C"
