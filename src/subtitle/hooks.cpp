// What the subtitles do when the engine seeks, flushes or selects, and a slot's cues at close.
#include <cstdlib>

#include "backend/callback.hpp"
#include "subtitle/runtime.hpp"
#include "subtitle/subtitle.hpp"

void tavo_subs_on_seek(tavo_player *p) {
    for (int32_t &c : p->subs.next_cue) c = -1;
    p->subs.epoch++;
    const tavo_backend *be = p->backend;
    if (be && be->subtitle_clear) tavo_be_call(p, be->subtitle_clear, be->user);
    p->subs.overlay_shown = 0;
    p->subs.last_cue[0] = p->subs.last_cue[1] = -1;
}

void tavo_subs_on_flush(tavo_player *p) { p->subs.epoch++; }

void tavo_subs_on_select(tavo_player *p) {
    // The drawing memory starts over, and whatever overlay is on screen comes down.
    for (int i = 0; i < 2; i++) {
        p->subs.last_cue[i] = -1;
        p->subs.last_cue_ticks[i] = 0;
    }
    const tavo_backend *be = p->backend;
    if (be && be->subtitle_clear) tavo_be_call(p, be->subtitle_clear, be->user);
    p->subs.overlay_shown = 0;
}

int64_t tavo_subs_last_end(const tavo_player *p) {
    const int32_t sel[2] = {p->eng.sel_sub_primary, p->eng.sel_sub_secondary};
    int64_t end = -1;
    for (const int32_t i : sel) {
        if (i < 0 || i >= p->nb_streams) continue;
        const tavo_stream *s = &p->streams[i];
        // cues gathered from the pump's packets are all in once the input has been read
        const bool gathered = p->subs.rt && p->subs.rt->mode == k_load_gather && p->eng.eof;
        if (!s->external && !tavo_subs_complete(p) && !gathered) return INT64_MAX;
        for (int32_t c = 0; c < s->cue_count; c++) {
            const int64_t e = s->cues[c].end_ticks;
            if (e > s->cues[c].start_ticks && e != INT64_MAX && e > end) end = e;
        }
    }
    return end < 0 ? -1 : tavo_add_sat(end, p->subs.subtitle_delay_ticks);
}

void tavo_cues_close(tavo_stream *s) {
    for (int c = 0; c < s->cue_count; c++) tavo_cue_free(&s->cues[c]);
    free(s->cues);
    s->cues = nullptr;
    s->cue_count = s->cue_cap = 0;
}
