// Subtitle rendering: every cue active at the time, of the primary and the secondary stream,
// composed into one RGBA picture handed to the backend's overlay slot. A new picture goes over
// whenever the set of active cues changes (and while libass animates a text cue); the picture
// is taken down only when neither stream has anything to show.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "backend/callback.hpp"
#include "player/player.hpp"
#include "subtitle/render.hpp"
#include "subtitle/runtime.hpp"
#include "subtitle/subtitle.hpp"

namespace {

constexpr int32_t k_default_w = 1280;  // text frame without video
constexpr int32_t k_default_h = 720;
// The loader reads this far ahead of the subtitle time before a picture is drawn, so that the
// end of the picture's span is known; the rest of the source follows in the background.
constexpr int64_t k_scan_ahead_ticks = 30 * k_ticks_per_second;
constexpr int64_t k_scan_render_ns = 20000000;     // reading allowed per drawing (20 ms)
constexpr int64_t k_scan_background_ns = 1000000;  // reading per pump pass beyond that (1 ms)
constexpr int32_t k_max_active_images = 64;         // image cues of one stream drawn at once

// The space pictures are handed over in: the selected video's frame, else a 1280 x 720 text
// frame with image cues left on their canvas.
struct out_space {
    int32_t w, h;
    bool video;
};

out_space space_of(const tavo_player *p) {
    out_space o{0, 0, false};
    if (p->eng.sel_video >= 0 && p->eng.sel_video < p->nb_streams) {
        const AVStream *st = p->streams[p->eng.sel_video].st;
        if (st && st->codecpar) {
            o.w = st->codecpar->width;
            o.h = st->codecpar->height;
        }
    }
    o.video = o.w > 0 && o.h > 0;
    if (o.w <= 0) o.w = k_default_w;
    if (o.h <= 0) o.h = k_default_h;
    return o;
}

void clear_overlay(tavo_player *p, bool *changed) {
    const tavo_backend *be = p->backend;
    if (!p->subs.overlay_shown || !be || !be->subtitle_clear) return;
    tavo_be_call(p, be->subtitle_clear, be->user);
    p->subs.overlay_shown = 0;
    *changed = true;
}

bool text_drawable(const tavo_player *p, const tavo_cue *c) {
    return c->kind == k_cue_text && p->cfg.sub_render && c->ass && c->ass[0];
}

// Override tags and effects that make libass draw a cue differently as time goes on.
bool text_animated(const tavo_cue *c) {
    const char *a = c->ass;
    for (const char *tag : {"\\move", "\\fad", "\\t(", "\\k", "\\K"})
        if (strstr(a, tag)) return true;
    // the Effect field (Banner, Scroll) of a decoder event line: the eighth field
    const char *q = a;
    for (int i = 0; i < 7 && q; i++) q = strchr(q, ',') ? strchr(q, ',') + 1 : nullptr;
    return q && *q && *q != ',';
}

// The cached track of `which` for stream s: built on first use, and given the cues that arrived
// since then.
ASS_Track *stream_track(tavo_player *p, tavo_subs_rt *rt, tavo_stream *s, int32_t which, int32_t w, int32_t h) {
    ASS_Track *&track = p->subs.ass_track[which];
    const int32_t slot = s->index;
    if (track && p->subs.ass_track_stream[which] == slot && track->n_events > 0) {
        if (rt->track_cues[which] < s->cue_count) {
            tavo_buf lines{};
            tavo_script_events(&lines, s->cues, rt->track_cues[which], s->cue_count);
            if (lines.data) ass_process_data(track, lines.data, static_cast<int>(lines.len));
            tavo_buf_free(&lines);
            rt->track_cues[which] = s->cue_count;
        }
        return track;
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
    if (!built) {
        tavo_set_err(p, TAVO_ERR_DECODE, "libass rejected the script");
        return nullptr;
    }
    track = built;
    p->subs.ass_track_stream[which] = slot;
    rt->track_cues[which] = s->cue_count;
    return track;
}

// The frame libass draws for `which` at subtitle time t into pic (full frame); false: nothing.
bool text_picture(tavo_player *p, tavo_subs_rt *rt, tavo_stream *s, int32_t which, int64_t t, const out_space &o,
                  tavo_sub_pic *pic, int *change) {
    if (tavo_libass_init(p, o.w, o.h) < 0) return false;
    ASS_Track *track = stream_track(p, rt, s, which, o.w, o.h);
    ASS_Renderer *r = track ? tavo_libass_renderer_for(p, which, o.w, o.h) : nullptr;
    if (!r) return false;
    int detect = 0;
    const ASS_Image *img = ass_render_frame(r, track, t / 10000, &detect);
    if (change) *change = detect;
    if (!img) return false;
    int32_t stride = 0;
    uint8_t *rgba = tavo_images_rgba(img, o.w, o.h, &stride);
    if (!rgba) return false;
    pic->rgba = rgba;
    pic->x = pic->y = 0;
    pic->w = o.w;
    pic->h = o.h;
    return true;
}

// The secondary stream's pictures go to the top of the frame, clear of the primary's.
void lift_to_top(tavo_sub_pic *pic, int32_t frame_h) {
    if (static_cast<int64_t>(pic->y) + pic->h / 2 > frame_h / 2) pic->y = frame_h / 20;
}

// Image part of a stream's picture: the active image cues, scaled from the stream's canvas to
// the video frame when a video stream is selected.
bool image_picture(tavo_player *p, tavo_stream *s, const int32_t *idx, int32_t n, const out_space &o,
                   int32_t which, tavo_sub_pic *pic) {
    if (!tavo_pic_image_cues(p, s, idx, n, pic)) return false;
    const tavo_cue *first = &s->cues[idx[0]];
    int32_t cw = first->canvas_w, ch = first->canvas_h;
    if ((cw <= 0 || ch <= 0) && s->st && s->st->codecpar) {
        cw = s->st->codecpar->width;
        ch = s->st->codecpar->height;
    }
    int32_t frame_h = ch > 0 ? ch : pic->y + pic->h;
    if (o.video && cw > 0 && ch > 0) {
        if (!tavo_pic_scale(pic, static_cast<double>(o.w) / cw, static_cast<double>(o.h) / ch)) {
            tavo_pic_free(pic);
            return false;
        }
        frame_h = o.h;
    }
    if (which == 1) lift_to_top(pic, frame_h);
    return true;
}

// Works out what stream s shows at subtitle time t into slot `which`: the span over which the
// set of active cues holds, and their picture.
void compute_slot(tavo_player *p, tavo_subs_rt *rt, tavo_stream *s, int32_t which, int64_t t, const out_space &o) {
    tavo_sub_slot &sl = rt->slot[which];
    tavo_pic_free(&sl.pic);
    sl.stream = s->index;
    sl.cue_count = s->cue_count;
    sl.delay_ticks = p->subs.subtitle_delay_ticks;
    sl.out_w = o.w;
    sl.out_h = o.h;
    sl.animated = 0;
    int64_t from = INT64_MIN, to = INT64_MAX;
    int32_t images[k_max_active_images];
    int32_t nb_images = 0;
    bool text = false;
    int32_t first = -1;
    uint64_t hash = 1469598103934665603ULL;  // FNV-1a over the active indices and the space
    auto mix = [&hash](uint64_t v) { hash = (hash ^ v) * 1099511628211ULL; };
    mix(static_cast<uint64_t>(o.w));
    mix(static_cast<uint64_t>(o.h));
    mix(static_cast<uint64_t>(p->subs.subtitle_delay_ticks));
    for (int32_t i = 0; i < s->cue_count; i++) {
        const tavo_cue *c = &s->cues[i];
        if (c->start_ticks <= t) from = std::max(from, c->start_ticks);
        else to = std::min(to, c->start_ticks);
        if (c->end_ticks <= t) from = std::max(from, c->end_ticks);
        else to = std::min(to, c->end_ticks);
        if (!(c->start_ticks <= t && t < c->end_ticks)) continue;
        const bool image = c->kind == k_cue_image;
        if (!image && !text_drawable(p, c)) continue;
        if (first < 0) first = i;
        mix(static_cast<uint64_t>(i));
        if (image) {
            if (nb_images < k_max_active_images) images[nb_images++] = i;
        } else {
            text = true;
            if (text_animated(c)) sl.animated = 1;
        }
    }
    sl.from_ticks = from;
    sl.to_ticks = to;
    sl.set_hash = hash;
    p->subs.last_cue[which] = first >= 0 ? first : -2;  // -1 is left for "redraw" requests
    p->subs.last_cue_ticks[which] = t;

    tavo_sub_pic img{}, txt{};
    const bool has_img = nb_images > 0 && image_picture(p, s, images, nb_images, o, which, &img);
    const bool has_txt = text && text_picture(p, rt, s, which, t, o, &txt, nullptr);
    if (has_img && has_txt) {
        if (!tavo_pic_over(&txt, &img, &sl.pic)) memset(&sl.pic, 0, sizeof sl.pic);
        tavo_pic_free(&img);
        tavo_pic_free(&txt);
    } else {
        sl.pic = has_img ? img : txt;
    }
}

bool slot_current(const tavo_player *p, const tavo_sub_slot &sl, const tavo_stream *s, int32_t which, int64_t t,
                  const out_space &o) {
    return sl.stream == s->index && sl.cue_count == s->cue_count && sl.delay_ticks == p->subs.subtitle_delay_ticks &&
           sl.out_w == o.w && sl.out_h == o.h && p->subs.last_cue[which] != -1 && sl.from_ticks <= t && t < sl.to_ticks;
}

// Hands the composed picture of both slots to the backend.
void hand_over(tavo_player *p, tavo_subs_rt *rt, int64_t from, int64_t to, bool *changed) {
    const tavo_sub_pic *a = rt->slot[0].pic.rgba ? &rt->slot[0].pic : nullptr;
    const tavo_sub_pic *b = rt->slot[1].pic.rgba ? &rt->slot[1].pic : nullptr;
    if (!a && !b) {
        clear_overlay(p, changed);
        return;
    }
    tavo_sub_pic both{};
    const tavo_sub_pic *pic = a ? a : b;
    if (a && b) {
        if (!tavo_pic_over(a, b, &both)) return;
        pic = &both;
    }
    const tavo_backend *be = p->backend;
    if (be && be->subtitle_overlay)
        tavo_be_call(p, be->subtitle_overlay, be->user, pic->rgba, pic->w, pic->h, pic->w * 4, pic->x, pic->y,
                             tavo_add_sat(from, p->subs.subtitle_delay_ticks), tavo_sub_sat(to, from));
    tavo_pic_free(&both);
    p->subs.overlay_shown = 1;
    *changed = true;
}

}  // namespace

int32_t tavo_subs_render(tavo_player *p, int64_t time, bool *changed) {
    *changed = false;
    tavo_subs_rt *rt = tavo_subs_rt_get(p);
    if (!rt) return TAVO_SUB_NOTHING;
    const int64_t t = tavo_sub_sat(time, p->subs.subtitle_delay_ticks);
    const out_space o = space_of(p);
    const int32_t sel[2] = {p->eng.sel_sub_primary, p->eng.sel_sub_secondary};
    tavo_stream *streams[2] = {nullptr, nullptr};
    for (int32_t w = 0; w < 2; w++) {
        if (sel[w] < 0 || sel[w] >= p->nb_streams) continue;
        tavo_stream *s = &p->streams[sel[w]];
        if (tavo_subs_load(p, s) == 0) streams[w] = s;
    }
    if (streams[0] || streams[1]) tavo_subs_scan(p, t, tavo_add_sat(t, k_scan_ahead_ticks), k_scan_render_ns);

    bool redraw = false, animated_frame = false;
    for (int32_t w = 0; w < 2; w++) {
        tavo_sub_slot &sl = rt->slot[w];
        tavo_stream *s = streams[w];
        if (!s) {
            if (sl.pic.rgba) redraw = true;
            tavo_pic_free(&sl.pic);
            sl.stream = -1;
            continue;
        }
        if (!slot_current(p, sl, s, w, t, o)) {
            const bool had = sl.pic.rgba != nullptr, forced = p->subs.last_cue[w] == -1;
            const uint64_t old_hash = sl.set_hash;
            const int64_t old_from = sl.from_ticks, old_to = sl.to_ticks;
            compute_slot(p, rt, s, w, t, o);
            const bool same = !forced && had && sl.pic.rgba && sl.set_hash == old_hash && sl.from_ticks == old_from &&
                              sl.to_ticks == old_to;
            if ((had || sl.pic.rgba) && !same) redraw = true;
            continue;
        }
        if (!sl.animated) continue;
        // an animated text cue: a new frame whenever libass says its picture changed
        tavo_sub_pic txt{};
        int change = 0;
        if (text_picture(p, rt, s, w, t, o, &txt, &change) && change) {
            tavo_pic_free(&sl.pic);
            sl.pic = txt;
            redraw = animated_frame = true;
        } else {
            tavo_pic_free(&txt);
        }
    }
    const bool shown = rt->slot[0].pic.rgba || rt->slot[1].pic.rgba;
    if (redraw) {
        int64_t from = INT64_MIN, to = INT64_MAX;
        for (int32_t w = 0; w < 2; w++) {
            if (!streams[w]) continue;
            from = std::max(from, rt->slot[w].from_ticks);
            to = std::min(to, rt->slot[w].to_ticks);
        }
        if (animated_frame) from = t;
        hand_over(p, rt, from, to, changed);
    }
    return shown ? TAVO_SUB_SHOWN : TAVO_SUB_NOTHING;
}

int32_t tavo_pump_subs(tavo_player *p) {
    if (!p || (p->eng.sel_sub_primary < 0 && p->eng.sel_sub_secondary < 0)) return TAVO_PUMP_IDLE;
    bool changed = false;
    tavo_subs_render(p, tavo_clock_now(p), &changed);
    // the rest of the source's cues, a little on every pass
    const bool read = tavo_subs_scan(p, INT64_MIN, INT64_MAX, k_scan_background_ns) > 0;
    return (changed || read) ? TAVO_PUMP_PROGRESS : TAVO_PUMP_IDLE;
}

extern "C" {

TAVO_API int32_t tavo_render_subtitle(tavo_player *p, int64_t time_ticks) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    bool changed = false;
    return tavo_subs_render(p, time_ticks, &changed);
}

}  // extern "C"
