// Subtitles: cue store, libass setup and rendering, queries, external files.
#pragma once
#include <cstdint>
#include "engine/subs_hooks.hpp"
#include "player/player.hpp"
#include "subtitle/cue.hpp"

int32_t tavo_subs_load(tavo_player *p, tavo_stream *s);
void tavo_cue_free(tavo_cue *c);

// Cue lists (subtitle/cues.cpp): at most k_max_cues per stream, grown from 64 by doubling.
struct AVSubtitle;
constexpr int32_t k_max_cues = 4096;
// A NUL-terminated malloc'd copy of size bytes (a packet's text); nullptr when out of memory.
char *tavo_copy_bytes(const uint8_t *data, int size);
// Stores the cue at the end of the stream's list; TAVO_ERR_NOMEM (cue freed) when the list cannot grow.
int32_t tavo_cue_append(tavo_stream *s, tavo_cue *c);
// Fills the picture fields from the first rectangle; an event without picture stays an empty cue.
void tavo_cue_set_bitmap(tavo_cue *c, const AVSubtitle *sub);
// Millisecond display span of a decoded event in ticks (0 when the end is not after the start).
int64_t tavo_sub_span_ticks(const AVSubtitle *sub);
// Start of a decoded event in ticks: the packet's pts in the stream's time base, else the event's
// own pts (microseconds). With a player the source's start time is subtracted.
int64_t tavo_sub_start_ticks(const tavo_player *p, const AVStream *st, const AVPacket *pkt, const AVSubtitle *sub);
// A bitmap stream shows each picture until its next event: cut every cue at the next start.
void tavo_cues_end_at_next(tavo_stream *s);

int32_t tavo_libass_init(tavo_player *p, int32_t w, int32_t h);
void tavo_libass_close(tavo_player *p);

inline void tavo_subs_init(tavo_sub_state *st) {
    for (auto &id : st->ass_track_stream) id = -1;
    for (auto &c : st->last_cue) c = -1;
}
// Close steps: a slot's cues; the external sources.
void tavo_cues_close(tavo_stream *s);
void tavo_subs_close_external(tavo_player *p);
