// Fuzz target: hostile subtitle files added through the custom input to an open player, then
// every query on them, selection, rendering through the fake backend, a seek and a second add.
// The first byte chooses how the file is offered (name hint, seek and size callbacks); the rest
// is the file.
#include <cstdint>

#include "mem_input.hpp"

namespace {

const char *const k_names[8] = {nullptr, "", "sub.srt", "sub.ass", "sub.vtt", "sub.mkv", "sub.sup", "sub.smi"};

void query_all(tavo_player *p, int32_t stream) {
    (void)tavo_stream_json(p, stream);
    (void)tavo_info_json(p);
    const int n = tavo_sub_count(p);
    for (int i = 0; i < n && i < 16; i++) {
        (void)tavo_sub_json(p, i);
        (void)tavo_sub_text(p, i);
        (void)tavo_sub_index_at(p, i);
    }
    char line[256];
    for (int i = 0; i < 4; i++)
        if (tavo_next_subtitle(p, stream, line, sizeof line) < 0) break;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t how = data[0];
    const std::vector<uint8_t> &media = base_media();
    mem_src main_src{media.data(), static_cast<int64_t>(media.size()), 0};
    tavo_io main_io = mem_io(&main_src);
    tavo_player *p = tavo_open_io(&main_io, "base.mkv", "{\"open_timeout_ms\":2000,\"read_timeout_ms\":500}");
    if (!p) abort();  // the base clip always opens

    mem_src sub{data + 1, static_cast<int64_t>(size - 1), 0};
    mem_src again = sub;  // both sources are read by the player until it closes
    tavo_io io = mem_io(&sub, (how & 8) != 0, (how & 16) != 0);
    const int32_t s = tavo_add_external_subtitle_io(p, &io, k_names[how & 7]);
    if (s >= 0) {
        query_all(p, s);
        tavo_install_fake_backend(p, nullptr);
        tavo_select(p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, s, (how & 64) ? s : TAVO_SELECT_NONE);
        tavo_play(p);
        for (int i = 0; i < 8; i++)
            if (tavo_pump(p, 0) != TAVO_PUMP_PROGRESS) break;
        for (int64_t t : {0LL, 1000000LL, 3000000LL, 10000000LL, -5000000LL}) tavo_render_subtitle(p, t);
        tavo_set_subtitle_delay(p, (how & 128) ? -2000000 : 2000000);
        tavo_seek(p, 2000000, (how & 32) ? 1 : 0);
        tavo_render_subtitle(p, 2500000);
        query_all(p, s);
        // times and delays at the ends of the tick range
        for (int64_t d : {INT64_MAX, INT64_MIN}) {
            tavo_set_subtitle_delay(p, d);
            for (int64_t t : {INT64_MAX, INT64_MIN, int64_t{0}}) tavo_render_subtitle(p, t);
            query_all(p, s);
        }
        if (how & 32) {  // the same file once more, read forward only
            tavo_io io2 = mem_io(&again, false, false);
            const int32_t s2 = tavo_add_external_subtitle_io(p, &io2, k_names[(how + 1) & 7]);
            if (s2 >= 0) query_all(p, s2);
        }
    }
    tavo_close(p);
    return 0;
}
