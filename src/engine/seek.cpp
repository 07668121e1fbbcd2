// Placeholder: seek and flush land here.
#include "engine/engine.hpp"

int32_t tavo_seek_common(tavo_player *, int64_t, int32_t, int64_t *) { return TAVO_ERR_SEEK; }
