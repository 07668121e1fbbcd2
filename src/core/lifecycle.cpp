/*
 * Creates, opens and destroys players. An open allocates the record, hooks the interrupt callback
 * into the demuxer, lets FFmpeg open the path and hands the result to tavo_open_finish, which
 * probes the source and returns the player or closes it. The open deadline is held in the player,
 * where the callback polls it while FFmpeg blocks. Failures after the record exists end in
 * tavo_close, so that function must cope with a player that is only partly built.
 */
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libswresample/swresample.h>
}

#include "backend/backend.hpp"
#include "core/core.hpp"
#include "engine/queue.hpp"
#include "passthrough/passthrough.hpp"
#include "subtitle/subtitle.hpp"

tavo_player *tavo_player_new(const char *config_json) {
    // Zeroed memory leaves the pointers null and the counts 0, which is what lets tavo_close run
    // at any later stage.
    auto *p = static_cast<tavo_player *>(calloc(1, sizeof(tavo_player)));
    if (!p) return nullptr;
    tavo_cfg_defaults(&p->cfg);
    // 0 is a real stream index, so "none selected" has to be set to -1 explicitly.
    p->sel_video = p->sel_audio = p->sel_sub_primary = p->sel_sub_secondary = -1;
    p->rate = 1.0;
    for (auto &id : p->ass_track_stream) id = -1;
    for (auto &c : p->last_cue) c = -1;
    tavo_cfg_parse(&p->cfg, config_json);  // text that is not an object leaves the defaults
    return p;
}

// FFmpeg polls this during blocking calls and gives up on a nonzero answer. A deadline of 0 means
// no limit; the host's own interrupt function is asked only if the deadline has not passed.
int tavo_interrupt_cb(void *opaque) {
    auto *p = static_cast<tavo_player *>(opaque);
    if (!p) return 0;
    if (p->open_deadline_ns != 0 && tavo_now_ns() > p->open_deadline_ns) return 1;
    if (p->io.interrupt && p->io.interrupt(p->io.user) != 0) return 1;
    return 0;
}

void tavo_close_streams(tavo_player *p) {
    if (!p) return;
    const tavo_backend *be = p->backend;
    for (int i = 0; i < p->nb_streams; i++) {
        tavo_stream *s = &p->streams[i];
        // A held hardware frame goes back to the backend before the decoder it came from is closed
        // below.
        if (s->hw_frame_held && be && be->hw_frame_free) {
            be->hw_frame_free(be->user, &s->hw_frame);
        }
        s->hw_frame_held = 0;
        av_frame_free(&s->frame);
        av_frame_free(&s->spare_frame);
        if (s->hw_dec && be && be->hw_close) be->hw_close(be->user, s->hw_dec);
        s->hw_dec = nullptr;
        avcodec_free_context(&s->dec);
        s->dec_open = 0;
        swr_free(&s->swr);
        av_channel_layout_uninit(&s->ch_layout);
        tavo_pt_close(&s->pt);
        s->pt.pt_mode = k_pt_undecided;
        // Cues hold resources of their own, so each is released before the array that contains
        // them.
        for (int c = 0; c < s->cue_count; c++) tavo_cue_free(&s->cues[c]);
        free(s->cues);
        s->cues = nullptr;
        s->cue_count = s->cue_cap = 0;
        tavo_q_free(&s->queue);
    }
    p->nb_streams = 0;
}

// Takes over the player: on failure it is closed here and null is returned, so the caller must not
// touch p again.
tavo_player *tavo_open_finish(tavo_player *p, int open_result, const char *label) {
    int32_t failed = 0;
    if (open_result < 0) {
        tavo_set_open_err(TAVO_ERR_OPEN, label, open_result);
        failed = 1;
    } else if (tavo_probe(p) < 0) {
        tavo_set_open_err(TAVO_ERR_OPEN, "probe failed", 0);
        failed = 1;
    }
    // Cleared only after the probe, so one deadline covers both opening and probing, and later
    // reads are not cut short by it.
    p->open_deadline_ns = 0;
    if (failed) {
        tavo_close(p);
        return nullptr;
    }
    return p;
}

extern "C" {

TAVO_API const char *tavo_version(void) { return "1.1.0"; }

TAVO_API tavo_player *tavo_open_path(const char *path, const char *config_json) {
    if (!path || !*path) return nullptr;
    tavo_player *p = tavo_player_new(config_json);
    if (!p) return nullptr;
    avformat_network_init();
    p->fmt = avformat_alloc_context();
    if (!p->fmt) {
        tavo_close(p);
        return nullptr;
    }
    // Set before avformat_open_input, since that call can already block on the source.
    p->fmt->interrupt_callback.callback = tavo_interrupt_cb;
    p->fmt->interrupt_callback.opaque = p;
    // Milliseconds to nanoseconds in 64 bits: 3000 ms becomes 3000000000 ns, which would not fit
    // in int32_t.
    if (p->cfg.open_timeout_ms > 0) p->open_deadline_ns = tavo_now_ns() + p->cfg.open_timeout_ms * 1000000LL;

    AVDictionary *opts = nullptr;
    if (p->cfg.ca_file[0]) av_dict_set(&opts, "ca_file", p->cfg.ca_file, 0);
    av_dict_set(&opts, "tls_verify", p->cfg.tls_verify ? "1" : "0", 0);
    // On failure p->fmt is also set to null, so the later tavo_close does not free it twice.
    // Options FFmpeg did not use are left in opts for the av_dict_free below.
    int e = avformat_open_input(&p->fmt, path, nullptr, &opts);  // frees the context on failure
    av_dict_free(&opts);
    return tavo_open_finish(p, e, "avformat_open_input");
}

TAVO_API void tavo_close(tavo_player *p) {
    if (!p) return;
    av_packet_free(&p->pending_pkt);
    av_packet_free(&p->read_pkt);
    tavo_close_streams(p);
    tavo_subs_close_external(p);
    tavo_libass_close(p);
    avformat_close_input(&p->fmt);
    // Freed after the demuxer, which reads through it and does not free a custom I/O context
    // itself. The buffer belongs to that context, so io_buf is only cleared.
    tavo_free_avio(&p->avio);
    p->io_buf = nullptr;
    free(p->chapters_json);
    free(p->attachments_json);
    p->chapters_json = p->attachments_json = nullptr;
    tavo_buf_free(&p->json_buf);
    tavo_buf_free(&p->md5_buf);
    tavo_buf_free(&p->err_buf);
    p->closed = 1;
    // Comes after the streams are closed, because the backend hooks called there may belong to the
    // fake.
    tavo_fake_attach_free(p);
    free(p);
}

TAVO_API int32_t tavo_is_closed(const tavo_player *p) { return (!p || p->closed) ? 1 : 0; }

}  // extern "C"
