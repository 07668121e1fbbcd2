// Open, probe and close: the top floor, which calls into every subsystem.
#pragma once
#include "player/player.hpp"

// Lifecycle (session/lifecycle.cpp, session/probe.cpp)
tavo_player *tavo_player_new(const char *config_json);  // record with defaults and config applied
int tavo_interrupt_cb(void *opaque);
// Points the source's demuxer (its interrupt callback, its opaque) and custom I/O context at p.
void tavo_source_bind(tavo_player *p);
int32_t tavo_probe(tavo_player *p);
// Releases the source's parts, in this order: its packets, its stream table (hardware frames and
// decoders back through the backend), its external subtitles and libass, its demuxer and custom
// I/O context, its cached texts. The record itself, its text buffers and events stay.
void tavo_source_close(tavo_player *p);
// Ends an open after avformat_open_input returned open_result: a failure there (reported under
// label) or in the probe goes to the global open error and closes the player (null is returned);
// the open deadline is disarmed either way.
tavo_player *tavo_open_finish(tavo_player *p, int open_result, const char *label);
// The open of a path or of custom input into a new record p (its settings made): the opened
// player, or null after the record was closed (the reason in the global open error).
tavo_player *tavo_open_path_into(tavo_player *p, const char *path);
tavo_player *tavo_open_io_into(tavo_player *p, const tavo_io *io, const char *name);

// The next source (session/next.cpp; its turn at the end of playback is in engine/next_hook.hpp):
// the close of a player closes its queued source.
void tavo_next_close(tavo_player *p);

// Custom input (session/io.cpp)
int tavo_io_read(void *opaque, uint8_t *buf, int n);
int64_t tavo_io_seek(void *opaque, int64_t offset, int whence);
int64_t tavo_io_byte_limit(int64_t source_size);  // 16 x size, at least 64 MiB; 0 for unknown sizes
