// The playback status, the buffering state and the source epoch.
#include <cstdio>
#include <cstring>

#include "engine/engine.hpp"
#include "engine/queue.hpp"
#include "player/player.hpp"
#include "report/events.hpp"
#include "report/report.hpp"
#include "util/json_writer.hpp"

namespace {

const tavo_stream *selected(const tavo_player *p, int32_t index) {
    return (index >= 0 && index < p->nb_streams) ? &p->streams[index] : nullptr;
}

void put_audio_out(tavo_jw *w, const tavo_player *p) {
    const tavo_stream *a = selected(p, p->eng.sel_audio);
    if (!a || a->pt.pt_mode != k_pt_bitstream) {
        tavo_jw_str(w, "audio_out", "pcm");
        return;
    }
    const tavo_pt &pt = a->pt;
    char out[80];
    snprintf(out, sizeof out, "bitstream:%.*s", static_cast<int>(strnlen(pt.pt_codec, sizeof pt.pt_codec)), pt.pt_codec);
    tavo_jw_str(w, "audio_out", out);
    tavo_jw_obj(w, "audio_transport");
    tavo_jw_int(w, "rate", pt.pt_rate);
    tavo_jw_int(w, "channels", pt.pt_channels);
    tavo_jw_int(w, "bursts", pt.pt_bursts);
    tavo_jw_int(w, "bytes", pt.pt_bytes);
    tavo_jw_end(w);
}

// How far the newest queued video packet reaches ahead of the clock.
int64_t ahead_ticks(tavo_player *p, const tavo_stream *v) {
    if (!v || tavo_q_depth(&v->queue) < 1) return 0;
    const AVPacket *last = v->queue.items[v->queue.end - 1];
    if (!last || last->pts == AV_NOPTS_VALUE || !v->st) return 0;
    int64_t ahead = tavo_pts(p, v->st->time_base, last->pts) - tavo_clock_now(p);
    return ahead > 0 ? ahead : 0;
}

// How far the audio handed to audio_write reaches past the sample being heard (the clock plus
// the audio delay, on the media timeline): what the device still has to play. 0 without a
// selected audio stream and from a seek or flush to the next write.
int64_t written_ahead_ticks(tavo_player *p, const tavo_stream *a) {
    if (!a) return 0;
    const int64_t heard = tavo_add_sat(tavo_clock_now(p), p->clock.audio_delay_ticks);  // reads the device too
    const tavo_audio_map &m = p->clock.audio_map;
    int64_t ahead = 0;
    if (m.count > 0 && m.known && p->clock.audio_clock_seen) {
        // after a jump without a flush (a loop, the next source) the device still holds sound
        // from before it: the map counts what lies ahead of the device's position on both sides
        ahead = tavo_audio_media_ahead(p, p->clock.audio_clock_last);
    } else if (p->eng.audio_end_ticks > 0) {
        // at another rate the time stretching still holds some of what it was given: the end
        // of what the device got is the map's
        ahead = tavo_sub_sat(m.count > 0 && m.known ? m.media_end : p->eng.audio_end_ticks, heard);
    }
    return ahead > 0 ? ahead : 0;
}

}  // namespace

