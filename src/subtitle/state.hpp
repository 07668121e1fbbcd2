// The subtitles' part of the player record: delay, epoch, external sources, cursors, the
// libass objects with the drawing state, and the loader behind one pointer. Only src/subtitle writes it; the engine tells it about
// seeks, flushes and selections through the hooks in subtitle/subtitle.hpp.
#pragma once
#include <cstdint>

#include "core/core.hpp"

struct ass_library;
struct ass_renderer;
struct ass_track;

struct tavo_player;

// One open external subtitle file (subtitle/external.cpp).
struct tavo_ext_src {
    AVFormatContext *fmt;
    AVIOContext *avio;
    tavo_io io;
    int32_t stream;
    tavo_player *owner;   // the player the file is added to
    int32_t fd;           // a FIFO or device read without blocking, when has_fd
    int32_t has_fd;
    int64_t deadline_ns;  // while the file is added: when its open or current read gives up
    int32_t host_fault;   // a host read broke its contract; the message is in the last error
    int32_t read_failed;  // a read failed (not the end of the file): the file is incomplete
};

struct tavo_sub_state {
    // delay, epoch, external sources, cursors (subtitle/queries.cpp, subtitle/external.cpp)
    int64_t subtitle_delay_ticks;
    uint32_t epoch;
    tavo_ext_src ext_src[k_max_external];
    int32_t ext_count;
    int32_t next_cue[k_max_streams];
    int32_t subs_loaded;
    // rendering (subtitle/render.cpp, subtitle/fonts.cpp)
    struct ass_track *ass_track[2];
    int32_t ass_track_stream[2];
    int32_t overlay_shown;
    int32_t last_cue[2];
    int64_t last_cue_ticks[2];
    struct ass_library *ass_lib;
    struct ass_renderer *ass_renderer;
    int32_t ass_ready;
    int32_t ass_w;
    int32_t ass_h;
    char default_font[512];
    // the loader and the drawing state (subtitle/runtime.hpp), made on first use
    struct tavo_subs_rt *rt;
};
