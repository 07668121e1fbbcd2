#include "cli.hpp"

int cmd_framemd5(const tavo_args &) { return cli_fail("framemd5: not available in this build yet"); }
