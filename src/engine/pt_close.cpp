extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/passthrough.hpp"
#include "util/owners.hpp"

void tavo_pt_close(tavo_pt *pt) {
    if (!pt) return;
    if (pt->pt_mux) {
        pt->pt_mux->pb = nullptr;  // the I/O context is ours, released below
        avformat_free_context(pt->pt_mux);
    }
    pt->pt_mux = nullptr;
    tavo_free_avio(&pt->pt_io);
    av_freep(&pt->pt_buf);
    // pt_cap returns to zero along with the buffer, so pt_reserve allocates afresh for a reopened
    // muxer instead of relying on the old size.
    pt->pt_len = pt->pt_cap = 0;
}
