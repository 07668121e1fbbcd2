// Placeholder: the cue scan lands here.
#include "subtitle/subtitle.hpp"

int32_t tavo_subs_load(tavo_player *, tavo_stream *) { return TAVO_ERR_ARG; }
