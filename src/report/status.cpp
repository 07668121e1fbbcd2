// The playback status, the buffering state and the source epoch.
#include <cstring>

#include "engine/queue.hpp"
#include "player/player.hpp"
#include "report/report.hpp"

namespace {

const tavo_stream *selected(const tavo_player *p, int32_t index) {
    return (index >= 0 && index < p->nb_streams) ? &p->streams[index] : nullptr;
}

void put_audio_out(tavo_buf *b, const tavo_player *p) {
    const tavo_stream *a = selected(p, p->eng.sel_audio);
    if (!a || a->pt.pt_mode != k_pt_bitstream) {
        tavo_buf_puts(b, ",\"audio_out\":\"pcm\"");
        return;
    }
    const tavo_pt &pt = a->pt;
    int codec_len = static_cast<int>(strnlen(pt.pt_codec, sizeof pt.pt_codec));
    tavo_buf_printf(b, ",\"audio_out\":\"bitstream:%.*s\"", codec_len, pt.pt_codec);
    tavo_buf_printf(b, ",\"audio_transport\":{\"rate\":%d,\"channels\":%d,\"bursts\":%lld,\"bytes\":%lld}",
                    pt.pt_rate, pt.pt_channels, static_cast<long long>(pt.pt_bursts),
                    static_cast<long long>(pt.pt_bytes));
}

// How far the newest queued video packet reaches ahead of the clock.
int64_t ahead_ticks(tavo_player *p, const tavo_stream *v) {
    if (!v || tavo_q_depth(&v->queue) < 1) return 0;
    const AVPacket *last = v->queue.items[v->queue.end - 1];
    if (!last || last->pts == AV_NOPTS_VALUE || !v->st) return 0;
    int64_t ahead = tavo_pts(p, v->st->time_base, last->pts) - tavo_clock_now(p);
    return ahead > 0 ? ahead : 0;
}

}  // namespace

extern "C" {

TAVO_API const char *tavo_status_json(tavo_player *p) {
    if (!p) return "{}";
    tavo_buf *b = &p->texts.json_buf;
    tavo_buf_reset(b);
    double mean_abs_drift_ms =
        p->stats.drift_samples == 0 ? 0.0 : static_cast<double>(p->stats.drift_abs_sum_ticks / p->stats.drift_samples) / 10000.0;
    tavo_buf_printf(b,
                    "{\"playing\":%d,\"eof\":%d,\"rate\":%.3f,\"clock_ticks\":%lld,\"audio_delay_ticks\":%lld,"
                    "\"duration_ticks\":%lld,\"presented\":%lld,\"dropped\":%lld,\"repeated\":%lld,\"hw_frames\":%lld,"
                    "\"sw_frames\":%lld,\"max_drift_ms\":%.3f,\"mean_abs_drift_ms\":%.3f,\"last_seek_landed_ticks\":%lld,"
                    "\"bytes_read\":%lld,\"demux_guard_tripped\":%d,\"backend\":",
                    p->clock.playing, p->eng.eof, p->clock.rate, static_cast<long long>(tavo_clock_now(p)),
                    static_cast<long long>(p->clock.audio_delay_ticks), static_cast<long long>(p->media.duration_ticks),
                    static_cast<long long>(p->stats.presented), static_cast<long long>(p->stats.dropped),
                    static_cast<long long>(p->stats.repeated), static_cast<long long>(p->stats.hw_frames),
                    static_cast<long long>(p->stats.sw_frames), static_cast<double>(p->stats.max_drift_ticks) / 10000.0,
                    mean_abs_drift_ms, static_cast<long long>(p->eng.last_seek_landed_ticks),
                    static_cast<long long>(p->src.bytes_read), p->eng.guard_tripped);
    tavo_buf_json_str(b, p->backend ? p->backend->name : nullptr);
    tavo_buf_printf(b, ",\"selected\":{\"video\":%d,\"audio\":%d,\"sub_primary\":%d,\"sub_secondary\":%d},\"fallbacks\":[",
                    p->eng.sel_video, p->eng.sel_audio, p->eng.sel_sub_primary, p->eng.sel_sub_secondary);
    int32_t nb = p->eng.nb_fallbacks < 0 ? 0 : p->eng.nb_fallbacks > k_max_fallbacks ? k_max_fallbacks : p->eng.nb_fallbacks;
    for (int32_t i = 0; i < nb; i++) {
        const tavo_fallback &f = p->eng.fallbacks[i];
        tavo_buf_printf(b, "%s{\"stream\":%d,\"reason\":%d,\"at_ticks\":%lld}", i ? "," : "", f.stream, f.reason,
                        static_cast<long long>(f.at_ticks));
    }
    tavo_buf_puts(b, "]");
    put_audio_out(b, p);
    tavo_buf_printf(b, ",\"backend_abi\":%d,\"decoders\":[", p->backend ? p->backend->abi : 0);
    bool first = true;
    for (int32_t i = 0; i < p->nb_streams; i++) {
        const tavo_stream &s = p->streams[i];
        if (s.kind != TAVO_KIND_VIDEO && s.kind != TAVO_KIND_AUDIO) continue;
        tavo_buf_printf(b, "%s{\"index\":%d,\"software\":%d,\"open\":%d,\"fallback_reason\":%d}", first ? "" : ",", i,
                        s.dec.sw, s.dec.open, s.dec.fallback_reason);
        first = false;
    }
    tavo_buf_printf(b, "],\"ended\":%d}", p->eng.playback_ended);
    return tavo_buf_text(b, "{}");
}

TAVO_API const char *tavo_buffer_status(tavo_player *p) {
    if (!p) return "{}";
    tavo_buf *b = &p->texts.field_buf;
    tavo_buf_reset(b);
    const tavo_stream *v = selected(p, p->eng.sel_video);
    const tavo_stream *a = selected(p, p->eng.sel_audio);
    tavo_buf_printf(b,
                    "{\"video_packets\":%d,\"video_capacity\":%d,\"audio_packets\":%d,\"audio_capacity\":%d,"
                    "\"ahead_ticks\":%lld,\"bytes_read\":%lld,\"source_size\":%lld,\"eof\":%d,"
                    "\"demux_guard_tripped\":%d,\"epoch\":%u}",
                    v ? tavo_q_depth(&v->queue) : 0, v ? v->queue.cap : 0, a ? tavo_q_depth(&a->queue) : 0,
                    a ? a->queue.cap : 0, static_cast<long long>(ahead_ticks(p, v)),
                    static_cast<long long>(p->src.bytes_read), static_cast<long long>(p->src.source_size), p->eng.eof,
                    p->eng.guard_tripped, static_cast<unsigned>(p->subs.epoch));
    return tavo_buf_text(b, "{}");
}

TAVO_API int32_t tavo_source_epoch(const tavo_player *p) { return p ? static_cast<int32_t>(p->subs.epoch) : 0; }

}  // extern "C"
