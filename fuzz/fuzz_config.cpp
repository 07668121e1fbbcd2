// Fuzz target: hostile configuration and fake-backend option texts. The input is the
// configuration JSON, a NUL byte, then the fake backend's options. The configuration opens the
// base clip (by path or through the custom input), is set again on the open player, and the
// options install the fake backend for a few pumps. After every change tavo_get_config must be
// valid JSON and must round-trip: setting it gives the same text back.
#include <yyjson.h>

#include "mem_input.hpp"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text) {
    fprintf(stderr, "%s: %s\n", what, text.c_str());
    abort();
}

void check_json(const char *what, const char *text) {
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(text), strlen(text), 0, nullptr, nullptr);
    if (!doc) fail(what, text);
    yyjson_doc_free(doc);
}

void check_config(tavo_player *p) {
    const std::string first = tavo_get_config(p);
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(first.c_str()), first.size(), 0, nullptr, nullptr);
    if (!doc || !yyjson_is_obj(yyjson_doc_get_root(doc))) fail("tavo_get_config is not a JSON object", first);
    yyjson_doc_free(doc);
    if (tavo_set_config(p, first.c_str()) != 0) fail("tavo_set_config refuses tavo_get_config", first);
    const std::string second = tavo_get_config(p);
    if (second != first) fail("tavo_get_config does not round-trip", first + "\n  gives\n" + second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *begin = reinterpret_cast<const char *>(data);
    const char *nul = static_cast<const char *>(memchr(begin, 0, size));
    const std::string config(begin, nul ? static_cast<size_t>(nul - begin) : size);
    const std::string options = nul ? std::string(nul + 1, size - (nul + 1 - begin)) : std::string();

    const std::vector<uint8_t> &media = base_media();
    mem_src src{media.data(), static_cast<int64_t>(media.size()), 0};
    tavo_io io = mem_io(&src);
    tavo_player *p = (size & 1) ? tavo_open_path(TAVO_FUZZ_MEDIA, config.c_str())
                                : tavo_open_io(&io, "base.mkv", config.c_str());
    if (!p) return 0;
    check_config(p);
    tavo_set_config(p, config.c_str());
    check_config(p);
    tavo_set_config(p, options.c_str());
    check_config(p);

    tavo_install_fake_backend(p, options.c_str());
    tavo_play(p);
    for (int i = 0; i < 12; i++)
        if (tavo_pump(p, 0) < 0) break;
    check_json("tavo_fake_log_json", tavo_fake_log_json(p));
    check_json("tavo_status_json", tavo_status_json(p));
    tavo_seek(p, 1000000, 0);
    tavo_install_fake_backend(p, config.c_str());
    for (int i = 0; i < 4; i++)
        if (tavo_pump(p, 0) < 0) break;
    check_config(p);
    tavo_close(p);
    return 0;
}
