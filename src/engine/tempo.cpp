// The sound at the playback rate. At rate 1 the PCM goes to the backend as it is. At another
// rate it goes through a chain of FFmpeg's atempo filters, which change its speed and keep its
// pitch; what comes out is written one piece after the other on the device timeline, and the
// map of the audio clock (engine/clock.cpp) turns what the device has played back into media
// time. One atempo blends windows for factors in [0.5, 2] (above 2 it skips input instead of
// blending it), so a chain of n equal stages covers 2^-n .. 2^n. The chain is drained (what it
// holds comes out) when the rate changes, the media jumps or the stream ends, and dropped by a
// seek or flush.
#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "backend/callback.hpp"
#include "engine/engine.hpp"
#include "util/owners.hpp"

namespace {

// The slowest rate that is stretched (seven stages). Each decoded frame comes out 1/rate as
// long, so at slow rates the device holds more than the lead: a 1024-sample frame lasts 2.7 s
// at this rate, and a rate change reaches the sound after it. Slower rates are silent, as with
// "audio_tempo" off.
constexpr double k_min_speed = 1.0 / 128;
// Input that does not follow on from what the chain was fed by more than this starts it anew.
constexpr int64_t k_chain_gap_ticks = 200000;

// How much media an atempo stage skips at its start: half its window, which is the power of two
// at or above a 24th of the sample rate (in samples of its own input).
int64_t stage_skip(int32_t rate) {
    int64_t window = 1;
    while (window < rate / 24) window *= 2;
    return window / 2;
}

int stages_for(double speed) {
    const int n = static_cast<int>(std::ceil(std::fabs(std::log2(speed)) - 1e-9));
    return n < 1 ? 1 : n;
}

template <class P>
auto *selected_audio(P *p) {
    const int32_t a = p->eng.sel_audio;
    return a >= 0 && a < p->nb_streams ? &p->streams[a] : nullptr;
}

void close_chain(tavo_slot_tempo *t) {
    avfilter_graph_free(&t->graph);
    t->src = t->sink = nullptr;
}

// Hands frames of interleaved float at media time media (-1: after the write before), playing
// speed times as fast as the media, to the backend at their place on the device timeline.
void emit(tavo_player *p, uint8_t *pcm, int32_t bytes, int32_t frames, int32_t rate, int64_t media, double speed) {
    const tavo_backend *be = p->backend;
    if (!be || !be->audio_write || frames <= 0) return;
    const int64_t dev = tavo_audio_map_write(p, media, static_cast<int64_t>(frames) * k_ticks_per_second / rate, speed);
    uint8_t *planes[1] = {pcm};
    tavo_be_call(p, be->audio_write, be->user, planes, &bytes, frames, dev);
}

// Builds abuffer -> atempo x n -> abuffersink for speed; false when FFmpeg refuses.
bool open_chain(tavo_slot_tempo *t, double speed, int32_t rate, int32_t channels) {
    close_chain(t);
    t->graph = avfilter_graph_alloc();
    if (!t->graph) return false;
    t->graph->nb_threads = 1;  // the library runs on its caller's thread only
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    char desc[128] = "";
    av_channel_layout_describe(&layout, desc, sizeof desc);
    av_channel_layout_uninit(&layout);
    AVFilterContext *src = avfilter_graph_alloc_filter(t->graph, avfilter_get_by_name("abuffer"), "in");
    bool ok = src && av_opt_set(src, "channel_layout", desc, AV_OPT_SEARCH_CHILDREN) >= 0 &&
              av_opt_set_sample_fmt(src, "sample_fmt", AV_SAMPLE_FMT_FLT, AV_OPT_SEARCH_CHILDREN) >= 0 &&
              av_opt_set_int(src, "sample_rate", rate, AV_OPT_SEARCH_CHILDREN) >= 0 &&
              av_opt_set_q(src, "time_base", AVRational{1, rate}, AV_OPT_SEARCH_CHILDREN) >= 0 &&
              avfilter_init_str(src, nullptr) >= 0;
    AVFilterContext *last = src;
    const int n = stages_for(speed);
    const double stage = std::pow(speed, 1.0 / n);
    const AVFilter *atempo = avfilter_get_by_name("atempo");
    for (int i = 0; ok && i < n; i++) {
        AVFilterContext *f = atempo ? avfilter_graph_alloc_filter(t->graph, atempo, nullptr) : nullptr;
        ok = f && av_opt_set_double(f, "tempo", stage, AV_OPT_SEARCH_CHILDREN) >= 0 && avfilter_init_str(f, nullptr) >= 0 &&
             avfilter_link(last, 0, f, 0) >= 0;
        last = f;
    }
    AVFilterContext *sink = nullptr;
    ok = ok && avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, t->graph) >= 0 &&
         avfilter_link(last, 0, sink, 0) >= 0 && avfilter_graph_config(t->graph, nullptr) >= 0;
    if (!ok) {
        close_chain(t);
        return false;
    }
    t->src = src;
    t->sink = sink;
    t->speed = speed;
    t->rate = rate;
    t->channels = channels;
    t->fed = 0;
    // what the stages skip at their start, in media ticks: each stage's input runs at the speed
    // of the stages before it
    double skip = 0, before = 1;
    for (int i = 0; i < n; i++, before *= stage) skip += static_cast<double>(stage_skip(rate)) * before;
    t->skip_ticks = static_cast<int64_t>(skip * k_ticks_per_second / rate);
    return true;
}

