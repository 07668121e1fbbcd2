// The configuration of an open player: set, read back, and the two timeouts.
#include "backend/callback.hpp"
#include "core/settings_table.hpp"
#include "player/player.hpp"

extern "C" {

// The text is laid over a copy of the current settings, so settings it doesn't name keep their
// values.
TAVO_API int32_t tavo_set_config(tavo_player *p, const char *config_json) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    tavo_cfg next = p->cfg;  // a failed parse leaves the record untouched
    const char *refused = "configuration: the text is not a JSON object";
    if (tavo_cfg_parse(&next, config_json) != 0) return tavo_set_err(p, TAVO_ERR_ARG, "%s", refused);
    // A source already queued holds its own copy of the settings, which replaces this one when it
    // takes over.
    p->cfg = next;
    return 0;
}

TAVO_API const char *tavo_get_config(tavo_player *p) {
    if (!p) return "{}";
    // The text is built in the player's own buffer, which the next call resets and tavo_close
    // frees.
    tavo_buf *b = &p->texts.field_buf;
    tavo_buf_reset(b);
    tavo_jw w = tavo_jw_start(b);
    tavo_jw_obj(&w, nullptr);
    tavo_settings_write(g_cfg_settings, &p->cfg, &w);
    tavo_jw_end(&w);
    return tavo_buf_text(b, "{}");
}

TAVO_API int32_t tavo_set_timeouts(tavo_player *p, int32_t open_timeout_ms, int32_t read_timeout_ms) {
    if (!p) return TAVO_ERR_ARG;
    if (int32_t refused = tavo_callback_refusal(p, __func__)) return refused;
    // A negative value keeps that timeout: (-1, 5000) changes only the read timeout. Zero is
    // stored, and a path open then uses the network default for network URLs and no deadline
    // otherwise.
    if (open_timeout_ms >= 0) p->cfg.open_timeout_ms = open_timeout_ms;
    if (read_timeout_ms >= 0) p->cfg.read_timeout_ms = read_timeout_ms;
    return 0;
}

TAVO_API int32_t tavo_timeouts(const tavo_player *p, int32_t *open_timeout_ms, int32_t *read_timeout_ms) {
    if (!p) return TAVO_ERR_ARG;
    // This is the configured value, so it stays 0 even when an open used the network default.
    if (open_timeout_ms) *open_timeout_ms = p->cfg.open_timeout_ms;
    if (read_timeout_ms) *read_timeout_ms = p->cfg.read_timeout_ms;
    return 0;
}

}  // extern "C"
