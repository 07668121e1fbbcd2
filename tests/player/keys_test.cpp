// tavo-player's keys under a virtual X server: each key pressed by a scripted run, and what the
// window showed, the device played and the player printed afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "player/harness.hpp"

namespace {

constexpr int k_line_rows = 22;  // one on-screen line: the message at the top, the position at the bottom

class PlayerKeys : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!start_x_server(&why)) GTEST_SKIP() << why;
        dir = scratch_dir();
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    std::string dir;
};

// The words after `word` at the start of each line that begins with it, in order.
std::vector<std::string> printed_lines(const std::string &out, const std::string &word) {
    std::vector<std::string> found;
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(word + " ", 0) == 0) found.push_back(line.substr(word.size() + 1));
    return found;
}

// The rows [top, height - bottom) of a 320x240 window against FFmpeg's frame covering t.
double difference_from_ffmpeg(const std::string &png, const std::string &file, double t, int top = 0, int bottom = 0) {
    rgb_image got = load_png(png);
    if (got.width <= 0) return 1e9;
    rgb_image want = ffmpeg_frame(file, frame_covering(frame_times(file), t), got.width, got.height);
    if (want.width <= 0) return 1e9;
    const int rows = got.height - top - bottom;
    want.rgb.erase(want.rgb.begin(), want.rgb.begin() + static_cast<size_t>(top) * want.width * 3);
    want.rgb.resize(static_cast<size_t>(rows) * want.width * 3);
    want.height = rows;
    return mean_abs_diff(got, 0, top, got.width, rows, want).max();
}

// Each key says on the message line what it changed: the line is printed as "osd TEXT" and drawn
// at the top left, where nothing was before the key.
TEST_F(PlayerKeys, MessageLineSaysWhatAKeyChanged) {
    struct message_case {
        const char *file, *key, *message;
    };
    const message_case cases[] = {
        {"video_only.mkv", "']'", "SPEED 1.10X"},
        {"video_only.mkv", "'['", "SPEED 0.91X"},
        {"chapters.mkv", "pgup", "CHAPTER 2/3"},
        {"chapters.mkv", "pgdn", "CHAPTER 1/3"},
        {"video_only.mkv", "pgup", "NO CHAPTERS"},
        {"player_subs.mkv", "z", "SUBTITLE DELAY -100 MS"},
        {"player_subs.mkv", "x", "SUBTITLE DELAY +100 MS"},
        {"player_two_subs.mkv", "j", "SECONDARY SUBTITLES 2/2"},
        {"player_subs.mkv", "j", "SECONDARY SUBTITLES OFF"},  // the only track is the primary one
        {"video_only.mkv", "j", "NO SUBTITLES"},
        {"player_two_subs.mkv", "s", "SUBTITLES 2/2"},
        {"player_subs.mkv", "s", "SUBTITLES OFF"},
        {"player_two_audio.mkv", "a", "AUDIO 2/2"},
        {"player_av.mkv", "S", "SCREENSHOT tavo-shot-0001.png"},
        {"player_av.mkv", "9", "VOLUME 90%"},
        {"player_av.mkv", "0", "VOLUME 110%"},
        {"player_av.mkv", "m", "MUTED, VOLUME 100%"},
    };
    for (const message_case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.key);
        std::remove(path("tavo-shot-0001.png").c_str());
        player_run r = run_player(fixture(c.file),
                                  std::string("--screenshot-wall 0.2 before.png --key 0.3 ") + c.key +
                                      " --screenshot-wall 0.8 after.png --key 1.0 q",
                                  dir);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(std::string("osd ") + c.message + "\n"), std::string::npos) << r.out;
        // the left of the line: a subtitle at the top is drawn centred, right of it
        const int before = bright_pixels(load_png(path("before.png")), 0, 0, 80, k_line_rows, 250);
        const int after = bright_pixels(load_png(path("after.png")), 0, 0, 80, k_line_rows, 250);
        EXPECT_GT(after, before + 100) << "the message line is drawn";
    }
}

