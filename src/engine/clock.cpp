// Placeholder: the playback clock lands here.
#include "engine/engine.hpp"

extern "C" TAVO_API int64_t tavo_clock_now(tavo_player *p) { return p ? p->clock_base_ticks : 0; }
