// Grabs at many times in one walk over the source. The times are visited in order with one
// decoder. For the exact frame the decoder goes on decoding forward from the frame it took last,
// and the demuxer is repositioned only when a key frame lies between that frame and the next
// time (decoding from there costs less); the frame taken is the one a single grab finds, the first
// at or after the time. For key frames only key-frame packets are decoded: the walk reads the
// packets around each time and decodes the one nearest to it, alone.
extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "core/rotation.hpp"
#include "engine/engine.hpp"
#include "engine/position.hpp"
#include "player/player.hpp"
#include "tools/tools.hpp"
#include "util/ff.hpp"

namespace {

constexpr int64_t k_search_deadline_ns = 3000000000LL;
constexpr int32_t k_step_limit = 20000;
// Without an index that reaches the time, a time this close is decoded forward rather than
// seeked to: no key frame may lie between, and a seek can cost as much as a whole GOP.
constexpr int64_t k_blind_forward = 2 * k_ticks_per_second;
constexpr int64_t k_first_step_back = k_ticks_per_second;
constexpr int32_t k_step_back_tries = 4;

struct target {
    int64_t t;
    int32_t slot;
};

struct walk {
    tavo_player *p = nullptr;
    const AVStream *st = nullptr;
    tavo_codec_ptr dec;
    tavo_frame_ptr frame;
    tavo_packet_ptr pkt;
    tavo_grab_scaler scaler;
    int32_t quarters = 0, w = 0, h = 0, n = 0;
    bool skip_unused = false;
    int64_t none_from = INT64_MAX;  // no frame lies at or after this time
    // The last picture made and the time of its frame.
    const uint8_t *pic = nullptr;
    int64_t pic_t = 0;
    // Exact frames: the decoder sits after the frame it took at `at`.
    bool positioned = false;
    int64_t at = 0;
    int64_t counted = 0;
    // Key frames: the key packets read last at or before the time (prev) and after it (next).
    bool seeked = false;
    bool input_ended = false;
    int64_t read_t = 0;        // time of the last packet of the stream read
    int64_t end_t = INT64_MIN;  // latest end of a packet of the stream read since the last seek
    tavo_packet_ptr prev, next;
    int64_t prev_t = 0, next_t = 0;
};

// The decoders that leave out non-reference pictures packet by packet (skip_frame), so that the
// pictures before a time need not all be decoded. Not MPEG-4 Part 2: a packet of it may hold a
// picture and the B-picture shown before it, and its packets in AVI carry made-up times.
bool skips_unused(AVCodecID id) {
    return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MPEG1VIDEO ||
           id == AV_CODEC_ID_MPEG2VIDEO;
}

// Whether the walk should reposition the demuxer to go from `from` to `to`: a key frame of the
// demuxer's index lies after from and at or before to. An index that does not reach `to` (none,
// or one the demuxer builds as it reads) cannot tell; then only a far time is seeked to.
bool key_between(const tavo_player *p, const AVStream *st, int64_t from, int64_t to) {
    AVStream *s = const_cast<AVStream *>(st);
    const int count = avformat_index_get_entries_count(s);
    auto ticks = [&](int i) { return tavo_pts(p, st->time_base, avformat_index_get_entry(s, i)->timestamp); };
    if (count > 0) {
        int lo = 0, hi = count;  // the first entry after `to` is at hi
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (ticks(mid) <= to) lo = mid + 1;
            else hi = mid;
        }
        for (int i = hi - 1; i >= 0 && ticks(i) > from; i--)
            if (avformat_index_get_entry(s, i)->flags & AVINDEX_KEYFRAME) return true;
        if (ticks(count - 1) >= to) return false;
    }
    return to - from > k_blind_forward;
}

int32_t no_frame(walk &wk, int64_t t) {
    return tavo_set_err(wk.p, TAVO_ERR_DECODE, "grab: no frame decoded at %lld ticks", static_cast<long long>(t));
}

int32_t make_picture(walk &wk, int64_t t, uint8_t *dst) {
    wk.pic = nullptr;
    const int32_t e = tavo_grab_picture(wk.p, &wk.scaler, wk.frame.get(), wk.quarters, wk.w, wk.h, dst);
    if (e < 0) return e;
    wk.pic = dst;
    wk.pic_t = t;
    return 1;
}

