// Placeholder: the audio pump lands here.
#include "engine/engine.hpp"

int32_t tavo_pump_audio(tavo_player *) { return 1; }
