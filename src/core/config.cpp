/*
 * Describes each configuration key once, as a table row tying a JSON name to a tavo_cfg member
 * with its default and limits; volume, for instance, starts at 1.0 within 0 to 4. Defaults and
 * parsing both go through that table, so a new row reaches both without further code. A
 * compile-time check compares each row's kind with its member. Run tavo_cfg_defaults before
 * tavo_cfg_parse, which leaves the record untouched when the text is empty or is not an object.
 */
#include <cstring>

#include "core/core.hpp"
#include "core/settings_table.hpp"
#include "util/ff.hpp"

namespace {

#define CFG(m) TAVO_SETTING_MEMBER(tavo_cfg, m)

// The configuration keys, in the order they are read and reported. A new key goes at the end,
// with its member in tavo_cfg and its entry in docs/configuration.md.
constexpr tavo_setting k_rows[] = {
    tavo_setting_num("read_size", CFG(read_size), 65536, 4096, 4194304),
    tavo_setting_num("drop_ms", CFG(drop_ms), 120, 0),
    tavo_setting_flag("clock_system", CFG(clock_system), false),
    tavo_setting_flag("force_sw", CFG(force_sw), false),
    tavo_setting_num("video_queue", CFG(video_queue), 64, 8, k_max_video_queue),
    tavo_setting_flag("sub_render", CFG(sub_render), true),
    tavo_setting_flag("accurate_seek", CFG(accurate_seek), true),
    tavo_setting_num("chapters_min", CFG(chapters_min), 2, 0),
    tavo_setting_num("open_timeout_ms", CFG(open_timeout_ms), 0, 0),
    tavo_setting_num("read_timeout_ms", CFG(read_timeout_ms), 0, 0),
    tavo_setting_alias("clock", CFG(clock_system), "system"),  // after clock_system, which it overrides
    tavo_setting_text("passthrough", CFG(passthrough), ""),
    tavo_setting_text("fonts_dir", CFG(fonts_dir), ""),
    tavo_setting_text("ca_file", CFG(ca_file), ""),
    tavo_setting_flag("tls_verify", CFG(tls_verify), true, k_setting_tls_flag),
    tavo_setting_num("decode_threads", CFG(decode_threads), 1, 0, 64),
    tavo_setting_pix_fmt("video_format", CFG(video_format), offsetof(tavo_cfg, video_pix_fmt)),
    tavo_setting_text("sub_charenc", CFG(sub_charenc), "auto", k_setting_text_or_default),
    tavo_setting_text("audio_lang", CFG(audio_lang), ""),
    tavo_setting_text("sub_lang", CFG(sub_lang), ""),
    tavo_setting_object("protocol_options", CFG(protocol_options)),
    tavo_setting_real("volume", CFG(volume), 1.0, 0.0, 4.0),
    tavo_setting_flag("mute", CFG(mute), false),
    tavo_setting_text("replaygain", CFG(replaygain), "off"),
    tavo_setting_real("replaygain_preamp", CFG(replaygain_preamp), 0.0, -15.0, 15.0),
    tavo_setting_flag("replaygain_clip", CFG(replaygain_clip), true),
    tavo_setting_flag("audio_tempo", CFG(audio_tempo), true),
};

#undef CFG

// Evaluated by the compiler for the assertion below, so a mismatched row stops the build instead
// of writing a member with the wrong type at run time.
constexpr bool all_fit() {
    for (const tavo_setting &r : k_rows)
        if (!tavo_setting_fits(r)) return false;
    return true;
}
static_assert(all_fit(), "a configuration row's kind does not match its member");

}  // namespace

// The row count is derived from the array, so it follows when a row is added.
const tavo_setting_table g_cfg_settings = {k_rows, static_cast<int>(sizeof k_rows / sizeof k_rows[0])};

void tavo_cfg_defaults(tavo_cfg *cfg) {
    // Must come before the defaults, which it would otherwise wipe out. It also zeroes the unused
    // tails of the text members.
    memset(cfg, 0, sizeof *cfg);
    tavo_settings_defaults(g_cfg_settings, cfg);
}

// Null or empty text is a valid way to ask for no changes and returns 0; text that is not a JSON
// object returns -1.
int32_t tavo_cfg_parse(tavo_cfg *cfg, const char *json) {
    if (!json || !*json) return 0;
    // Owns the parsed document that root points into, so it has to outlive the tavo_settings_read
    // call.
    tavo_json_ptr doc;
    yyjson_val *root = tavo_json_object(json, &doc);
    if (!root) return -1;
    tavo_settings_read(g_cfg_settings, root, cfg);
    return 0;
}

