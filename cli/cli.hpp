// The tavo command-line host: one function per subcommand, each in its own file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tavo.h"

using tavo_args = std::vector<std::string>;

int cmd_info(const tavo_args &args);
int cmd_play(const tavo_args &args);
int cmd_subs(const tavo_args &args);
int cmd_framemd5(const tavo_args &args);
int cmd_grab(const tavo_args &args);
int cmd_combine(const tavo_args &args);
int cmd_thumbs(const tavo_args &args);

// Prints "tavo: MESSAGE" on stderr and returns 1.
int cli_fail(const std::string &message);
// Prints the last error of p (or the open error when p is null) and returns 1.
int cli_fail_player(tavo_player *p, const std::string &what);
// Value of "--name VALUE" in args, or fallback; has_flag for a bare "--name".
std::string cli_option(const tavo_args &args, const std::string &name, const std::string &fallback = "");
bool cli_has_flag(const tavo_args &args, const std::string &name);
// Positional arguments (everything that is not an option or an option's value).
tavo_args cli_positionals(const tavo_args &args, const std::vector<std::string> &valued_options);
// Writes an RGBA picture (rows stride bytes apart) as a PNG file; false when it cannot.
bool cli_write_png(const std::string &path, const uint8_t *rgba, int width, int height, int stride);
// Parses seconds ("12.5") into ticks; false when the text is not a number.
bool cli_seconds_to_ticks(const std::string &text, long long *ticks);
