// Audio pump: decodes the selected audio stream one frame at a time and hands it to the backend
// as interleaved 32-bit float, or hands the step to the S/PDIF passthrough pump.
#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "backend/callback.hpp"
#include "backend/backend.hpp"
#include "engine/audio_gap.hpp"
#include "engine/audio_landing.hpp"
#include "engine/engine.hpp"
#include "engine/loop.hpp"
#include "engine/passthrough.hpp"
#include "player/player.hpp"

namespace {

constexpr int32_t k_packet_budget = 8;

// Builds (or keeps) the resampler for this frame. The input channel count is part of the reuse
// test besides rate, format and output channels: a resampler fed a frame with fewer planes than
// it was built for would read past the frame's planes.
int32_t ensure_resampler(tavo_player *p, tavo_stream *s, const AVFrame *f, int32_t rate, int32_t channels) {
    if (s->conv.swr && s->conv.rate == rate && s->conv.in_fmt == f->format && s->conv.channels == channels &&
        (f->ch_layout.nb_channels <= 0 || f->ch_layout.nb_channels == s->conv.ch_layout.nb_channels))
        return 0;
    swr_free(&s->conv.swr);
    av_channel_layout_uninit(&s->conv.ch_layout);
    AVChannelLayout out_layout{};
    av_channel_layout_default(&out_layout, channels);
    AVChannelLayout in_layout{};  // zeroed: the copy releases what the target held first
    if (f->ch_layout.nb_channels > 0) {
        if (av_channel_layout_copy(&in_layout, &f->ch_layout) < 0)
            av_channel_layout_default(&in_layout, f->ch_layout.nb_channels);
    } else {
        av_channel_layout_default(&in_layout, channels);
    }
    int e = swr_alloc_set_opts2(&s->conv.swr, &out_layout, AV_SAMPLE_FMT_FLT, rate, &in_layout,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    if (e >= 0 && s->conv.swr) e = swr_init(s->conv.swr);
    av_channel_layout_uninit(&out_layout);
    if (e < 0 || !s->conv.swr) {
        av_channel_layout_uninit(&in_layout);
        swr_free(&s->conv.swr);
        return tavo_set_err(p, TAVO_ERR_DECODE, "swr init failed");
    }
    s->conv.ch_layout = in_layout;  // the input layout the resampler was built for; released at close
    s->conv.rate = rate;
    s->conv.in_fmt = f->format;
    s->conv.channels = channels;
    return 0;
}

// Decodes until one frame comes out: TAVO_PUMP_PROGRESS a frame, TAVO_PUMP_IDLE the queue ran dry
// or the packet budget is spent, TAVO_PUMP_ENDED end of stream (after the end of input was
// signalled), negative error. A packet that fails to decode is skipped (counted, its message
// kept as the last error) and decoding goes on with the next one, as FFmpeg's own programs do;
// so a stream whose every packet fails plays nothing and ends with the input.
int32_t receive_one(tavo_player *p, tavo_stream *s, AVFrame *f) {
    int32_t budget = k_packet_budget;
    for (;;) {
        int r = avcodec_receive_frame(s->dec.ctx, f);
        if (r == 0) return TAVO_PUMP_PROGRESS;
        if (r == AVERROR_EOF) return TAVO_PUMP_ENDED;
        if (r != AVERROR(EAGAIN)) {
            tavo_decode_error(p, s, r, "audio receive_frame");
            // after the end of input a decoder that fails instead of ending is finished
            if (s->progress.drained) return TAVO_PUMP_ENDED;
        }
        AVPacket *pkt = tavo_q_pop(&s->queue);
        if (!pkt) {
            // At the end of the input the decoder gives out what it still holds, then ends.
            if (!(p->eng.eof || tavo_loop_slot_done(p, s)) || s->progress.drained) return TAVO_PUMP_IDLE;
            avcodec_send_packet(s->dec.ctx, nullptr);
            s->progress.drained = 1;
            continue;
        }
        int e = avcodec_send_packet(s->dec.ctx, pkt);
        av_packet_free(&pkt);  // a packet refused with EAGAIN is lost
        if (e < 0 && e != AVERROR(EAGAIN)) tavo_decode_error(p, s, e, "audio send_packet");
        if (--budget <= 0) return TAVO_PUMP_IDLE;
    }
}

// A decoded frame's time on the player timeline, -1 when it has none.
int64_t frame_ticks(tavo_player *p, const tavo_stream *s, const AVFrame *f) {
    const int64_t pts = f->best_effort_timestamp;
    return pts == AV_NOPTS_VALUE ? -1 : tavo_pts(p, s->st->time_base, pts);
}

// Converts one frame whose time is t (ticks, -1 none) and hands it to the backend. What silence
// written before already covers is left out, so that the sound after a hole goes on from the
// silence's end.
int32_t write_frame(tavo_player *p, tavo_stream *s, AVFrame *f, tavo_pcm_format out, int64_t t) {
    const int32_t rate = out.rate;
    const int32_t channels = out.channels;
    if (ensure_resampler(p, s, f, rate, channels) < 0) return TAVO_ERR_DECODE;

    const int64_t n_out = av_rescale_rnd(swr_get_delay(s->conv.swr, f->sample_rate) + f->nb_samples, rate,
                                         f->sample_rate, AV_ROUND_UP);
    if (n_out <= 0 || n_out > INT32_MAX / (4LL * channels)) return 0;  // nothing, or more than one buffer can hold

    uint8_t *buf = nullptr;
    int size = av_samples_alloc(&buf, nullptr, channels, static_cast<int>(n_out), AV_SAMPLE_FMT_FLT, 1);
    if (size < 0 || !buf) return tavo_set_err(p, TAVO_ERR_NOMEM, "av_samples_alloc");

    int n = swr_convert(s->conv.swr, &buf, static_cast<int>(n_out), const_cast<const uint8_t **>(f->extended_data),
                        f->nb_samples);
    const int64_t covered = n > 0 ? tavo_audio_covered_frames(p, t, rate) : 0;
    const int64_t keep = n > 0 ? tavo_loop_audio_keep(p, s, t, rate, n) : 0;  // a loop's pass ends at B
    if (keep > covered) {
        const int32_t skip_bytes = static_cast<int32_t>(covered) * channels * 4;
        uint8_t *planes[1] = {buf + skip_bytes};
        const int32_t frames = static_cast<int32_t>(keep - covered);
        const int32_t bytes = keep == n ? size - skip_bytes : frames * channels * 4;
        if (covered > 0) t = p->eng.audio_end_ticks;  // the silence's end, where this sound goes on
        tavo_audio_gain_apply(p, s, reinterpret_cast<float *>(planes[0]), static_cast<int64_t>(frames) * channels);
        tavo_audio_put(p, s, planes[0], bytes, frames, channels, rate, t);  // at the playback rate
        p->eng.audio_end_silent = 0;
    }
    av_freep(&buf);
    return 0;
}

}  // namespace

int32_t tavo_pump_audio(tavo_player *p) {
    if (!p || p->eng.sel_audio < 0 || p->eng.sel_audio >= p->nb_streams) return TAVO_PUMP_IDLE;
    tavo_stream *s = &p->streams[p->eng.sel_audio];

    if (s->pt.pt_mode == k_pt_undecided) tavo_pt_decide(p, s);
    if (s->pt.pt_mode == k_pt_bitstream) return tavo_pt_pump(p, s);

    if (tavo_decoder_open(p, s, 1) < 0) return TAVO_ERR_DECODE;  // its message is recorded
    if (!s->dec.ctx)
        return tavo_set_err(p, TAVO_ERR_DECODE, "audio: stream %d has no software decoder", p->eng.sel_audio);
    if (!s->conv.swr) tavo_backend_audio_configure(p, s);  // the PCM format, until the first frame is converted

    const tavo_backend *be = p->backend;
    const bool plays = be && be->audio_write;
    // A frame decoded earlier (by a seek's landing) begins at the landing.
    if (s->held.frame && !tavo_audio_trim(p, s, s->held.frame, &s->held.pts)) {
        tavo_give_back_frame(s, s->held.frame);
        s->held.frame = nullptr;
    }
    // A frame decoded earlier waits for the silence before its time.
    if (s->held.frame) {
        if (plays && tavo_audio_gap_before(p, s->held.pts))
            return tavo_audio_write_silence(p, tavo_pcm_format_of(s), s->held.pts);
        AVFrame *held = s->held.frame;
        s->held.frame = nullptr;
        const int32_t r = plays ? write_frame(p, s, held, tavo_pcm_format_of(s), s->held.pts) : TAVO_PUMP_PROGRESS;
        tavo_give_back_frame(s, held);
        return r;
    }

    // the slot's spare frame serves every step; it goes back whatever the step's outcome
    auto give_back = [s](AVFrame *f) { tavo_give_back_frame(s, f); };
    std::unique_ptr<AVFrame, decltype(give_back)> frame(tavo_take_frame(s), give_back);
    if (!frame) return tavo_set_err(p, TAVO_ERR_NOMEM, "audio: no memory for a frame");
    int32_t r = receive_one(p, s, frame.get());
    if (r == TAVO_PUMP_IDLE && plays && tavo_audio_starved(p, s))
        return tavo_audio_write_silence(p, tavo_pcm_format_of(s), INT64_MAX);
    if (r == TAVO_PUMP_ENDED && plays) tavo_audio_finish(p, s);  // the stretching gives out the rest
    if (r != TAVO_PUMP_PROGRESS) return r;
    // the sound begins at the landing (the open's start, a seek's landing, the clock for a
    // stream selected during playback), to the sample
    int64_t t = frame_ticks(p, s, frame.get());
    if (!tavo_audio_trim(p, s, frame.get(), &t)) return TAVO_PUMP_PROGRESS;
    if (t >= 0 && tavo_loop_cuts(p, s, t)) return TAVO_PUMP_PROGRESS;  // past a loop's B: no silence up to it either

    if (!plays) return TAVO_PUMP_PROGRESS;  // consumed unplayed

    const tavo_pcm_format out = tavo_pcm_format_of(s);
    if (t < 0 || !tavo_audio_gap_before(p, t)) return write_frame(p, s, frame.get(), out, t);
    // the frame comes after a hole: silence first, the frame waits for it
    s->held.frame = frame.release();
    s->held.pts = t;
    return tavo_audio_write_silence(p, out, t);
}

