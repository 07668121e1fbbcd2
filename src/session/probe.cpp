// Probe: stream information, media facts, the stream table, HDR pre-decode, default selection.
#include <cstring>

#include "engine/engine.hpp"
#include "player/player.hpp"
#include "session/session.hpp"
#include "util/ff.hpp"

constexpr int k_predecode_reads = 64;

// HDR video whose static metadata is not in the container yet: it may be in the bitstream.
static bool needs_predecode(const tavo_stream *s) {
    return s->kind == TAVO_KIND_VIDEO && (s->hdr.transfer == k_transfer_pq || s->hdr.transfer == k_transfer_hlg) &&
           !s->hdr.has_mastering && !s->hdr.has_cll && !s->hdr.has_dovi;
}

// Packets consumed here cannot be delivered again unless the demuxer can go back.
static bool can_rewind(const tavo_player *p) {
    return !p->src.fmt->pb || (p->src.fmt->pb->seekable & AVIO_SEEKABLE_NORMAL);
}

// Decodes the slot's first frame to read the HDR side data it carries, then rewinds the demuxer.
static void predecode_one(tavo_player *p, tavo_stream *s, AVPacket *pkt, AVFrame *frame) {
    tavo_codec_ptr dec;
    if (tavo_open_sw_decoder(s->st->codecpar, s->st->time_base, 1, &dec, nullptr) != k_dec_ok) return;

    for (int reads = 0; reads < k_predecode_reads; reads++) {
        if (av_read_frame(p->src.fmt, pkt) < 0) break;
        if (pkt->stream_index != s->index) {
            av_packet_unref(pkt);
            continue;
        }
        int e = avcodec_send_packet(dec.get(), pkt);
        av_packet_unref(pkt);
        if (e < 0) break;
        if (avcodec_receive_frame(dec.get(), frame) == 0) {
            tavo_hdr_from_frame(nullptr, s, frame);  // no player: the backend is not told
            av_frame_unref(frame);
            break;
        }
    }
    dec.reset();

    tavo_rewind_demuxer(p->src.fmt, p->media.start_time_us);
    tavo_engine_forget_end(p);
}

static void hdr_predecode(tavo_player *p) {
    bool wanted = false;
    for (int i = 0; i < p->nb_streams; i++) wanted = wanted || needs_predecode(&p->streams[i]);
    if (!wanted || !can_rewind(p)) return;
    tavo_packet_ptr pkt(av_packet_alloc());
    tavo_frame_ptr frame(av_frame_alloc());
    if (!pkt || !frame) return;
    for (int i = 0; i < p->nb_streams; i++) {
        if (needs_predecode(&p->streams[i])) predecode_one(p, &p->streams[i], pkt.get(), frame.get());
    }
}

// avformat_find_stream_info stops when interrupted but still reports success once every stream
// has its parameters: an open whose deadline passed or whose host asked to stop fails here.
static int32_t interrupted(tavo_player *p) {
    if (!tavo_interrupt_cb(p)) return 0;
    return tavo_set_err_av(p, TAVO_ERR_OPEN, AVERROR_EXIT, "avformat_find_stream_info");
}

// A source whose index comes after its media data (an MP4 with the moov atom last) read through
// custom input that cannot seek: the demuxer has read past the data to reach the index, and no
// packet can be read any more. Known by an index whose first entry lies behind the reading
// position while no packet was read at all.
static bool data_out_of_reach(const tavo_player *p) {
    const AVFormatContext *fmt = p->src.fmt;
    if (!p->src.avio || p->src.io.seek || !fmt->pb) return false;
    int64_t first = INT64_MAX;
    for (unsigned i = 0; i < fmt->nb_streams; i++) {
        AVStream *st = fmt->streams[i];
        if (st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) return false;
        const AVIndexEntry *e = avformat_index_get_entry(st, 0);
        if (e && e->pos >= 0 && e->pos < first) first = e->pos;
    }
    return first != INT64_MAX && first < avio_tell(fmt->pb);
}

int32_t tavo_probe(tavo_player *p) {
    int e = avformat_find_stream_info(p->src.fmt, nullptr);
    if (e < 0) return tavo_set_err_av(p, TAVO_ERR_OPEN, e, "avformat_find_stream_info");
    if (interrupted(p)) return TAVO_ERR_OPEN;
    if (data_out_of_reach(p))
        return tavo_set_err(p, TAVO_ERR_OPEN,
                            "probe: the index is at the end of the source and the input cannot seek back to the media "
                            "data (give the custom input a seek callback)");
    if (p->src.fmt->duration > 0) p->media.duration_ticks = tavo_trunc_i64((double)p->src.fmt->duration * 10000000.0 / 1000000.0);
    if (p->src.fmt->start_time == AV_NOPTS_VALUE) {
        p->media.start_time_us = 0;
    } else {
        p->media.start_time_ticks = tavo_trunc_i64((double)p->src.fmt->start_time * 10000000.0 / 1000000.0);
        p->media.start_time_us = p->src.fmt->start_time;
    }
    p->nb_streams = 0;
    for (unsigned j = 0; j < p->src.fmt->nb_streams && p->nb_streams < k_max_streams; j++) {
        AVStream *st = p->src.fmt->streams[j];
        tavo_stream *s = tavo_stream_add(p, static_cast<int32_t>(j), st, tavo_kind_of(st->codecpar->codec_type));
        if (tavo_q_init(&s->queue, p->cfg.video_queue) != 0)
            return tavo_set_err(p, TAVO_ERR_NOMEM, "probe: no memory for a queue of %d packets", p->cfg.video_queue);
        tavo_hdr_from_params(p, s);
    }
    hdr_predecode(p);
    if (interrupted(p)) return TAVO_ERR_OPEN;  // the pre-decode's reads or its rewind were cut short
    tavo_select_defaults(p);
    return 0;
}
