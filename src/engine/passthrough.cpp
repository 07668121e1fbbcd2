// S/PDIF passthrough: AC-3, E-AC-3, DTS and TrueHD packets wrapped in IEC 61937 bursts by
// FFmpeg's "spdif" muxer, whose output is caught in memory and handed to the backend.
#include <climits>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "backend/callback.hpp"
#include "backend/backend.hpp"
#include "engine/engine.hpp"
#include "engine/loop.hpp"
#include "engine/passthrough.hpp"
#include "player/player.hpp"

namespace {

constexpr int k_io_size = 32768;
constexpr int32_t k_first_cap = 65536;

struct pt_codec {
    const char *name;
    AVCodecID id;
    int32_t rate_factor;  // transport rate = factor x the stream's rate
    int32_t channels;     // transport channels
};

const pt_codec k_codecs[] = {
    {"ac3", AV_CODEC_ID_AC3, 1, 2},
    {"dts", AV_CODEC_ID_DTS, 1, 2},
    {"eac3", AV_CODEC_ID_EAC3, 4, 2},
    {"truehd", AV_CODEC_ID_TRUEHD, 4, 8},
};

const pt_codec *codec_of(AVCodecID id) {
    for (const pt_codec &c : k_codecs)
        if (c.id == id) return &c;
    return nullptr;
}

// The I/O context's write callback takes a const or a mutable buffer depending on the FFmpeg
// release; the parameter type is taken from the callback slot itself.
template <typename B>
int pt_write_cb(void *opaque, B *buf, int count) {
    return tavo_pt_write(opaque, buf, count);
}

// Makes room for need bytes at pt_buf: from pt_cap (or 65536) doubling. False when it cannot.
bool pt_reserve(tavo_pt *pt, int64_t need) {
    if (need <= pt->pt_cap) return true;
    int64_t cap = pt->pt_cap > 0 ? pt->pt_cap : k_first_cap;
    while (cap < need) cap *= 2;
    if (cap > INT32_MAX) return false;
    auto *grown = static_cast<uint8_t *>(av_realloc(pt->pt_buf, static_cast<size_t>(cap)));
    if (!grown) return false;  // the old block stays as it was
    pt->pt_buf = grown;
    pt->pt_cap = static_cast<int32_t>(cap);
    return true;
}

// Drops the muxer and goes back to decoded PCM for good.
void to_pcm(tavo_player *p, tavo_stream *s) {
    tavo_pt_close(&s->pt);
    s->pt.pt_mode = k_pt_pcm;
    s->pt.pt_codec[0] = '\0';
    s->pt.pt_pts = -1;
    tavo_backend_audio_configure(p, s);
}

}  // namespace

int tavo_pt_write(void *opaque, const uint8_t *buf, int count) {
    if (count <= 0) return 0;
    auto *pt = static_cast<tavo_pt *>(opaque);
    if (!pt_reserve(pt, static_cast<int64_t>(pt->pt_len) + count)) return AVERROR(ENOMEM);
    memcpy(pt->pt_buf + pt->pt_len, buf, static_cast<size_t>(count));
    pt->pt_len += count;
    return count;
}

int32_t tavo_pt_wanted(const tavo_cfg *cfg, const char *name) {
    if (!cfg || !name || !*name || !cfg->passthrough[0]) return 0;
    char list[64];
    snprintf(list, sizeof list, "%s", cfg->passthrough);
    char *save = nullptr;
    for (char *piece = strtok_r(list, ", ", &save); piece; piece = strtok_r(nullptr, ", ", &save)) {
        if (strcmp(piece, name) == 0 || strcmp(piece, "all") == 0) return 1;
    }
    return 0;
}

int32_t tavo_pt_open_mux(tavo_player *p, tavo_stream *s) {
    tavo_pt *pt = &s->pt;
    const AVOutputFormat *of = av_guess_format("spdif", nullptr, nullptr);
    if (!of) return tavo_set_err(p, TAVO_ERR_UNSUPPORTED, "spdif muxer not in this FFmpeg");

    AVFormatContext *raw = nullptr;
    if (avformat_alloc_output_context2(&raw, of, nullptr, nullptr) < 0 || !raw)
        return tavo_set_err(p, TAVO_ERR_NOMEM, "spdif: alloc output context");
    tavo_format_ptr mux(raw);

    AVStream *os = avformat_new_stream(mux.get(), nullptr);
    if (!os || avcodec_parameters_copy(os->codecpar, s->st->codecpar) < 0)
        return tavo_set_err(p, TAVO_ERR_NOMEM, "spdif: new stream");
    os->time_base = s->st->time_base;

    // The output block is taken before the I/O buffer. Taken after it, it usually lands right
    // behind it in the heap, a few bytes past a multiple of 4 KiB, and every copy from the I/O
    // buffer into it then runs at a fraction of its speed (4K aliasing of loads and stores).
    auto *io_buf = pt_reserve(pt, k_first_cap) ? static_cast<uint8_t *>(av_malloc(k_io_size)) : nullptr;
    AVIOContext *io = io_buf ? avio_alloc_context(io_buf, k_io_size, 1, pt, nullptr, pt_write_cb, nullptr) : nullptr;
    if (!io) {
        av_free(io_buf);
        tavo_pt_close(pt);
        return tavo_set_err(p, TAVO_ERR_NOMEM, "spdif: output buffers");
    }
    pt->pt_io = io;  // owns io_buf from here on; released by tavo_pt_close
    mux->pb = io;
    mux->flags |= AVFMT_FLAG_FLUSH_PACKETS;

    int e = avformat_write_header(mux.get(), nullptr);
    if (e < 0) {
        pt->pt_mux = mux.release();
        tavo_pt_close(pt);
        return tavo_set_err_av(p, TAVO_ERR_UNSUPPORTED, e, "spdif: write_header");
    }
    avio_flush(io);
    pt->pt_len = 0;  // whatever the header produced is not sent
    pt->pt_mux = mux.release();
    return 0;
}

