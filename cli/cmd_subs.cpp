// `tavo subs FILE [--external PATH]`: lists every subtitle cue of a source, one per line:
// stream, start and end in seconds, and the cue's text (image cues show their size and place).
// `--render T OUT.png` renders one overlay instead (cli/subs_render.cpp).
#include <cstdio>
#include <cstring>
#include <string>

#include <yyjson.h>

#include "cli.hpp"

int subs_render(const tavo_args &args);

namespace {

// The cue's text on one line: line breaks and tabs are written as \n, \r and \t.
std::string one_line(const char *text) {
    std::string out;
    for (const char *c = text; *c; c++) {
        switch (*c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += *c;
        }
    }
    return out;
}

long long json_int(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return v ? static_cast<long long>(yyjson_get_sint(v)) : 0;
}

}  // namespace

int cmd_subs(const tavo_args &args) {
    if (cli_has_flag(args, "--render")) return subs_render(args);
    tavo_args pos = cli_positionals(args, {"--external"});
    if (pos.empty()) return cli_fail("subs: missing FILE");
    tavo_player *p = tavo_open_path(pos[0].c_str(), nullptr);
    if (!p) return cli_fail_player(nullptr, "cannot open " + pos[0]);
    std::string external = cli_option(args, "--external");
    if (!external.empty() && tavo_add_external_subtitle(p, external.c_str()) < 0) {
        int rc = cli_fail_player(p, "cannot add " + external);
        tavo_close(p);
        return rc;
    }
    int32_t n = tavo_sub_count(p);
    for (int32_t i = 0; i < n; i++) {
        const char *json = tavo_sub_json(p, i);
        yyjson_doc *doc = yyjson_read(json, strlen(json), 0);
        yyjson_val *cue = yyjson_doc_get_root(doc);
        const long long start = json_int(cue, "start_ticks"), end = json_int(cue, "end_ticks");
        const char *kind = yyjson_get_str(yyjson_obj_get(cue, "kind"));
        std::string text;
        if (kind && std::string(kind) == "image") {
            text = "[image " + std::to_string(json_int(cue, "w")) + "x" + std::to_string(json_int(cue, "h")) +
                   " at " + std::to_string(json_int(cue, "x")) + "," + std::to_string(json_int(cue, "y")) + "]";
        } else {
            text = one_line(tavo_sub_text(p, i));
        }
        printf("%d\t%.3f\t%.3f\t%s\n", tavo_sub_index_at(p, i), start / 1e7, end / 1e7, text.c_str());
        yyjson_doc_free(doc);
    }
    tavo_close(p);
    return 0;
}
