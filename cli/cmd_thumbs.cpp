#include "cli.hpp"

int cmd_thumbs(const tavo_args &) { return cli_fail("thumbs: not available in this build yet"); }
