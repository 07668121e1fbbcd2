// Subtitle rendering: the current cue of the primary and secondary subtitle streams becomes an
// RGBA picture handed to the backend's overlay slot, and is taken down when nothing is current.
#include <cstdlib>

#include "core/core.hpp"
#include "subtitle/render.hpp"
#include "subtitle/subtitle.hpp"

namespace {

// The size text cues are drawn at: the selected video's, else 1280 x 720.
void frame_size(const tavo_player *p, int32_t *w, int32_t *h) {
    *w = 0;
    *h = 0;
    if (p->sel_video >= 0 && p->sel_video < p->nb_streams) {
        const AVStream *st = p->streams[p->sel_video].st;
        if (st && st->codecpar) {
            *w = st->codecpar->width;
            *h = st->codecpar->height;
        }
    }
    if (*w <= 0) *w = 1280;
    if (*h <= 0) *h = 720;
}

void clear_overlay(tavo_player *p) {
    const tavo_backend *be = p->backend;
    if (!p->overlay_shown || !be || !be->subtitle_clear) return;
    be->subtitle_clear(be->user);
    p->overlay_shown = 0;
}

// The cached track of slot `which` for stream s, built and parsed on first use.
int32_t stream_track(tavo_player *p, tavo_stream *s, int32_t which, int32_t w, int32_t h, ASS_Track **out) {
    ASS_Track *&track = p->ass_track[which];
    const int32_t slot = static_cast<int32_t>(s - p->streams);
    if (track && p->ass_track_stream[which] == slot && track->n_events > 0) {
        *out = track;
        return 0;
    }
    if (track) ass_free_track(track);
    track = nullptr;
    p->ass_track_stream[which] = -1;
    tavo_buf script{};
    ass_build_script(&script, s->st ? s->st->codecpar : nullptr, s->cues, s->cue_count, w, h);
    char codepage[] = "UTF-8";
    ASS_Track *built = script.data
                           ? ass_read_memory(p->ass_lib, script.data, static_cast<size_t>(script.len), codepage)
                           : nullptr;
    tavo_buf_free(&script);
    if (!built) return tavo_set_err(p, TAVO_ERR_DECODE, "libass rejected the script");
    track = built;
    p->ass_track_stream[which] = slot;
    *out = track;
    return 0;
}

}  // namespace

int32_t render_one(tavo_player *p, tavo_stream *s, int64_t time, int32_t which) {
    if (!s->cues || s->cue_count <= 0) return 1;
    const int64_t t = time - p->subtitle_delay_ticks;
    int32_t idx = -1;
    for (int32_t i = 0; i < s->cue_count; i++) {
        if (s->cues[i].start_ticks <= t && t < s->cues[i].end_ticks) {
            idx = i;
            break;
        }
    }
    if (idx < 0) return 1;
    if (idx == p->last_cue[which] && t >= p->last_cue_ticks[which]) return 0;  // still on screen
    const tavo_cue *c = &s->cues[idx];

    uint8_t *rgba = nullptr;
    int32_t pw, ph, px, py, stride;
    if (c->kind == 1) {
        if (!c->bitmap || c->w <= 0 || c->h <= 0) return TAVO_ERR_NOMEM;
        rgba = palette_rgba(c);
        if (!rgba) return TAVO_ERR_NOMEM;
        pw = c->w;
        ph = c->h;
        px = c->x;
        py = c->y;
        stride = c->w * 4;
    } else {
        if (!c->ass || !p->cfg.sub_render) return 1;
        int32_t w, h;
        frame_size(p, &w, &h);
        if (tavo_ass_init(p, w, h) < 0) return TAVO_ERR_DECODE;
        ASS_Track *track = nullptr;
        int32_t e = stream_track(p, s, which, w, h, &track);
        if (e < 0) return e;
        const ASS_Image *img = ass_render_frame(p->ass_renderer, track, t / 10000, nullptr);
        if (!img) {
            clear_overlay(p);
            return 1;
        }
        rgba = ass_to_rgba(img, w, h, &stride);
        if (!rgba) return TAVO_ERR_NOMEM;
        pw = w;
        ph = h;
        px = py = 0;
    }
    const tavo_backend *be = p->backend;
    if (be && be->subtitle_overlay)
        be->subtitle_overlay(be->user, rgba, pw, ph, stride, px, py, c->start_ticks + p->subtitle_delay_ticks,
                             c->end_ticks - c->start_ticks);
    free(rgba);
    p->overlay_shown = 1;
    p->last_cue[which] = idx;
    p->last_cue_ticks[which] = t;
    return 0;
}

int32_t tavo_pump_subs(tavo_player *p) {
    if (!p || (p->sel_sub_primary < 0 && p->sel_sub_secondary < 0)) return 1;
    const int32_t shown = p->overlay_shown;
    const int32_t cue[2] = {p->last_cue[0], p->last_cue[1]};
    const int64_t at[2] = {p->last_cue_ticks[0], p->last_cue_ticks[1]};
    int32_t r = tavo_render_subtitle(p, tavo_clock_now(p));
    if (r < 0) return 1;
    // A cue that stays on screen is no progress; only a change of the picture is, so that a
    // long cue neither keeps the pump busy nor holds the end of playback back.
    const bool changed = shown != p->overlay_shown || cue[0] != p->last_cue[0] || cue[1] != p->last_cue[1] ||
                         at[0] != p->last_cue_ticks[0] || at[1] != p->last_cue_ticks[1];
    return changed ? 0 : 1;
}

extern "C" {

TAVO_API int32_t tavo_render_subtitle(tavo_player *p, int64_t time_ticks) {
    if (!p) return TAVO_ERR_ARG;
    bool shown = false;
    const int32_t sel[2] = {p->sel_sub_primary, p->sel_sub_secondary};
    for (int32_t which = 0; which < 2; which++) {
        if (sel[which] < 0 || sel[which] >= p->nb_streams) continue;
        tavo_stream *s = &p->streams[sel[which]];
        if (tavo_subs_load(p, s) != 0) continue;
        if (render_one(p, s, time_ticks, which) == 0) shown = true;
    }
    if (shown) return 0;
    if (p->overlay_shown && p->backend && p->backend->subtitle_clear) {
        p->backend->subtitle_clear(p->backend->user);
        p->overlay_shown = 0;
        p->last_cue[0] = p->last_cue[1] = -1;
    }
    return 1;
}

}  // extern "C"