// Writes what the chain gives out: each sample stands for speed samples of media.
void pull(tavo_player *p, tavo_slot_tempo *t) {
    tavo_frame_ptr out(av_frame_alloc());
    if (!out) return;
    while (t->sink && av_buffersink_get_frame(t->sink, out.get()) >= 0) {
        const int32_t frames = out->nb_samples;
        if (out->format == AV_SAMPLE_FMT_FLT && out->ch_layout.nb_channels == t->channels && frames > 0) {
            double media = t->media_next;
            if (media > static_cast<double>(t->media_in_end)) media = static_cast<double>(t->media_in_end);
            emit(p, out->data[0], frames * t->channels * 4, frames, t->rate, static_cast<int64_t>(media), t->speed);
            t->media_next = media + frames * t->speed * k_ticks_per_second / t->rate;
        }
        av_frame_unref(out.get());
    }
}

// The chain gives out what it still holds and is closed.
void drain(tavo_player *p, tavo_slot_tempo *t) {
    if (!t->graph) return;
    if (av_buffersrc_add_frame(t->src, nullptr) >= 0) pull(p, t);
    close_chain(t);
}

// Feeds frames of interleaved float at media time media (-1: after the input before).
bool feed(tavo_slot_tempo *t, const float *pcm, int32_t frames, int64_t media) {
    tavo_frame_ptr f(av_frame_alloc());
    if (!f) return false;
    f->nb_samples = frames;
    f->format = AV_SAMPLE_FMT_FLT;
    f->sample_rate = t->rate;
    av_channel_layout_default(&f->ch_layout, t->channels);
    if (av_frame_get_buffer(f.get(), 0) < 0) return false;
    memcpy(f->data[0], pcm, static_cast<size_t>(frames) * t->channels * 4);
    f->pts = t->fed;
    t->fed += frames;
    const int64_t len = static_cast<int64_t>(frames) * k_ticks_per_second / t->rate;
    t->media_in_end = tavo_add_sat(media >= 0 ? media : t->media_in_end, len);
    return av_buffersrc_add_frame(t->src, f.get()) >= 0;
}

}  // namespace

double tavo_audio_speed(const tavo_player *p) {
    const double r = p->clock.rate;
    if (r == 1.0) return 1.0;
    const tavo_stream *s = selected_audio(p);
    if (s && s->pt.pt_mode == k_pt_bitstream) return 0.0;  // bursts cannot be stretched
    if (!p->cfg.audio_tempo || !(r >= k_min_speed)) return 0.0;
    return r;
}

int64_t tavo_audio_refill_at(const tavo_player *p, int64_t lead) {
    const int64_t end = p->eng.audio_end_ticks;
    const tavo_audio_map &m = p->clock.audio_map;
    const tavo_stream *s = selected_audio(p);
    if (m.count == 0 && (!s || !s->conv.tempo.graph)) return tavo_sub_sat(end, lead);  // device time is media time
    const double stretch = tavo_audio_speed(p);
    const double speed = stretch > 0.0 ? stretch : 1.0;
    const tavo_clock &c = p->clock;
    if (c.clock_source == k_clock_audio && c.audio_clock_seen && m.known) {
        // what the device holds beyond its position, whatever speed it was written at
        const int64_t left = tavo_sub_sat(tavo_sub_sat(m.dev_end, c.audio_clock_last), lead);
        return tavo_add_sat(c.clock_last, static_cast<int64_t>(static_cast<double>(left) * speed));
    }
    // no device position: the end of what the device was handed (nothing yet: write on, the
    // filters hold the start back), the lead at this speed
    if (!m.known) return INT64_MIN;
    return tavo_sub_sat(m.media_end, static_cast<int64_t>(static_cast<double>(lead) * speed));
}

void tavo_audio_put(tavo_player *p, tavo_stream *s, uint8_t *pcm, int32_t bytes, int32_t frames, int32_t channels,
                    int32_t rate, int64_t media) {
    if (!s) s = selected_audio(p);
    if (!s || frames <= 0 || rate <= 0) return;
    if (media >= 0) p->eng.audio_end_ticks = tavo_add_sat(media, static_cast<int64_t>(frames) * k_ticks_per_second / rate);
    tavo_slot_tempo *t = &s->conv.tempo;
    const double speed = tavo_audio_speed(p);
    if (t->graph) {
        const bool other = t->speed != speed || t->rate != rate || t->channels != channels;
        const bool jump = media >= 0 && std::llabs(media - t->media_in_end) > k_chain_gap_ticks;
        if (other || jump) drain(p, t);
    }
    if (speed == 0.0) {  // not written at this rate: the clock runs by itself
        tavo_audio_map_skip(p);
        return;
    }
    if (speed == 1.0) {
        emit(p, pcm, bytes, frames, rate, media, 1.0);
        return;
    }
    if (!t->graph) {
        if (!open_chain(t, speed, rate, channels)) {  // an FFmpeg without atempo: nothing to write
            tavo_audio_map_skip(p);
            return;
        }
        const int64_t at = media >= 0 ? media : p->clock.audio_map.media_end;
        t->media_next = static_cast<double>(tavo_add_sat(at, t->skip_ticks));
        t->media_in_end = at;
    }
    if (!feed(t, reinterpret_cast<const float *>(pcm), frames, media)) {
        close_chain(t);
        return;
    }
    pull(p, t);
}

void tavo_audio_finish(tavo_player *p, tavo_stream *s) { drain(p, &s->conv.tempo); }

void tavo_tempo_close(tavo_slot_tempo *t) { close_chain(t); }
