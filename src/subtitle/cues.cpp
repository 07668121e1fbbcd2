#include <cstdlib>
#include <cstring>

#include "subtitle/subtitle.hpp"

void tavo_cue_free(tavo_cue *c) {
    if (!c) return;
    free(c->text);
    free(c->ass);
    free(c->bitmap);
    free(c->palette);
    memset(c, 0, sizeof *c);
}