int32_t tavo_pt_decide(tavo_player *p, tavo_stream *s) {
    tavo_pt *pt = &s->pt;
    if (pt->pt_mode != k_pt_undecided) return pt->pt_mode;
    pt->pt_mode = k_pt_pcm;

    const AVCodecParameters *cp = s->st ? s->st->codecpar : nullptr;
    if (!cp) return k_pt_pcm;
    const pt_codec *c = codec_of(cp->codec_id);
    if (!c) return k_pt_pcm;
    if (!tavo_pt_wanted(&p->cfg, c->name)) return k_pt_pcm;
    const tavo_backend *be = p->backend;
    if (!be || be->abi < 2 || !be->audio_configure_ex) return k_pt_pcm;

    const int32_t base = cp->sample_rate > 0 ? cp->sample_rate : 48000;
    const int32_t rate = base * c->rate_factor;
    char layout[128] = {0};
    av_channel_layout_describe(&cp->ch_layout, layout, sizeof layout);
    if (tavo_be_call(p, be->audio_configure_ex, be->user, rate, c->channels, AV_SAMPLE_FMT_S16, layout, c->name, cp->extradata,
                               cp->extradata_size) != 0)
        return k_pt_pcm;  // refused: the audio pump configures PCM itself

    if (tavo_pt_open_mux(p, s) < 0) {
        tavo_backend_audio_configure(p, s);  // leave the bitstream configuration just accepted
        return k_pt_pcm;
    }
    snprintf(pt->pt_codec, sizeof pt->pt_codec, "%s", c->name);
    pt->pt_rate = rate;
    pt->pt_channels = c->channels;
    pt->pt_pts = -1;
    pt->pt_mode = k_pt_bitstream;
    return k_pt_bitstream;
}

int32_t tavo_pt_pump(tavo_player *p, tavo_stream *s) {
    tavo_pt *pt = &s->pt;
    AVPacket *pkt = tavo_q_pop(&s->queue);
    if (!pkt) return p->eng.eof || tavo_loop_slot_done(p, s) ? TAVO_PUMP_ENDED : TAVO_PUMP_IDLE;

    if (pt->pt_pts < 0 && pkt->pts != AV_NOPTS_VALUE) pt->pt_pts = tavo_pts(p, s->st->time_base, pkt->pts);
    pkt->stream_index = 0;
    int e = av_write_frame(pt->pt_mux, pkt);
    av_packet_free(&pkt);
    if (e < 0) {
        char text[128] = {0};
        av_strerror(e, text, sizeof text);
        tavo_set_err(p, TAVO_ERR_DECODE, "spdif: write_frame %s \xE2\x80\x94 falling back to PCM", text);
        tavo_log_fallback(p, s->index, TAVO_FALLBACK_RUNTIME);
        to_pcm(p, s);  // the failed packet is lost; the next ones are decoded
        return TAVO_PUMP_PROGRESS;
    }

    avio_flush(pt->pt_io);  // moves the muxer's output into pt_buf
    if (pt->pt_len == 0) return TAVO_PUMP_PROGRESS;  // held back: the burst comes later with the first held packet's time

    const int32_t frame_bytes = 2 * pt->pt_channels;
    const int32_t n = frame_bytes > 0 ? pt->pt_len / frame_bytes : 0;
    const int32_t bytes = n * frame_bytes;
    const tavo_backend *be = p->backend;
    if (n > 0 && be && be->audio_write) {
        const int64_t len = pt->pt_rate > 0 ? static_cast<int64_t>(n) * k_ticks_per_second / pt->pt_rate : 0;
        if (tavo_audio_speed(p) == 0.0) {  // bursts are not stretched: silent at another rate
            tavo_audio_map_skip(p);
        } else {
            uint8_t *planes[1] = {pt->pt_buf};
            const int32_t size = bytes;
            tavo_be_call(p, be->audio_write, be->user, planes, &size, n, tavo_audio_map_write(p, pt->pt_pts, len, 1.0));
            pt->pt_bursts++;
            pt->pt_bytes += bytes;
        }
        if (pt->pt_pts >= 0 && pt->pt_rate > 0) p->eng.audio_end_ticks = tavo_add_sat(pt->pt_pts, len);
    }
    if (bytes > 0) {
        pt->pt_len -= bytes;
        if (pt->pt_len > 0) memmove(pt->pt_buf, pt->pt_buf + bytes, static_cast<size_t>(pt->pt_len));
    }
    pt->pt_pts = -1;
    return TAVO_PUMP_PROGRESS;
}

void tavo_pt_reset(tavo_player *p, tavo_stream *s) {
    if (!p || !s || s->pt.pt_mode != k_pt_bitstream) return;
    tavo_pt_close(&s->pt);  // drops any partial burst
    if (tavo_pt_open_mux(p, s) < 0) {
        s->pt.pt_mode = k_pt_pcm;
        s->pt.pt_codec[0] = '\0';
        tavo_backend_audio_configure(p, s);
        return;
    }
    s->pt.pt_pts = -1;
}
