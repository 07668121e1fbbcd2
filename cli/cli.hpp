// The tavo command-line host: one function per subcommand, each in its own file, on a shared
// option reader (cli/args.cpp), progress line (cli/progress.cpp) and message helpers.
//
// Exit codes: 0 success, 1 the work failed or produced nothing, 2 the command line is wrong.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "png.hpp"
#include "tavo.h"

using tavo_args = std::vector<std::string>;

// An open player, closed when the owner goes.
using cli_player = std::unique_ptr<tavo_player, void (*)(tavo_player *)>;
// Opens file with the configuration text (none when empty). On failure the owner holds null
// and the caller reports it with fail_player(nullptr, "cannot open " + file).
cli_player cli_open(const std::string &file, const std::string &config = "");

enum { CLI_OK = 0, CLI_FAILED = 1, CLI_USAGE = 2 };

// One option of a subcommand: its name ("--rate"), how many values follow it (0 for a flag),
// the names of those values for the help text, and one line of help.
struct cli_option_spec {
    const char *name;
    int values;
    const char *meta;
    const char *help;
};

// A subcommand: its name, its operands ("FILE TIME OUT"), how many of them are required, a
// one-line summary and its options. --help and --verbose are accepted by every subcommand.
struct cli_command_spec {
    const char *name;
    const char *operands;
    size_t min_operands;
    size_t max_operands;
    const char *summary;
    std::vector<cli_option_spec> options;
};

// Every subcommand's description, in the order of the usage text (cli/main.cpp).
const std::vector<cli_command_spec> &cli_commands();
const cli_command_spec &cli_command(const char *name);
// The help text of one subcommand.
std::string cli_help_text(const cli_command_spec &spec);

// The command line of one subcommand, read against its description. After construction,
// finished() tells that the command must end now with exit_code(): --help was printed (0) or
// the line was refused with a message naming the problem (2). The typed readers print the
// message themselves and return false when an option's value is malformed; an option that is
// absent leaves the output untouched and is not an error.
class cli_cmd {
public:
    cli_cmd(const char *name, const tavo_args &args);

    bool finished() const { return finished_; }
    int exit_code() const { return exit_code_; }
    const tavo_args &operands() const { return operands_; }

    bool has(const char *option) const;
    std::string text(const char *option, const std::string &fallback = "") const;
    const std::vector<std::string> &values(const char *option) const;

    bool integer(const char *option, long min, long max, int *out);
    bool real(const char *option, double min, double max, double *out);
    // Seconds at or after 0, finite, that ticks can hold.
    bool seconds(const char *option, long long *ticks);
    bool seconds_text(const char *what, const std::string &text, long long *ticks);
    // "WxH" with both numbers from 1 to max.
    bool dimensions(const char *option, int max, int *w, int *h);
    // A JSON object (checked here, so that a typo is not silently ignored by the library).
    bool json_object(const char *option, std::string *out);

    // "tavo: NAME: message" and "Try 'tavo NAME --help'." on stderr; returns 2.
    int usage_error(const std::string &message);
    // "tavo: NAME: message" on stderr; returns 1.
    int fail(const std::string &message) const;
    // "tavo: NAME: what: why", why being the player's last error (the open error when p is
    // null) or, when the library left none, the text of code; returns 1.
    int fail_player(const tavo_player *p, const std::string &what, int32_t code = 0) const;
    const char *name() const { return spec_.name; }

private:
    const cli_command_spec &spec_;
    tavo_args operands_;
    std::map<std::string, std::vector<std::string>> options_;
    bool finished_ = false;
    int exit_code_ = CLI_OK;
};

int cmd_info(const tavo_args &args);
int cmd_play(const tavo_args &args);
int cmd_subs(const tavo_args &args);
int cmd_framemd5(const tavo_args &args);
int cmd_grab(const tavo_args &args);
int cmd_combine(const tavo_args &args);
int cmd_thumbs(const tavo_args &args);

// "why" for a failed call: the library's message when it left one, else the code's text.
std::string cli_reason(const char *message, int32_t code);
// Ticks as h:mm:ss.mmm ("0:00:10.021"); "unknown" below 0.
std::string cli_clock_text(long long ticks);

int64_t cli_monotonic_ms();

// The progress line on standard error, drawn only when standard error is a terminal: what is
// being done, a percentage and the time left, redrawn in place at most ten times a second and
// erased by finish() (also on destruction).
class cli_progress {
public:
    explicit cli_progress(const char *what);
    ~cli_progress();
    bool shown() const { return shown_; }
    // Whether an update now would redraw the line (so that its details need be worked out).
    bool due() const { return shown_ && (!drawn_ || cli_monotonic_ms() >= next_ms_); }
    // fraction in 0..1; extra is appended to the line (may be empty).
    void update(double fraction, const std::string &extra = "", bool force = false);
    void finish();

private:
    std::string what_;
    bool shown_;
    bool drawn_ = false;
    int64_t start_ms_;
    int64_t next_ms_ = 0;
    size_t width_ = 0;
};

// While a long library call runs on this thread, a thread of this program follows how far the
// process has read the given files (from /proc/self/fdinfo) and draws the progress line, taking
// expected_bytes (0: the files' whole size) as the end. Does nothing when the progress line is
// not shown. The thread ends when the watch goes out of scope.
class cli_read_watch {
public:
    cli_read_watch(cli_progress *progress, const std::vector<std::string> &paths, long long expected_bytes = 0);
    ~cli_read_watch();
    cli_read_watch(const cli_read_watch &) = delete;
    cli_read_watch &operator=(const cli_read_watch &) = delete;

private:
    struct state;
    state *s_ = nullptr;
};
