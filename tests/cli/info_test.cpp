// `tavo info`: the readable summary, the info JSON (plain and pretty), one stream, the chapter
// list, saving an attachment, and the failures.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"

namespace {

// status starts at -1, a value no case here expects, so a run that never filled it in cannot pass.
struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// args is pasted into a shell command as it stands, so callers quote each path with q(). stderr
// goes to a file first, which keeps out to stdout alone; the cat that reads it back gets no status
// pointer, so r.status stays that of tavo.
run_result info(const std::string &args) {
    run_result r;
    std::string errfile = scratch_dir() + "/stderr.txt";
    r.out = run_capture(tavo_cli() + " info " + args + " 2>'" + errfile + "'", &r.status);
    r.err = run_capture("cat '" + errfile + "'");
    return r;
}

// Single quotes keep spaces and $ from the shell. A quote inside s would end the quoting early, so
// s must not contain one.
std::string q(const std::string &s) { return "'" + s + "'"; }

// The text re-written by yyjson without whitespace; empty when it is not JSON.
std::string minified(const std::string &text) {
    // Flags 0 mean strict JSON, so a trailing comma or a comment makes the read fail.
    yyjson_doc *d = yyjson_read(text.data(), text.size(), 0);
    if (!d) return "";
    size_t len = 0;
    // Without the pretty flag yyjson writes no whitespace. The result is a malloc'd buffer that
    // the caller owns, hence the copy by length and the free().
    char *out = yyjson_write(d, 0, &len);
    std::string s(out, len);
    free(out);
    yyjson_doc_free(d);
    return s;
}

// Counts newline characters, so a last line without one is not counted.
size_t lines(const std::string &s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

TEST(CliInfo, PrintsTheInfoJson) {
    run_result plain = info(q(fixture("clip.mkv")) + " --json");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(lines(plain.out), 1u);
    // Drops the final newline. For empty output size() - 1 wraps to the largest size_t, and substr
    // then just returns an empty string.
    std::string text = plain.out.substr(0, plain.out.size() - 1);
    // Text that equals its own minified form is valid JSON and has no whitespace between its
    // tokens.
    EXPECT_EQ(minified(text), text);
    EXPECT_TRUE(has_members(text, R"({"format":{"format_name":"matroska,webm","title":"Sample"}})"));
    json_doc doc(text);
    EXPECT_TRUE(has_members(yyjson_arr_get(doc.get("streams"), 0), R"({"index":0,"kind":"video"})"));

    run_result pretty = info(q(fixture("clip.mkv")) + " --pretty");
    ASSERT_EQ(pretty.status, 0) << pretty.err;
    EXPECT_GT(lines(pretty.out), 20u);
    EXPECT_EQ(minified(pretty.out), text);  // same document, indented

    // The configuration reaches the open.
    run_result configured = info("--json --config '{\"chapters_min\":0}' " + q(fixture("one_chapter.mkv")));
    ASSERT_EQ(configured.status, 0) << configured.err;
    json_doc chapters(configured.out);
    // One chapter is too few for the default chapters_min, as ChapterList shows, so finding it
    // listed here proves that --config took effect.
    EXPECT_EQ(yyjson_arr_size(chapters.get("chapters")), 1u) << configured.out;
    EXPECT_TRUE(has_members(yyjson_arr_get(chapters.get("chapters"), 0), R"({"title":"Only"})"));
}

TEST(CliInfo, OneStream) {
    run_result r = info(q(fixture("clip.mkv")) + " --stream 1 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(minified(text), text);
    // The stream object is itself the root here, not an element of a "streams" array as in the
    // full document.
    EXPECT_TRUE(has_members(text, R"({"index":1,"kind":"audio","codec":"aac"})"));
    run_result pretty = info(q(fixture("reports.mkv")) + " --stream 2 --pretty");
    ASSERT_EQ(pretty.status, 0) << pretty.err;
    EXPECT_NE(pretty.out.find("\"title\": \"Say \\\"hi\\\" \\\\ \\u0001\\ttab\""), std::string::npos) << pretty.out;
}

TEST(CliInfo, ChapterList) {
    // args is a fixture name, optionally followed by a space and more options. out is the exact
    // stdout: index, start and end in seconds, then the title as stored, so the quotes around
    // "part" are not escaped.
    struct chapter_case {
        const char *args;
        const char *out;
    } cases[] = {
        {"chapters.mkv", "0 0.000 3.000 Opening\n1 3.000 7.000 Middle \"part\"\n2 7.000 10.000 End\n"},
        {"one_chapter.mkv", ""},  // fewer than chapters_min
        {"one_chapter.mkv --config '{\"chapters_min\":1}'", "0 0.000 4.000 Only\n"},
        {"clip.mkv", ""},
    };
    for (const auto &c : cases) {
        std::string args = c.args;
        // Without a space find() gives npos and substr takes the whole string. Otherwise the name
        // is cut off for fixture(), and rest keeps its leading space, so it can be appended
        // directly after the quoted path.
        std::string file = args.substr(0, args.find(' '));
        std::string rest = args.size() > file.size() ? args.substr(file.size()) : "";
        run_result r = info(q(fixture(file)) + rest + " --chapters");
        // Having no chapters to list is a success with empty output, not a failure.
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
}

TEST(CliInfo, SavesAnAttachment) {
    std::string dir = scratch_dir();
    std::string out = dir + "/font.ttf";
    // The 1 counts attachments from 0, while ffmpeg's -dump_attachment:4 below takes a stream
    // index. Both mean the same font, which ReadableSummary shows as attachment 1 in stream 4.
    run_result r = info(q(fixture("reports.mkv")) + " --save-attachment 1 " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    int status = -1;
    // ref.ttf is relative, so the cd puts it in the scratch directory. ffmpeg exits with an error
    // when it has no output, so -t 0 -f null - gives it an empty one and the status can be
    // checked.
    run_capture("cd " + q(dir) + " && ffmpeg -v error -nostdin -y -dump_attachment:4 ref.ttf -i " + q(fixture("reports.mkv")) +
                    " -t 0 -f null - 2>&1",
                &status);
    ASSERT_EQ(status, 0);
    std::ifstream a(out, std::ios::binary), b(dir + "/ref.ttf", std::ios::binary);
    std::vector<char> got((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    std::vector<char> ref((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    // A file that could not be opened reads as empty, and two empty vectors compare equal, so the
    // reference must have content.
    EXPECT_FALSE(ref.empty());
    // Compared inside EXPECT_TRUE so that a mismatch does not print the bytes of both files.
    EXPECT_TRUE(got == ref);
    EXPECT_EQ(r.out, out + ": " + std::to_string(ref.size()) + " bytes\n");
}

TEST(CliInfo, FailuresExitNonZeroWithAMessage) {
    std::string dir = scratch_dir();
    // Status 2 is for a command line that is wrong in itself, 1 for a valid request that fails on
    // this source or file. Stream indexes start at 0, so --stream 2 on a source with two streams
    // is one past the end and gives 1, while --stream x gives 2.
    struct fail_case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"", 2, "missing FILE"},
        {q(dir + "/missing.mkv"), 1, "cannot open " + dir + "/missing.mkv: avformat_open_input: "},
        {q(fixture("clip.mkv")) + " --stream 2", 1, "no stream 2 (the source has 2)"},
        {q(fixture("clip.mkv")) + " --stream x", 2, "--stream needs an integer"},
        {q(fixture("clip.mkv")) + " --stream", 2, "--stream needs N"},
        {q(fixture("clip.mkv")) + " --save-attachment 0 " + q(dir + "/x"), 1, "no attachment 0"},
        {q(fixture("reports.mkv")) + " --save-attachment 0", 2, "--save-attachment needs K OUT"},
        {q(fixture("reports.mkv")) + " --save-attachment 0 " + q(dir + "/no/such/dir/x"), 1,
         "cannot write " + dir + "/no/such/dir/x: No such file or directory"},
        {q(fixture("clip.mkv")) + " --bogus", 2, "unknown option --bogus"},
        {q(fixture("clip.mkv")) + " --chapters --stream 0", 2, "exclude each other"},
        {q(fixture("clip.mkv")) + " --chapters --json", 2, "--json and --pretty apply to the description"},
        {q(fixture("clip.mkv")) + " --config '{\"chapters_min\":'", 2, "--config needs a JSON object"},
    };
    for (const auto &c : cases) {
        run_result r = info(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        // A failure leaves stdout empty; the message goes to stderr alone.
        EXPECT_EQ(r.out, "") << c.args;
        // With a start position of 0, rfind can match only at the beginning, so this tests the
        // prefix.
        EXPECT_EQ(r.err.rfind("tavo: info: ", 0), 0u) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
}

// The default output: the container, one line per stream with its facts in words, chapters and
// attachments; format names come from FFmpeg's pixel and sample format tables.
TEST(CliInfo, ReadableSummary) {
    struct summary_case {
        const char *file;
        const char *args;
        std::vector<std::string> lines;  // each must appear whole, in this order
    } cases[] = {
        {"clip.mkv", "",
         {": matroska,webm, title \"Sample\"\n", "  duration 0:00:10.021, 386 kb/s\n",
          "  stream 0: video, h264, eng, \"Picture\", 320x240, yuv420p, 25 fps [selected]\n",
          "  stream 1: audio, aac, fra, \"Sound\", 48000 Hz, stereo, fltp [selected]\n"}},
        {"chapters.mkv", "",
         {"chapters:\n", "  0: 0:00:00.000 - 0:00:03.000 \"Opening\"\n", "  2: 0:00:07.000 - 0:00:10.000 \"End\"\n"}},
        {"reports.mkv", "",
         {"  stream 2: subtitle, subrip, ger, \"Say \\\"hi\\\" \\\\ \\x01\\x09tab\", forced [selected]\n", "attachments:\n",
          "  1: Mono-Bold.ttf, font/ttf, 334268 bytes (stream 4)\n"}},
        {"clip.ts", "", {": mpegts\n", "starts at 0:00:01.459"}},
        {"music.flac", "", {": flac, title \"A 440\"\n", "  artist \"The Testers\", album \"Sine Waves\", date \"2026\"\n"}},
        {"hdr_pq_container.mkv", "--stream 0", {"stream 0: video, hevc, 160x120, yuv420p10le, 10 bit, 25 fps, HDR PQ [selected]\n"}},
        {"dvbsub.mkv", "--stream 1", {"stream 1: subtitle, dvb_subtitle, eng, pictures\n"}},
    };
    for (const auto &c : cases) {
        run_result r = info(q(fixture(c.file)) + " " + c.args);
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        size_t at = 0;
        for (const auto &line : c.lines) {
            size_t found = r.out.find(line, at);
            EXPECT_NE(found, std::string::npos) << c.file << ": " << line << "\nin:\n" << r.out;
            // The next search starts behind this match, which enforces the order but allows other
            // lines in between: chapters.mkv lists chapters 0 and 2 and skips 1. After a miss at
            // stays put, so the remaining lines are still checked.
            if (found != std::string::npos) at = found + line.size();
        }
        EXPECT_EQ(r.out.find('{'), std::string::npos) << r.out;  // words, not JSON
    }
}

}  // namespace