// ] and [ step the speed by 10 % and come back to exactly 1, } doubles it, Backspace resets it;
// the system clock of a clip without sound runs at the speed chosen, and the message line says it.
TEST_F(PlayerKeys, SpeedKeys) {
    player_run r = run_player(fixture("video_only.mkv"),
                              "--key 0 ']' --key 0 ']' --key 0 '[' --key 0 '[' --key 0 '}' "
                              "--screenshot-wall 1.2 fast.png --key 1.5 backspace --quit-at 3.5",
                              dir);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> want = {"1.100", "1.210", "1.100", "1.000", "2.000", "1.000"};
    EXPECT_EQ(printed_lines(r.out, "speed"), want) << r.out;
    EXPECT_NE(r.out.find("osd SPEED 2.00X\n"), std::string::npos) << r.out;
    EXPECT_GT(printed_value(r.out, "clock"), 1.8) << "twice as fast: " << r.out;
    rgb_image shot = load_png(path("fast.png"));
    ASSERT_EQ(shot.width, 320);
    EXPECT_GT(bright_pixels(shot, 0, 0, 160, k_line_rows, 250), 50) << "the message line is drawn";
}

// With sound, } at the start or during playback makes the 6 s clip of a 440 Hz tone play at
// twice the speed: the device plays the rest in half the time, at the same pitch.
TEST_F(PlayerKeys, SpeedKeysKeepTheSoundAndItsPitch) {
    struct tempo_case {
        const char *keys;
        double heard_s;  // 1 s at speed 1 and 5 s at speed 2 take 3.5 s, and what was written
                         // ahead at speed 1 (0.3 s) plays at speed 1 too
    };
    for (const tempo_case &c : {tempo_case{"--key 0 '}'", 3.0}, tempo_case{"--key 1.0 '}'", 3.65}}) {
        SCOPED_TRACE(c.keys);
        player_run r = run_player(fixture("player_av.mkv"), c.keys, dir);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(printed_lines(r.out, "speed"), std::vector<std::string>{"2.000"}) << r.out;
        EXPECT_GT(printed_value(r.out, "end"), 5.9) << r.out;
        int gap = 0;
        const std::vector<float> heard = without_silence(r.audio, 2, 32, &gap);
        const double frames = static_cast<double>(heard.size() / 2);
        EXPECT_NEAR(frames / 48000, c.heard_s, 0.3) << r.out;
        ASSERT_GT(frames, 48000 * 2.5);
        // the last second and a half is all at speed 2
        EXPECT_NEAR(frequency(heard, static_cast<size_t>(frames - 48000 * 1.7), static_cast<size_t>(frames - 9600)),
                    440, 4.4);
    }
}

