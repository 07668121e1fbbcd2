// Sound from the landing on (see engine/audio_landing.hpp).
#include "engine/audio_landing.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include "engine/engine.hpp"
#include "engine/passthrough.hpp"
#include "engine/position.hpp"
#include "engine/queue.hpp"
#include "util/ff.hpp"

namespace {

constexpr int64_t k_preroll_ticks = 2000000;
// Both limits bound one landing, as tavo_audio_land hands them to tavo_position: three seconds of
// monotonic time and a cap on steps.
constexpr int64_t k_landing_ns = 3000000000LL;
constexpr int32_t k_landing_steps = 20000;

// Moves the frame's data pointers past its first `cut` samples (the buffers stay the frame's).
void drop_head(AVFrame *f, int cut) {
    const AVSampleFormat fmt = static_cast<AVSampleFormat>(f->format);
    const int bytes = av_get_bytes_per_sample(fmt);
    const int channels = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 1;
    if (av_sample_fmt_is_planar(fmt)) {
        // Only extended_data is advanced and data is then copied from it: for few channels both
        // name the same array, and advancing each would skip the cut twice.
        for (int c = 0; c < channels; c++) f->extended_data[c] += static_cast<ptrdiff_t>(cut) * bytes;
        for (int c = 0; c < channels && c < AV_NUM_DATA_POINTERS; c++) f->data[c] = f->extended_data[c];
    } else {
        // Interleaved samples share one plane, so the offset counts every channel: a cut of 100 in
        // stereo float moves 100 * 4 * 2 = 800 bytes.
        f->extended_data[0] += static_cast<ptrdiff_t>(cut) * bytes * channels;
        f->data[0] = f->extended_data[0];
    }
    f->nb_samples -= cut;
}

}  // namespace

int64_t tavo_audio_preroll_ticks(const tavo_stream *s) {
    const AVCodecParameters *cp = s->st ? s->st->codecpar : nullptr;
    int64_t own = 0;
    // seek_preroll counts samples: 3840 at 48000 Hz gives 800000 ticks, 2800000 with the fixed
    // part.
    if (cp && cp->seek_preroll > 0 && cp->sample_rate > 0)
        own = av_rescale(cp->seek_preroll, k_ticks_per_second, cp->sample_rate);
    return k_preroll_ticks + own;
}

int64_t tavo_audio_seek_back(tavo_player *p, tavo_stream *audio, const tavo_stream *video, int64_t t,
                             int32_t keyframe) {
    if (!audio) return 0;
    // The mode must be settled before the next test, or a bitstream stream would still be given a
    // preroll.
    if (audio->pt.pt_mode == k_pt_undecided) tavo_pt_decide(p, audio);
    if (audio->pt.pt_mode == k_pt_bitstream || (keyframe && video)) return 0;
    const int64_t back = tavo_audio_preroll_ticks(audio);
    if (video && video->st) {
        AVStream *st = video->st;
        // The index holds the container's own timestamps, while t counts from the start of the
        // media, so a positive start time is added before the search.
        const int64_t start = p->media.start_time_ticks > 0 ? p->media.start_time_ticks : 0;
        const int64_t ts = av_rescale_q(tavo_add_sat(t, start), AVRational{1, static_cast<int>(k_ticks_per_second)},
                                        st->time_base);
        const int i = av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry *e = i >= 0 ? avformat_index_get_entry(st, i) : nullptr;
        // With t at 50000000 and back at 2000000, a key frame at 49000000 gives 0 and one at
        // 47000000 gives the full preroll. Without a usable index entry the preroll stands.
        if (e && e->timestamp != AV_NOPTS_VALUE && tavo_pts(p, st->time_base, e->timestamp) > t - back) return 0;
    }
    return back;
}

void tavo_audio_trim_at(tavo_stream *s, int64_t from) {
    s->progress.skip_armed = 1;
    s->progress.skip_before = from > 0 ? from : 0;
}

