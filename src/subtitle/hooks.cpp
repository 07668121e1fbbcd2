// What the subtitles do when the engine seeks, flushes or selects, and a slot's cues at close.
#include <cstdlib>

#include "subtitle/subtitle.hpp"

void tavo_subs_on_seek(tavo_player *p) {
    for (int32_t &c : p->subs.next_cue) c = -1;
    p->subs.epoch++;
    const tavo_backend *be = p->backend;
    if (be && be->subtitle_clear) be->subtitle_clear(be->user);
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
    if (be && be->subtitle_clear) be->subtitle_clear(be->user);
    p->subs.overlay_shown = 0;
}

void tavo_cues_close(tavo_stream *s) {
    for (int c = 0; c < s->cue_count; c++) tavo_cue_free(&s->cues[c]);
    free(s->cues);
    s->cues = nullptr;
    s->cue_count = s->cue_cap = 0;
}
