// Bringing a decoder to a time. Demuxers do not all put the reading position where a seek asks:
// MPEG-TS seeks by timestamp and leaves the demuxer after the key frame's first packet, so the
// first picture decoded is the next key frame; a raw elementary stream has no timestamps to seek
// by at all. The routine therefore checks where it landed, steps back when it landed late, and
// goes to the very beginning for targets at or before the start.
extern "C" {
#include <libavutil/mathematics.h>
}

#include "engine/engine.hpp"
#include "engine/position.hpp"
#include "util/ff.hpp"

namespace {

constexpr int64_t k_first_step_back = k_ticks_per_second;
constexpr int32_t k_step_back_tries = 4;
constexpr int64_t k_half_frame_default = 200000;

// Whether x ticks lie before the first key frame the demuxer's index knows of stream i: a
// seek there finds nothing at or before it (a FLV without a key-frame index whose video begins
// after its audio), and the way to the target starts at the first packet.
bool before_index(const tavo_player *p, int i, int64_t x) {
    AVFormatContext *fmt = p->src.fmt;
    if (i < 0 || static_cast<unsigned>(i) >= fmt->nb_streams) return false;
    AVStream *st = fmt->streams[i];
    const AVIndexEntry *first = avformat_index_get_entry(st, 0);
    if (!first || first->timestamp == AV_NOPTS_VALUE) return false;
    return x < tavo_pts(p, st->time_base, first->timestamp);
}

// Whether every picture of the packet lies before the first one that may be taken: a frame's
// time comes from its packet's presentation or decoding time, whichever is later.
bool unused(const tavo_player *p, const tavo_position_req *rq, const AVPacket *pkt) {
    if (rq->first_frame || pkt->pts == AV_NOPTS_VALUE || tavo_untimed(p->src.fmt)) return false;
    const int64_t last = pkt->dts != AV_NOPTS_VALUE && pkt->dts > pkt->pts ? pkt->dts : pkt->pts;
    return tavo_pts(p, rq->st->time_base, last) < rq->take_from;
}

}  // namespace

int64_t tavo_half_frame_ticks(const AVStream *st) {
    const int64_t d = tavo_rate_frame_ticks(st);
    return d > 0 ? d / 2 : k_half_frame_default;
}

int tavo_demux_position(tavo_player *p, int64_t x, const AVStream *fallback) {
    // A custom input without a seek callback cannot seek. Some demuxers report success anyway and
    // go on reading from wherever the input happens to be, so the seek is refused here.
    if (p->src.avio && !p->src.io.seek) return AVERROR(ESPIPE);
    if (x <= 0 || tavo_untimed(p->src.fmt)) return tavo_rewind_demuxer(p->src.fmt, p->media.start_time_us);
    const int64_t us = tavo_add_sat(x / 10, p->media.start_time_us);
    int e = av_seek_frame(p->src.fmt, -1, us, AVSEEK_FLAG_BACKWARD);
    if (e >= 0) return e;
    if (fallback) {
        const int64_t ts = av_rescale_rnd(x, fallback->time_base.den, k_ticks_per_second * fallback->time_base.num,
                                          AV_ROUND_ZERO);
        e = av_seek_frame(p->src.fmt, fallback->index, ts, AVSEEK_FLAG_BACKWARD);
        if (e >= 0) return e;
    }
    const int i = fallback ? fallback->index : av_find_default_stream_index(p->src.fmt);
    if (before_index(p, i, x)) return tavo_rewind_demuxer(p->src.fmt, p->media.start_time_us);
    return e;
}

