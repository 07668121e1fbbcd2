// Subtitles: cue store, libass setup and rendering, queries, external files.
#pragma once
#include <cstdint>
#include "core/player.hpp"
#include "subtitle/cue.hpp"

int32_t tavo_subs_load(tavo_player *p, tavo_stream *s);
void tavo_cue_free(tavo_cue *c);
int32_t tavo_pump_subs(tavo_player *p);
int32_t tavo_ass_init(tavo_player *p, int32_t w, int32_t h);
void tavo_ass_close(tavo_player *p);
void tavo_more_on_seek(tavo_player *p);
void tavo_more_close(tavo_player *p);
