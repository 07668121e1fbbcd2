#include "cli.hpp"

int cmd_combine(const tavo_args &) { return cli_fail("combine: not available in this build yet"); }
