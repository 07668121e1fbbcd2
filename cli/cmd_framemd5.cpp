#include <cstdio>
#include <cstdlib>

#include "cli.hpp"

int cmd_framemd5(const tavo_args &args) {
    tavo_args pos = cli_positionals(args, {"--stream", "--pix-fmt"});
    if (pos.empty()) return cli_fail("framemd5: missing FILE");
    tavo_player *p = tavo_open_path(pos[0].c_str(), nullptr);
    if (!p) return cli_fail_player(nullptr, "cannot open " + pos[0]);
    int stream = tavo_selected(p, 0);
    std::string s = cli_option(args, "--stream");
    if (!s.empty()) stream = atoi(s.c_str());
    if (stream < 0) {
        tavo_close(p);
        return cli_fail("framemd5: no video stream in " + pos[0]);
    }
    std::string pix = cli_option(args, "--pix-fmt");
    int r = tavo_framemd5(p, stream, pix.empty() ? nullptr : pix.c_str());
    if (r < 0) {
        int rc = tavo_last_error(p)[0] ? cli_fail_player(p, "framemd5")
                                       : cli_fail("framemd5: failed with code " + std::to_string(r));
        tavo_close(p);
        return rc;
    }
    fputs(tavo_framemd5_text(p), stdout);
    tavo_close(p);
    return 0;
}
