// Stream selection: which video, audio and two subtitle streams play. Decoders open lazily in
// the stream pumps; a video or audio stream that starts while others play starts at the clock.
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

extern "C" {

TAVO_API int32_t tavo_select(tavo_player *p, int32_t video, int32_t audio, int32_t sub_primary,
                             int32_t sub_secondary) {
    if (!p) return TAVO_ERR_ARG;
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