bool tavo_audio_trim(tavo_player *, tavo_stream *s, AVFrame *f, int64_t *t) {
    if (!s->progress.skip_armed) return true;
    // The trim stays armed here, as it does for a frame that lies wholly before the point.
    if (f->nb_samples <= 0) return false;  // nothing to write: the next frame is the first
    const int64_t from = s->progress.skip_before;
    if (f->best_effort_timestamp == AV_NOPTS_VALUE || f->sample_rate <= 0 || *t >= from ||
        av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format)) <= 0) {
        s->progress.skip_armed = 0;  // no time to cut by, or the frame begins at or after the point
        return true;
    }
    // At 48000 Hz, a 1024-sample frame starting 300000 ticks early needs a cut of 1440 and is
    // passed over; the next starts about 86667 ticks early and loses 416 samples.
    const int64_t cut = av_rescale_rnd(from - *t, f->sample_rate, k_ticks_per_second, AV_ROUND_NEAR_INF);
    if (cut >= f->nb_samples) return false;
    if (cut > 0) {
        drop_head(f, static_cast<int>(cut));
        // The frame's own timestamp moves with its data, so that it agrees with *t for later
        // readers.
        f->best_effort_timestamp += av_rescale_q(cut, AVRational{1, f->sample_rate}, s->st->time_base);
    }
    *t = from;
    s->progress.skip_armed = 0;
    return true;
}

void tavo_audio_land(tavo_player *p, tavo_stream *s, int64_t t) {
    // Armed before any early return, so the pump still cuts at t when no frame gets held.
    tavo_audio_trim_at(s, t);
    const AVFormatContext *fmt = p->src.fmt;
    // Without timestamps to seek by, the pump cuts what the demuxer's position gives.
    if (!fmt || fmt->start_time == AV_NOPTS_VALUE || (fmt->iformat->flags & AVFMT_NOTIMESTAMPS)) return;
    if (s->dec.failed) return;
    if (s->pt.pt_mode == k_pt_undecided) tavo_pt_decide(p, s);
    if (s->pt.pt_mode == k_pt_bitstream) return;  // bursts are passed on as they come
    // An already open decoder also returns 0, possibly a hardware one without a context, hence the
    // second test.
    if (tavo_decoder_open(p, s, 1) < 0 || !s->dec.ctx) return;
    tavo_frame_ptr frame(av_frame_alloc());
    if (!frame) return;

    tavo_position_req rq{};
    rq.dec = s->dec.ctx;
    rq.st = s->st;
    rq.target = t - tavo_audio_preroll_ticks(s);
    if (rq.target < 0) rq.target = 0;
    rq.take_from = INT64_MIN;
    rq.first_frame = 1;  // the first frame, at or before the preroll's start unless the input begins later
    rq.positioned = 1;
    rq.deadline_ns = tavo_now_ns() + k_landing_ns;
    rq.max_steps = k_landing_steps;
    tavo_position_out out;
    const tavo_position_result r = tavo_position(p, &rq, frame.get(), &out);
    if (r == k_position_seek_failed) tavo_set_err_av(p, TAVO_ERR_SEEK, out.av_error, "av_seek_frame");
    if (r != k_position_found) return;
    // The slot owns its frame: the earlier one is freed before the new one is released into it.
    av_frame_free(&s->held.frame);
    AVFrame *held = s->held.frame = frame.release();
    const int64_t ts = held->best_effort_timestamp;
    // A pts of -1 marks a held frame without a timestamp.
    s->held.pts = ts == AV_NOPTS_VALUE ? -1 : tavo_pts(p, s->st->time_base, ts);
}

void tavo_audio_keep_packet(void *user, const AVPacket *pkt) {
    auto *k = static_cast<tavo_audio_keep *>(user);
    tavo_stream *s = k->s;
    if (!pkt) {
        tavo_q_clear(&s->queue);
        return;
    }
    if (pkt->stream_index != s->index) return;
    if (pkt->pts != AV_NOPTS_VALUE) {
        // A missing duration counts as zero, and a packet ending exactly at from is kept. Packets
        // without a pts skip this test and are queued.
        const int64_t end = tavo_pts(k->p, s->st->time_base, pkt->pts + (pkt->duration > 0 ? pkt->duration : 0));
        if (end < k->from) return;
    }
    if (tavo_q_push(&s->queue, pkt) == 0) return;
    AVPacket *oldest = tavo_q_pop(&s->queue);  // full: the newest matter more than the oldest
    av_packet_free(&oldest);
    tavo_q_push(&s->queue, pkt);
}
