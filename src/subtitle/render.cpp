// Placeholder: subtitle rendering lands here.
#include "subtitle/subtitle.hpp"

int32_t tavo_pump_subs(tavo_player *) { return 1; }
