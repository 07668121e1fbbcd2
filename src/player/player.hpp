// The player record and the stream slot, assembled from the parts each subsystem owns.
//
// How the house is arranged (lower floors never include higher ones):
//   util/      FFmpeg and JSON boilerplate, the text buffer and JSON writer, owners of
//              FFmpeg/libass/yyjson objects; no player
//   core/      limits, ticks, kinds, configuration, the source record, the open error; no player
//   player/    this record (built from the state headers each subsystem declares), the stream
//              table's slots, the last error and the timeline
//   report/    descriptions, chapters, status                       (reads the record)
//   engine/    queue, demux pump, selection, decoders, clock, video and audio pumps with the
//              S/PDIF passthrough, HDR extraction, seek and flush
//   backend/   installation and the fake backend
//   subtitle/  cues, loading, external files, libass, rendering, queries
//   tools/     frame grab, framemd5, combine
//   session/   open (path, custom input), probe, close, settings: the top, calling every
//              subsystem; nothing below includes it
// Each group below belongs to the subsystem named in its comment, which is its only writer.
// A subsystem's groups of the stream slot are its own records (tavo_slot_decoder,
// tavo_slot_resampler, tavo_slot_held, tavo_slot_progress and tavo_slot_skips in
// engine/state.hpp).
// Other subsystems read a group and ask its owner for a change through a named hook
// (tavo_subs_on_seek, tavo_slot_reset, tavo_pt_reset ...); seek, flush, select and close
// are lists of such calls.
#pragma once
#include <cstdint>

#include "core/core.hpp"
#include "engine/pt_state.hpp"
#include "engine/queue.hpp"
#include "engine/state.hpp"
#include "report/event_state.hpp"
#include "util/buf.hpp"
#include "subtitle/cue.hpp"
#include "subtitle/state.hpp"

struct AVFormatContext;
struct AVIOContext;
struct AVStream;
struct tavo_fake;

struct tavo_stream {
    // identity (player/probe.cpp tavo_stream_add, for the probe and for external subtitles)
    int32_t index;
    int32_t kind;
    AVStream *st;
    tavo_slot_decoder dec;        // (engine/decoder.cpp)
    tavo_slot_resampler conv;     // audio conversion (engine/audio.cpp)
    tavo_queue queue;             // packet queue (engine/queue.cpp)
    tavo_slot_held held;          // held video frame (engine/video.cpp)
    tavo_slot_progress progress;  // drain, end and seek skip (engine/)
    tavo_slot_skips skips;        // frames skipped in decoding (engine/video.cpp)
    // cues (subtitle/cues.cpp)
    tavo_cue *cues;
    int32_t cue_count;
    int32_t cue_cap;
    // HDR (engine/hdr.cpp)
    tavo_hdr hdr;
    int32_t hdr10plus;
    // external subtitle (subtitle/external.cpp)
    int32_t external;
    char ext_file[256];
    // passthrough (engine/passthrough.cpp)
    tavo_pt pt;
};

// Cached report texts (report/info.cpp, report/chapters.cpp).
struct tavo_report_cache {
    char *chapters_json;
    char *attachments_json;
};

// Text results handed to the host; each call that returns one rebuilds it.
struct tavo_texts {
    tavo_buf field_buf;
    tavo_buf json_buf;
    tavo_buf md5_buf;
};

// The last error (player/player.cpp).
struct tavo_errors {
    tavo_buf err_buf;
    int32_t last_err;
};

// The next source (session/next.cpp): a source opened and probed ahead, which takes the place of
// the current one at its end of playback, and how many times a queued source took over.
struct tavo_next_source {
    tavo_player *queued;  // owned; null when none is queued
    char queued_name[256];  // its path or name, for the event of the change
    int32_t source_index;  // 0 for the source opened first, +1 with every change
};

struct tavo_player {
    int32_t closed;
    tavo_cfg cfg;                         // settings (core/config.cpp, player/settings.cpp)
    tavo_source src;                      // input and demuxer (player/io.cpp, player/lifecycle.cpp)
    tavo_stream streams[k_max_streams];   // stream table (player/probe.cpp, subtitle/external.cpp)
    int32_t nb_streams;
    tavo_media media;                     // media facts (player/probe.cpp)
    tavo_engine eng;                      // selection, guards, fallbacks, seek (engine/)
    tavo_report_cache reports;            // (report/)
    const tavo_backend *backend;          // installed table, not owned (backend/install.cpp)
    int32_t callback_depth;               // host callbacks running now (backend/callback.hpp)
    tavo_clock clock;                     // (engine/clock.cpp)
    tavo_video_stats stats;               // (engine/video.cpp)
    tavo_sub_state subs;                  // (subtitle/)
    tavo_texts texts;
    tavo_errors err;                      // (player/player.cpp)
    tavo_fake *fake;                      // fake backend state (backend/fake*.cpp)
    tavo_backend fake_table;
    tavo_events events;                   // events for the host (report/events.cpp)
    tavo_next_source next;                // (session/next.cpp)
};

// Errors (player/player.cpp): record the code and message in the player's last error.
int32_t tavo_set_err(tavo_player *p, int32_t code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int32_t tavo_set_err_av(tavo_player *p, int32_t code, int32_t averr, const char *label);
// The same for the queries that take a const player: their failures are recorded too, as the
// last error is not part of what such a query promises to leave unchanged.
int32_t tavo_set_err_const(const tavo_player *p, int32_t code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Player timeline (player/player.cpp): demuxer time minus the start offset.
int64_t tavo_pts(const tavo_player *p, AVRational tb, int64_t t);
int64_t tavo_pts_ticks(const tavo_player *p, int64_t ticks);

// The stream table (player/player.cpp).
// A zero-filled slot at the end of the stream table with its identity; the caller has checked
// that the table has room.
tavo_stream *tavo_stream_add(tavo_player *p, int32_t index, AVStream *st, int32_t kind);

