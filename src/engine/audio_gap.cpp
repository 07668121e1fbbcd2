// Silence for the audio device where the stream has no sound (see engine/audio_gap.hpp).
#include "engine/audio_gap.hpp"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include "backend/callback.hpp"
#include "engine/engine.hpp"
#include "engine/loop.hpp"

namespace {

constexpr int32_t k_default_rate = 48000;
constexpr int32_t k_default_channels = 2;
// A hole shorter than this is left alone: timestamps rounded to the container's precision
// leave such gaps between frames that follow on.
constexpr int64_t k_gap_ticks = 200000;
// Silence is written in pieces of at most this, so that the device holds no more of it than of
// sound and the demux pump's lead over the clock still decides how far ahead audio runs.
constexpr int64_t k_silence_piece_ticks = 1000000;
// With the demuxer held up, silence keeps the device this far ahead of what it plays.
constexpr int64_t k_starved_lead_ticks = 2000000;

// Where the device is now on the timeline: the clock plus the audio delay it was shifted by.
int64_t device_now(tavo_player *p) {
    return tavo_add_sat(tavo_loop_audio_clock(p, tavo_clock_now(p)), p->clock.audio_delay_ticks);
}

}  // namespace

tavo_pcm_format tavo_pcm_format_of(const tavo_stream *s) {
    const AVCodecParameters *cp = s->st->codecpar;
    return {cp->sample_rate > 0 ? cp->sample_rate : k_default_rate,
            cp->ch_layout.nb_channels > 0 ? cp->ch_layout.nb_channels : k_default_channels};
}

int64_t tavo_audio_next_ticks(tavo_player *p) {
    const int64_t now = device_now(p);
    const int64_t end = p->eng.audio_end_ticks;
    return end > now ? end : now;
}

bool tavo_audio_gap_before(tavo_player *p, int64_t t) {
    return t > tavo_add_sat(tavo_audio_next_ticks(p), k_gap_ticks);
}

bool tavo_audio_starved(tavo_player *p, const tavo_stream *s) {
    if (p->eng.eof || tavo_loop_slot_done(p, s) || tavo_q_depth(&s->queue) > 0 || !tavo_demux_blocked(p)) return false;
    const int64_t end = p->eng.audio_end_ticks;
    return end <= 0 || end < tavo_add_sat(device_now(p), k_starved_lead_ticks);
}

int32_t tavo_audio_write_silence(tavo_player *p, tavo_pcm_format out, int64_t until) {
    const tavo_backend *be = p->backend;
    if (!be || !be->audio_write) return TAVO_PUMP_IDLE;
    const int64_t from = tavo_audio_next_ticks(p);
    int64_t span = until > from ? tavo_sub_sat(until, from) : 0;
    // the last piece before a sound takes what is left, so that no hole below k_gap_ticks stays
    if (span > k_silence_piece_ticks + k_gap_ticks) span = k_silence_piece_ticks;
    const int64_t frames = av_rescale(span, out.rate, k_ticks_per_second);
    if (frames <= 0) return TAVO_PUMP_IDLE;
    uint8_t *buf = nullptr;
    const int size = av_samples_alloc(&buf, nullptr, out.channels, static_cast<int>(frames), AV_SAMPLE_FMT_FLT, 1);
    if (size < 0 || !buf) return tavo_set_err(p, TAVO_ERR_NOMEM, "av_samples_alloc");
    av_samples_set_silence(&buf, 0, static_cast<int>(frames), out.channels, AV_SAMPLE_FMT_FLT);
    tavo_audio_put(p, nullptr, buf, size, static_cast<int32_t>(frames), out.channels, out.rate, from);  // at the playback rate
    av_freep(&buf);
    p->eng.audio_end_silent = 1;
    return TAVO_PUMP_PROGRESS;
}

int64_t tavo_audio_covered_frames(const tavo_player *p, int64_t t, int32_t rate) {
    const int64_t end = p->eng.audio_end_ticks;
    if (!p->eng.audio_end_silent || t < 0 || end <= t) return 0;
    return av_rescale(tavo_sub_sat(end, t), rate, k_ticks_per_second);
}
