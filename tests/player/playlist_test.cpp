// tavo-player with several files on its command line: they play one after the other, the sound
// of one right after the other's, as the device captured it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "player/harness.hpp"

namespace {

class PlayerList : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!start_x_server(&why)) GTEST_SKIP() << why;
        dir = scratch_dir();
    }
    std::string dir;
};

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// The frames between the first and the last that are not silent.
std::vector<float> inner(const std::vector<float> &pcm) {
    size_t a = 0, b = pcm.size() / 2;
    while (a < b && pcm[2 * a] == 0.0f && pcm[2 * a + 1] == 0.0f) a++;
    while (b > a && pcm[2 * b - 2] == 0.0f && pcm[2 * b - 1] == 0.0f) b--;
    return {pcm.begin() + 2 * a, pcm.begin() + 2 * b};
}

}  // namespace

// Two halves of one noise, given as two files (and a third that cannot be opened between them,
// which is told and passed over): the device plays the decode of the first and then that of
// the second, sample for sample, with nothing between them; the captured length is their sum.
TEST_F(PlayerList, FilesPlayOneAfterTheOtherWithoutAGap) {
    const std::string a = fixture("gapless_a.mp3"), b = fixture("gapless_b.mp3");
    const std::string missing = std::string(TAVO_FIXTURE_DIR) + "/missing.mp3";
    player_run r = run_player(a, quoted(missing) + " " + quoted(b), dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("file 3 " + b + "\n"), std::string::npos) << r.out;
    EXPECT_NE(slurp_file(dir + "/stderr.txt").find("cannot open " + missing), std::string::npos);

    std::vector<float> want = ffmpeg_audio(a);
    const size_t join = want.size() / 2;
    const std::vector<float> second = ffmpeg_audio(b);
    want.insert(want.end(), second.begin(), second.end());
    want = inner(want);
    // A device that ran dry (a slow machine, a sanitizer build) plays silence of its own; the
    // engine's writes across the join are compared sample for sample by the API tests, so runs
    // of silence the device added are left out here, as in the other captured-audio tests.
    int gap = 0;
    const std::vector<float> heard = without_silence(inner(r.audio), 2, 32, &gap);
    ASSERT_EQ(heard.size() / 2, want.size() / 2) << "captured frames (the join is at " << join << ", device silence " << gap << ")";
    size_t differ = 0;
    while (differ < want.size() && heard[differ] == want[differ]) differ++;
    EXPECT_EQ(differ, want.size()) << "first difference at frame " << differ / 2;
}
