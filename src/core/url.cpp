// Source names: which are network URLs, and the host's options for FFmpeg's open of them.
#include <cstring>
#include <strings.h>

#include "core/core.hpp"
#include "util/ff.hpp"

namespace {

constexpr const char *k_local_schemes[] = {"file", "pipe"};  // "scheme://" names that are no network

}  // namespace

bool tavo_is_network_url(const char *path) {
    const char *sep = path ? strstr(path, "://") : nullptr;
    if (!sep) return false;
    const size_t n = static_cast<size_t>(sep - path);
    for (const char *local : k_local_schemes)
        if (n == strlen(local) && strncasecmp(path, local, n) == 0) return false;
    return true;
}

bool tavo_is_http_url(const char *path) {
    return path && (strncasecmp(path, "http://", 7) == 0 || strncasecmp(path, "https://", 8) == 0);
}

void tavo_protocol_options(const char *json, AVDictionary **opts) {
    if (!json || !*json) return;
    tavo_json_ptr doc;
    yyjson_val *root = tavo_json_object(json, &doc);
    if (!root) return;
    size_t i, n;
    yyjson_val *k, *v;
    yyjson_obj_foreach(root, i, n, k, v) {
        if (yyjson_is_str(v)) av_dict_set(opts, yyjson_get_str(k), yyjson_get_str(v), 0);
    }
}