extern "C" {

TAVO_API const char *tavo_status_json(tavo_player *p) {
    if (!p) return "{}";
    tavo_buf *b = &p->texts.json_buf;
    tavo_buf_reset(b);
    const tavo_video_stats &st = p->stats;
    double mean_abs_drift_ms =
        st.drift_samples == 0 ? 0.0 : static_cast<double>(st.drift_abs_sum_ticks / st.drift_samples) / 10000.0;
    tavo_jw w = tavo_jw_start(b);
    tavo_jw_obj(&w, nullptr);
    tavo_jw_int(&w, "playing", p->clock.playing);
    tavo_jw_int(&w, "eof", p->eng.eof);
    tavo_jw_real(&w, "rate", p->clock.rate, 3);
    tavo_jw_int(&w, "clock_ticks", tavo_clock_now(p));
    tavo_jw_int(&w, "audio_delay_ticks", p->clock.audio_delay_ticks);
    tavo_jw_int(&w, "duration_ticks", p->media.duration_ticks);
    tavo_jw_int(&w, "presented", st.presented);
    tavo_jw_int(&w, "dropped", st.dropped);
    tavo_jw_int(&w, "repeated", st.repeated);
    tavo_jw_int(&w, "hw_frames", st.hw_frames);
    tavo_jw_int(&w, "sw_frames", st.sw_frames);
    tavo_jw_real(&w, "max_drift_ms", static_cast<double>(st.max_drift_ticks) / 10000.0, 3);
    tavo_jw_real(&w, "mean_abs_drift_ms", mean_abs_drift_ms, 3);
    tavo_jw_int(&w, "last_seek_landed_ticks", p->eng.last_seek_landed_ticks);
    tavo_jw_int(&w, "bytes_read", p->src.bytes_read);
    tavo_jw_int(&w, "demux_guard_tripped", p->eng.guard_tripped);
    tavo_jw_str(&w, "backend", p->backend ? p->backend->name : nullptr);
    tavo_jw_obj(&w, "selected");
    tavo_jw_int(&w, "video", p->eng.sel_video);
    tavo_jw_int(&w, "audio", p->eng.sel_audio);
    tavo_jw_int(&w, "sub_primary", p->eng.sel_sub_primary);
    tavo_jw_int(&w, "sub_secondary", p->eng.sel_sub_secondary);
    tavo_jw_end(&w);
    tavo_jw_arr(&w, "fallbacks");
    int32_t nb = p->eng.nb_fallbacks < 0 ? 0 : p->eng.nb_fallbacks > k_max_fallbacks ? k_max_fallbacks : p->eng.nb_fallbacks;
    for (int32_t i = 0; i < nb; i++) {
        const tavo_fallback &f = p->eng.fallbacks[i];
        tavo_jw_obj(&w, nullptr);
        tavo_jw_int(&w, "stream", f.stream);
        tavo_jw_int(&w, "reason", f.reason);
        tavo_jw_int(&w, "at_ticks", f.at_ticks);
        tavo_jw_end(&w);
    }
    tavo_jw_end(&w);
    put_audio_out(&w, p);
    tavo_jw_int(&w, "backend_abi", p->backend ? p->backend->abi : 0);
    tavo_jw_arr(&w, "decoders");
    for (int32_t i = 0; i < p->nb_streams; i++) {
        const tavo_stream &s = p->streams[i];
        if (s.kind != TAVO_KIND_VIDEO && s.kind != TAVO_KIND_AUDIO) continue;
        tavo_jw_obj(&w, nullptr);
        tavo_jw_int(&w, "index", i);
        tavo_jw_int(&w, "software", s.dec.sw);
        tavo_jw_int(&w, "open", s.dec.open);
        tavo_jw_int(&w, "fallback_reason", s.dec.fallback_reason);
        tavo_jw_end(&w);
    }
    tavo_jw_end(&w);
    tavo_jw_int(&w, "ended", p->eng.playback_ended);
    tavo_jw_str(&w, "end_reason", tavo_end_reason_name(p->events.end_reason));
    tavo_jw_int(&w, "skipped", st.skipped);
    tavo_jw_int(&w, "decode_errors", st.decode_errors);
    tavo_jw_real(&w, "audio_gain_db", tavo_audio_gain_db(p), 3);
    tavo_jw_int(&w, "buffering", p->clock.buffering);
    tavo_jw_int(&w, "source_index", p->next.source_index);
    tavo_jw_obj(&w, "loop");
    tavo_jw_int(&w, "a_ticks", p->eng.loop.a);
    tavo_jw_int(&w, "b_ticks", p->eng.loop.b);
    tavo_jw_int(&w, "remaining", p->eng.loop.remaining);
    tavo_jw_int(&w, "jumps", p->eng.loop.jumps);
    tavo_jw_end(&w);
    tavo_jw_end(&w);
    return tavo_buf_text(b, "{}");
}

TAVO_API const char *tavo_buffer_status(tavo_player *p) {
    if (!p) return "{}";
    tavo_buf *b = &p->texts.field_buf;
    tavo_buf_reset(b);
    const tavo_stream *v = selected(p, p->eng.sel_video);
    const tavo_stream *a = selected(p, p->eng.sel_audio);
    tavo_jw w = tavo_jw_start(b);
    tavo_jw_obj(&w, nullptr);
    tavo_jw_int(&w, "video_packets", v ? tavo_q_depth(&v->queue) : 0);
    tavo_jw_int(&w, "video_capacity", v ? v->queue.cap : 0);
    tavo_jw_int(&w, "audio_packets", a ? tavo_q_depth(&a->queue) : 0);
    tavo_jw_int(&w, "audio_capacity", a ? a->queue.cap : 0);
    tavo_jw_int(&w, "ahead_ticks", ahead_ticks(p, v));
    tavo_jw_int(&w, "bytes_read", p->src.bytes_read);
    tavo_jw_int(&w, "source_size", p->src.source_size);
    tavo_jw_int(&w, "eof", p->eng.eof);
    tavo_jw_int(&w, "demux_guard_tripped", p->eng.guard_tripped);
    tavo_jw_uint(&w, "epoch", static_cast<uint32_t>(p->subs.epoch));
    tavo_jw_int(&w, "audio_written_ahead_ticks", written_ahead_ticks(p, a));
    tavo_jw_end(&w);
    return tavo_buf_text(b, "{}");
}

TAVO_API int32_t tavo_source_epoch(const tavo_player *p) { return p ? static_cast<int32_t>(p->subs.epoch) : 0; }

}  // extern "C"
