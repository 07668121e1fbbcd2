#include "cli.hpp"

int cmd_play(const tavo_args &) { return cli_fail("play: not available in this build yet"); }
