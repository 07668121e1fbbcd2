/*
 * Reads the stream information of an opened input and fills the player's times, stream table and
 * first selection from it. The table is complete before selection starts, because selection goes
 * by the kinds stored there.
 */
#include <cstring>

#include "core/core.hpp"
#include "report/report.hpp"

int32_t tavo_probe(tavo_player *p) {
    int e = avformat_find_stream_info(p->fmt, nullptr);
    if (e < 0) return tavo_set_err_av(p, TAVO_ERR_OPEN, e, "avformat_find_stream_info");
    // Microseconds become 100 ns ticks: 1500000 gives 15000000. An unknown duration leaves the
    // member as it was.
    if (p->fmt->duration > 0) p->duration_ticks = static_cast<int64_t>((double)p->fmt->duration * 10000000.0 / 1000000.0);
    if (p->fmt->start_time == AV_NOPTS_VALUE) {
        p->start_time_us = 0;
    } else {
        p->start_time_ticks = static_cast<int64_t>((double)p->fmt->start_time * 10000000.0 / 1000000.0);
        p->start_time_us = p->fmt->start_time;
    }
    p->nb_streams = 0;
    // No stream is skipped, so slot and container index agree; streams past the 64th get no slot.
    for (unsigned j = 0; j < p->fmt->nb_streams && p->nb_streams < TAVO_MAX_STREAMS; j++) {
        tavo_stream *s = &p->streams[p->nb_streams];
        memset(s, 0, sizeof *s);
        s->index = static_cast<int32_t>(j);
        s->st = p->fmt->streams[j];
        s->kind = tavo_kind_of(s->st->codecpar->codec_type);
        tavo_q_init(&s->queue, p->cfg.video_queue);
        tavo_hdr_from_params(p, s);
        p->nb_streams++;
    }
    // Subtitles stay at -1, unselected.
    p->sel_video = p->sel_audio = p->sel_sub_primary = p->sel_sub_secondary = -1;
    for (int i = 0; i < p->nb_streams; i++) {
        if (p->sel_video < 0 && p->streams[i].kind == TAVO_KIND_VIDEO) p->sel_video = i;
        if (p->sel_audio < 0 && p->streams[i].kind == TAVO_KIND_AUDIO) p->sel_audio = i;
    }
    return 0;
}
