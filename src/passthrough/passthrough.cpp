// Placeholder: S/PDIF passthrough lands here.
#include "passthrough/passthrough.hpp"

// Settles every stream on PCM by setting pt_mode to 1; the other hooks touch no state.
int32_t tavo_pt_wanted(const tavo_cfg *, const char *) { return 0; }
int32_t tavo_pt_decide(tavo_player *, tavo_stream *s) { return s->pt.pt_mode = 1; }
int32_t tavo_pt_pump(tavo_player *, tavo_stream *) { return 1; }
void tavo_pt_reset(tavo_player *, tavo_stream *) {}
