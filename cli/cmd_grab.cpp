#include "cli.hpp"

int cmd_grab(const tavo_args &) { return cli_fail("grab: not available in this build yet"); }
