// The cue record and the per-stream cue list shared by embedded and external subtitle streams.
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

void tavo_cue_set_bitmap(tavo_cue *c, const AVSubtitle *sub) {
    const AVSubtitleRect *r = (sub->num_rects >= 1 && sub->rects) ? sub->rects[0] : nullptr;
    if (!r || !r->data[0]) return;  // no picture: an empty cue, where the stream clears the screen
    c->kind = k_cue_image;
    c->x = r->x;
    c->y = r->y;
    c->w = r->w > 0 ? r->w : 0;
    c->h = r->h > 0 ? r->h : 0;
    if (c->w > 0 && c->h > 0) {
        const size_t w = static_cast<size_t>(c->w);
        c->bitmap = static_cast<uint8_t *>(malloc(w * static_cast<size_t>(c->h)));
        if (c->bitmap) {
            for (int32_t row = 0; row < c->h; row++)
                memcpy(c->bitmap + static_cast<size_t>(row) * w,
                       r->data[0] + static_cast<ptrdiff_t>(row) * r->linesize[0], w);
        }
    }
    // FFmpeg's palette plane holds at most AVPALETTE_COUNT entries.
    c->nb_colors = r->nb_colors < 0 ? 0 : (r->nb_colors < AVPALETTE_COUNT ? r->nb_colors : AVPALETTE_COUNT);
    if (c->nb_colors >= 1 && r->data[1]) {
        const size_t bytes = static_cast<size_t>(c->nb_colors) * sizeof(uint32_t);
        c->palette = static_cast<uint32_t *>(malloc(bytes));
        if (c->palette) memcpy(c->palette, r->data[1], bytes);
    }
}

int64_t tavo_sub_span_ticks(const AVSubtitle *sub) {
    if (sub->end_display_time <= sub->start_display_time) return 0;
    // 64-bit product: a span of 429,497 ms or more does not fit 32 bits once in ticks
    return static_cast<int64_t>(sub->end_display_time - sub->start_display_time) * 10000;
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
