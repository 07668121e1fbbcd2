// The engine's housekeeping of the stream slots and of its own record: the one slot reset that
// seek and flush share, and the release at close.
#include <cstring>

extern "C" {
#include <libswresample/swresample.h>
}

#include "backend/callback.hpp"
#include "engine/engine.hpp"
#include "engine/loop.hpp"
#include "engine/passthrough.hpp"
#include "report/events.hpp"

// Empties the slot but keeps its decoder open. The kind decides what survives: k_reset_flush
// leaves done as it was, and only k_reset_seek zeroes the held frame's times.
void tavo_slot_reset(tavo_player *p, tavo_stream *s, tavo_reset_kind kind) {
    const tavo_backend *be = p->backend;
    tavo_q_clear(&s->queue);
    if (s->dec.ctx) {
        avcodec_flush_buffers(s->dec.ctx);
        s->dec.ctx->skip_frame = AVDISCARD_DEFAULT;  // every frame is decoded again from here
    }
    if (!s->dec.sw && s->dec.hw && be && be->hw_flush) tavo_be_call(p, be->hw_flush, be->user, s->dec.hw);
    if (kind != k_reset_flush) s->progress.done = 0;
    // Left set, next_played would report the end at eof without sending the null packet that
    // drains the decoder.
    s->progress.drained = 0;
    s->progress.ended = 0;
    s->progress.skip_armed = 0;
    s->progress.read_any = 0;  // what the demuxer reads next comes from a new position
    s->progress.reread = 0;
    s->skips.n = 0;  // the frames the decoder held went with the flush
    av_frame_free(&s->held.frame);
    if (kind == k_reset_seek) s->held.pts = s->held.dur = 0;
    if (s->held.hw_held && be && be->hw_frame_free) tavo_be_call(p, be->hw_frame_free, be->user, &s->held.hw_frame);
    // Cleared with the release, so that the hardware frame is not given back twice.
    s->held.hw_held = 0;
    tavo_tempo_close(&s->conv.tempo);
}

// Needs an open software context. The pending packet goes too, since it was read at the old
// position; the held frame stays. decode_before calls this before it repositions the demuxer.
void tavo_engine_lend_slot(tavo_player *p, tavo_stream *s) {
    avcodec_flush_buffers(s->dec.ctx);
    tavo_q_clear(&s->queue);
    av_packet_free(&p->eng.pending_pkt);
    p->eng.moved = 1;
}

// While eof stays set, next_played asks the demuxer for nothing more.
void tavo_engine_forget_end(tavo_player *p) {
    p->eng.eof = 0;
    p->eng.moved = 0;
}

void tavo_log_fallback(tavo_player *p, int32_t stream, int32_t reason) {
    tavo_event_post(p, k_event_warning, {.what = k_warn_fallback, .stream = stream, .value = reason});
    // The warning is already posted, so a fallback beyond the bound is still announced; the list
    // keeps the earliest ones.
    if (p->eng.nb_fallbacks >= k_max_fallbacks) return;
    tavo_fallback *f = &p->eng.fallbacks[p->eng.nb_fallbacks];
    f->stream = stream;
    f->reason = reason;
    f->at_ticks = tavo_clock_now(p);
    p->eng.nb_fallbacks++;
}

void tavo_engine_close_slot(tavo_player *p, tavo_stream *s) {
    const tavo_backend *be = p->backend;
    // The held hardware frame goes back before hw_close ends the decoder handle.
    if (s->held.hw_held && be && be->hw_frame_free) tavo_be_call(p, be->hw_frame_free, be->user, &s->held.hw_frame);
    s->held.hw_held = 0;
    av_frame_free(&s->held.frame);
    av_frame_free(&s->held.spare);
    if (s->dec.hw && be && be->hw_close) tavo_be_call(p, be->hw_close, be->user, s->dec.hw);
    s->dec.hw = nullptr;
    avcodec_free_context(&s->dec.ctx);
    s->dec.open = 0;
    swr_free(&s->conv.swr);
    av_channel_layout_uninit(&s->conv.ch_layout);
    tavo_tempo_close(&s->conv.tempo);
    tavo_pt_close(&s->pt);
    s->pt.pt_mode = k_pt_undecided;
}

// Frees what the engine record owns; decoders and held frames are left to tavo_engine_close_slot.
void tavo_engine_close(tavo_player *p) {
    av_packet_free(&p->eng.pending_pkt);
    av_packet_free(&p->eng.read_pkt);
    tavo_convert_close(&p->eng.convert);
    tavo_step_release(p);
    tavo_loop_close(p);
}
