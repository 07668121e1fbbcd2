// Loading the cues of the embedded subtitle streams without touching playback. A path or URL
// source is opened a second time and read in that context of its own, every stream but the
// subtitle streams discarded so that the demuxer skips their payloads; the reading goes on in
// slices (queries, the subtitle pump) until the end of the source. Loading that starts during
// playback begins near the playback position (the container's index finds the place), reads on
// to the end, then reads the part before; the lists are in file order once it is done. Custom
// input cannot be read twice: its cues come from the packets the demux pump reads anyway.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "player/player.hpp"
#include "subtitle/render.hpp"
#include "subtitle/runtime.hpp"
#include "subtitle/subtitle.hpp"
#include "util/ff.hpp"

namespace {

constexpr int64_t k_min_cue_ticks = k_ticks_per_second;
// Reading near the playback position starts this much before it, so that a cue already on
// screen there is found too; a position closer than this to the start reads from the start.
constexpr int64_t k_preroll_ticks = 10 * k_ticks_per_second;
constexpr int64_t k_default_read_timeout_ns = 5000000000LL;
constexpr int32_t k_default_canvas_w = 720;  // DVB and DVD subtitles without a display size
constexpr int32_t k_default_canvas_h = 576;
// The most pixels a subtitle decoder may make one picture or region of: a 4K canvas. A stream
// that asks for more (a damaged DVB region of 65535 x 65535) is refused by the decoder instead
// of allocating gigabytes.
constexpr int64_t k_max_sub_pixels = 3840LL * 2160;

int scan_interrupt(void *opaque) {
    auto *rt = static_cast<tavo_subs_rt *>(opaque);
    return rt->scan_deadline_ns != 0 && tavo_now_ns() > rt->scan_deadline_ns;
}

void close_scan(tavo_subs_rt *rt) {
    if (rt->scan_fmt) avformat_close_input(&rt->scan_fmt);
}

// Slot of the player's stream table that a stream of the scan context is, or -1.
int32_t slot_for(const tavo_player *p, const tavo_subs_rt *rt, const AVStream *st) {
    auto same = [&](int32_t i) {
        const AVStream *mine = p->streams[i].st;
        return !p->streams[i].external && mine && mine->id == st->id &&
               mine->codecpar->codec_id == st->codecpar->codec_id && rt->load_dec[i].ctx;
    };
    if (st->index < p->nb_streams && same(st->index)) return st->index;
    for (int32_t i = 0; i < p->nb_streams; i++)
        if (same(i)) return i;
    return -1;
}

// Every stream of the scan context not looked at yet: subtitle streams we decode are read,
// every other stream is discarded.
void map_scan_streams(const tavo_player *p, tavo_subs_rt *rt) {
    AVFormatContext *f = rt->scan_fmt;
    for (unsigned i = static_cast<unsigned>(rt->scan_streams); i < f->nb_streams; i++) {
        int32_t slot = i < k_max_streams ? slot_for(p, rt, f->streams[i]) : -1;
        if (i < k_max_streams) rt->scan_map[i] = slot;
        f->streams[i]->discard = slot >= 0 ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    rt->scan_streams = static_cast<int32_t>(f->nb_streams);
}

// The second context of a path or URL source; false when it cannot be opened.
bool open_scan(tavo_player *p, tavo_subs_rt *rt) {
    if (p->src.avio || !p->src.fmt || !p->src.fmt->url || !p->src.fmt->url[0]) return false;
    if (!strncmp(p->src.fmt->url, "pipe:", 5) || !strcmp(p->src.fmt->url, "-")) return false;  // read once only
    AVFormatContext *f = avformat_alloc_context();
    if (!f) return false;
    f->interrupt_callback.callback = scan_interrupt;
    f->interrupt_callback.opaque = rt;
    AVDictionary *opts = nullptr;
    if (p->cfg.ca_file[0]) av_dict_set(&opts, "ca_file", p->cfg.ca_file, 0);
    av_dict_set(&opts, "tls_verify", p->cfg.tls_verify ? "1" : "0", 0);
    const int64_t open_ns = p->cfg.open_timeout_ms > 0 ? p->cfg.open_timeout_ms * 1000000LL : k_default_read_timeout_ns;
    rt->scan_deadline_ns = tavo_now_ns() + open_ns;
    int e = avformat_open_input(&f, p->src.fmt->url, p->src.fmt->iformat, &opts);  // frees f on failure
    rt->scan_deadline_ns = 0;
    av_dict_free(&opts);
    if (e < 0) return false;
    rt->scan_fmt = f;
    rt->scan_streams = 0;
    map_scan_streams(p, rt);
    return true;
}

// Opens the decoder of every embedded subtitle stream; false when there is none.
bool open_load_decoders(tavo_player *p, tavo_subs_rt *rt) {
    bool any = false;
    for (int32_t i = 0; i < p->nb_streams; i++) {
        tavo_stream *s = &p->streams[i];
        if (s->kind != TAVO_KIND_SUBTITLE || s->external || !s->st) continue;
        tavo_sub_dec &d = rt->load_dec[i];
        d.ctx = tavo_sub_decoder_open(p, s->st, &d.recode);
        if (!d.ctx) continue;
        d.bitmap = tavo_sub_codec_is_bitmap(s->st->codecpar->codec_id);
        any = true;
    }
    return any;
}

// Starts the loader once: the second context for a path source, else the pump's packets.
void start(tavo_player *p, tavo_subs_rt *rt) {
    if (rt->mode != k_load_none) return;
    if (!open_load_decoders(p, rt)) {
        rt->mode = k_load_done;
        return;
    }
    rt->mode = open_scan(p, rt) ? k_load_scan : k_load_gather;
}

// One packet of a loaded stream (read from st) as a cue of slot s.
void load_packet(tavo_player *p, tavo_subs_rt *rt, tavo_stream *s, const AVStream *st, const AVPacket *pkt) {
    tavo_sub_dec &d = rt->load_dec[s->index];
    if (!d.ctx || s->cue_count >= k_max_cues) return;
    AVSubtitle sub;
    memset(&sub, 0, sizeof sub);
    int got = 0;
    if (d.recode && !rt->recode_pkt) rt->recode_pkt = av_packet_alloc();
    const AVPacket *used = pkt;
    int e = tavo_sub_decode(d.ctx, d.recode, &sub, &got, pkt, rt->recode_pkt, &used);
    if (e < 0 || !got) {
        avsubtitle_free(&sub);
        return;
    }
    tavo_cue c;
    memset(&c, 0, sizeof c);
    c.start_ticks = tavo_sub_start_ticks(p, st, pkt, &sub);
    const int64_t length = tavo_sub_length_ticks(pkt, &sub, st->time_base, false);
    // a text event that lasts nothing stays so; a bitmap event without length ends at the next
    const bool zero = length == 0 && !d.bitmap;
    c.end_ticks = tavo_add_sat(c.start_ticks, length > 0 ? length : 0);  // saturates at the end of the range
    if (d.bitmap) {
        tavo_cue_set_image(&c, &sub, pkt, d.ctx, st->codecpar);
    } else {
        c.text = tavo_sub_text_copy(used, p->cfg.sub_charenc);
        const AVSubtitleRect *r = (sub.num_rects >= 1 && sub.rects) ? sub.rects[0] : nullptr;
        if (r && (r->ass || r->text)) c.ass = strdup(r->ass ? r->ass : r->text);
    }
    avsubtitle_free(&sub);
    if (rt->recode_pkt) av_packet_unref(rt->recode_pkt);
    if (c.start_ticks <= 0) c.start_ticks = 0;
    if (zero) c.end_ticks = c.start_ticks;  // stored and listed, never shown
    else if (c.end_ticks <= c.start_ticks) c.end_ticks = tavo_add_sat(c.start_ticks, k_min_cue_ticks);
    // the pump reads a stretch again after a seek back, and the part before a scan that began
    // near the playback position reaches where it began: keep each event once
    const bool behind = rt->mode == k_load_scan && rt->scan_phase == k_scan_behind;
    const bool maybe_known = rt->mode == k_load_gather || (behind && c.start_ticks >= rt->ahead_first[s->index]);
    if (maybe_known && tavo_cue_known(s, &c)) {
        tavo_cue_free(&c);
        return;
    }
    int64_t &reached = behind ? rt->behind_pos_ticks : rt->scan_pos_ticks;
    if (c.start_ticks > reached) reached = c.start_ticks;
    if (rt->mode == k_load_scan && rt->scan_phase == k_scan_ahead && c.start_ticks < rt->ahead_first[s->index])
        rt->ahead_first[s->index] = c.start_ticks;
    tavo_cue_store(s, &c, d.bitmap);  // a list that cannot grow drops the cue
}

// Puts the second context back at the start of the source. It is opened without looking for
// stream details, so it knows no start time of its own: the player's is used.
int rewind_scan(const tavo_player *p, tavo_subs_rt *rt) {
    if (av_seek_frame(rt->scan_fmt, -1, p->media.start_time_us, AVSEEK_FLAG_BACKWARD) >= 0) return 0;
    return tavo_rewind_demuxer(rt->scan_fmt, p->media.start_time_us);
}

// Begins the reading near subtitle time `at` instead of at the start, when nothing has been
// read yet and `at` lies far enough into the source; a source that cannot seek is read from the
// start.
void begin_near(tavo_player *p, tavo_subs_rt *rt, int64_t at) {
    if (rt->scan_reads > 0 || rt->scan_phase != k_scan_whole || at == INT64_MIN || at <= k_preroll_ticks) return;
    const int64_t from = at - k_preroll_ticks;
    const int64_t us = tavo_add_sat(from / 10, p->media.start_time_us);
    rt->scan_deadline_ns = tavo_now_ns() + k_default_read_timeout_ns;
    const int e = av_seek_frame(rt->scan_fmt, -1, us, AVSEEK_FLAG_BACKWARD);
    rt->scan_deadline_ns = 0;
    if (e < 0) {
        rewind_scan(p, rt);
        return;
    }
    rt->scan_phase = k_scan_ahead;
    rt->ahead_start_ticks = from;
    rt->ahead_from_pos = -1;
    for (auto &t : rt->ahead_first) t = INT64_MAX;
}

// Whether every cue starting from a little before `at` up to `until` is in the lists.
bool covered(const tavo_subs_rt *rt, int64_t at, int64_t until) {
    const int64_t from = at == INT64_MIN ? INT64_MIN : tavo_sub_sat(at, k_preroll_ticks);
    switch (rt->scan_phase) {
    case k_scan_ahead: return from >= rt->ahead_start_ticks && rt->scan_pos_ticks > until;
    case k_scan_behind: return from >= rt->ahead_start_ticks || rt->behind_pos_ticks > until;
    default: return rt->scan_pos_ticks > until;
    }
}

// The part read first (from the ahead part's beginning to the end) goes after the part before it,
// so that each list is in file order as if read from the start; whatever was drawn or walked
// from the lists is looked up again.
void put_in_file_order(tavo_player *p, tavo_subs_rt *rt) {
    for (int32_t i = 0; i < p->nb_streams; i++) {
        tavo_stream *s = &p->streams[i];
        if (!rt->load_dec[i].ctx || s->kind != TAVO_KIND_SUBTITLE || s->external) continue;
        const int32_t n = s->cue_count, ahead = std::min(rt->ahead_count[i], n), before = n - ahead;
        if (ahead == 0 || before == 0) continue;
        std::rotate(s->cues, s->cues + ahead, s->cues + n);
        tavo_cue *last = &s->cues[before - 1];
        const int64_t next = s->cues[before].start_ticks;
        if (rt->load_dec[i].bitmap && next > last->start_ticks && last->end_ticks > next) last->end_ticks = next;
        for (int32_t w = 0; w < 2; w++) {
            if (p->subs.ass_track_stream[w] == i) p->subs.ass_track_stream[w] = -1;  // built again
            if (rt->slot[w].stream == i) rt->slot[w].stream = -1;
        }
        p->subs.last_cue[0] = p->subs.last_cue[1] = -1;
        avcodec_free_context(&rt->draw_dec[i].ctx);
        rt->draw_next[i] = 0;
        int32_t &cursor = p->subs.next_cue[i];
        if (cursor >= 0 && cursor < ahead) cursor += before;
        else if (cursor >= ahead && cursor < n) cursor -= ahead;
    }
}

void finish_scan(tavo_player *p, tavo_subs_rt *rt) {
    if (rt->scan_phase == k_scan_behind) put_in_file_order(p, rt);
    close_scan(rt);
    rt->mode = k_load_done;
}

// The ahead part reached the end: the part before it is read next, from the start.
void begin_behind(tavo_player *p, tavo_subs_rt *rt) {
    for (int32_t i = 0; i < p->nb_streams; i++) rt->ahead_count[i] = p->streams[i].cue_count;
    rt->scan_phase = k_scan_behind;
    rt->behind_pos_ticks = 0;
    rt->scan_deadline_ns = tavo_now_ns() + k_default_read_timeout_ns;
    const int e = rewind_scan(p, rt);
    rt->scan_deadline_ns = 0;
    if (e < 0) finish_scan(p, rt);
}

// Whether custom input's packets of stream slot i are decoded into cues: the stream is selected,
// or a query or the renderer asked for its cues.
bool gathered(const tavo_player *p, int32_t i) {
    if (p->eng.sel_sub_primary == i || p->eng.sel_sub_secondary == i) return true;
    return p->subs.rt && p->subs.rt->load_dec[i].wanted;
}

}  // namespace

tavo_subs_rt *tavo_subs_rt_get(tavo_player *p) {
    if (p->subs.rt) return p->subs.rt;
    auto *rt = new (std::nothrow) tavo_subs_rt();
    if (!rt) return nullptr;
    for (auto &sl : rt->slot) sl.stream = -1;
    for (auto &m : rt->scan_map) m = -1;
    p->subs.rt = rt;
    return rt;
}

void tavo_subs_rt_free(tavo_player *p) {
    tavo_subs_rt *rt = p->subs.rt;
    if (!rt) return;
    close_scan(rt);
    for (auto &d : rt->load_dec) avcodec_free_context(&d.ctx);
    for (auto &d : rt->draw_dec) avcodec_free_context(&d.ctx);
    for (auto &sl : rt->slot) tavo_pic_free(&sl.pic);
    av_packet_free(&rt->read_pkt);
    av_packet_free(&rt->recode_pkt);
    if (rt->renderer2) ass_renderer_done(rt->renderer2);
    delete rt;
    p->subs.rt = nullptr;
}

AVCodecContext *tavo_sub_decoder_open(const tavo_player *p, const AVStream *st, int32_t *recode) {
    if (recode) *recode = 0;
    if (!st || !st->codecpar) return nullptr;
    AVDictionary *opts = nullptr;
    const int32_t rc = tavo_sub_charenc_options(st->codecpar->codec_id, p ? p->cfg.sub_charenc : nullptr, &opts);
    av_dict_set_int(&opts, "max_pixels", k_max_sub_pixels, 0);
    tavo_codec_ptr ctx;
    const tavo_dec_step r = tavo_open_sw_decoder(st->codecpar, st->time_base, 1, &ctx, nullptr, &opts);
    av_dict_free(&opts);
    if (r != k_dec_ok) return nullptr;
    if (recode) *recode = rc;
    return ctx.release();
}

int tavo_sub_decode(AVCodecContext *ctx, int32_t recode, AVSubtitle *sub, int *got, const AVPacket *pkt,
                    AVPacket *scratch, const AVPacket **used) {
    *used = pkt;
    if (recode && scratch && tavo_sub_recode(pkt, scratch) == 1) *used = scratch;
    return avcodec_decode_subtitle2(ctx, sub, got, const_cast<AVPacket *>(*used));
}

void tavo_cue_set_image(tavo_cue *c, const AVSubtitle *sub, const AVPacket *pkt, const AVCodecContext *ctx,
                        const AVCodecParameters *cp) {
    tavo_cue_set_geometry(c, sub);
    if (c->kind != k_cue_image) return;
    c->canvas_w = ctx && ctx->width > 0 ? ctx->width : (cp && cp->width > 0 ? cp->width : k_default_canvas_w);
    c->canvas_h = ctx && ctx->height > 0 ? ctx->height : (cp && cp->height > 0 ? cp->height : k_default_canvas_h);
    if (!pkt->data || pkt->size <= 0) return;
    // kept compressed; the padding lets the decoder read past the end as it may
    c->pkt = static_cast<uint8_t *>(calloc(1, static_cast<size_t>(pkt->size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c->pkt) return;
    memcpy(c->pkt, pkt->data, static_cast<size_t>(pkt->size));
    c->pkt_size = pkt->size;
    c->pkt_pts = pkt->pts;
}

int32_t tavo_subs_load(tavo_player *p, tavo_stream *s) {
    if (!p || !s || s->kind != TAVO_KIND_SUBTITLE) return TAVO_ERR_ARG;
    if (!s->external && s->index >= 0 && s->index < k_max_streams && tavo_subs_rt_get(p))
        p->subs.rt->load_dec[s->index].wanted = 1;  // custom input gathers this stream's packets from now on
    if (p->subs.subs_loaded) return 0;
    p->subs.subs_loaded = 1;
    p->subs.last_cue[0] = p->subs.last_cue[1] = -1;
    tavo_subs_rt *rt = tavo_subs_rt_get(p);
    if (!rt) return TAVO_ERR_NOMEM;
    if (p->src.fmt) start(p, rt);
    return 0;
}

int32_t tavo_subs_scan(tavo_player *p, int64_t at_ticks, int64_t until_ticks, int64_t budget_ns) {
    tavo_subs_rt *rt = p ? p->subs.rt : nullptr;
    if (!rt || rt->mode != k_load_scan) return 0;
    if (!rt->read_pkt) rt->read_pkt = av_packet_alloc();
    AVPacket *pkt = rt->read_pkt;
    if (!pkt) return 0;
    begin_near(p, rt, at_ticks);
    const int64_t stop_ns = tavo_now_ns() + budget_ns;
    const int64_t read_ns = p->cfg.read_timeout_ms > 0 ? p->cfg.read_timeout_ms * 1000000LL : k_default_read_timeout_ns;
    int32_t reads = 0;
    while (rt->mode == k_load_scan && !covered(rt, at_ticks, until_ticks) && (reads == 0 || tavo_now_ns() < stop_ns)) {
        rt->scan_deadline_ns = tavo_now_ns() + read_ns;
        int e = av_read_frame(rt->scan_fmt, pkt);
        rt->scan_deadline_ns = 0;
        if (e == AVERROR(EAGAIN)) break;
        if (e == AVERROR_EOF && rt->scan_phase == k_scan_ahead) {
            begin_behind(p, rt);
            continue;
        }
        if (e < 0) {
            // the end, or a source that cannot be read further: what was found stays
            finish_scan(p, rt);
            break;
        }
        reads++;
        rt->scan_reads++;
        if (rt->scan_phase == k_scan_ahead && rt->ahead_from_pos < 0) rt->ahead_from_pos = pkt->pos;
        if (rt->scan_phase == k_scan_behind && rt->ahead_from_pos >= 0 && pkt->pos >= rt->ahead_from_pos) {
            av_packet_unref(pkt);  // the ahead part read on from here
            finish_scan(p, rt);
            break;
        }
        if (static_cast<unsigned>(rt->scan_streams) < rt->scan_fmt->nb_streams) map_scan_streams(p, rt);
        const int i = pkt->stream_index;
        const int32_t slot = (i >= 0 && i < k_max_streams) ? rt->scan_map[i] : -1;
        if (slot >= 0) load_packet(p, rt, &p->streams[slot], rt->scan_fmt->streams[i], pkt);
        av_packet_unref(pkt);
    }
    return reads;
}

bool tavo_subs_complete(const tavo_player *p) { return p && p->subs.rt && p->subs.rt->mode == k_load_done; }

void tavo_subs_take_packet(tavo_player *p, const AVPacket *pkt) {
    const int i = pkt->stream_index;
    if (!p->src.avio && !(p->subs.rt && p->subs.rt->mode == k_load_gather)) return;  // path sources scan
    if (i < 0 || i >= p->nb_streams) return;
    tavo_stream *s = &p->streams[i];
    if (s->kind != TAVO_KIND_SUBTITLE || s->external || s->index != i) return;
    if (!gathered(p, i)) return;  // not decoded: nothing shows it or asked for it
    tavo_subs_rt *rt = tavo_subs_rt_get(p);
    if (!rt) return;
    start(p, rt);
    if (rt->mode != k_load_gather) return;
    load_packet(p, rt, s, s->st, pkt);
}