// PgUp goes to the next chapter, PgDn to the start of the one playing (or the one before within
// 5 s of its start); chapters at 0, 3 and 7 s, paused: each seek shows the chapter's first frame.
TEST_F(PlayerKeys, ChapterKeys) {
    const std::string file = fixture("chapters.mkv");
    player_run r = run_player(file,
                              "--key 0 space --key 0.3 pgup --screenshot-wall 0.8 second.png --key 1.0 pgup "
                              "--key 1.3 pgdn --key 1.6 pgdn --key 1.9 pgdn --key 2.1 q",
                              dir);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> want = {"2", "3", "2", "1", "1"};
    EXPECT_EQ(printed_lines(r.out, "chapter"), want) << r.out;
    EXPECT_EQ(printed_lines(r.out, "seek").front().rfind("3.000 landed ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("osd CHAPTER 3/3\n"), std::string::npos) << r.out;
    EXPECT_LT(difference_from_ffmpeg(path("second.png"), file, 3.0, k_line_rows, k_line_rows + 8), 3.0);
}

// z and x move the subtitles by 100 ms a press: the cue of 1.0 to 2.0 s shows half a second
// later after five x, half a second earlier after five z.
TEST_F(PlayerKeys, SubtitleDelayKeys) {
    struct delay_case {
        const char *key, *delay;
        double shown_at, gone_at;
    };
    for (const delay_case &c : {delay_case{"x", "500", 2.3, 1.2}, delay_case{"z", "-500", 0.7, 1.7}}) {
        SCOPED_TRACE(c.key);
        std::string args;
        for (int i = 0; i < 5; i++) args += std::string("--key 0 ") + c.key + " ";
        char shots[160];
        snprintf(shots, sizeof shots, "--screenshot %.1f shown.png --screenshot %.1f gone.png --quit-at 2.5",
                 c.shown_at, c.gone_at);
        player_run r = run_player(fixture("player_subs.mkv"), args + shots, dir);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(printed_lines(r.out, "subtitle delay").back(), c.delay) << r.out;
        EXPECT_GT(bright_pixels(load_png(path("shown.png")), 0, 120, 320, 120, 200), 100);
        EXPECT_EQ(bright_pixels(load_png(path("gone.png")), 0, 120, 320, 120, 200), 0);
    }
}

// j shows the second subtitle track (at the top) with the first (at the bottom), and a second
// press turns it off again.
TEST_F(PlayerKeys, SecondarySubtitleKey) {
    struct secondary_case {
        const char *keys;
        bool top_text;
        const char *printed;  // the last "secondary subtitles" line, "" when none
    };
    const secondary_case cases[] = {
        {"", false, ""},
        {"--key 0 j", true, "3"},
        {"--key 0 j --key 0 j", false, "-1"},
    };
    for (const secondary_case &c : cases) {
        SCOPED_TRACE(c.keys);
        // at 2.5 s the message line of a key pressed at the start has gone
        player_run r = run_player(fixture("player_two_subs.mkv"),
                                  std::string(c.keys) + " --screenshot 2.5 both.png --quit-at 2.6", dir);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> printed = printed_lines(r.out, "secondary subtitles");
        EXPECT_EQ(printed.empty() ? "" : printed.back(), c.printed) << r.out;
        rgb_image shot = load_png(path("both.png"));
        ASSERT_EQ(shot.width, 320);
        EXPECT_GT(bright_pixels(shot, 0, 120, 320, 120, 200), 100) << "the first track at the bottom";
        const int top = bright_pixels(shot, 0, 0, 320, 120, 200);
        if (c.top_text) EXPECT_GT(top, 100);
        else EXPECT_EQ(top, 0);
    }
}

// S writes the picture shown (its subtitles included, the on-screen lines not) at the picture's
// display size, as tavo-shot-NNNN.png with the first free number, in the current directory or
// --screenshot-dir; a file of that name already there is left alone.
// . and , step one frame forward and back while paused: from the first frame , stays there, three
// . go to the fourth frame, , back to the third, and the window shows FFmpeg's frame at its time.
TEST_F(PlayerKeys, FrameStepKeys) {
    const std::string file = fixture("player_av.mkv");
    player_run r = run_player(file,
                              "--key 0 space --key 0.3 , --key 0.5 . --key 0.7 . --key 0.9 . --key 1.1 , "
                              "--screenshot-wall 1.5 step.png --key 1.7 q",
                              dir);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> times = frame_times(file);
    ASSERT_GT(times.size(), 4u);
    const std::vector<std::string> steps = printed_lines(r.out, "step");
    ASSERT_EQ(steps.size(), 5u) << r.out;
    const struct {
        const char *head;
        size_t frame;
    } want[] = {{"-1 moved 0", 0}, {"+1 moved 1", 1}, {"+1 moved 1", 2}, {"+1 moved 1", 3}, {"-1 moved 1", 2}};
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(steps[i]);
        EXPECT_EQ(steps[i].rfind(want[i].head, 0), 0u);
        EXPECT_NEAR(printed_value("x " + steps[i], "frame"), times[want[i].frame], 0.0015);
    }
    EXPECT_NE(r.out.find("osd FIRST FRAME\n"), std::string::npos) << r.out;
    EXPECT_LT(difference_from_ffmpeg(path("step.png"), file, times[2], k_line_rows, k_line_rows + 8), 3.0);
}

TEST_F(PlayerKeys, ScreenshotKey) {
    {
        std::ofstream(path("tavo-shot-0001.png")) << "keep";
        const std::string file = fixture("player_av.mkv");
        // 9 brings up the position line, the first S the message line: neither is in the pictures
        player_run r = run_player(file, "--key 0.3 9 --key 0.5 S --key 0.7 S --quit-at 1.5", dir);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(slurp_file(path("tavo-shot-0001.png")), "keep");
        const std::vector<std::string> shots = printed_lines(r.out, "screenshot key");
        ASSERT_EQ(shots.size(), 2u) << r.out;
        int n = 2;
        for (const std::string &line : shots) {
            char name[32];
            snprintf(name, sizeof name, "tavo-shot-%04d.png", n++);
            SCOPED_TRACE(name);
            EXPECT_EQ(line.rfind("./" + std::string(name) + " ", 0), 0u) << line;
            const double picture = printed_value("x " + line, "picture");
            EXPECT_LT(difference_from_ffmpeg(path(name), file, picture), 3.0);
        }
    }
    {
        ASSERT_EQ(mkdir(path("shots").c_str(), 0755), 0);
        player_run r = run_player(fixture("player_sar.mkv"), "--screenshot-dir shots --key 0.5 S --quit-at 1.2", dir);
        ASSERT_EQ(r.status, 0) << r.out;
        rgb_image shot = load_png(path("shots/tavo-shot-0001.png"));
        EXPECT_EQ(shot.width, 640) << "the display size, the sample aspect ratio applied";
        EXPECT_EQ(shot.height, 240);
    }
    {
        ASSERT_EQ(mkdir(path("cue").c_str(), 0755), 0);
        player_run r = run_player(fixture("player_subs.mkv"), "--seek 1.2 --screenshot-dir cue --key 0.3 S --quit-at 1.9", dir);
        ASSERT_EQ(r.status, 0) << r.out;
        rgb_image shot = load_png(path("cue/tavo-shot-0001.png"));
        ASSERT_EQ(shot.width, 320) << r.out;
        EXPECT_GT(bright_pixels(shot, 0, 120, 320, 120, 200), 100) << "the cue is in the picture";
    }
}

}  // namespace

