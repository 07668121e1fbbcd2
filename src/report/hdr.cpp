#include <cstring>

#include "report/report.hpp"

// Placeholder until the HDR reader lands: records stay zero.
void tavo_hdr_from_params(tavo_player *, tavo_stream *s) {
    memset(&s->hdr, 0, sizeof s->hdr);
    s->hdr10plus = 0;
}
void hdr_from_frame(tavo_player *, tavo_stream *, const AVFrame *) {}
void tavo_hdr_from_frame(tavo_player *p, tavo_stream *s, const AVFrame *f) { hdr_from_frame(p, s, f); }
