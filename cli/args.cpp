// Reading a subcommand's line: options ("--name VALUE" or "--name=VALUE"), operands, --help,
// and the checks of option values. Everything after "--" is an operand.
#include <yyjson.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cli.hpp"

namespace {

// Returns a pointer into spec.options, not a copy, so it is valid only while that spec lives and
// its options stay unchanged. Null means no option has exactly this name.
const cli_option_spec *find_option(const cli_command_spec &spec, const std::string &name) {
    for (const auto &o : spec.options)
        if (name == o.name) return &o;
    return nullptr;
}

// The operand names of a synopsis ("FILE TIME OUT" -> FILE, TIME, OUT), brackets dropped.
std::vector<std::string> operand_names(const char *operands) {
    // The terminating zero is handled like a space, so the last word is stored before the loop
    // ends. The empty-word test keeps repeated spaces from adding blank names, and "FILE [OUT]"
    // gives FILE, OUT.
    std::vector<std::string> names;
    std::string word;
    for (const char *c = operands;; c++) {
        if (*c == ' ' || *c == '\0') {
            if (!word.empty()) names.push_back(word);
            word.clear();
            if (*c == '\0') break;
        } else if (*c != '[' && *c != ']') {
            word += *c;
        }
    }
    return names;
}

// values() returns a reference, so an absent option needs an empty vector that outlives the call.
const std::vector<std::string> kNone;

}  // namespace

std::string cli_help_text(const cli_command_spec &spec) {
    std::string out = std::string("usage: tavo ") + spec.name;
    if (spec.operands[0]) out += std::string(" ") + spec.operands;
    if (!spec.options.empty()) out += " [OPTIONS]";
    out += std::string("\n\n") + spec.summary + "\n\noptions:\n";
    // Help starts at column 28. "  --help" is 8 characters and gets 20 spaces; a left part that
    // reaches 28 with its indent puts the help on the next line, so the two never touch.
    auto line = [&out](const std::string &left, const char *help) {
        std::string l = "  " + left;
        if (l.size() < 28) l.resize(28, ' ');
        else l += "\n" + std::string(28, ' ');
        out += l + help + "\n";
    };
    for (const auto &o : spec.options) line(std::string(o.name) + (o.values ? std::string(" ") + o.meta : ""), o.help);
    line("--verbose", "show FFmpeg's own messages");
    line("--help", "show this help and exit");
    return out;
}

// Walks the line once, sorting arguments into options_ and operands_. Help or the first usage
// error sets finished_ and returns at once, so the operand counts are checked only when the whole
// line was read.
cli_cmd::cli_cmd(const char *name, const tavo_args &args) : spec_(cli_command(name)) {
    bool only_operands = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        // Options start with "--"; anything else but "-h" ("-", "-1") is an operand, to be
        // judged as such.
        if (only_operands || a.compare(0, 2, "--") != 0) {
            // After "--" even "-h" is an ordinary operand.
            if (a == "-h" && !only_operands) {
                fputs(cli_help_text(spec_).c_str(), stdout);
                finished_ = true;
                return;
            }
            operands_.push_back(a);
            continue;
        }
        if (a == "--") {
            only_operands = true;
            continue;
        }
        if (a == "--help") {
            fputs(cli_help_text(spec_).c_str(), stdout);
            finished_ = true;
            exit_code_ = CLI_OK;
            return;
        }
        // Skipped before the lookup, so each subcommand accepts it without listing it in its
        // options.
        if (a == "--verbose") continue;
        std::string key = a, inline_value;
        bool has_inline = false;
        // Only the first '=' splits, so "--name=a=b" gives the value "a=b". "--name=" gives an
        // empty value, which still counts as present.
        const size_t eq = a.find('=');
        if (eq != std::string::npos) {
            key = a.substr(0, eq);
            inline_value = a.substr(eq + 1);
            has_inline = true;
        }
        const cli_option_spec *o = find_option(spec_, key);
        if (!o) {
            usage_error("unknown option " + key);
            return;
        }
        std::vector<std::string> vals;
        if (has_inline) {
            // The inline form can carry only one value, so it is refused for flags and for options
            // that take several.
            if (o->values != 1) {
                usage_error(std::string(o->name) + (o->values ? " takes " + std::string(o->meta) : " takes no value"));
                return;
            }
            vals.push_back(inline_value);
        } else {
            // Values are taken as they stand, even when they begin with "--". Advancing i here
            // keeps the outer loop from reading them again as arguments.
            for (int k = 0; k < o->values; k++) {
                if (i + 1 >= args.size()) {
                    usage_error(std::string(o->name) + " needs " + o->meta);
                    return;
                }
                vals.push_back(args[++i]);
            }
        }
        options_[o->name] = vals;  // a repeated option: the last one counts
    }
    const std::vector<std::string> names = operand_names(spec_.operands);
    if (operands_.size() < spec_.min_operands) {
        // The count of operands given is also the index of the first missing one: with "FILE TIME
        // OUT" and one operand, names[1] reports TIME.
        usage_error("missing " + (operands_.size() < names.size() ? names[operands_.size()] : std::string("operand")));
    } else if (operands_.size() > spec_.max_operands) {
        usage_error("unexpected argument '" + operands_[spec_.max_operands] + "'");
    }
}

