/*
 * Turns the command line into an options struct and builds the configuration text handed over when
 * a file is opened. parse_options walks argv once, left to right, and checks each value as it
 * stores it through the small number parsers. The first wrong option ends the walk with a message
 * in err, so the struct may then be half filled. Times are kept as ticks of 100 ns, except for
 * keys, which are kept in milliseconds. open_config works on the filled struct afterwards, merging
 * the language choices into the --config text without parsing it as JSON.
 */
#include "options.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *const k_usage =
    "usage: tavo-player FILE... [--config JSON] [--sub-file PATH] [--seek T] [--rate R] [--threads N]\n"
    "                        [--alang LANGS] [--slang LANGS] [--size WxH] [--screenshot-dir DIR]\n"
    "                        [--screenshot T OUT.png]... [--screenshot-wall T OUT.png]...\n"
    "                        [--key T KEY]... [--quit-at T] [--verbose]\n"
    "keys: space pause, left/right seek 5 s, up/down seek 60 s, PgUp/PgDn next/previous chapter,\n"
    "      [ ] speed down/up by 10 %, { } halve/double, Backspace speed 1, s subtitles,\n"
    "      j secondary subtitles, z x subtitle delay -/+ 100 ms, a audio track, 9 0 volume down/up,\n"
    "      m mute, . , step a frame forward/back (paused), l loop A, B, off, L loop the file,\n"
    "      S screenshot, f fullscreen,\n"
    "      q or Escape quit\n"
    "T is in seconds: playback time for --screenshot, --seek and --quit-at, wall time since the\n"
    "start for --screenshot-wall and --key (KEY: a key above, by its character, or space left\n"
    "right up down pgup pgdn backspace)\n";

namespace {

// Converts seconds to ticks, 10,000,000 to the second: "1.5" gives 15000000. The whole text must
// be a number. The upper bound keeps the product under 9.0e18, which still fits int64_t, and the
// negated range test also turns away NaN, for which both comparisons are false.
bool seconds(const char *text, int64_t *ticks) {
    char *end = nullptr;
    double s = strtod(text, &end);
    if (!end || end == text || *end || !(s >= 0 && s < 9.0e11)) return false;
    *ticks = static_cast<int64_t>(std::llround(s * 10000000.0));
    return true;
}

// Takes a whole decimal number from 0 to 65536. Checking the bound on the long, before the cast,
// means nothing is cut off in the int. Negative input fails, so the -1 that options holds by
// default for threads stays distinct from a given value.
bool integer(const char *text, int *out) {
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (!end || end == text || *end || v < 0 || v > 1 << 16) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

namespace {

// Quotes a string for JSON: quotes and backslashes get a backslash, control characters below 0x20
// are dropped. The unsigned cast matters, since UTF-8 bytes above 0x7f could be negative as char
// and would be dropped too.
std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out + "\"";
}

}  // namespace

std::string open_config(const options &o) {
    std::string members;
    if (!o.alang.empty()) members += "\"audio_lang\":" + json_string(o.alang);
    if (!o.slang.empty()) members += (members.empty() ? "" : ",") + std::string("\"sub_lang\":") + json_string(o.slang);
    if (members.empty()) return o.config;
    const size_t brace = o.config.find('{');
    if (o.config.empty() || brace == std::string::npos) return "{" + members + "}";
    // Looks past white space so that "{ }" counts as empty and gets no trailing comma. With
    // --alang de, {"x":1} becomes {"audio_lang":"de","x":1}, while {} becomes {"audio_lang":"de"}.
    const size_t next = o.config.find_first_not_of(" \t\r\n", brace + 1);
    const bool empty_object = next != std::string::npos && o.config[next] == '}';
    return o.config.substr(0, brace + 1) + members + (empty_object ? "" : ",") + o.config.substr(brace + 1);
}

bool parse_options(int argc, char **argv, options *o, std::string *err) {
    // Checks that n more arguments follow index i, before any of them is read. With --seek as the
    // last argument, i + 1 equals argc and the call fails with its message in err.
    auto need = [&](int i, int n) {
        if (i + n < argc) return true;
        *err = std::string(argv[i]) + " needs " + (n == 1 ? "a value" : "two values");
        return false;
    };
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--config" || a == "--sub-file" || a == "--alang" || a == "--slang" || a == "--screenshot-dir") {
            if (!need(i, 1)) return false;
            (a == "--config"     ? o->config
             : a == "--sub-file" ? o->sub_file
             : a == "--alang"    ? o->alang
             : a == "--slang"    ? o->slang
                                 : o->screenshot_dir) = argv[++i];
        } else if (a == "--seek" || a == "--quit-at") {
            if (!need(i, 1)) return false;
            if (!seconds(argv[++i], a == "--seek" ? &o->seek : &o->quit_at)) {
                *err = a + " needs seconds";
                return false;
            }
        } else if (a == "--verbose") {
            o->verbose = true;
        } else if (a == "--rate") {
            if (!need(i, 1)) return false;
            char *end = nullptr;
            o->rate = strtod(argv[++i], &end);
            if (!end || *end || !(o->rate > 0 && o->rate <= 8)) {
                *err = "--rate needs a number above 0 and at most 8";
                return false;
            }
        } else if (a == "--threads") {
            // need() may already have written the message for a missing value, so the text below
            // is set only while err is empty. This counts on the caller passing err in empty.
            if (!need(i, 1) || !integer(argv[++i], &o->threads) || o->threads > 64) {
                if (err->empty()) *err = "--threads needs a count from 0 (all cores) to 64";
                return false;
            }
        } else if (a == "--size") {
            if (!need(i, 1)) return false;
            int w = 0, h = 0;
            // Catches anything after the height: "640x480" converts two items, "640x480p" three,
            // and only exactly two is accepted.
            char tail = 0;
            if (sscanf(argv[++i], "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 16384 || h > 16384) {
                *err = "--size needs WxH";
                return false;
            }
            o->width = w;
            o->height = h;
        } else if (a == "--screenshot" || a == "--screenshot-wall") {
            if (!need(i, 2)) return false;
            timed_shot s;
            if (!seconds(argv[i + 1], &s.at)) {
                *err = a + " needs seconds";
                return false;
            }
            s.path = argv[i + 2];
            i += 2;
            (a == "--screenshot" ? o->shots : o->wall_shots).push_back(s);
        } else if (a == "--key") {
            if (!need(i, 2)) return false;
            timed_key k;
            int64_t ticks = 0;
            if (!seconds(argv[i + 1], &ticks) || !is_key_name(argv[i + 2])) {
                *err = "--key needs seconds and a key (see the keys above)";
                return false;
            }
            // 10000 ticks make a millisecond: "--key 1.5 q" is 15000000 ticks, so 1500 ms.
            k.at_ms = ticks / 10000;
            k.key = argv[i + 2];
            i += 2;
            o->keys.push_back(k);
        } else if (a.size() > 1 && a[0] == '-') {
            *err = "unknown option " + a;
            return false;
        } else {
            // A lone "-" lands here as well, as an option needs at least one character after the
            // dash.
            o->files.push_back(a);  // played one after the other
        }
    }
    // The default is ".", so this is empty only when an empty value was given.
    if (o->screenshot_dir.empty()) {
        *err = "--screenshot-dir needs a directory";
        return false;
    }
    if (o->files.empty()) {
        *err = "missing FILE";
        return false;
    }
    return true;
}
