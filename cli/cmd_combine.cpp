// tavo combine VIDEO AUDIO OUT [--format NAME]: the video of one file with the audio of another.
#include <cstdio>

#include "cli.hpp"

int cmd_combine(const tavo_args &args) {
    cli_cmd c("combine", args);
    if (c.finished()) return c.exit_code();
    const std::string &video = c.operands()[0], &audio = c.operands()[1], &out = c.operands()[2];
    const std::string format = c.text("--format");
    // The library falls back to the format of OUT's name for a name it does not know; asked
    // for on the command line, an unknown name is a mistake to report.
    if (c.has("--format") && !*tavo_guess_output_format(format.c_str(), nullptr))
        return c.usage_error("--format: unknown output format '" + format + "'");
    int32_t r;
    {
        cli_progress progress("combine");
        cli_read_watch watch(&progress, {video, audio});
        r = tavo_combine(video.c_str(), audio.c_str(), out.c_str(), format.empty() ? nullptr : format.c_str());
    }
    if (r < 0) {
        std::string why = cli_reason(tavo_combine_last_error(), r);
        if (why == "write_header") why = "the output format cannot hold this video and audio (write_header)";
        return c.fail("cannot combine into " + out + ": " + why);
    }
    printf("%s\n", out.c_str());
    return CLI_OK;
}
