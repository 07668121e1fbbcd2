// Fuzz target: a whole session on hostile bytes served through the custom input: open, describe,
// play a bounded number of pump calls through the fake backend, seek, query subtitles, close.
// Built for libFuzzer with clang (-DTAVO_FUZZ=ON); the replay driver runs it on mutated fixtures.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tavo.h"

namespace {

struct mem_src {
    const uint8_t *data;
    int64_t size;
    int64_t pos;
};

int32_t mem_read(void *u, uint8_t *dst, int32_t n) {
    auto *m = static_cast<mem_src *>(u);
    int64_t left = m->size - m->pos;
    if (left <= 0) return 0;
    int32_t k = left < n ? static_cast<int32_t>(left) : n;
    memcpy(dst, m->data + m->pos, k);
    m->pos += k;
    return k;
}

int64_t mem_seek(void *u, int64_t off, int32_t whence) {
    auto *m = static_cast<mem_src *>(u);
    int64_t base = 0;
    switch (whence & ~0x20000) {  // AVSEEK_FORCE
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = m->pos; break;
    case SEEK_END: base = m->size; break;
    default: return -1;
    }
    if (base + off < 0) return -1;
    m->pos = base + off;
    return m->pos;
}

int64_t mem_size(void *u) { return static_cast<mem_src *>(u)->size; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mem_src src{data, static_cast<int64_t>(size), 0};
    tavo_io io{};
    io.user = &src;
    io.read = mem_read;
    io.seek = mem_seek;
    io.size = mem_size;
    tavo_player *p = tavo_open_io(&io, "fuzz", "{\"open_timeout_ms\":2000,\"read_timeout_ms\":500}");
    if (!p) return 0;
    (void)tavo_info_json(p);
    for (int i = 0; i < tavo_nb_streams(p); i++) (void)tavo_stream_json(p, i);
    tavo_install_fake_backend(p, "{\"hw\":\"all\",\"spdif\":\"all\"}");
    tavo_set_config(p, "{\"passthrough\":\"all\"}");
    tavo_play(p);
    for (int i = 0; i < 40; i++)
        if (tavo_pump(p, 0) != 0) break;
    (void)tavo_status_json(p);
    (void)tavo_buffer_status(p);
    tavo_seek(p, tavo_duration_ticks(p) / 2, 0);
    for (int i = 0; i < 10; i++)
        if (tavo_pump(p, 0) != 0) break;
    int n = tavo_sub_count(p);
    for (int i = 0; i < n && i < 8; i++) (void)tavo_sub_json(p, i);
    tavo_render_subtitle(p, 10000000);
    tavo_close(p);
    return 0;
}
