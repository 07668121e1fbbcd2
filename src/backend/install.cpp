extern "C" {
#include <libavutil/channel_layout.h>
#include <libavformat/avformat.h>
}

#include "backend/backend.hpp"
#include "backend/callback.hpp"
#include "player/player.hpp"
#include "report/events.hpp"

// A missing player, backend, hook or stream counts as success, because there is nothing to
// configure. Once the hook is called, any nonzero answer becomes TAVO_ERR_REFUSED and the
// backend's own code is not passed on.
int32_t tavo_backend_audio_configure(tavo_player *p, tavo_stream *s) {
    const tavo_backend *be = p ? p->backend : nullptr;
    if (!be || !be->audio_configure || !s || !s->st) return 0;
    const AVCodecParameters *cp = s->st->codecpar;
    char layout[128] = {0};
    av_channel_layout_describe(&cp->ch_layout, layout, sizeof layout);
    // Rate, channel count and layout come from the stream, but the sample format is always
    // interleaved float, whatever the codec decodes to.
    int32_t r = tavo_be_call(p, be->audio_configure, be->user, cp->sample_rate, cp->ch_layout.nb_channels, AV_SAMPLE_FMT_FLT, layout);
    return r == 0 ? 0 : TAVO_ERR_REFUSED;
}

// Returns 0 when the call may go ahead, otherwise the error code that the caller should return at
// once.
int32_t tavo_callback_refusal(tavo_player *p, const char *function) {
    if (!p || p->callback_depth <= 0) return 0;
    const int32_t code = tavo_set_err(
        p, TAVO_ERR_UNAVAILABLE, "%s: not allowed from inside a callback of this player; call it after the callback returns",
        function);
    // The event's text is the message just stored in err_buf, so tavo_set_err has to run first.
    tavo_event_post(p, k_event_warning, {.what = k_warn_callback_refused, .code = code, .text = p->err.err_buf.data});
    return code;
}

extern "C" {

TAVO_API int32_t tavo_install_backend(tavo_player *p, const tavo_backend *backend) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t r = tavo_callback_refusal(p, __func__)) return r;
    if (!backend) return tavo_set_err(p, TAVO_ERR_ARG, "backend: no table given");
    if (backend->abi < TAVO_BACKEND_ABI_MIN || backend->abi > TAVO_BACKEND_ABI_MAX)
        return tavo_set_err(p, TAVO_ERR_UNSUPPORTED, "backend abi %d not in %d..%d", backend->abi,
                            TAVO_BACKEND_ABI_MIN, TAVO_BACKEND_ABI_MAX);
    // Only the pointer is kept, so the table must stay valid for as long as the player can call
    // it, including during tavo_close.
    p->backend = backend;
    return 0;
}

TAVO_API const char *tavo_backend_name(const tavo_player *p) {
    if (!p || !p->backend || !p->backend->name) return "";
    return p->backend->name;
}

}  // extern "C"
