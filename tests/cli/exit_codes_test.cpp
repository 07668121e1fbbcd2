// The tavo program's contract as a Unix tool: one table of invocations with the exit code each
// must give (0 success, 1 failure or nothing produced, 2 wrong command line) and the words its
// message must hold; every subcommand's --help; the progress line only on a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fixtures.hpp"

namespace {

// Runs the tavo program through the shell and checks exit status, standard output and standard
// error apart from each other. The helper tavo() fills a run_result: it expands the folder
// shorthands, sends standard error to a file in the scratch folder and reads it back after the
// run. The first test walks a table of invocations, the second asks for help texts, and the last
// runs long commands once on a terminal made by `script` and once through the helper.
struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `tavo ARGS` with FIX/ and OUT/ in ARGS standing for the fixture and scratch folders.
run_result tavo(std::string args, const std::string &dir) {
    // The search starts again from the beginning after each replacement, so several FIX/ in one
    // line are all expanded. It ends only because the folder's own path does not contain FIX/; the
    // same holds for OUT/ below.
    for (size_t at; (at = args.find("FIX/")) != std::string::npos;) args.replace(at, 4, std::string(TAVO_FIXTURE_DIR) + "/");
    for (size_t at; (at = args.find("OUT/")) != std::string::npos;) args.replace(at, 4, dir + "/");
    run_result r;
    // Each run in the same folder overwrites this file, so it has to be read back before the next
    // run.
    const std::string errfile = dir + "/stderr.txt";
    // ARGS stay unquoted for the shell to split, which is why the JSON values in the tables carry
    // their own single quotes. Input from /dev/null keeps the program from waiting on the terminal
    // of whoever runs the tests.
    r.out = run_capture("'" + tavo_cli() + "' " + args + " 2>'" + errfile + "' </dev/null", &r.status);
    r.err = run_capture("cat '" + errfile + "'");
    return r;
}

// Counts without overlap: "aa" occurs once in "aaa", as the search goes on behind each match. The
// part must not be empty, or the search would find the same place forever.
size_t occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

TEST(CliExitCodes, InvocationsGiveTheirStatusAndMessage) {
    const std::string dir = scratch_dir();
    struct exit_case {
        const char *args;
        int status;
        const char *message;  // on stderr, exactly once; empty: stderr stays empty
    } cases[] = {
        // the command line
        {"", 2, "usage: tavo COMMAND"},
        {"frobnicate", 2, "tavo: unknown command 'frobnicate'"},
        {"version extra", 2, "tavo: version: unexpected argument 'extra'"},
        {"info", 2, "tavo: info: missing FILE"},
        {"info FIX/clip.mkv FIX/clip.mkv", 2, "unexpected argument"},
        {"play FIX/clip.mkv --rate fast", 2, "tavo: play: --rate needs a number from 0 to 8, not 'fast'"},
        {"play FIX/clip.mkv --rate 0", 2, "--rate must be above 0"},
        {"play FIX/clip.mkv --config '{bad'", 2, "tavo: play: --config needs a JSON object"},
        {"play FIX/clip.mkv --fake '{bad'", 2, "tavo: play: --fake needs a JSON object"},
        {"play FIX/clip.mkv --fake '[1]'", 2, "--fake needs a JSON object: it is not an object"},
        {"play FIX/clip.mkv --until -1", 2, "--until must be seconds at or after 0, not '-1'"},
        {"play FIX/clip.mkv --seek 1e300", 2, "--seek must be seconds"},
        {"play FIX/clip.mkv --sub 1x", 2, "--sub needs an integer"},
        {"play FIX/clip.mkv --threads many", 2, "--threads needs an integer from 0 to 64, not 'many'"},
        {"play FIX/clip.mkv --threads 65", 2, "--threads needs an integer from 0 to 64"},
        {"play FIX/clip.mkv --keyframe", 2, "--keyframe needs --seek"},
        {"play FIX/clip.mkv --until", 2, "--until needs T"},
        {"play --json=1 FIX/clip.mkv", 2, "--json takes no value"},
        {"framemd5 FIX/clip.mkv --stream abc", 2, "tavo: framemd5: --stream needs an integer"},
        {"framemd5 FIX/clip.mkv --pix-fmt nope", 2, "unknown pixel format 'nope'"},
        {"grab FIX/clip.mkv 1", 2, "tavo: grab: missing OUT"},
        {"grab FIX/clip.mkv -1 OUT/f.png", 2, "TIME must be seconds at or after 0, not '-1'"},
        {"grab FIX/clip.mkv 1 OUT/f.png --size 0x5", 2, "--size must be WxH"},
        {"combine FIX/video_only.mkv", 2, "tavo: combine: missing AUDIO"},
        {"combine FIX/video_only.mkv FIX/audio_only.mkv OUT/c.mkv --format nope", 2, "unknown output format 'nope'"},
        {"thumbs FIX/clip.mkv OUT/s.png --grid abc", 2, "--grid must be CxR"},
        {"thumbs FIX/clip.mkv OUT/s.png --width 5", 2, "--width needs an integer from 16 to 4096"},
        {"subs FIX/subs.mkv --render x OUT/s.png", 2, "--render T must be seconds"},
        {"subs FIX/subs.mkv --config '{'", 2, "--config needs a JSON object"},
        // the work fails, or produces nothing
        {"play FIX/noise.bin --until 1", 1, "tavo: play: cannot open " TAVO_FIXTURE_DIR "/noise.bin: avformat_open_input: "},
        {"play FIX/no_frames.mkv", 1, "tavo: play: nothing was presented or written"},
        {"play FIX/gap.mkv --config '{\"clock_system\":true}'", 1,
         "tavo: play: nothing was presented or written for 5 s"},
        {"play FIX/sub.srt", 1, "no video or audio stream to play in"},
        {"framemd5 FIX/no_frames.mkv", 1, "tavo: framemd5: no frame of stream 0 could be decoded"},
        {"framemd5 FIX/clip.mkv --stream 1", 1, "stream 1 of " TAVO_FIXTURE_DIR "/clip.mkv is audio, not video"},
        {"framemd5 FIX/clip.mkv --stream 9", 1, "no stream 9"},
        {"framemd5 FIX/audio_only.mkv", 1, "no video stream in"},
        {"grab FIX/clip.mkv 60 OUT/f.png", 1, "tavo: grab: no frame at 60 s: "},
        {"grab FIX/clip.mkv 1 OUT/no/dir/f.png", 1, "tavo: grab: cannot write OUT/no/dir/f.png: No such file or directory"},
        {"grab FIX/audio_only.mkv 1 OUT/f.png", 1, "tavo: grab: no video stream in"},
        {"combine FIX/video_only.mkv FIX/audio_only.mkv OUT/no/dir/c.mkv", 1,
         "tavo: combine: cannot combine into OUT/no/dir/c.mkv: cannot write"},
        {"combine FIX/video_only.mkv FIX/audio_only.mkv OUT/c.wav --format wav", 1, "cannot hold this video and audio"},
        {"thumbs FIX/no_frames.mkv OUT/s.png", 1, "tavo: thumbs: no frame could be grabbed from"},
        {"thumbs FIX/audio_only.mkv OUT/s.png", 1, "tavo: thumbs: no video stream in"},
        // success, and a run with nothing to list that is not a failure
        {"subs FIX/clip.mkv", 0, "tavo: subs: no subtitle streams in"},
        {"play FIX/clip.mkv --until 1 --threads 2", 0, ""},
        {"info -- FIX/clip.mkv", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        run_result r = tavo(c.args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        // The scratch folder is known only at run time, so a message naming it is written with
        // OUT/ and expanded here. The fixture folder is a compile-time string and is already
        // joined into the table's literals.
        std::string message = c.message;
        for (size_t at; (at = message.find("OUT/")) != std::string::npos;) message.replace(at, 4, dir + "/");
        // The empty message is handled apart because it means silence on standard error, and
        // occurrences() cannot take an empty part.
        if (message.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            // Exactly one occurrence also catches an error that is reported twice on its way out.
            EXPECT_EQ(occurrences(r.err, message), 1u) << r.err;
        }
        // Errors and usage text belong on standard error, so a script reading the output of a
        // failed run must get nothing.
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
        // rfind with position 0 matches only at the very start: nothing, such as a library's log
        // line, may come before the program's own message.
        if (c.status == 1) {
            EXPECT_EQ(r.err.rfind("tavo: ", 0), 0u) << r.err;
        }
        // A wrong command line must point to the help. The call without arguments is left out,
        // since its expected message is the usage text itself.
        if (c.status == 2 && c.args[0]) {
            EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
        }
    }
}

TEST(CliExitCodes, EveryCommandHasHelp) {
    const std::string dir = scratch_dir();
    for (const char *cmd : {"version", "info", "play", "subs", "framemd5", "grab", "combine", "thumbs"}) {
        SCOPED_TRACE(cmd);
        run_result r = tavo(std::string(cmd) + " --help", dir);
        EXPECT_EQ(r.status, 0);
        // As above, a match at position 0 means that the usage line comes first.
        EXPECT_EQ(r.out.rfind(std::string("usage: tavo ") + cmd, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--verbose"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    // the help wins over a line that is otherwise wrong
    run_result r = tavo("grab --help --size bad", dir);
    // Without --help this line would give 2, as it lacks its FILE, TIME and OUT.
    EXPECT_EQ(r.status, 0);
    r = tavo("--help", dir);
    EXPECT_EQ(r.status, 0);
    for (const char *cmd : {"info FILE", "play FILE", "grab FILE TIME OUT", "combine VIDEO AUDIO OUT"})
        EXPECT_NE(r.out.find(cmd), std::string::npos) << cmd;
}

// Long work draws "tavo: WHAT: NN%  M:SS left" on standard error when it is a terminal (`script`
// gives the program one), and nothing when it is not.
TEST(CliExitCodes, ProgressOnlyOnATerminal) {
    const std::string dir = scratch_dir();
    const struct {
        const char *args;
        const char *what;
    } cases[] = {
        {"framemd5 FIX/clip.mkv", "tavo: framemd5: "},
        {"grab FIX/clip.mkv 9 OUT/f.png", "tavo: grab: "},
        {"thumbs FIX/clip.mkv OUT/s.png --grid 2x2 --width 64", "tavo: thumbs: "},
        {"combine FIX/clip.mkv FIX/audio_12s.mka OUT/c.mkv", "tavo: combine: "},
        {"play FIX/clip.mkv", "tavo: play: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        // The command below does not go through tavo(), so the shorthands are expanded here in the
        // same way.
        for (size_t at; (at = args.find("FIX/")) != std::string::npos;) args.replace(at, 4, std::string(TAVO_FIXTURE_DIR) + "/");
        for (size_t at; (at = args.find("OUT/")) != std::string::npos;) args.replace(at, 4, dir + "/");
        int status = -1;
        // With -e, `script` returns the status of the command it ran, and the last /dev/null takes
        // its transcript file. The inner redirection drops the program's standard output, so what
        // is captured is what it drew on the terminal. ARGS sit inside double quotes here, so a
        // case must not contain any itself.
        std::string tty = run_capture("script -qec \"'" + tavo_cli() + "' " + args + " >/dev/null\" /dev/null", &status);
        EXPECT_EQ(status, 0) << tty;
        // The carriage return shows that the line is drawn from the left edge, over the one
        // before, instead of adding new lines.
        EXPECT_NE(tty.find(std::string("\r") + c.what), std::string::npos) << tty;
        EXPECT_NE(tty.find("% "), std::string::npos) << tty;
        EXPECT_NE(tty.find(" left"), std::string::npos) << tty;
        // The same command again with standard error in a file, so no progress may appear. The
        // output files of the first run are still there, so the commands must also succeed when
        // OUT exists.
        run_result plain = tavo(c.args, dir);
        EXPECT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.err, "");
    }
}

}  // namespace
