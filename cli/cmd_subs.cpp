// `tavo subs FILE [--external PATH] [--config JSON]`: lists every subtitle cue of a source, one per line:
// stream, start and end in seconds, and the cue's text (image cues show their size and place).
// `--render T OUT.png` renders one overlay instead (cli/subs_render.cpp).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli.hpp"
#include "json.hpp"

int subs_render(cli_cmd &c, const std::string &config);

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

}  // namespace

int cmd_subs(const tavo_args &args) {
    cli_cmd c("subs", args);
    if (c.finished()) return c.exit_code();
    std::string config;
    if (!c.json_object("--config", &config)) return c.exit_code();
    if (c.has("--render")) return subs_render(c, config);
    const std::string &file = c.operands()[0];
    cli_player owner = cli_open(file, config);
    tavo_player *p = owner.get();
    if (!p) return c.fail_player(nullptr, "cannot open " + file);
    const std::string external = c.text("--external");
    if (!external.empty()) {
        const int32_t e = tavo_add_external_subtitle(p, external.c_str());
        if (e < 0) return c.fail_player(p, "cannot add " + external, e);
    }
    bool any_stream = false;
    for (int32_t i = 0; i < tavo_nb_streams(p); i++)
        any_stream = any_stream || strstr(tavo_stream_json(p, i), "\"kind\":\"subtitle\"") != nullptr;
    if (!any_stream) {
        fprintf(stderr, "tavo: subs: no subtitle streams in %s\n", file.c_str());
        return CLI_OK;
    }
    const int32_t n = tavo_sub_count(p);
    if (n < 0) return c.fail_player(p, "cannot read the subtitles of " + file, n);
    for (int32_t i = 0; i < n; i++) {
        cli_json doc(tavo_sub_json(p, i));
        yyjson_val *cue = doc.root();
        const long long start = cli_json_int(cue, "start_ticks"), end = cli_json_int(cue, "end_ticks");
        std::string text;
        if (cli_json_str(cue, "kind") == "image") {
            text = "[image " + std::to_string(cli_json_int(cue, "w")) + "x" + std::to_string(cli_json_int(cue, "h")) +
                   " at " + std::to_string(cli_json_int(cue, "x")) + "," + std::to_string(cli_json_int(cue, "y")) + "]";
        } else {
            text = one_line(tavo_sub_text(p, i));
        }
        printf("%d\t%.3f\t%.3f\t%s\n", tavo_sub_index_at(p, i), start / 1e7, end / 1e7, text.c_str());
    }
    if (n == 0) fprintf(stderr, "tavo: subs: the subtitle streams of %s hold no cues\n", file.c_str());
    return CLI_OK;
}
