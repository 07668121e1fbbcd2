/*
 * Gives tests their media paths, scratch space and command output, with ffprobe_json chaining
 * run_capture into parse_json. Problems are reported as non-fatal gtest failures, so each helper
 * still returns and its caller has to cope with a bad path or a null document.
 */
#include "common/fixtures.hpp"
#include "common/json.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

std::string fixture(const std::string &name) {
    std::string path = std::string(TAVO_FIXTURE_DIR) + "/" + name;
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << "missing fixture " << path;
    return path;
}

std::string run_capture(const std::string &cmd, int *status) {
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int rc = pclose(f);
    // Only a normal exit yields its code: exit 3 gives 3, while a process ended by a signal gives
    // -1, the same as a failed popen.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string tavo_cli() { return TAVO_CLI_PATH; }

std::string scratch_dir() {
    // Needs a running test, because the directory is named after its suite and test.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = std::string(TAVO_BINARY_DIR) + "/scratch/" + info->test_suite_name() + "." + info->name();
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot make " << dir;
    return dir;
}

std::string slurp_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

doc_ptr ffprobe_json(const std::string &path) {
    int status = -1;
    std::string out = run_capture("ffprobe -v error -of json -show_format -show_streams -show_chapters '" + path + "'", &status);
    EXPECT_EQ(status, 0) << path;
    doc_ptr d = parse_json(out);
    EXPECT_TRUE(d) << "ffprobe output is not JSON for " << path;
    return d;
}