bool cli_cmd::has(const char *option) const { return options_.count(option) != 0; }

// The fallback also serves an option that was given but takes no values.
std::string cli_cmd::text(const char *option, const std::string &fallback) const {
    auto it = options_.find(option);
    return it == options_.end() || it->second.empty() ? fallback : it->second[0];
}

const std::vector<std::string> &cli_cmd::values(const char *option) const {
    auto it = options_.find(option);
    return it == options_.end() ? kNone : it->second;
}

// An absent option succeeds and leaves *out alone, so the caller's default stands; real(),
// seconds(), dimensions() and json_object() do the same. A bad value records a usage error and
// also leaves *out unchanged.
bool cli_cmd::integer(const char *option, long min, long max, int *out) {
    if (!has(option)) return true;
    const std::string t = text(option);
    char *end = nullptr;
    // strtol reports overflow through errno but does not clear it, so a stale value would reject a
    // good number.
    errno = 0;
    const long v = t.empty() ? 0 : strtol(t.c_str(), &end, 10);
    if (t.empty() || errno || *end != '\0' || v < min || v > max) {
        usage_error(std::string(option) + " needs an integer from " + std::to_string(min) + " to " + std::to_string(max) +
                    ", not '" + t + "'");
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

bool cli_cmd::real(const char *option, double min, double max, double *out) {
    if (!has(option)) return true;
    const std::string t = text(option);
    char *end = nullptr;
    const double v = t.empty() ? 0 : strtod(t.c_str(), &end);
    // The isfinite test is needed for "nan", which would pass both range comparisons. Empty text
    // is tested first because end is still null then.
    if (t.empty() || *end != '\0' || !std::isfinite(v) || v < min || v > max) {
        char range[64];
        snprintf(range, sizeof range, "%g to %g", min, max);
        usage_error(std::string(option) + " needs a number from " + range + ", not '" + t + "'");
        return false;
    }
    *out = v;
    return true;
}

bool cli_cmd::seconds_text(const char *what, const std::string &t, long long *ticks) {
    char *end = nullptr;
    const double s = t.empty() ? 0 : strtod(t.c_str(), &end);
    // finite and within what ticks can hold (about 29,000 years)
    if (t.empty() || *end != '\0' || !(s >= 0.0 && s < 9.0e11)) {
        usage_error(std::string(what) + " must be seconds at or after 0, not '" + t + "'");
        return false;
    }
    *ticks = static_cast<long long>(std::llround(s * 10000000.0));
    return true;
}

bool cli_cmd::seconds(const char *option, long long *ticks) {
    return !has(option) || seconds_text(option, text(option), ticks);
}

bool cli_cmd::dimensions(const char *option, int max, int *w, int *h) {
    if (!has(option)) return true;
    const std::string t = text(option);
    const size_t x = t.find('x');
    long a = 0, b = 0;
    // Both sides must be non-empty, which also makes left[0] and right[0] below real characters.
    bool ok = x != std::string::npos && x > 0 && x + 1 < t.size();
    if (ok) {
        const std::string left = t.substr(0, x), right = t.substr(x + 1);
        char *e1 = nullptr, *e2 = nullptr;
        errno = 0;
        a = strtol(left.c_str(), &e1, 10);
        b = strtol(right.c_str(), &e2, 10);
        // The digit tests refuse the leading spaces and signs strtol would accept. "1280x720"
        // gives 1280 and 720, while "1x2x3" fails because the right side stops at its 'x'.
        ok = !errno && *e1 == '\0' && *e2 == '\0' && isdigit(static_cast<unsigned char>(left[0])) &&
             isdigit(static_cast<unsigned char>(right[0])) && a >= 1 && b >= 1 && a <= max && b <= max;
    }
    if (!ok) {
        const cli_option_spec *o = find_option(spec_, option);
        usage_error(std::string(option) + " must be " + (o ? o->meta : "WxH") + " with numbers from 1 to " + std::to_string(max) +
                    ", not '" + t + "'");
        return false;
    }
    *w = static_cast<int>(a);
    *h = static_cast<int>(b);
    return true;
}

// Parses only to check: on success the caller gets the original text, not a rewritten one.
bool cli_cmd::json_object(const char *option, std::string *out) {
    if (!has(option)) return true;
    const std::string t = text(option);
    yyjson_read_err err{};
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(t.data()), t.size(), 0, nullptr, &err);
    const bool object = doc && yyjson_is_obj(yyjson_doc_get_root(doc));
    yyjson_doc_free(doc);
    if (!object) {
        std::string why = doc ? "it is not an object" : std::string(err.msg ? err.msg : "unreadable") + " at byte " + std::to_string(err.pos);
        usage_error(std::string(option) + " needs a JSON object: " + why);
        return false;
    }
    *out = t;
    return true;
}

// Returns the code it records, so a command can report and return in one statement.
int cli_cmd::usage_error(const std::string &message) {
    fprintf(stderr, "tavo: %s: %s\nTry 'tavo %s --help'.\n", spec_.name, message.c_str(), spec_.name);
    finished_ = true;
    exit_code_ = CLI_USAGE;
    return CLI_USAGE;
}

// Unlike usage_error, this leaves finished_ and exit_code_ alone; the caller must pass the result
// on.
int cli_cmd::fail(const std::string &message) const {
    fprintf(stderr, "tavo: %s: %s\n", spec_.name, message.c_str());
    return CLI_FAILED;
}

// A null p means the open failed, so message and code come from the open error instead. A code of
// 0 asks for the last recorded one.
int cli_cmd::fail_player(const tavo_player *p, const std::string &what, int32_t code) const {
    const char *message = p ? tavo_last_error(p) : tavo_last_open_error();
    if (!code) code = p ? tavo_last_error_code(p) : tavo_last_open_error_code();
    std::string why = cli_reason(message, code);
    // The library labels some messages with the tool's name, which the line already starts with.
    const std::string label = std::string(spec_.name) + ": ";
    if (why.compare(0, label.size(), label) == 0) why.erase(0, label.size());
    return fail(what + ": " + why);
}

// The message wins over the code; only a negative code is translated.
std::string cli_reason(const char *message, int32_t code) {
    if (message && message[0]) return message;
    return code < 0 ? tavo_strerror(code) : "the library reported no error";
}

std::string cli_clock_text(long long ticks) {
    if (ticks < 0) return "unknown";
    // There are 10000 ticks in a millisecond and the rest is cut off, not rounded: 37234500000
    // ticks print as 1:02:03.450. Hours are not wrapped into days.
    const long long ms = ticks / 10000;
    char buf[48];
    snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return buf;
}

// Counts from an arbitrary start and is unaffected by clock changes, so only differences between
// two calls mean anything.
int64_t cli_monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Ties the handle to tavo_close. A failed open gives a null handle, for which fail_player() reads
// the open error.
cli_player cli_open(const std::string &file, const std::string &config) {
    return cli_player(tavo_open_path(file.c_str(), config.empty() ? nullptr : config.c_str()), tavo_close);
}
