// tavo info FILE: a readable summary (cli/info_text.cpp) or, with --json, the library's JSON;
// --stream N for one stream, --chapters for the chapter list, --save-attachment K OUT.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <yyjson.h>

#include "cli.hpp"

int info_print_summary(tavo_player *p, const std::string &file);
int info_print_stream(tavo_player *p, int32_t index);

namespace {

// Lets the unique_ptr below release the parsed document on each way out of print_json.
struct doc_free {
    void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};

// Prints a JSON text of the library, re-indented through yyjson when pretty is asked for.
int print_json(const cli_cmd &c, const char *json, bool pretty) {
    // Without pretty the library's text goes out as it is, with no parsing and so no check.
    if (!pretty) {
        printf("%s\n", json);
        return CLI_OK;
    }
    std::unique_ptr<yyjson_doc, doc_free> doc(yyjson_read(json, strlen(json), 0));
    if (!doc) return c.fail("the library returned text that is not JSON");
    size_t len = 0;
    // yyjson_write allocates with malloc here, so the text is released with free(). It is separate
    // from the document, which the unique_ptr releases.
    char *out = yyjson_write(doc.get(), YYJSON_WRITE_PRETTY, &len);
    if (!out) return c.fail("out of memory");
    fwrite(out, 1, len, stdout);
    fputc('\n', stdout);
    free(out);
    return CLI_OK;
}

int list_chapters(tavo_player *p) {
    int32_t n = tavo_chapter_count(p);
    for (int32_t i = 0; i < n; i++) {
        // The fields arrive as text. A tick is 100 ns, so dividing by 10000000.0 gives seconds:
        // 100210000 is printed as 10.021.
        long long start = strtoll(tavo_chapter_field(p, i, "start_ticks"), nullptr, 10);
        long long end = strtoll(tavo_chapter_field(p, i, "end_ticks"), nullptr, 10);
        std::string title = tavo_chapter_field(p, i, "title");
        printf("%d %.3f %.3f %s\n", i, start / 10000000.0, end / 10000000.0, title.c_str());
    }
    return CLI_OK;
}

int save_attachment(const cli_cmd &c, tavo_player *p, int32_t k, const std::string &path) {
    // A null buffer of size 0 only asks for the size; a negative answer is reported as a missing
    // attachment. The bytes are fetched by a second call, which must return the same size.
    const int32_t size = tavo_attachment_data(p, k, nullptr, 0);
    if (size < 0) {
        return c.fail("no attachment " + std::to_string(k) + " (the source has " +
                      std::to_string(tavo_attachment_count(p)) + ")");
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    // An empty attachment needs no second call. It still goes on to create an empty file.
    if (size > 0 && tavo_attachment_data(p, k, bytes.data(), size) != size)
        return c.fail("attachment " + std::to_string(k) + " changed size");
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return c.fail("cannot write " + path + ": " + strerror(errno));
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Kept before fclose, which may change errno. Buffered bytes may be written only by fclose, so
    // its failure also makes the save fail.
    const int write_errno = errno;
    if (fclose(f) != 0) ok = false;
    if (!ok) return c.fail("cannot write " + path + ": " + strerror(write_errno ? write_errno : errno));
    printf("%s: %d bytes\n", path.c_str(), size);
    return CLI_OK;
}

}  // namespace

int cmd_info(const tavo_args &args) {
    cli_cmd c("info", args);
    if (c.finished()) return c.exit_code();
    std::string config;
    int stream = -1, attachment = -1;
    if (!c.json_object("--config", &config) || !c.integer("--stream", 0, INT32_MAX, &stream)) return c.exit_code();
    // The option carries two values: save[0] is the attachment number and save[1] the output path
    // used further down.
    const std::vector<std::string> &save = c.values("--save-attachment");
    if (!save.empty()) {
        char *end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so it is cleared first.
        // The test below also refuses an empty value, trailing characters ("3x" leaves end on the
        // x), negatives and numbers above INT32_MAX.
        errno = 0;
        const long k = strtol(save[0].c_str(), &end, 10);
        if (save[0].empty() || errno || *end || k < 0 || k > INT32_MAX)
            return c.usage_error("--save-attachment needs an attachment number, not '" + save[0] + "'");
        attachment = static_cast<int>(k);
    }
    // Each option given adds 1, so a sum above 1 means that two or three of them were combined.
    if (int(c.has("--chapters")) + int(c.has("--stream")) + int(c.has("--save-attachment")) > 1)
        return c.usage_error("--stream, --chapters and --save-attachment exclude each other");
    // --pretty on its own also selects JSON. With --stream, either option prints that stream's
    // JSON instead of the readable text.
    const bool json = c.has("--json") || c.has("--pretty");
    if (json && (c.has("--chapters") || c.has("--save-attachment")))
        return c.usage_error("--json and --pretty apply to the description, not to --chapters or --save-attachment");

    // All checks of the command line come before this point, so a wrong option ends with code 2
    // even when the file cannot be opened.
    const std::string &file = c.operands()[0];
    cli_player p = cli_open(file, config);
    if (!p) return c.fail_player(nullptr, "cannot open " + file);
    if (c.has("--chapters")) return list_chapters(p.get());
    if (c.has("--save-attachment")) return save_attachment(c, p.get(), attachment, save[1]);
    if (c.has("--stream")) {
        // The index is checked before the stream's description is asked for, so a number out of
        // range gets a message with the stream count.
        if (tavo_stream_index_at(p.get(), stream) < 0)
            return c.fail("no stream " + std::to_string(stream) + " (the source has " + std::to_string(tavo_nb_streams(p.get())) +
                          ")");
        return json ? print_json(c, tavo_stream_json(p.get(), stream), c.has("--pretty")) : info_print_stream(p.get(), stream);
    }
    return json ? print_json(c, tavo_info_json(p.get()), c.has("--pretty")) : info_print_summary(p.get(), file);
}
