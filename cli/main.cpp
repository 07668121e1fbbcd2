#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include "cli.hpp"

namespace {

const char *kUsage =
    "usage: tavo COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  version                              print the library version\n"
    "  info FILE [--config JSON] [--pretty] [--stream N] [--chapters] [--save-attachment K OUT]\n"
    "                                       describe a source as JSON\n"
    "  play FILE [--fake OPTIONS] [--config JSON] [--rate R] [--until T] [--seek T] [--keyframe]\n"
    "            [--sub N] [--sub2 N] [--sub-file PATH] [--sub-delay MS]\n"
    "                                       play through the built-in fake backend\n"
    "  subs FILE [--external PATH] [--render T OUT.png]\n"
    "                                       list subtitle cues, or render one overlay\n"
    "  framemd5 FILE [--stream N] [--pix-fmt NAME]\n"
    "                                       per-frame MD5 listing\n"
    "  grab FILE TIME OUT [--size WxH]      write one frame as PNG (or PPM)\n"
    "  combine VIDEO AUDIO OUT [--format NAME]\n"
    "                                       remux the video of one file with the audio of another\n"
    "  thumbs FILE OUT.png [--grid CxR] [--width W]\n"
    "                                       contact sheet of evenly spaced frames\n"
    "\n"
    "Every command takes --verbose to show FFmpeg's own messages.\n"
    "Times are in seconds. Failures print the library's error text and exit non-zero.\n";

}  // namespace

int cli_fail(const std::string &message) {
    fprintf(stderr, "tavo: %s\n", message.c_str());
    return 1;
}

int cli_fail_player(tavo_player *p, const std::string &what) {
    if (!p) return cli_fail(what + ": " + tavo_last_open_error());
    return cli_fail(what + ": " + tavo_last_error(p));
}

std::string cli_option(const tavo_args &args, const std::string &name, const std::string &fallback) {
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == name) return args[i + 1];
    return fallback;
}

bool cli_has_flag(const tavo_args &args, const std::string &name) {
    for (const auto &a : args)
        if (a == name) return true;
    return false;
}

tavo_args cli_positionals(const tavo_args &args, const std::vector<std::string> &valued_options) {
    tavo_args out;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            for (const auto &v : valued_options)
                if (a == v) {
                    i++;
                    break;
                }
            continue;
        }
        out.push_back(a);
    }
    return out;
}

bool cli_seconds_to_ticks(const std::string &text, long long *ticks) {
    if (text.empty()) return false;
    char *end = nullptr;
    double s = strtod(text.c_str(), &end);
    if (!end || *end != '\0') return false;
    // finite and within what ticks can hold (about 29,000 years either way)
    if (!(s > -9.0e11 && s < 9.0e11)) return false;
    *ticks = static_cast<long long>(s * 10000000.0);
    return true;
}

int main(int argc, char **argv) {
    if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h") || !strcmp(argv[1], "help")) {
        fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string cmd = argv[1];
    tavo_args args(argv + 2, argv + argc);
    // FFmpeg's own chatter stays off unless asked for; the library itself never logs.
    av_log_set_level(cli_has_flag(args, "--verbose") ? AV_LOG_INFO : AV_LOG_QUIET);
    if (cmd == "version") {
        printf("%s\n", tavo_version());
        return 0;
    }
    if (cmd == "info") return cmd_info(args);
    if (cmd == "play") return cmd_play(args);
    if (cmd == "subs") return cmd_subs(args);
    if (cmd == "framemd5") return cmd_framemd5(args);
    if (cmd == "grab") return cmd_grab(args);
    if (cmd == "combine") return cmd_combine(args);
    if (cmd == "thumbs") return cmd_thumbs(args);
    fprintf(stderr, "tavo: unknown command '%s'\n\n%s", cmd.c_str(), kUsage);
    return 2;
}
