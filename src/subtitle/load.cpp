// Loading the embedded subtitle streams: one pass over the whole source decodes every subtitle
// stream into its cue list, the first time anything asks for cues.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/engine.hpp"
#include "player/player.hpp"
#include "subtitle/subtitle.hpp"
#include "util/ff.hpp"

namespace {

constexpr int64_t k_scan_deadline_ns = 4000000000LL;
constexpr int64_t k_scan_packets = 200000;
constexpr int64_t k_min_cue_ticks = k_ticks_per_second;

struct scan_dec {
    tavo_stream *s;
    tavo_codec_ptr ctx;
    bool bitmap;
};

struct scan_table {
    scan_dec d[k_max_streams];
    int32_t n;
};

// Decoder for an embedded subtitle stream, or null when there is none or it cannot be opened.
AVCodecContext *open_decoder(const tavo_stream *s) {
    if (!s->st || !s->st->codecpar) return nullptr;
    tavo_codec_ptr ctx;
    if (tavo_open_sw_decoder(s->st->codecpar, s->st->time_base, 0, &ctx, nullptr) != k_dec_ok) return nullptr;
    return ctx.release();
}

char *copy_text(const char *s) { return s ? strdup(s) : nullptr; }

// Decodes one packet of a scanned stream and stores what it shows as a cue.
void decode_packet(tavo_player *p, scan_dec *d, AVPacket *pkt) {
    AVSubtitle sub;
    memset(&sub, 0, sizeof sub);
    int got = 0;
    int e = avcodec_decode_subtitle2(d->ctx.get(), &sub, &got, pkt);
    if (e < 0 || !got || d->s->cue_count >= k_max_cues) {
        avsubtitle_free(&sub);
        return;
    }
    tavo_cue c;
    memset(&c, 0, sizeof c);
    c.start_ticks = tavo_sub_start_ticks(p, d->s->st, pkt, &sub);
    c.end_ticks = tavo_add_sat(c.start_ticks, tavo_sub_span_ticks(&sub));  // saturates at the end of the range
    if (d->bitmap) {
        tavo_cue_set_bitmap(&c, &sub);
    } else {
        c.text = tavo_copy_bytes(pkt->data, pkt->size);
        const AVSubtitleRect *r = (sub.num_rects >= 1 && sub.rects) ? sub.rects[0] : nullptr;
        if (r) c.ass = copy_text(r->ass ? r->ass : r->text);
    }
    if (c.start_ticks <= 0) c.start_ticks = 0;
    if (c.end_ticks <= c.start_ticks) c.end_ticks = tavo_add_sat(c.start_ticks, k_min_cue_ticks);
    tavo_cue_append(d->s, &c);  // a list that cannot grow drops the cue
    avsubtitle_free(&sub);
}

}  // namespace

int32_t tavo_subs_load(tavo_player *p, tavo_stream *s) {
    if (!p || !s || s->kind != TAVO_KIND_SUBTITLE) return TAVO_ERR_ARG;
    if (p->subs.subs_loaded) return 0;
    p->subs.subs_loaded = 1;
    p->subs.last_cue[0] = p->subs.last_cue[1] = -1;
    if (!p->src.fmt) return 0;

    // the table is large (64 decoders): keep it off the stack
    std::unique_ptr<scan_table> table(new (std::nothrow) scan_table());
    if (!table) return TAVO_ERR_NOMEM;
    for (int32_t i = 0; i < p->nb_streams && table->n < k_max_streams; i++) {
        tavo_stream *sl = &p->streams[i];
        if (sl->kind != TAVO_KIND_SUBTITLE || sl->external) continue;
        AVCodecContext *ctx = open_decoder(sl);
        if (!ctx) continue;
        scan_dec &d = table->d[table->n++];
        d.s = sl;
        d.ctx.reset(ctx);
        d.bitmap = tavo_sub_codec_is_bitmap(sl->st->codecpar->codec_id);
    }
    if (table->n == 0) return 0;

    tavo_packet_ptr pkt(av_packet_alloc());
    if (!pkt) return TAVO_ERR_NOMEM;

    tavo_source_read_deadline(&p->src, tavo_now_ns() + k_scan_deadline_ns);
    tavo_source_forget_end(&p->src);
    tavo_rewind_demuxer(p->src.fmt, p->media.start_time_us);
    tavo_engine_restart(p);

    for (int64_t reads = 0; reads < k_scan_packets; reads++) {
        if (av_read_frame(p->src.fmt, pkt.get()) < 0) break;
        for (int32_t k = 0; k < table->n; k++) {
            if (table->d[k].s->index == pkt->stream_index) {
                decode_packet(p, &table->d[k], pkt.get());
                break;
            }
        }
        av_packet_unref(pkt.get());
    }
    for (int32_t k = 0; k < table->n; k++)
        if (table->d[k].bitmap) tavo_cues_end_at_next(table->d[k].s);

    tavo_source_read_deadline(&p->src, 0);
    pkt.reset();
    table.reset();
    tavo_rewind_demuxer(p->src.fmt, p->media.start_time_us);
    tavo_engine_restart(p);
    return 0;
}
