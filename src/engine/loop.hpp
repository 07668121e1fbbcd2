// Loops (engine/loop.cpp): the hooks the demux step, the stream pumps, the clock and seek call.
#pragma once
#include <cstdint>

#include "player/player.hpp"

struct AVPacket;

// The demux step read pkt for selected slot pos: true when the loop took it (a packet past B
// of the current pass is dropped, one of the next pass is queued for it); the caller still
// owns pkt and unreferences it.
bool tavo_loop_take_packet(tavo_player *p, int32_t pos, AVPacket *pkt);
// The demuxer reached the end of the input: true when the loop went back to A instead.
bool tavo_loop_at_input_end(tavo_player *p);
// Reading waits: a packet of the next pass waits for the switch.
bool tavo_loop_holds_reading(const tavo_player *p);
// Packets the loop holds for the next pass, counted in the demux step's fill level.
int32_t tavo_loop_queued(const tavo_player *p);
// The slot has all its input of the current pass: its decoder is drained as at the end of input.
bool tavo_loop_slot_done(const tavo_player *p, const tavo_stream *s);
// A decoded frame of the slot at t lies past B of a pass that jumps: it is not played.
bool tavo_loop_cuts(const tavo_player *p, const tavo_stream *s, int64_t t);
// The video slot plays the next pass and the clock has not jumped yet: its frame waits.
bool tavo_loop_video_waits(const tavo_player *p, const tavo_stream *s);
// Audio of a pass that jumps: of a frame at t with `frames` frames at `rate`, how many from its
// head lie before B (the rest is cut). What lies before A is cut by the audio landing's trim.
int64_t tavo_loop_audio_keep(const tavo_player *p, const tavo_stream *s, int64_t t, int32_t rate, int64_t frames);
// The clock value c on the timeline of the sound being written: once the sound has jumped and
// until the clock follows, c is moved by the jump, so that the lead of the audio and its
// silences are measured against the pass being written.
int64_t tavo_loop_audio_clock(const tavo_player *p, int64_t c);
// The clock to compare tavo_audio_refill_at with: c itself while the device's clock rules (the
// refill point is on the clock's own timeline then), else tavo_loop_audio_clock.
int64_t tavo_loop_refill_clock(const tavo_player *p, int64_t c);
// Each pump pass, after the stream pumps: the streams that finished the current pass take the
// next one over, the clock jumps, the jump is announced.
void tavo_loop_step(tavo_player *p);
// The demuxer is positioned anew (seek, flush, new selection) at media time t (-1: unknown):
// a wrap in progress is given up; the loop is armed again when t lies before B.
void tavo_loop_forget(tavo_player *p, int64_t t);
// Close step: the loop's queues, its held packet.
void tavo_loop_close(tavo_player *p);
