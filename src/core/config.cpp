#include <cstdio>
#include <cstring>

#include <yyjson.h>

#include "core/core.hpp"

namespace {

struct doc_free { void operator()(yyjson_doc *d) const { yyjson_doc_free(d); } };

// A JSON integer gives its low 32 bits; true and false give 1 and 0.
void read_number(yyjson_val *root, const char *key, int32_t *field) {
    yyjson_val *v = yyjson_obj_get(root, key);
    if (!v) return;
    if (yyjson_is_uint(v)) *field = static_cast<int32_t>(static_cast<uint32_t>(yyjson_get_uint(v)));
    else if (yyjson_is_sint(v)) *field = static_cast<int32_t>(static_cast<uint32_t>(yyjson_get_sint(v)));
    else if (yyjson_is_bool(v)) *field = yyjson_get_bool(v) ? 1 : 0;
}

// A boolean, or an integer read as non-zero; low32 narrows the integer to 32 bits first.
void read_flag(yyjson_val *root, const char *key, int32_t *field, bool low32) {
    yyjson_val *v = yyjson_obj_get(root, key);
    if (!v) return;
    if (yyjson_is_bool(v)) {
        *field = yyjson_get_bool(v) ? 1 : 0;
    } else if (yyjson_is_int(v)) {
        uint64_t u = yyjson_get_uint(v);  // same bits for signed values
        if (low32) u &= 0xffffffffULL;
        *field = u != 0 ? 1 : 0;
    }
}

void read_string(yyjson_val *root, const char *key, char *field, size_t size) {
    yyjson_val *v = yyjson_obj_get(root, key);
    if (!v || !yyjson_is_str(v)) return;
    const char *s = yyjson_get_str(v);
    size_t n = strnlen(s, size - 1);  // up to the first NUL, cut to fit
    memcpy(field, s, n);
    field[n] = '\0';
}

void clamp_min(int32_t *v, int32_t lo) {
    if (*v < lo) *v = lo;
}

}  // namespace

void tavo_cfg_defaults(tavo_cfg *cfg) {
    memset(cfg, 0, sizeof *cfg);
    cfg->read_size = 65536;
    cfg->drop_ms = 120;
    cfg->video_queue = 64;
    cfg->tls_verify = 1;
    cfg->sub_render = 1;
    cfg->accurate_seek = 1;
    cfg->chapters_min = 2;
    snprintf(cfg->sub_charenc, sizeof cfg->sub_charenc, "%s", "auto");
}

int32_t tavo_cfg_parse(tavo_cfg *cfg, const char *json) {
    if (!json || !*json) return 0;
    std::unique_ptr<yyjson_doc, doc_free> doc(yyjson_read_opts(const_cast<char *>(json), strlen(json), 0, nullptr, nullptr));
    if (!doc) return -1;
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    if (!yyjson_is_obj(root)) return -1;

    read_number(root, "read_size", &cfg->read_size);
    read_number(root, "drop_ms", &cfg->drop_ms);
    read_flag(root, "clock_system", &cfg->clock_system, false);
    read_flag(root, "force_sw", &cfg->force_sw, false);
    read_number(root, "video_queue", &cfg->video_queue);
    read_flag(root, "sub_render", &cfg->sub_render, false);
    read_flag(root, "accurate_seek", &cfg->accurate_seek, false);
    read_number(root, "chapters_min", &cfg->chapters_min);
    read_number(root, "open_timeout_ms", &cfg->open_timeout_ms);
    read_number(root, "read_timeout_ms", &cfg->read_timeout_ms);
    clamp_min(&cfg->chapters_min, 0);
    clamp_min(&cfg->open_timeout_ms, 0);
    clamp_min(&cfg->read_timeout_ms, 0);

    yyjson_val *clock = yyjson_obj_get(root, "clock");
    if (clock && yyjson_is_str(clock) && strcmp(yyjson_get_str(clock), "system") == 0) cfg->clock_system = 1;
    read_string(root, "passthrough", cfg->passthrough, sizeof cfg->passthrough);
    read_string(root, "ca_file", cfg->ca_file, sizeof cfg->ca_file);
    read_flag(root, "tls_verify", &cfg->tls_verify, true);
    read_string(root, "fonts_dir", cfg->fonts_dir, sizeof cfg->fonts_dir);
    read_string(root, "sub_charenc", cfg->sub_charenc, sizeof cfg->sub_charenc);
    if (!cfg->sub_charenc[0]) snprintf(cfg->sub_charenc, sizeof cfg->sub_charenc, "%s", "auto");

    clamp_min(&cfg->read_size, 4096);
    if (cfg->read_size > 4194304) cfg->read_size = 4194304;
    clamp_min(&cfg->drop_ms, 0);
    clamp_min(&cfg->video_queue, 8);
    return 0;
}

extern "C" {

TAVO_API int32_t tavo_set_config(tavo_player *p, const char *config_json) {
    if (!p) return TAVO_ERR_ARG;
    tavo_cfg next = p->cfg;  // a failed parse leaves the record untouched
    if (tavo_cfg_parse(&next, config_json) != 0) return TAVO_ERR_ARG;
    p->cfg = next;
    return 0;
}

TAVO_API const char *tavo_get_config(tavo_player *p) {
    if (!p) return "{}";
    const tavo_cfg &c = p->cfg;
    auto flag = [](int32_t v) { return v ? "true" : "false"; };
    tavo_buf *b = &p->field_buf;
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
