#include "cli.hpp"

int cmd_subs(const tavo_args &) { return cli_fail("subs: not available in this build yet"); }
