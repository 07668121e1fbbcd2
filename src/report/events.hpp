// Events for the host (report/events.cpp). Any subsystem posts with one call; nothing is
// formatted or allocated until the host reads.
//
//     tavo_event_post(p, k_event_warning, {.what = k_warn_fallback, .stream = s->index, .value = reason});
//     tavo_event_error(p, code, /*continues=*/1);   // code and message of the last error
#pragma once
#include <cstdint>

#include "player/player.hpp"

struct tavo_event_args {
    int32_t what = 0;
    int32_t stream = -1;
    int32_t code = 0;
    int64_t ticks = 0;
    int64_t value = 0;
    const char *text = nullptr;  // copied (cut to k_event_text - 1 bytes)
};

// Queues one event; when the ring is full the oldest is dropped and counted as lost.
void tavo_event_post(tavo_player *p, int32_t kind, const tavo_event_args &a);
// An error event with the player's last error (code and message); an error equal to the last
// one told (code and text) is not told again until a seek or another error. Returns code.
int32_t tavo_event_error(tavo_player *p, int32_t code, int32_t continues);
// The demux step reached the end of the input for this reason (k_end_*); code and message are
// the player's last error for a failure. Told to the host with the end of playback.
void tavo_event_input_end(tavo_player *p, int32_t reason);
// tavo_pump found playback ended: the end event, once until the next seek.
void tavo_event_playback_end(tavo_player *p);
// A seek landed at landed for target: the seek event; the end of playback is forgotten.
void tavo_event_seek(tavo_player *p, int64_t target, int64_t landed);
// The queued source took over as source number index (its path or name): the event; the end of
// playback and of the input are forgotten; the events its open posted (in from) follow it.
void tavo_event_source_changed(tavo_player *p, int32_t index, const char *name, const tavo_events *from);
// The name of an end reason ("" for k_end_none).
const char *tavo_end_reason_name(int32_t reason);
// Close step: the text buffer.
void tavo_events_close(tavo_player *p);
