// Stream selection: which video, audio and two subtitle streams play. Decoders open lazily in
// the stream pumps; a video or audio stream that starts while others play starts at the clock.
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "backend/callback.hpp"
#include "engine/engine.hpp"
#include "engine/subs_hooks.hpp"
#include "player/player.hpp"

// TAVO_SELECT_UNCHANGED and every negative value other than TAVO_SELECT_NONE keep the current
// selection; TAVO_SELECT_NONE selects none.
static void apply_one(int32_t *field, int32_t value) {
    if (value >= 0) *field = value;
    else if (value == TAVO_SELECT_NONE) *field = -1;
}

static bool kind_is(const tavo_player *p, int32_t pos, int32_t kind) {
    return pos < 0 || p->streams[pos].kind == kind;
}

// Adaptive streams (HLS, DASH) download each variant on its own, so the demuxer reads only the
// selected video and audio streams there; elsewhere the streams are interleaved in one file and
// every stream stays readable (subtitle cue scanning reads from the same demuxer).
void tavo_select_discard(tavo_player *p) {
    AVFormatContext *f = p->src.fmt;
    if (!f || !f->iformat || !f->iformat->name) return;
    const char *name = f->iformat->name;
    if (strcmp(name, "hls") != 0 && strcmp(name, "dash") != 0) return;
    for (int32_t i = 0; i < p->nb_streams; i++) {
        const tavo_stream &s = p->streams[i];
        if (s.external || !s.st || static_cast<unsigned>(i) >= f->nb_streams || f->streams[i] != s.st) continue;
        if (s.kind != TAVO_KIND_VIDEO && s.kind != TAVO_KIND_AUDIO) continue;
        const bool on = i == p->eng.sel_video || i == p->eng.sel_audio;
        s.st->discard = on ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
}

extern "C" {

TAVO_API int32_t tavo_select(tavo_player *p, int32_t video, int32_t audio, int32_t sub_primary,
                             int32_t sub_secondary) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    if (p->closed) return TAVO_ERR_CLOSED;
    if (video >= p->nb_streams || audio >= p->nb_streams || sub_primary >= p->nb_streams ||
        sub_secondary >= p->nb_streams)
        return tavo_set_err(p, TAVO_ERR_RANGE, "stream index out of range");
    if (!kind_is(p, video, TAVO_KIND_VIDEO)) return tavo_set_err(p, TAVO_ERR_ARG, "stream %d is not video", video);
    if (!kind_is(p, audio, TAVO_KIND_AUDIO)) return tavo_set_err(p, TAVO_ERR_ARG, "stream %d is not audio", audio);
    if (!kind_is(p, sub_primary, TAVO_KIND_SUBTITLE))
        return tavo_set_err(p, TAVO_ERR_ARG, "stream %d is not a subtitle", sub_primary);
    if (!kind_is(p, sub_secondary, TAVO_KIND_SUBTITLE))
        return tavo_set_err(p, TAVO_ERR_ARG, "stream %d is not a subtitle", sub_secondary);

    const int32_t old_video = p->eng.sel_video, old_audio = p->eng.sel_audio;
    apply_one(&p->eng.sel_video, video);
    apply_one(&p->eng.sel_audio, audio);
    tavo_select_discard(p);  // before the restart, so that the new streams are read from there
    const int32_t new_video = p->eng.sel_video != old_video ? p->eng.sel_video : -1;
    const int32_t new_audio = p->eng.sel_audio != old_audio ? p->eng.sel_audio : -1;
    if (new_video >= 0 || new_audio >= 0) tavo_start_selected(p, new_video, new_audio);
    apply_one(&p->eng.sel_sub_primary, sub_primary);
    apply_one(&p->eng.sel_sub_secondary, sub_secondary);

    tavo_subs_on_select(p);
    return 0;
}

TAVO_API int32_t tavo_selected(const tavo_player *p, int32_t which) {
    if (!p) return -1;
    switch (which) {
    case TAVO_SELECTED_VIDEO: return p->eng.sel_video;
    case TAVO_SELECTED_AUDIO: return p->eng.sel_audio;
    case TAVO_SELECTED_SUB_PRIMARY: return p->eng.sel_sub_primary;
    case TAVO_SELECTED_SUB_SECONDARY: return p->eng.sel_sub_secondary;
    default: return -1;
    }
}

}  // extern "C"
