// The fake backend: its template table, options, installation and release.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "backend/callback.hpp"
#include "backend/backend.hpp"
#include "player/player.hpp"
#include "util/ff.hpp"

const tavo_backend g_fake = {
    2,       // abi
    "fake",  // name
    nullptr, // user: each installation points its copy at its own state
    tavo_fake_hw_probe,
    tavo_fake_hw_open,
    tavo_fake_hw_submit,
    tavo_fake_hw_receive,
    tavo_fake_hw_flush,
    tavo_fake_hw_close,
    tavo_fake_hw_frame_free,
    tavo_fake_video_present,
    tavo_fake_video_set_hdr,
    tavo_fake_audio_configure,
    tavo_fake_audio_write,
    tavo_fake_audio_clock,
    tavo_fake_audio_flush,
    tavo_fake_subtitle_overlay,
    tavo_fake_subtitle_clear,
    {nullptr, nullptr, nullptr},
    tavo_fake_audio_configure_ex,
    tavo_fake_audio_discontinuity,
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

void claim_codec(tavo_fake *f, const char *piece, size_t n) {
    struct name_flag { const char *name; int32_t tavo_fake::*flag; };
    static const name_flag names[] = {
        {"all", &tavo_fake::hw_all},   {"h264", &tavo_fake::hw_h264},
        {"hevc", &tavo_fake::hw_hevc}, {"av1", &tavo_fake::hw_av1},
        {"vp9", &tavo_fake::hw_vp9},   {"mpeg2video", &tavo_fake::hw_mpeg2},
        {"mpeg2", &tavo_fake::hw_mpeg2},
    };
    for (const name_flag &nf : names) {
        if (strlen(nf.name) == n && memcmp(nf.name, piece, n) == 0) {
            f->*nf.flag = 1;
            return;
        }
    }
}

// "h264, hevc": pieces between commas, leading blanks skipped, trailing blanks kept.
void read_hw_list(tavo_fake *f, const char *list) {
    const char *c = list;
    while (true) {
        while (*c == ' ') c++;
        const char *end = strchr(c, ',');
        size_t n = end ? static_cast<size_t>(end - c) : strlen(c);
        claim_codec(f, c, n);
        if (!end) break;
        c = end + 1;
    }
}

void free_state(tavo_fake *f) {
    if (!f) return;
    free(f->frame_log);
    free(f->sub_log);
    tavo_buf_free(&f->log);
    free(f);
}

}  // namespace

#define FAKE(m) TAVO_SETTING_MEMBER(tavo_fake, m)

// The options, all zero or empty by default. A new option goes at the end, with its member in
// tavo_fake and its entry in docs/configuration.md.
constexpr tavo_setting k_option_rows[] = {
    tavo_setting_text("hw", FAKE(hw_option), ""),
    tavo_setting_num("hw_fail_frame", FAKE(hw_fail_frame), 0, INT32_MIN, INT32_MAX, k_setting_integer),
    tavo_setting_text("spdif", FAKE(spdif_accept), ""),
    tavo_setting_num("abi", FAKE(abi), 0, INT32_MIN, INT32_MAX, k_setting_integer),
};

#undef FAKE

constexpr bool options_fit() {
    for (const tavo_setting &r : k_option_rows)
        if (!tavo_setting_fits(r)) return false;
    return true;
}
static_assert(options_fit(), "an option row's kind does not match its member");

const tavo_setting_table g_fake_options = {k_option_rows, static_cast<int>(sizeof k_option_rows / sizeof k_option_rows[0])};

void tavo_fake_options(tavo_fake *f, const char *json) {
    if (!f) return;
    tavo_settings_defaults(g_fake_options, f);
    tavo_json_ptr doc;
    yyjson_val *root = json && *json ? tavo_json_object(json, &doc) : nullptr;
    if (root) tavo_settings_read(g_fake_options, root, f);
    read_hw_list(f, f->hw_option);
    if (f->hw_fail_frame > 0) f->hw_fail_armed = 1;
}

void tavo_fake_attach_free(tavo_player *p) {
    if (!p || !p->fake) return;
    if (p->backend == &p->fake_table) p->backend = nullptr;  // no slot may reach released state
    memset(&p->fake_table, 0, sizeof p->fake_table);
    free_state(p->fake);
    p->fake = nullptr;
}

extern "C" {

TAVO_API int32_t tavo_install_fake_backend(tavo_player *p, const char *options_json) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    // The new state is made first: when that fails the installed backend and state stay as they were.
    auto *f = static_cast<tavo_fake *>(calloc(1, sizeof(tavo_fake)));
    if (!f) return tavo_set_err(p, TAVO_ERR_NOMEM, "fake backend state");
    tavo_fake_options(f, options_json);

    if (p->fake) free_state(p->fake);
    p->fake = f;
    p->fake_table = g_fake;
    p->fake_table.user = f;
    if (f->abi == 1) {
        p->fake_table.abi = 1;
        p->fake_table.audio_configure_ex = nullptr;
        p->fake_table.audio_discontinuity = nullptr;
    }
    return tavo_install_backend(p, &p->fake_table);
}

}  // extern "C"
