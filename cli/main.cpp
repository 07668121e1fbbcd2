/*
 * Turns the first argument into a command and runs it, returning the command's result as the exit
 * status. Two tables carry the work: cli_commands() describes the commands and their options in
 * words and counts, and kRun maps each name to the function that runs it. main answers help
 * requests and an empty command line itself. For the rest it sets the log level first, so that the
 * setting already holds when the command starts, and then passes on the arguments after the
 * command name. A name that kRun does not hold ends in the usage text and the status for a wrong
 * command line.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.hpp"

namespace {

// --verbose: FFmpeg's messages on standard error, one line each.
void log_line(void *, int32_t, const char *line) { fprintf(stderr, "%s\n", line); }

// These statuses are plain text, so a change to the CLI_ constants has to be repeated here.
const char *kUsageTail =
    "\n"
    "Every command takes --help and --verbose (FFmpeg's own messages). Times are in seconds.\n"
    "Exit status: 0 success, 1 failure or nothing produced, 2 wrong command line.\n"
    "See 'man tavo' or 'tavo COMMAND --help'.\n";

int cmd_version(const tavo_args &args) {
    cli_cmd c("version", args);
    // When finished() is true the outcome is already settled, and its exit code is returned
    // without printing the version.
    if (c.finished()) return c.exit_code();
    printf("%s\n", tavo_version());
    return CLI_OK;
}

struct command_entry {
    const char *name;
    int (*run)(const tavo_args &);
};

// Names here must match those in cli_commands(). A command missing from this table would be listed
// in the usage text yet answered as unknown; one missing from the other would run but not be
// listed.
const command_entry kRun[] = {
    {"version", cmd_version}, {"info", cmd_info}, {"play", cmd_play},         {"subs", cmd_subs},
    {"framemd5", cmd_framemd5}, {"grab", cmd_grab}, {"combine", cmd_combine}, {"thumbs", cmd_thumbs},
};

std::string usage() {
    std::string out = "usage: tavo COMMAND [ARGS] [OPTIONS]\n\ncommands:\n";
    for (const auto &c : cli_commands()) {
        std::string left = std::string("  ") + c.name + " " + c.operands;
        // Summaries start at column 30. "  combine VIDEO AUDIO OUT" is 25 characters and gets five
        // spaces; a left part of 30 or more would leave no gap, so its summary moves to the next
        // line, indented by 30.
        if (left.size() < 30) left.resize(30, ' ');
        else left += "\n" + std::string(30, ' ');
        out += left + c.summary + "\n";
    }
    return out + kUsageTail;
}

}  // namespace

const std::vector<cli_command_spec> &cli_commands() {
    // Built on the first call and constant afterwards, so references into it stay valid while
    // commands run. The number after an option's name is how many values it takes, and the words
    // beside it name them: --render has 2 for T OUT, a plain switch has 0 and no words.
    static const std::vector<cli_command_spec> commands = {
        {"version", "", 0, 0, "print the library version", {}},
        {"info", "FILE", 1, 1, "describe a source: a readable summary, or the library's JSON",
         {{"--json", 0, "", "print the info JSON (or the stream JSON with --stream)"},
          {"--pretty", 0, "", "print the JSON indented (implies --json)"},
          {"--config", 1, "JSON", "configuration object for the open"},
          {"--stream", 1, "N", "describe stream N only"},
          {"--chapters", 0, "", "list the chapters: number, start, end, title"},
          {"--save-attachment", 2, "K OUT", "write the data of attachment K to the file OUT"}}},
        {"play", "FILE", 1, 1, "play through the built-in fake backend and summarize the run",
         {{"--fake", 1, "JSON", "options object of the fake backend"},
          {"--config", 1, "JSON", "configuration object for the open"},
          {"--threads", 1, "N", "decoder threads, 0 to 64 (the decode_threads setting; 0 = FFmpeg chooses)"},
          {"--rate", 1, "R", "playback rate, above 0 and at most 8"},
          {"--seek", 1, "T", "start at T seconds"},
          {"--keyframe", 0, "", "seek to the key frame at or before T"},
          {"--until", 1, "T", "stop once the clock passes T seconds"},
          {"--sub", 1, "N", "show subtitle stream N"},
          {"--sub2", 1, "N", "show subtitle stream N as the secondary subtitle"},
          {"--alang", 1, "LANGS", "preferred audio languages, comma-separated (the audio_lang setting)"},
          {"--slang", 1, "LANGS", "preferred subtitle languages, comma-separated (the sub_lang setting)"},
          {"--sub-file", 1, "PATH", "add and show an external subtitle file"},
          {"--sub-delay", 1, "MS", "subtitle delay in milliseconds (may be negative)"},
          {"--json", 0, "", "print the final status JSON instead of the summary"}}},
        {"subs", "FILE", 1, 1, "list subtitle cues, or render the overlay at one time",
         {{"--external", 1, "PATH", "add an external subtitle file"},
          {"--render", 2, "T OUT", "write the overlay on screen at T seconds as the PNG file OUT"},
          {"--sub", 1, "N", "the subtitle stream to render (default: the first)"},
          {"--config", 1, "JSON", "configuration object for the open"}}},
        {"framemd5", "FILE", 1, 1, "per-frame MD5 listing of a video stream",
         {{"--stream", 1, "N", "the stream to list (default: the selected video)"},
          {"--pix-fmt", 1, "NAME", "convert frames to this pixel format first"}}},
        {"grab", "FILE TIME OUT", 3, 3, "write the frame at TIME seconds as PNG (or PPM)",
         {{"--size", 1, "WxH", "scale the frame to W by H pixels"}}},
        {"combine", "VIDEO AUDIO OUT", 3, 3, "remux the video of one file with the audio of another",
         {{"--format", 1, "NAME", "output format (default: guessed from OUT)"}}},
        {"thumbs", "FILE OUT.png", 2, 2, "contact sheet of evenly spaced frames",
         {{"--grid", 1, "CxR", "columns and rows, at most 400 pictures (default 4x4)"},
          {"--width", 1, "W", "width of one picture, 16 to 4096 (default 240)"},
          {"--keyframes", 0, "", "show the key frame at or before each time (much faster)"}}},
    };
    return commands;
}

// Finds the entry by exact name and returns a reference into the static table, not a copy. There
// is no result for an unknown name: the program aborts, so text typed by the user must not be
// passed in unchecked.
const cli_command_spec &cli_command(const char *name) {
    for (const auto &c : cli_commands())
        if (!strcmp(c.name, name)) return c;
    abort();  // every caller names a command of the table
}

int main(int argc, char **argv) {
    // A missing command is an error, so the usage text goes to standard error with a failing
    // status. When help is asked for, the same text goes to standard output with success and can
    // be piped.
    if (argc < 2) {
        fputs(usage().c_str(), stderr);
        return CLI_USAGE;
    }
    if (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h") || !strcmp(argv[1], "help")) {
        fputs(usage().c_str(), stdout);
        return CLI_OK;
    }
    // Rewriting the option as the command name sends it through the same table and argument
    // handling as "tavo version". The const_cast is sound because the text is only read.
    if (!strcmp(argv[1], "--version")) argv[1] = const_cast<char *>("version");
    // The program and command names are left out. argc is at least 2 here, so the range is never
    // reversed.
    tavo_args args(argv + 2, argv + argc);
    bool verbose = false;
    // The raw arguments are searched because the command has not parsed them yet; the switch may
    // stand anywhere after the command name.
    for (const auto &a : args) verbose = verbose || a == "--verbose";
    // FFmpeg's own chatter stays off unless asked for; the library itself never logs.
    tavo_set_log(verbose ? log_line : nullptr, nullptr, verbose ? TAVO_LOG_INFO : TAVO_LOG_NONE);
    for (const auto &c : kRun)
        if (!strcmp(argv[1], c.name)) return c.run(args);
    fprintf(stderr, "tavo: unknown command '%s'\n\n%s", argv[1], usage().c_str());
    return CLI_USAGE;
}