// l marks A, then B, and the player loops between them: the clock seen later stays within A..B
// although the wall time runs on past B; a third l clears the loop and playback goes past B.
TEST_F(PlayerKeys, LoopKey) {
    player_run r = run_player(fixture("player_av.mkv"),
                              "--key 0.5 l --key 1.5 l --screenshot-wall 2.6 a.png --screenshot-wall 3.4 b.png "
                              "--key 3.6 l --screenshot-wall 5.4 c.png --key 5.6 q",
                              dir);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> loops = printed_lines(r.out, "loop");
    ASSERT_EQ(loops.size(), 3u) << r.out;
    const double a = printed_value("x " + loops[1], "a"), b = printed_value("x " + loops[1], "b");
    EXPECT_NEAR(printed_value("x " + loops[0], "a"), a, 1e-3);
    EXPECT_GT(b - a, 0.5) << r.out;
    EXPECT_EQ(loops[2], "off");
    const std::vector<std::string> shots = printed_lines(r.out, "screenshot");
    ASSERT_EQ(shots.size(), 3u) << r.out;
    for (size_t i = 0; i < 2; i++) {
        const double clock = printed_value("x " + shots[i], "clock");
        EXPECT_GE(clock, a - 0.05) << shots[i];
        EXPECT_LE(clock, b + 0.05) << shots[i] << r.out;
    }
    EXPECT_GT(printed_value("x " + shots[2], "clock"), b + 0.5) << shots[2];
    EXPECT_NE(r.out.find("osd LOOP A "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("osd LOOP OFF\n"), std::string::npos) << r.out;
}