// The first frame at or after t.
int32_t exact(walk &wk, int64_t t, uint8_t *dst) {
    if (t >= wk.none_from) return no_frame(wk, t);
    // The frame taken last lies at or after t: every frame before it lies before the last time.
    if (wk.positioned && wk.at >= t) {
        if (!wk.pic || wk.pic_t != wk.at) return make_picture(wk, wk.at, dst);
        memcpy(dst, wk.pic, wk.n);
        return 1;
    }
    tavo_position_req rq{};
    rq.dec = wk.dec.get();
    rq.st = wk.st;
    rq.target = t;
    rq.take_from = t;
    // A source without timestamps is positioned from its start: going on always costs less.
    rq.resume = wk.positioned && (tavo_untimed(wk.p->src.fmt) || !key_between(wk.p, wk.st, wk.at, t));
    rq.counted = wk.counted;
    rq.skip_unused = wk.skip_unused;
    rq.deadline_ns = tavo_now_ns() + k_search_deadline_ns;
    rq.max_steps = k_step_limit;
    tavo_position_out pos;
    const tavo_position_result r = tavo_position(wk.p, &rq, wk.frame.get(), &pos);
    if (r == k_position_found) {
        wk.positioned = true;
        wk.at = pos.frame_ticks;
        wk.counted = pos.counted;
        return make_picture(wk, wk.at, dst);
    }
    wk.positioned = false;
    if (r == k_position_none) wk.none_from = t;
    if (r == k_position_seek_failed && pos.steps == 0) return tavo_set_err(wk.p, TAVO_ERR_SEEK, "grab: seek failed");
    return no_frame(wk, t);
}

// Puts the demuxer at the key frame at or before x and forgets the packets read.
int seek_keys(walk &wk, int64_t x) {
    wk.seeked = true;
    wk.input_ended = false;
    wk.read_t = x;
    wk.end_t = INT64_MIN;
    wk.prev.reset();
    wk.next.reset();
    return tavo_demux_position(wk.p, x < 0 ? 0 : x, wk.st);
}

// Decodes the key packet alone into a picture.
int32_t decode_key(walk &wk, const AVPacket *key, int64_t t, int64_t k, uint8_t *dst) {
    AVCodecContext *dec = wk.dec.get();
    avcodec_flush_buffers(dec);
    av_packet_unref(wk.pkt.get());
    if (av_packet_ref(wk.pkt.get(), key) < 0) return tavo_set_err(wk.p, TAVO_ERR_NOMEM, "grab: no memory for a packet");
    const int sent = avcodec_send_packet(dec, wk.pkt.get());
    av_packet_unref(wk.pkt.get());
    avcodec_send_packet(dec, nullptr);
    const int r = sent < 0 ? sent : avcodec_receive_frame(dec, wk.frame.get());
    if (r < 0) return no_frame(wk, t);
    return make_picture(wk, k, dst);
}

// Keeps a key packet read at k: as the last one at or before t, or as the first one after it.
int32_t keep_key(walk &wk, AVPacket *pkt, int64_t k, int64_t t) {
    const bool before = k <= t;
    tavo_packet_ptr &into = before ? wk.prev : wk.next;
    if (!into) into.reset(av_packet_alloc());
    if (!into) return tavo_set_err(wk.p, TAVO_ERR_NOMEM, "grab: no memory for a packet");
    av_packet_unref(into.get());
    av_packet_move_ref(into.get(), pkt);
    (before ? wk.prev_t : wk.next_t) = k;
    return 0;
}

