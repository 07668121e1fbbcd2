// Subtitle rendering: the current cue of the primary and secondary subtitle streams becomes an
// RGBA picture handed to the backend's overlay slot, and is taken down when nothing is current.
#include <cstdlib>

#include "player/player.hpp"
#include "subtitle/render.hpp"
#include "subtitle/subtitle.hpp"

namespace {

// The size text cues are drawn at: the selected video's, else 1280 x 720.
void frame_size(const tavo_player *p, int32_t *w, int32_t *h) {
    *w = 0;
    *h = 0;
    if (p->eng.sel_video >= 0 && p->eng.sel_video < p->nb_streams) {
        const AVStream *st = p->streams[p->eng.sel_video].st;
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
    if (!p->subs.overlay_shown || !be || !be->subtitle_clear) return;
    be->subtitle_clear(be->user);
    p->subs.overlay_shown = 0;
}

// The cached track of slot `which` for stream s, built and parsed on first use.
int32_t stream_track(tavo_player *p, tavo_stream *s, int32_t which, int32_t w, int32_t h, ASS_Track **out) {
    ASS_Track *&track = p->subs.ass_track[which];
    const int32_t slot = static_cast<int32_t>(s - p->streams);
    if (track && p->subs.ass_track_stream[which] == slot && track->n_events > 0) {
        *out = track;
        return 0;
    }
    if (track) ass_free_track(track);
    track = nullptr;
    p->subs.ass_track_stream[which] = -1;
    tavo_buf script{};
    tavo_script_build(&script, s->st ? s->st->codecpar : nullptr, s->cues, s->cue_count, w, h);
    char codepage[] = "UTF-8";
    ASS_Track *built = script.data
                           ? ass_read_memory(p->subs.ass_lib, script.data, static_cast<size_t>(script.len), codepage)
                           : nullptr;
    tavo_buf_free(&script);
    if (!built) return tavo_set_err(p, TAVO_ERR_DECODE, "libass rejected the script");
    track = built;
    p->subs.ass_track_stream[which] = slot;
    *out = track;
    return 0;
}

}  // namespace

int32_t tavo_render_one(tavo_player *p, tavo_stream *s, int64_t time, int32_t which) {
    if (!s->cues || s->cue_count <= 0) return TAVO_PUMP_IDLE;
    const int64_t t = time - p->subs.subtitle_delay_ticks;
    int32_t idx = -1;
    for (int32_t i = 0; i < s->cue_count; i++) {
        if (s->cues[i].start_ticks <= t && t < s->cues[i].end_ticks) {
            idx = i;
            break;
        }
    }
    if (idx < 0) return TAVO_PUMP_IDLE;
    if (idx == p->subs.last_cue[which] && t >= p->subs.last_cue_ticks[which]) return TAVO_PUMP_PROGRESS;  // still on screen
    const tavo_cue *c = &s->cues[idx];

    uint8_t *rgba = nullptr;
    int32_t pw, ph, px, py, stride;
    if (c->kind == k_cue_image) {
        if (!c->bitmap || c->w <= 0 || c->h <= 0) return TAVO_ERR_NOMEM;
        rgba = tavo_palette_rgba(c);
        if (!rgba) return TAVO_ERR_NOMEM;
        pw = c->w;
        ph = c->h;
        px = c->x;
        py = c->y;
        stride = c->w * 4;
    } else {
        if (!c->ass || !p->cfg.sub_render) return TAVO_PUMP_IDLE;
        int32_t w, h;
        frame_size(p, &w, &h);
        if (tavo_libass_init(p, w, h) < 0) return TAVO_ERR_DECODE;
        ASS_Track *track = nullptr;
        int32_t e = stream_track(p, s, which, w, h, &track);
        if (e < 0) return e;
        const ASS_Image *img = ass_render_frame(p->subs.ass_renderer, track, t / 10000, nullptr);
        if (!img) {
            clear_overlay(p);
            return TAVO_PUMP_IDLE;
        }
        rgba = tavo_images_rgba(img, w, h, &stride);
        if (!rgba) return TAVO_ERR_NOMEM;
        pw = w;
        ph = h;
        px = py = 0;
    }
    const tavo_backend *be = p->backend;
    if (be && be->subtitle_overlay)
        be->subtitle_overlay(be->user, rgba, pw, ph, stride, px, py, c->start_ticks + p->subs.subtitle_delay_ticks,
                             c->end_ticks - c->start_ticks);
    free(rgba);
    p->subs.overlay_shown = 1;
    p->subs.last_cue[which] = idx;
    p->subs.last_cue_ticks[which] = t;
    return TAVO_PUMP_PROGRESS;
}

int32_t tavo_pump_subs(tavo_player *p) {
    if (!p || (p->eng.sel_sub_primary < 0 && p->eng.sel_sub_secondary < 0)) return TAVO_PUMP_IDLE;
    const tavo_sub_state &d = p->subs;
    const int32_t shown = d.overlay_shown, cue0 = d.last_cue[0], cue1 = d.last_cue[1];
    const int64_t at0 = d.last_cue_ticks[0], at1 = d.last_cue_ticks[1];
    int32_t r = tavo_render_subtitle(p, tavo_clock_now(p));
    if (r < 0) return TAVO_PUMP_IDLE;
    // A cue that stays on screen is no progress; only a change of the picture is, so that a
    // long cue neither keeps the pump busy nor holds the end of playback back.
    const bool changed = shown != d.overlay_shown || cue0 != d.last_cue[0] || cue1 != d.last_cue[1] ||
                         at0 != d.last_cue_ticks[0] || at1 != d.last_cue_ticks[1];
    return changed ? TAVO_PUMP_PROGRESS : TAVO_PUMP_IDLE;
}

extern "C" {

TAVO_API int32_t tavo_render_subtitle(tavo_player *p, int64_t time_ticks) {
    if (!p) return TAVO_ERR_ARG;
    bool shown = false;
    const int32_t sel[2] = {p->eng.sel_sub_primary, p->eng.sel_sub_secondary};
    for (int32_t which = 0; which < 2; which++) {
        if (sel[which] < 0 || sel[which] >= p->nb_streams) continue;
        tavo_stream *s = &p->streams[sel[which]];
        if (tavo_subs_load(p, s) != 0) continue;
        if (tavo_render_one(p, s, time_ticks, which) == TAVO_PUMP_PROGRESS) shown = true;
    }
    if (shown) return TAVO_PUMP_PROGRESS;
    if (p->subs.overlay_shown && p->backend && p->backend->subtitle_clear) {
        p->backend->subtitle_clear(p->backend->user);
        p->subs.overlay_shown = 0;
        p->subs.last_cue[0] = p->subs.last_cue[1] = -1;
    }
    return TAVO_PUMP_IDLE;
}

}  // extern "C"
