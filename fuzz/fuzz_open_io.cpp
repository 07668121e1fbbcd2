// Fuzz target: a whole session on hostile bytes served through the custom input: open, describe,
// play a bounded number of pump calls through the fake backend, seek, query subtitles, close.
// Built for libFuzzer with clang (-DTAVO_FUZZ=ON); the replay driver runs it on mutated fixtures.
#include "mem_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mem_src src{data, static_cast<int64_t>(size), 0};
    tavo_io io = mem_io(&src);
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
