// S/PDIF passthrough of compressed audio: a mode of the audio pump (engine/passthrough.cpp).
#pragma once
#include <cstdint>
#include "engine/pt_state.hpp"
#include "player/player.hpp"

int32_t tavo_pt_wanted(const tavo_cfg *cfg, const char *name);
// Decides once how the slot's audio leaves and returns the mode (k_pt_pcm or k_pt_bitstream).
int32_t tavo_pt_decide(tavo_player *p, tavo_stream *s);
// One audio pump step in bitstream mode: TAVO_PUMP_PROGRESS, TAVO_PUMP_IDLE or TAVO_PUMP_ENDED.
int32_t tavo_pt_pump(tavo_player *p, tavo_stream *s);
void tavo_pt_reset(tavo_player *p, tavo_stream *s);
void tavo_pt_close(tavo_pt *pt);

// The muxer and its in-memory output, reachable for the unit tests.
int32_t tavo_pt_open_mux(tavo_player *p, tavo_stream *s);
int tavo_pt_write(void *opaque, const uint8_t *buf, int count);
