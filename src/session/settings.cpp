// The configuration of an open player: set, read back, and the two timeouts.
#include "player/player.hpp"

extern "C" {

TAVO_API int32_t tavo_set_config(tavo_player *p, const char *config_json) {
    if (!p) return TAVO_ERR_ARG;
    tavo_cfg next = p->cfg;  // a failed parse leaves the record untouched
    const char *refused = "configuration: the text is not a JSON object";
    if (tavo_cfg_parse(&next, config_json) != 0) return tavo_set_err(p, TAVO_ERR_ARG, "%s", refused);
    p->cfg = next;
    return 0;
}

TAVO_API const char *tavo_get_config(tavo_player *p) {
    if (!p) return "{}";
    const tavo_cfg &c = p->cfg;
    auto flag = [](int32_t v) { return v ? "true" : "false"; };
    tavo_buf *b = &p->texts.field_buf;
    tavo_buf_reset(b);
    tavo_buf_printf(b,
                    "{\"read_size\":%d,\"drop_ms\":%d,\"clock_system\":%s,\"force_sw\":%s,\"video_queue\":%d,"
                    "\"sub_render\":%s,\"accurate_seek\":%s,\"chapters_min\":%d,\"open_timeout_ms\":%d,"
                    "\"read_timeout_ms\":%d,\"passthrough\":",
                    c.read_size, c.drop_ms, flag(c.clock_system), flag(c.force_sw), c.video_queue,
                    flag(c.sub_render), flag(c.accurate_seek), c.chapters_min, c.open_timeout_ms,
                    c.read_timeout_ms);
    tavo_buf_json_str(b, c.passthrough);
    tavo_buf_puts(b, ",\"fonts_dir\":");
    tavo_buf_json_str(b, c.fonts_dir);
    tavo_buf_puts(b, ",\"ca_file\":");
    tavo_buf_json_str(b, c.ca_file);
    tavo_buf_puts(b, c.tls_verify ? ",\"tls_verify\":true" : ",\"tls_verify\":false");
    tavo_buf_printf(b, ",\"decode_threads\":%d", c.decode_threads);
    tavo_buf_puts(b, ",\"video_format\":");
    tavo_buf_json_str(b, c.video_format);
    tavo_buf_puts(b, ",\"sub_charenc\":");
    tavo_buf_json_str(b, c.sub_charenc);
    tavo_buf_puts(b, "}");
    return tavo_buf_text(b, "{}");
}

TAVO_API int32_t tavo_set_timeouts(tavo_player *p, int32_t open_timeout_ms, int32_t read_timeout_ms) {
    if (!p) return TAVO_ERR_ARG;
    if (open_timeout_ms >= 0) p->cfg.open_timeout_ms = open_timeout_ms;
    if (read_timeout_ms >= 0) p->cfg.read_timeout_ms = read_timeout_ms;
    return 0;
}

TAVO_API int32_t tavo_timeouts(const tavo_player *p, int32_t *open_timeout_ms, int32_t *read_timeout_ms) {
    if (!p) return TAVO_ERR_ARG;
    if (open_timeout_ms) *open_timeout_ms = p->cfg.open_timeout_ms;
    if (read_timeout_ms) *read_timeout_ms = p->cfg.read_timeout_ms;
    return 0;
}

}  // extern "C"
