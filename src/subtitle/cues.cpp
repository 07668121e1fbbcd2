// The cue record and the per-stream cue list shared by embedded and external subtitle streams.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

#include "player/player.hpp"
#include "subtitle/subtitle.hpp"

void tavo_cue_free(tavo_cue *c) {
    if (!c) return;
    free(c->text);
    free(c->ass);
    free(c->bitmap);
    free(c->palette);
    free(c->pkt);
    free(c->plain);
    memset(c, 0, sizeof *c);
}

char *tavo_copy_bytes(const uint8_t *data, int size) {
    if (size < 0) size = 0;
    auto *out = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
    if (!out) return nullptr;
    if (size > 0 && data) memcpy(out, data, static_cast<size_t>(size));
    out[size] = '\0';
    return out;
}

int32_t tavo_cue_append(tavo_stream *s, tavo_cue *c) {
    if (s->cue_count == s->cue_cap) {
        int32_t cap = s->cue_cap ? s->cue_cap * 2 : 64;
        auto *grown = static_cast<tavo_cue *>(realloc(s->cues, static_cast<size_t>(cap) * sizeof(tavo_cue)));
        if (!grown) {
            tavo_cue_free(c);
            return TAVO_ERR_NOMEM;
        }
        s->cues = grown;
        s->cue_cap = cap;
    }
    s->cues[s->cue_count++] = *c;
    memset(c, 0, sizeof *c);  // the list owns the blocks now
    return 0;
}

bool tavo_cue_known(const tavo_stream *s, const tavo_cue *c) {
    for (int32_t i = s->cue_count - 1; i >= 0; i--) {
        const tavo_cue *o = &s->cues[i];
        if (o->start_ticks != c->start_ticks || o->kind != c->kind) continue;
        if (o->pkt_size != c->pkt_size) continue;
        if (o->pkt && c->pkt && memcmp(o->pkt, c->pkt, static_cast<size_t>(c->pkt_size)) != 0) continue;
        const bool same_text = (!o->text && !c->text) || (o->text && c->text && !strcmp(o->text, c->text));
        if (same_text) return true;
    }
    return false;
}

int32_t tavo_cue_store(tavo_stream *s, tavo_cue *c, bool bitmap) {
    if (bitmap && s->cue_count > 0) {
        // a bitmap stream shows each picture until its next event
        tavo_cue *prev = &s->cues[s->cue_count - 1];
        if (c->start_ticks > prev->start_ticks && prev->end_ticks > c->start_ticks) prev->end_ticks = c->start_ticks;
    }
    return tavo_cue_append(s, c);
}

void tavo_cue_set_geometry(tavo_cue *c, const AVSubtitle *sub) {
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    int32_t colors = 0;
    for (unsigned i = 0; sub->rects && i < sub->num_rects; i++) {
        const AVSubtitleRect *r = sub->rects[i];
        if (!r || !r->data[0] || r->w <= 0 || r->h <= 0) continue;
        x0 = std::min<int64_t>(x0, r->x);
        y0 = std::min<int64_t>(y0, r->y);
        x1 = std::max<int64_t>(x1, static_cast<int64_t>(r->x) + r->w);
        y1 = std::max<int64_t>(y1, static_cast<int64_t>(r->y) + r->h);
        if (!colors) colors = std::clamp(r->nb_colors, 0, AVPALETTE_COUNT);
    }
    if (x0 == INT64_MAX) return;  // no picture: an empty cue, where the stream clears the screen
    c->kind = k_cue_image;
    c->x = static_cast<int32_t>(x0);
    c->y = static_cast<int32_t>(y0);
    c->w = static_cast<int32_t>(std::min<int64_t>(x1 - x0, INT32_MAX));
    c->h = static_cast<int32_t>(std::min<int64_t>(y1 - y0, INT32_MAX));
    c->nb_colors = colors;
}

int64_t tavo_sub_span_ticks(const AVSubtitle *sub) {
    if (sub->end_display_time <= sub->start_display_time) return 0;
    // 64-bit product: a span of 429,497 ms or more does not fit 32 bits once in ticks
    return static_cast<int64_t>(sub->end_display_time - sub->start_display_time) * 10000;
}

int64_t tavo_sub_length_ticks(const AVPacket *pkt, const AVSubtitle *sub, AVRational tb, bool packet_first) {
    // a negative duration is a subtitle demuxer's unknown end; FFmpeg's display span derived
    // from it (as 32-bit milliseconds) is no length at all
    if (pkt->duration < 0) return k_length_missing;
    if (packet_first && pkt->duration > 0) return tavo_ts(tb, pkt->duration);
    const int64_t span = tavo_sub_span_ticks(sub);
    if (span > 0) return span;
    return pkt->duration == 0 ? 0 : k_length_missing;
}

int64_t tavo_sub_start_ticks(const tavo_player *p, const AVStream *st, const AVPacket *pkt, const AVSubtitle *sub) {
    if (pkt->pts != AV_NOPTS_VALUE) return tavo_pts(p, st->time_base, pkt->pts);
    return tavo_pts(p, AV_TIME_BASE_Q, sub->pts);  // the decoder counts in microseconds
}

void tavo_cues_end_at_next(tavo_stream *s) {
    for (int32_t i = 0; i + 1 < s->cue_count; i++) {
        tavo_cue *c = &s->cues[i];
        const int64_t next = s->cues[i + 1].start_ticks;
        if (next > c->start_ticks && c->end_ticks > next) c->end_ticks = next;
    }
}
