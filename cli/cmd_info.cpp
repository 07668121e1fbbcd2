// tavo info FILE [--config JSON] [--pretty] [--stream N] [--chapters] [--save-attachment K OUT]
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <yyjson.h>

#include "cli.hpp"

namespace {

struct info_opts {
    std::string file;
    std::string config;
    bool pretty = false;
    bool chapters = false;
    bool has_stream = false;
    std::string stream;
    bool has_save = false;
    std::string save_index;
    std::string save_path;
};

// Reads the arguments; returns an error text, empty when they are complete.
std::string parse(const tavo_args &args, info_opts *o) {
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        if (a == "--config") {
            if (!value(&o->config)) return "--config needs a JSON text";
        } else if (a == "--pretty") {
            o->pretty = true;
        } else if (a == "--chapters") {
            o->chapters = true;
        } else if (a == "--stream") {
            o->has_stream = true;
            if (!value(&o->stream)) return "--stream needs an index";
        } else if (a == "--save-attachment") {
            o->has_save = true;
            if (!value(&o->save_index) || !value(&o->save_path)) return "--save-attachment needs K and OUT";
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            return "unknown option " + a;
        } else if (o->file.empty()) {
            o->file = a;
        } else {
            return "unexpected argument " + a;
        }
    }
    if (o->file.empty()) return "missing FILE";
    if (int(o->chapters) + int(o->has_stream) + int(o->has_save) > 1)
        return "--stream, --chapters and --save-attachment exclude each other";
    return "";
}

bool parse_index(const std::string &text, int32_t *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (errno || !end || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

struct doc_free { void operator()(yyjson_doc *d) const { yyjson_doc_free(d); } };

// Prints a JSON text of the library, re-indented through yyjson when pretty is asked for.
int print_json(const char *json, bool pretty) {
    if (!pretty) {
        printf("%s\n", json);
        return 0;
    }
    std::unique_ptr<yyjson_doc, doc_free> doc(yyjson_read(json, strlen(json), 0));
    if (!doc) return cli_fail("info: the library returned text that is not JSON");
    size_t len = 0;
    char *out = yyjson_write(doc.get(), YYJSON_WRITE_PRETTY, &len);
    if (!out) return cli_fail("info: out of memory");
    fwrite(out, 1, len, stdout);
    fputc('\n', stdout);
    free(out);
    return 0;
}

int list_chapters(tavo_player *p) {
    int32_t n = tavo_chapter_count(p);
    for (int32_t i = 0; i < n; i++) {
        long long start = strtoll(tavo_chapter_field(p, i, "start_ticks"), nullptr, 10);
        long long end = strtoll(tavo_chapter_field(p, i, "end_ticks"), nullptr, 10);
        std::string title = tavo_chapter_field(p, i, "title");
        printf("%d %.3f %.3f %s\n", i, start / 10000000.0, end / 10000000.0, title.c_str());
    }
    return 0;
}

int save_attachment(tavo_player *p, const std::string &index_text, const std::string &path) {
    int32_t k = 0;
    if (!parse_index(index_text, &k)) return cli_fail("info: attachment number '" + index_text + "' is not an integer");
    int32_t size = tavo_attachment_data(p, k, nullptr, 0);
    if (size < 0) return cli_fail("info: no attachment " + index_text);
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    if (size > 0 && tavo_attachment_data(p, k, bytes.data(), size) != size)
        return cli_fail("info: attachment " + index_text + " changed size");
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return cli_fail("info: cannot write " + path + ": " + strerror(errno));
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (fclose(f) != 0) ok = false;
    if (!ok) return cli_fail("info: cannot write " + path);
    printf("%s: %d bytes\n", path.c_str(), size);
    return 0;
}

}  // namespace

int cmd_info(const tavo_args &args) {
    info_opts o;
    std::string problem = parse(args, &o);
    if (!problem.empty()) return cli_fail("info: " + problem);
    tavo_player *p = tavo_open_path(o.file.c_str(), o.config.empty() ? nullptr : o.config.c_str());
    if (!p) return cli_fail_player(nullptr, "cannot open " + o.file);
    int rc = 0;
    if (o.chapters) {
        rc = list_chapters(p);
    } else if (o.has_save) {
        rc = save_attachment(p, o.save_index, o.save_path);
    } else if (o.has_stream) {
        int32_t index = 0;
        if (!parse_index(o.stream, &index)) rc = cli_fail("info: stream '" + o.stream + "' is not an integer");
        else if (tavo_stream_index_at(p, index) < 0) rc = cli_fail("info: no stream " + o.stream);
        else rc = print_json(tavo_stream_json(p, index), o.pretty);
    } else {
        rc = print_json(tavo_info_json(p), o.pretty);
    }
    tavo_close(p);
    return rc;
}
