// Bringing a decoder to a time. Demuxers do not all put the reading position where a seek asks:
// MPEG-TS seeks by timestamp and leaves the demuxer after the key frame's first packet, so the
// first picture decoded is the next key frame; a raw elementary stream has no timestamps to seek
// by at all. The routine therefore checks where it landed, steps back when it landed late, and
// goes to the very beginning for targets at or before the start.
extern "C" {
#include <libavutil/mathematics.h>
}

#include "core/core.hpp"
#include "engine/engine.hpp"
#include "engine/position.hpp"

namespace {

constexpr int64_t k_first_step_back = TAVO_TICKS_PER_SECOND;
constexpr int32_t k_step_back_tries = 4;
constexpr int64_t k_frame_default = 400000;

// A source whose packets carry no usable timestamps (a raw elementary stream).
bool untimed(const AVFormatContext *fmt) {
    return fmt->start_time == AV_NOPTS_VALUE || (fmt->iformat->flags & AVFMT_NOTIMESTAMPS);
}

// The first packet: by bytes where the source has no timestamps, else by time at the earlier of
// the start time and 0 (the start time itself can lie after the first decoding time).
int rewind_to_start(tavo_player *p) {
    AVFormatContext *fmt = p->fmt;
    if (untimed(fmt) && !(fmt->iformat->flags & AVFMT_NO_BYTE_SEEK)) {
        const int e = av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BYTE);
        if (e >= 0) return 0;
    }
    const int64_t first = p->start_time_us < 0 ? p->start_time_us : 0;
    const int64_t second = p->start_time_us < 0 ? 0 : p->start_time_us;
    if (av_seek_frame(fmt, -1, first, AVSEEK_FLAG_BACKWARD) >= 0) return 0;
    return av_seek_frame(fmt, -1, second, AVSEEK_FLAG_BACKWARD);
}

}  // namespace

int64_t tavo_frame_ticks(const AVStream *st) {
    const AVRational r = st->avg_frame_rate;
    if (r.num <= 0 || r.den <= 0) return k_frame_default;
    return static_cast<int64_t>(10000000.0 * r.den / r.num);
}

int64_t tavo_half_frame_ticks(const AVStream *st) { return tavo_frame_ticks(st) / 2; }

int tavo_demux_position(tavo_player *p, int64_t x, const AVStream *fallback) {
    // A custom input without a seek callback cannot seek. Some demuxers report success anyway and
    // go on reading from wherever the input happens to be, so the seek is refused here.
    if (p->avio && !p->io.seek) return AVERROR(ESPIPE);
    if (x <= 0 || untimed(p->fmt)) return rewind_to_start(p);
    const int64_t us = tavo_add_sat(x / 10, p->start_time_us);
    const int e = av_seek_frame(p->fmt, -1, us, AVSEEK_FLAG_BACKWARD);
    if (e >= 0 || !fallback) return e;
    const int64_t ts = av_rescale_rnd(x, fallback->time_base.den, TAVO_TICKS_PER_SECOND * fallback->time_base.num,
                                      AV_ROUND_ZERO);
    return av_seek_frame(p->fmt, fallback->index, ts, AVSEEK_FLAG_BACKWARD);
}

tavo_position_result tavo_position(tavo_player *p, const tavo_position_req *rq, AVFrame *frame,
                                   tavo_position_out *out) {
    out->frame_ticks = 0;
    out->steps = 0;
    out->av_error = 0;
    AVCodecContext *dec = rq->dec;
    const AVStream *st = rq->st;
    const bool no_times = untimed(p->fmt);
    const int64_t half = tavo_half_frame_ticks(st);
    const int64_t dur = tavo_frame_ticks(st);
    const int64_t late = tavo_add_sat(rq->target, half);  // a first frame after this landed late
    int64_t x = no_times ? 0 : rq->target;
    if (x < 0) x = 0;
    int64_t back = 0;
    int32_t tries = 0;
    bool first = true;     // the next frame is the first since the demuxer was positioned
    bool drained = false;  // the end of input was signalled to the decoder
    int64_t counted = 0;   // frames decoded since the beginning, for a source without timestamps

    tavo_packet_ptr pkt(av_packet_alloc());
    if (!pkt) return TAVO_POSITION_LIMIT;

    // Repositions at x and starts decoding afresh.
    auto reposition = [&]() {
        const int e = tavo_demux_position(p, x, st);
        avcodec_flush_buffers(dec);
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

    if (!rq->positioned) {
        const int e = reposition();
        if (e < 0) {
            out->av_error = e;
            return TAVO_POSITION_SEEK_FAILED;
        }
    } else {
        avcodec_flush_buffers(dec);
    }

    for (;;) {
        if (rq->deadline_ns && tavo_now_ns() > rq->deadline_ns) return TAVO_POSITION_LIMIT;
        if (out->steps >= rq->max_steps) return TAVO_POSITION_LIMIT;
        const int r = avcodec_receive_frame(dec, frame);
        if (r == AVERROR(EAGAIN)) {
            out->steps++;
            if (drained) return TAVO_POSITION_NONE;  // a decoder that asks for more after its end
            const int e = av_read_frame(p->fmt, pkt.get());
            if (e < 0) {
                // The input ended before any picture came out since the demuxer was positioned:
                // it was put after the last key frame before the target. Start further back.
                if (e == AVERROR_EOF && may_step_back()) {
                    const int se = step_back();
                    if (se < 0) {
                        out->av_error = se;
                        return TAVO_POSITION_SEEK_FAILED;
                    }
                    continue;
                }
                avcodec_send_packet(dec, nullptr);  // the decoder gives out the frames it still holds
                drained = true;
                continue;
            }
            if (pkt->stream_index == st->index) avcodec_send_packet(dec, pkt.get());
            av_packet_unref(pkt.get());
            continue;
        }
        if (r == AVERROR_EOF) return TAVO_POSITION_NONE;
        if (r < 0) {
            out->av_error = r;
            return TAVO_POSITION_DECODE_FAILED;
        }

        int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = frame->pts;
        const int64_t f = no_times ? counted * dur : tavo_pts(p, st->time_base, ts);
        counted++;
        if (f > late && may_step_back()) {
            av_frame_unref(frame);
            const int se = step_back();
            if (se < 0) {
                out->av_error = se;
                return TAVO_POSITION_SEEK_FAILED;
            }
            continue;
        }
        first = false;
        if (rq->first_frame || f >= rq->take_from) {
            out->frame_ticks = f;
            return TAVO_POSITION_FOUND;
        }
        av_frame_unref(frame);
        out->steps++;
    }
}
