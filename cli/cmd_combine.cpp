#include <cstdio>

#include "cli.hpp"

int cmd_combine(const tavo_args &args) {
    tavo_args pos = cli_positionals(args, {"--format"});
    if (pos.size() < 3) return cli_fail("combine: usage: tavo combine VIDEO AUDIO OUT [--format NAME]");
    std::string fmt = cli_option(args, "--format");
    int r = tavo_combine(pos[0].c_str(), pos[1].c_str(), pos[2].c_str(), fmt.empty() ? nullptr : fmt.c_str());
    if (r < 0) return cli_fail(std::string("combine: ") + tavo_combine_last_error());
    printf("%s\n", pos[2].c_str());
    return 0;
}
