// What the engine asks of the subtitles, which sit a floor above it: the engine includes only
// this narrow header; the subtitles implement it (subtitle/hooks.cpp, subtitle/render.cpp).
#pragma once
#include <cstdint>

struct AVPacket;
struct tavo_player;

// A seek resets the cue cursors, advances the epoch and takes the picture down; a flush
// advances the epoch; a selection takes the picture down and forgets what was drawn.
void tavo_subs_on_seek(tavo_player *p);
void tavo_subs_on_flush(tavo_player *p);
void tavo_subs_on_select(tavo_player *p);
// The subtitle step of a pump pass: draws what is current at the clock.
int32_t tavo_pump_subs(tavo_player *p);
// A packet the demux step read and does not queue; the subtitles keep the cues of custom input.
void tavo_subs_take_packet(tavo_player *p, const AVPacket *pkt);
// The end of the last cue of the selected subtitle streams on the player timeline (subtitle
// delay included): -1 when they have no cue with an end, INT64_MAX while cues are still loading.
int64_t tavo_subs_last_end(const tavo_player *p);
