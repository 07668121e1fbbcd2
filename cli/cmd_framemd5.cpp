// tavo framemd5 FILE [--stream N] [--pix-fmt NAME]: the library's per-frame MD5 listing.
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli.hpp"

namespace {

// Lines of the listing that describe a frame (the others are "#" headers).
long count_frame_lines(const char *text) {
    long n = 0;
    // Each pass starts at the first character of a line, so a '#' further along does not make a
    // line a header, and blank lines are not counted. A last line without a newline is counted
    // before the loop ends: "#h\n0,1\n0,2" gives 2.
    for (const char *line = text; *line;) {
        const char *nl = strchr(line, '\n');
        if (*line != '#' && *line != '\n') n++;
        if (!nl) break;
        line = nl + 1;
    }
    return n;
}

// The stream's kind from its description ("video", "audio", ...).
std::string kind_of(tavo_player *p, int32_t index) {
    const std::string json = tavo_stream_json(p, index);
    // A plain text search, so it matches only when the key is written without spaces. The 8 added
    // below is the length of the searched text, which puts from on the first letter of the value.
    const size_t at = json.find("\"kind\":\"");
    if (at == std::string::npos) return "";
    const size_t from = at + 8;
    return json.substr(from, json.find('"', from) - from);
}

}  // namespace

int cmd_framemd5(const tavo_args &args) {
    cli_cmd c("framemd5", args);
    if (c.finished()) return c.exit_code();
    int stream = -1;
    if (!c.integer("--stream", 0, INT32_MAX, &stream)) return c.exit_code();
    const std::string pix = c.text("--pix-fmt");
    if (c.has("--pix-fmt") && tavo_pix_fmt_from_name(pix.c_str()) == TAVO_PIX_FMT_NONE)
        return c.usage_error("--pix-fmt: unknown pixel format '" + pix + "'");
    const std::string &file = c.operands()[0];
    cli_player owner = cli_open(file);
    tavo_player *p = owner.get();
    if (!p) return c.fail_player(nullptr, "cannot open " + file);
    // stream is still -1 only when --stream was not given, since the reader accepts nothing below
    // 0.
    if (stream < 0) {
        stream = tavo_selected(p, TAVO_SELECTED_VIDEO);
        if (stream < 0) return c.fail("no video stream in " + file);
    } else if (tavo_stream_index_at(p, stream) < 0) {
        return c.fail("no stream " + std::to_string(stream) + " in " + file + " (it has " + std::to_string(tavo_nb_streams(p)) + ")");
    } else if (kind_of(p, stream) != "video") {
        return c.fail("stream " + std::to_string(stream) + " of " + file + " is " + kind_of(p, stream) + ", not video");
    }
    int32_t r;
    {
        // The inner scope ends the watch first and the progress line second, so the line is erased
        // before a message or the listing is printed.
        cli_progress progress("framemd5");
        cli_read_watch watch(&progress, {file});
        r = tavo_framemd5(p, stream, pix.empty() ? nullptr : pix.c_str());
    }
    if (r < 0) return c.fail_player(p, "cannot list stream " + std::to_string(stream), r);
    const char *text = tavo_framemd5_text(p);
    // A listing of headers alone counts as a failure and leaves standard output empty.
    if (count_frame_lines(text) == 0) return c.fail("no frame of stream " + std::to_string(stream) + " could be decoded");
    fputs(text, stdout);
    return CLI_OK;
}
