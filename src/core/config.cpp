#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "core/core.hpp"
#include "util/ff.hpp"

namespace {

void clamp_min(int32_t *v, int32_t lo) {
    if (*v < lo) *v = lo;
}

// "video_format": an FFmpeg pixel format name that swscale can write. Anything else (an unknown
// name, a hardware format) leaves the setting "", pictures as decoded, so that tavo_get_config
// shows what is in effect.
void read_video_format(yyjson_val *root, tavo_cfg *cfg) {
    yyjson_val *v = yyjson_obj_get(root, "video_format");
    if (!v || !yyjson_is_str(v)) return;
    const char *name = yyjson_get_str(v);
    const AVPixelFormat f = av_get_pix_fmt(name);
    const bool usable = strlen(name) < sizeof cfg->video_format && f != AV_PIX_FMT_NONE && sws_isSupportedOutput(f);
    cfg->video_format[0] = '\0';
    if (usable) tavo_json_text(root, "video_format", cfg->video_format, sizeof cfg->video_format);
    cfg->video_pix_fmt = usable ? f : AV_PIX_FMT_NONE;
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
    cfg->decode_threads = 1;
    cfg->video_pix_fmt = AV_PIX_FMT_NONE;
    snprintf(cfg->sub_charenc, sizeof cfg->sub_charenc, "%s", "auto");
}

int32_t tavo_cfg_parse(tavo_cfg *cfg, const char *json) {
    if (!json || !*json) return 0;
    tavo_json_ptr doc;
    yyjson_val *root = tavo_json_object(json, &doc);
    if (!root) return -1;

    tavo_json_int32(root, "read_size", &cfg->read_size, true);
    tavo_json_int32(root, "drop_ms", &cfg->drop_ms, true);
    tavo_json_flag(root, "clock_system", &cfg->clock_system, false);
    tavo_json_flag(root, "force_sw", &cfg->force_sw, false);
    tavo_json_int32(root, "video_queue", &cfg->video_queue, true);
    tavo_json_flag(root, "sub_render", &cfg->sub_render, false);
    tavo_json_flag(root, "accurate_seek", &cfg->accurate_seek, false);
    tavo_json_int32(root, "chapters_min", &cfg->chapters_min, true);
    tavo_json_int32(root, "open_timeout_ms", &cfg->open_timeout_ms, true);
    tavo_json_int32(root, "read_timeout_ms", &cfg->read_timeout_ms, true);
    clamp_min(&cfg->chapters_min, 0);
    clamp_min(&cfg->open_timeout_ms, 0);
    clamp_min(&cfg->read_timeout_ms, 0);

    yyjson_val *clock = yyjson_obj_get(root, "clock");
    if (clock && yyjson_is_str(clock) && strcmp(yyjson_get_str(clock), "system") == 0) cfg->clock_system = 1;
    tavo_json_text(root, "passthrough", cfg->passthrough, sizeof cfg->passthrough);
    tavo_json_text(root, "ca_file", cfg->ca_file, sizeof cfg->ca_file);
    tavo_json_flag(root, "tls_verify", &cfg->tls_verify, true);
    tavo_json_text(root, "fonts_dir", cfg->fonts_dir, sizeof cfg->fonts_dir);
    tavo_json_int32(root, "decode_threads", &cfg->decode_threads, true);
    if (cfg->decode_threads < 0) cfg->decode_threads = 0;
    if (cfg->decode_threads > 64) cfg->decode_threads = 64;
    read_video_format(root, cfg);
    tavo_json_text(root, "sub_charenc", cfg->sub_charenc, sizeof cfg->sub_charenc);
    if (!cfg->sub_charenc[0]) snprintf(cfg->sub_charenc, sizeof cfg->sub_charenc, "%s", "auto");

    clamp_min(&cfg->read_size, 4096);
    if (cfg->read_size > 4194304) cfg->read_size = 4194304;
    clamp_min(&cfg->drop_ms, 0);
    clamp_min(&cfg->video_queue, 8);
    if (cfg->video_queue > k_max_video_queue) cfg->video_queue = k_max_video_queue;
    return 0;
}