tavo_position_result tavo_position(tavo_player *p, const tavo_position_req *rq, AVFrame *frame,
                                   tavo_position_out *out) {
    out->frame_ticks = 0;
    out->steps = 0;
    out->av_error = 0;
    out->frames = 0;
    out->fed = 0;
    out->last_pos = -1;
    out->last_ts = AV_NOPTS_VALUE;
    out->counted = 0;
    AVCodecContext *dec = rq->dec;
    const AVStream *st = rq->st;
    const bool no_times = tavo_untimed(p->src.fmt);
    const int64_t half = tavo_half_frame_ticks(st);
    const int64_t dur = tavo_default_frame_ticks(st);
    const int64_t late = tavo_add_sat(rq->target, half);  // a first frame after this landed late
    int64_t x = no_times ? 0 : rq->target;
    if (x < 0) x = 0;
    int64_t back = 0;
    int32_t tries = 0;
    bool first = true;     // the next frame is the first since the demuxer was positioned
    bool drained = false;  // the end of input was signalled to the decoder
    int64_t counted = 0;   // frames decoded since the beginning, for a source without timestamps

    tavo_packet_ptr pkt(av_packet_alloc());
    if (!pkt) return k_position_limit;

    // Repositions at x and starts decoding afresh.
    auto reposition = [&]() {
        const int e = tavo_demux_position(p, x, st);
        avcodec_flush_buffers(dec);
        if (rq->other_packet) rq->other_packet(rq->other_user, nullptr);
        first = true;
        drained = false;
        counted = 0;
        return e;
    };
    // A landing after the target: start again 1 s further back, then twice as far each time.
    auto may_step_back = [&]() { return first && x > 0 && !no_times && tries < k_step_back_tries; };
    auto step_back = [&]() {
        back = back == 0 ? k_first_step_back : back * 2;
        x = rq->target - back;
        if (x < 0) x = 0;
        tries++;
        return reposition();
    };

    if (rq->resume) {
        first = false;
        counted = rq->counted;
    } else if (!rq->positioned) {
        const int e = reposition();
        if (e < 0) {
            out->av_error = e;
            return k_position_seek_failed;
        }
    } else {
        avcodec_flush_buffers(dec);
    }

    for (;;) {
        if (rq->deadline_ns && tavo_now_ns() > rq->deadline_ns) return k_position_limit;
        if (out->steps >= rq->max_steps) return k_position_limit;
        const int r = avcodec_receive_frame(dec, frame);
        if (r == AVERROR(EAGAIN)) {
            out->steps++;
            if (drained) return k_position_none;  // a decoder that asks for more after its end
            const int e = av_read_frame(p->src.fmt, pkt.get());
            if (e < 0) {
                // The input ended before any picture came out since the demuxer was positioned:
                // it was put after the last key frame before the target. Start further back.
                if (e == AVERROR_EOF && may_step_back()) {
                    const int se = step_back();
                    if (se < 0) {
                        out->av_error = se;
                        return k_position_seek_failed;
                    }
                    continue;
                }
                avcodec_send_packet(dec, nullptr);  // the decoder gives out the frames it still holds
                drained = true;
                continue;
            }
            if (pkt->stream_index == st->index) {
                if (rq->skip_unused) dec->skip_frame = unused(p, rq, pkt.get()) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                out->fed = 1;
                out->last_pos = pkt->pos;
                out->last_ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
                avcodec_send_packet(dec, pkt.get());
            } else if (rq->other_packet) {
                rq->other_packet(rq->other_user, pkt.get());
            }
            av_packet_unref(pkt.get());
            continue;
        }
        if (r == AVERROR_EOF) return k_position_none;
        if (r < 0) {
            out->av_error = r;
            return k_position_decode_failed;
        }
        out->frames++;

        int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = frame->pts;
        const int64_t f = no_times ? counted * dur : tavo_pts(p, st->time_base, ts);
        counted++;
        if (f > late && may_step_back()) {
            av_frame_unref(frame);
            const int se = step_back();
            if (se < 0) {
                out->av_error = se;
                return k_position_seek_failed;
            }
            continue;
        }
        first = false;
        if (rq->first_frame || f >= rq->take_from) {
            out->frame_ticks = f;
            out->counted = counted;
            return k_position_found;
        }
        if (rq->passed_frame) rq->passed_frame(rq->passed_user, frame, f);
        av_frame_unref(frame);
        out->steps++;
    }
}
