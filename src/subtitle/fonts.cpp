// Placeholder: libass setup and fonts land here.
#include "subtitle/subtitle.hpp"

int32_t tavo_ass_init(tavo_player *, int32_t, int32_t) { return TAVO_ERR_DECODE; }
void tavo_ass_close(tavo_player *) {}