// The key frame at or before t (the first key frame for a time before it). The demuxer reads on
// from where the last time left it up to the first key packet after t, unless a key frame lies
// between, when seeking there costs less.
int32_t key(walk &wk, int64_t t, uint8_t *dst) {
    AVFormatContext *fmt = wk.p->src.fmt;
    const bool known = wk.seeked && ((wk.next && wk.next_t > t) || (!wk.next && wk.input_ended));
    bool fresh = false;  // no key packet read since the demuxer was positioned
    if (!known && (!wk.seeked || key_between(wk.p, wk.st, wk.read_t, t))) {
        if (seek_keys(wk, t) < 0) return tavo_set_err(wk.p, TAVO_ERR_SEEK, "grab: seek failed");
        fresh = true;
    }
    if (wk.next && wk.next_t <= t) {
        wk.prev = std::move(wk.next);
        wk.prev_t = wk.next_t;
    }
    const int64_t deadline = tavo_now_ns() + k_search_deadline_ns;
    const int64_t late = tavo_add_sat(t, tavo_half_frame_ticks(wk.st));
    int32_t steps = 0, tries = 0;
    int64_t back = 0;
    // A landing after the time, or at the end of the input with no key frame, starts 1 s
    // further back, then twice as far each time.
    auto step_back = [&]() {
        back = back == 0 ? k_first_step_back : back * 2;
        tries++;
        return seek_keys(wk, t - back);
    };
    auto may_step_back = [&]() { return fresh && !wk.prev && t > 0 && tries < k_step_back_tries; };
    while (!wk.next && !wk.input_ended) {
        if (tavo_now_ns() > deadline || steps++ >= k_step_limit) return no_frame(wk, t);
        AVPacket *pkt = wk.pkt.get();
        av_packet_unref(pkt);
        if (av_read_frame(fmt, pkt) < 0) {
            if (may_step_back()) {
                if (step_back() < 0) return tavo_set_err(wk.p, TAVO_ERR_SEEK, "grab: seek failed");
                continue;
            }
            wk.input_ended = true;
            break;
        }
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (pkt->stream_index != wk.st->index || ts == AV_NOPTS_VALUE) continue;
        const int64_t k = tavo_pts(wk.p, wk.st->time_base, ts);
        wk.read_t = k;
        const int64_t end = tavo_add_sat(k, pkt->duration > 0 ? tavo_ts(wk.st->time_base, pkt->duration) : 1);
        if (end > wk.end_t) wk.end_t = end;
        if (!(pkt->flags & AV_PKT_FLAG_KEY)) continue;
        if (k > late && may_step_back()) {
            if (step_back() < 0) return tavo_set_err(wk.p, TAVO_ERR_SEEK, "grab: seek failed");
            continue;
        }
        fresh = false;
        if (const int32_t e = keep_key(wk, pkt, k, t); e < 0) return e;
    }
    // Past the last frame of the stream there is nothing to show, as for the exact frame.
    if (!wk.prev && !wk.next) {
        wk.none_from = t;
        return no_frame(wk, t);
    }
    if (wk.input_ended && !wk.next && t >= wk.end_t) {
        wk.none_from = t;
        return no_frame(wk, t);
    }
    const bool take_prev = wk.prev != nullptr;
    const int64_t k = take_prev ? wk.prev_t : wk.next_t;
    if (wk.pic && wk.pic_t == k) {
        memcpy(dst, wk.pic, wk.n);
        return 1;
    }
    return decode_key(wk, take_prev ? wk.prev.get() : wk.next.get(), t, k, dst);
}

}  // namespace

int32_t tavo_grab_batch(tavo_player *p, const int64_t *times, int32_t count, int32_t w, int32_t h, int32_t n,
                        bool keyframe, uint8_t *out) {
    tavo_stream *s = &p->streams[p->eng.sel_video];
    walk wk;
    wk.p = p;
    wk.st = s->st;
    wk.w = w;
    wk.h = h;
    wk.n = n;
    wk.quarters = tavo_upright_quarters(tavo_stream_rotation(s->st));
    switch (tavo_open_sw_decoder(s->st->codecpar, s->st->time_base, 1, &wk.dec, nullptr)) {
    case k_dec_ok: break;
    case k_dec_no_codec: return tavo_set_err(p, TAVO_ERR_DECODE, "grab: no software decoder");
    case k_dec_no_memory: return tavo_set_err(p, TAVO_ERR_NOMEM, "grab: no memory for the decoder");
    case k_dec_params:
    case k_dec_open: return tavo_set_err(p, TAVO_ERR_DECODE, "grab: decoder open failed");
    }
    wk.frame.reset(av_frame_alloc());
    wk.pkt.reset(av_packet_alloc());
    if (!wk.frame || !wk.pkt) return tavo_set_err(p, TAVO_ERR_NOMEM, "grab: no memory for a frame");
    wk.skip_unused = skips_unused(s->st->codecpar->codec_id);
    // A source without timestamps counts its frames from the start: no packet time to choose a
    // key frame by, so it gives the exact frames.
    const bool keys = keyframe && !tavo_untimed(p->src.fmt);

    std::vector<target> order(static_cast<size_t>(count));
    int64_t now = 0;
    bool have_now = false;
    for (int32_t i = 0; i < count; i++) {
        int64_t t = times[i];
        if (t < 0) {
            if (!have_now) now = tavo_clock_now(p);
            have_now = true;
            t = now;
        }
        order[static_cast<size_t>(i)] = target{t, i};
    }
    std::sort(order.begin(), order.end(),
              [](const target &a, const target &b) { return a.t != b.t ? a.t < b.t : a.slot < b.slot; });
    int32_t grabbed = 0, failure = 0;
    for (const target &tg : order) {
        uint8_t *dst = out + static_cast<size_t>(tg.slot) * static_cast<size_t>(n);
        const int32_t r = keys ? key(wk, tg.t, dst) : exact(wk, tg.t, dst);
        if (r > 0) {
            grabbed++;
        } else {
            memset(dst, 0, static_cast<size_t>(n));
            failure = r;
        }
    }
    return grabbed > 0 ? grabbed : failure;
}
