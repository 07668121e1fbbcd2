#include <cstdio>

#include "cli.hpp"

int cmd_info(const tavo_args &args) {
    tavo_args pos = cli_positionals(args, {"--config", "--stream", "--save-attachment"});
    if (pos.empty()) return cli_fail("info: missing FILE");
    std::string config = cli_option(args, "--config");
    tavo_player *p = tavo_open_path(pos[0].c_str(), config.empty() ? nullptr : config.c_str());
    if (!p) return cli_fail_player(nullptr, "cannot open " + pos[0]);
    printf("opened %s: %d streams\n", pos[0].c_str(), tavo_nb_streams(p));
    tavo_close(p);
    return 0;
}
