/*
 * Read-only accessors for the host that return single player fields as they stand; a null player
 * gives 0, or -1 where a stream index is asked for.
 */
#include "player/player.hpp"

extern "C" {

TAVO_API int32_t tavo_nb_streams(const tavo_player *p) { return p ? p->nb_streams : 0; }

// Position and index are the same number, so with 3 streams 2 gives 2 and 3 gives -1.
TAVO_API int32_t tavo_stream_index_at(const tavo_player *p, int32_t position) {
    if (!p || position < 0 || position >= p->nb_streams) return -1;
    return position;
}

TAVO_API int64_t tavo_duration_ticks(const tavo_player *p) { return p ? p->media.duration_ticks : 0; }

TAVO_API int64_t tavo_start_time_ticks(const tavo_player *p) { return p ? p->media.start_time_ticks : 0; }

TAVO_API int64_t tavo_bytes_read(const tavo_player *p) { return p ? p->src.bytes_read : 0; }

TAVO_API int64_t tavo_last_seek_landed_ticks(const tavo_player *p) { return p ? p->eng.last_seek_landed_ticks : 0; }

}  // extern "C"
