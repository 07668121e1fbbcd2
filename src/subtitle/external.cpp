// Placeholder: external subtitle files land here.
#include "subtitle/subtitle.hpp"

void tavo_more_on_seek(tavo_player *p) { p->epoch++; }
void tavo_more_close(tavo_player *p) { tavo_buf_free(&p->field_buf); }
