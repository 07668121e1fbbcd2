// Placeholder: decoders and the fallback land here.
#include "engine/engine.hpp"

int32_t tavo_decoder_open(tavo_player *, tavo_stream *, int32_t) { return TAVO_ERR_DECODE; }
int32_t tavo_use_fallback(tavo_player *, tavo_stream *, int32_t) { return TAVO_ERR_DECODE; }
