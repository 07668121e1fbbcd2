// `tavo info`: the info JSON (plain and pretty), one stream, the chapter list, saving an
// attachment, and the failures.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/fixtures.hpp"

namespace {

// The status starts at -1, so a run that never stores its exit code cannot pass for a clean exit
// 0.
struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool through a shell, so args is pasted in as it stands and callers must quote paths
// themselves. Standard error goes to a file that is read back by a second command; that command
// gets no status pointer, which leaves r.status as the tool's own exit code.
run_result info(const std::string &args) {
    run_result r;
    std::string errfile = scratch_dir() + "/stderr.txt";
    r.out = run_capture(tavo_cli() + " info " + args + " 2>'" + errfile + "'", &r.status);
    r.err = run_capture("cat '" + errfile + "'");
    return r;
}

// Quotes one word for the shell; s must not itself contain a single quote, since that would end
// the quoting early.
std::string q(const std::string &s) { return "'" + s + "'"; }

// The text re-written by yyjson without whitespace; empty when it is not JSON.
std::string minified(const std::string &text) {
    yyjson_doc *d = yyjson_read(text.data(), text.size(), 0);
    if (!d) return "";
    size_t len = 0;
    char *out = yyjson_write(d, 0, &len);
    std::string s(out, len);
    // yyjson_write hands back a malloc'd buffer of its own, so it is released apart from the
    // document, after the copy into s.
    free(out);
    yyjson_doc_free(d);
    return s;
}

// Counts newline characters, so an unterminated last line does not count: "a\nb" gives 1.
size_t lines(const std::string &s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

TEST(CliInfo, PrintsTheInfoJson) {
    run_result plain = info(q(fixture("clip.mkv")));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(lines(plain.out), 1u);
    // Drops the final newline before comparing. On empty output the length wraps round and substr
    // still yields an empty string, so the prefix check below fails instead of an exception being
    // thrown.
    std::string text = plain.out.substr(0, plain.out.size() - 1);
    EXPECT_EQ(minified(text), text);
    // rfind with position 0 can match only at the start, which makes this a prefix test that also
    // fixes the order of the keys.
    EXPECT_EQ(text.rfind("{\"format\":{\"format_name\":\"matroska,webm\",\"title\":\"Sample\",", 0), 0u) << text;
    EXPECT_NE(text.find("\"streams\":[{\"index\":0,\"kind\":\"video\""), std::string::npos);

    run_result pretty = info(q(fixture("clip.mkv")) + " --pretty");
    ASSERT_EQ(pretty.status, 0) << pretty.err;
    EXPECT_GT(lines(pretty.out), 20u);
    EXPECT_EQ(minified(pretty.out), text);  // same document, indented

    // The configuration reaches the open.
    run_result configured = info("--config '{\"chapters_min\":0}' " + q(fixture("one_chapter.mkv")));
    ASSERT_EQ(configured.status, 0) << configured.err;
    EXPECT_NE(configured.out.find("\"chapters\":[{\"title\":\"Only\","), std::string::npos);
}

TEST(CliInfo, OneStream) {
    run_result r = info(q(fixture("clip.mkv")) + " --stream 1");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(minified(text), text);
    EXPECT_EQ(text.rfind("{\"index\":1,\"kind\":\"audio\",\"codec\":\"aac\",", 0), 0u) << text;
    run_result pretty = info(q(fixture("reports.mkv")) + " --stream 2 --pretty");
    ASSERT_EQ(pretty.status, 0) << pretty.err;
    EXPECT_NE(pretty.out.find("\"title\": \"Say \\\"hi\\\" \\\\ \\u0001\\ttab\""), std::string::npos) << pretty.out;
}

TEST(CliInfo, ChapterList) {
    struct chapter_case {
        const char *args;
        // Expected output, one line per chapter: number, start and end in seconds, then the title
        // unescaped.
        const char *out;
    } cases[] = {
        {"chapters.mkv", "0 0.000 3.000 Opening\n1 3.000 7.000 Middle \"part\"\n2 7.000 10.000 End\n"},
        {"one_chapter.mkv", ""},  // fewer than chapters_min
        {"one_chapter.mkv --config '{\"chapters_min\":1}'", "0 0.000 4.000 Only\n"},
        {"clip.mkv", ""},
    };
    for (const auto &c : cases) {
        std::string args = c.args;
        // Only the part before the first space is a fixture name to resolve and quote.
        // "one_chapter.mkv --config ..." splits into the file and " --config ...", whose leading
        // space keeps the words apart; without a space, find returns npos and the whole string is
        // the file.
        std::string file = args.substr(0, args.find(' '));
        std::string rest = args.size() > file.size() ? args.substr(file.size()) : "";
        run_result r = info(q(fixture(file)) + rest + " --chapters");
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
}

TEST(CliInfo, SavesAnAttachment) {
    std::string dir = scratch_dir();
    std::string out = dir + "/font.ttf";
    run_result r = info(q(fixture("reports.mkv")) + " --save-attachment 1 " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    int status = -1;
    // ffmpeg extracts the same attachment as a reference. It counts by stream index, here 4, while
    // the tool's number for it is 1. The null output with -t 0 is there because ffmpeg exits with
    // an error when given no output file.
    run_capture("cd " + q(dir) + " && ffmpeg -v error -nostdin -y -dump_attachment:4 ref.ttf -i " + q(fixture("reports.mkv")) +
                    " -t 0 -f null - 2>&1",
                &status);
    ASSERT_EQ(status, 0);
    std::ifstream a(out, std::ios::binary), b(dir + "/ref.ttf", std::ios::binary);
    std::vector<char> got((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    std::vector<char> ref((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    // Without this check, two files that both failed to open would compare equal as empty vectors.
    EXPECT_FALSE(ref.empty());
    EXPECT_TRUE(got == ref);
    EXPECT_EQ(r.out, out + ": " + std::to_string(ref.size()) + " bytes\n");
}

TEST(CliInfo, FailuresExitNonZeroWithAMessage) {
    std::string dir = scratch_dir();
    struct fail_case {
        // Everything after "info", already quoted for the shell; the empty string runs the command
        // with no file at all.
        std::string args;
        std::string message;
    } cases[] = {
        {"", "missing FILE"},
        {q(dir + "/missing.mkv"), "avformat_open_input: "},
        {q(fixture("clip.mkv")) + " --stream 2", "no stream 2"},
        {q(fixture("clip.mkv")) + " --stream x", "not an integer"},
        {q(fixture("clip.mkv")) + " --stream", "--stream needs an index"},
        {q(fixture("clip.mkv")) + " --save-attachment 0 " + q(dir + "/x"), "no attachment 0"},
        {q(fixture("reports.mkv")) + " --save-attachment 0", "needs K and OUT"},
        {q(fixture("reports.mkv")) + " --save-attachment 0 " + q(dir + "/no/such/dir/x"), "cannot write"},
        {q(fixture("clip.mkv")) + " --bogus", "unknown option --bogus"},
        {q(fixture("clip.mkv")) + " --chapters --stream 0", "exclude each other"},
    };
    for (const auto &c : cases) {
        run_result r = info(c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_NE(r.err.find("tavo: "), std::string::npos) << c.args << ": " << r.err;
        // A substring match, because the message may go on with details, such as the reason after
        // "avformat_open_input: ".
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
}

}  // namespace
