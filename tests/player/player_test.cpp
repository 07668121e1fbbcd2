// tavo-player in a virtual X server with SDL's disk audio driver: what the window shows and
// what the device played, against FFmpeg's own decode of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "player/harness.hpp"

namespace {

// Rows at the bottom of the window where the position line is drawn while paused or seeking.
constexpr int k_osd_rows = 30;

class Player : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!start_x_server(&why)) GTEST_SKIP() << why;
        dir = scratch_dir();
    }
    std::string shot(const std::string &name) const { return dir + "/" + name; }
    std::string dir;
};

// The picture of the window at time t against FFmpeg's frame covering t, scaled to the
// picture's rectangle (x, y, w, h) in the window.
void expect_frame(const std::string &png, const std::string &file, double t, int x, int y, int w, int h,
                  int skip_bottom = 0) {
    rgb_image got = load_png(png);
    ASSERT_GT(got.width, 0) << "no screenshot " << png;
    const double frame = frame_covering(frame_times(file), t);
    rgb_image want = ffmpeg_frame(file, frame, w, h);
    ASSERT_GT(want.width, 0) << "ffmpeg gave no frame at " << frame;
    if (skip_bottom) {  // compare the rows above the position line only
        const int keep = h - skip_bottom;
        want.rgb.resize(static_cast<size_t>(keep) * w * 3);
        want.height = keep;
        h = keep;
    }
    const mad3 d = mean_abs_diff(got, x, y, w, h, want);
    EXPECT_GE(d.c[0], 0) << "screenshot is " << got.width << "x" << got.height;
    EXPECT_LT(d.max(), 3.0) << png << " against the frame at " << frame << ": " << d.c[0] << " " << d.c[1] << " "
                            << d.c[2];
}

struct shot_case {
    const char *name;
    const char *file;
    const char *size;  // --size, or "" for the video's own size
    double t;
    int window_w, window_h;
    int pic_x, pic_y, pic_w, pic_h;  // where the picture must be in the window
};

class PlayerShot : public Player, public ::testing::WithParamInterface<shot_case> {};

// The window opens at the video's size (the sample aspect ratio applied), scales to --size and
// letterboxes a window of another shape.
TEST_P(PlayerShot, MatchesFfmpegFrame) {
    const shot_case &c = GetParam();
    const std::string file = fixture(c.file), png = shot(std::string(c.name) + ".png");
    char args[256];
    snprintf(args, sizeof args, "%s --screenshot %.3f '%s' --quit-at %.3f", c.size, c.t, png.c_str(), c.t + 0.2);
    player_run r = run_player(file, args, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    rgb_image got = load_png(png);
    ASSERT_EQ(got.width, c.window_w);
    ASSERT_EQ(got.height, c.window_h);
    expect_frame(png, file, c.t, c.pic_x, c.pic_y, c.pic_w, c.pic_h);
    // the bars are black: nothing in them reaches level 1 on all three channels
    const int bars = c.pic_x > 0 ? bright_pixels(got, 0, 0, c.pic_x, c.window_h, 1)
                                 : bright_pixels(got, 0, 0, c.window_w, c.pic_y, 1);
    EXPECT_EQ(bars, 0);
}

const shot_case k_shots[] = {
    {"native", "player_av.mkv", "", 1.0, 320, 240, 0, 0, 320, 240},
    {"later", "player_av.mkv", "", 2.48, 320, 240, 0, 0, 320, 240},
    {"scaled", "player_av.mkv", "--size 640x480", 1.0, 640, 480, 0, 0, 640, 480},
    {"pillarbox", "player_av.mkv", "--size 480x240", 1.0, 480, 240, 80, 0, 320, 240},
    {"letterbox", "player_av.mkv", "--size 320x320", 1.0, 320, 320, 0, 40, 320, 240},
    {"sample_aspect", "player_sar.mkv", "", 1.0, 640, 240, 0, 0, 640, 240},
};
INSTANTIATE_TEST_SUITE_P(Windows, PlayerShot, ::testing::ValuesIn(k_shots),
                         [](const ::testing::TestParamInfo<shot_case> &i) { return std::string(i.param.name); });

// Sources SDL cannot show as decoded play through the engine's "video_format" conversion:
// 10-bit HEVC, 4:2:2, 4:4:4 and planar RGB.
TEST_F(Player, PlaysSourcesOfEveryPixelFormat) {
    for (const char *name : {"player_hevc10.mkv", "player_422.mkv", "player_444.mkv", "player_rgb.mkv"}) {
        SCOPED_TRACE(name);
        const std::string file = fixture(name), png = shot(std::string(name) + ".png");
        player_run r = run_player(file, "--screenshot 1.0 '" + png + "' --quit-at 1.2", dir);
        ASSERT_EQ(r.status, 0) << r.out;
        expect_frame(png, file, 1.0, 0, 0, 320, 240);
    }
}

// A cue from 1.0 to 2.0 s over a flat blue picture: white text while it lasts, none after;
// the s key turns subtitles off.
TEST_F(Player, SubtitleCueShownDuringItsSpan) {
    const std::string file = fixture("player_subs.mkv");
    player_run r = run_player(file, "--screenshot 1.5 during.png --screenshot 2.4 after.png --quit-at 2.5", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    rgb_image during = load_png(shot("during.png")), after = load_png(shot("after.png"));
    ASSERT_EQ(during.width, 320);
    EXPECT_GT(bright_pixels(during, 0, 120, 320, 120, 200), 100) << "the cue's text is in the lower half";
    EXPECT_EQ(bright_pixels(after, 0, 0, 320, 240, 200), 0);
    expect_frame(shot("after.png"), file, 2.4, 0, 0, 320, 240);

    player_run off = run_player(file, "--key 0 s --screenshot 1.5 off.png --quit-at 1.6", dir);
    ASSERT_EQ(off.status, 0) << off.out;
    // below the message line that says the subtitles are off
    EXPECT_EQ(bright_pixels(load_png(shot("off.png")), 0, k_osd_rows, 320, 240 - k_osd_rows, 200), 0);
}

// Played to its end, the device got exactly the decoded audio: the same samples, and a length
// within one device buffer (SDL adds silence only around the audio, or when starved).
TEST_F(Player, CapturedAudioIsTheDecodedAudio) {
    const std::string file = fixture("player_subs.mkv");
    player_run r = run_player(file, "", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_GT(r.device_frames, 0) << r.out;
    const std::vector<float> decoded = ffmpeg_audio(file);
    int gap = 0;
    const std::vector<float> heard = without_silence(r.audio, 2, 32, &gap);
    const long long want = static_cast<long long>(decoded.size() / 2), got = static_cast<long long>(heard.size() / 2);
    EXPECT_LE(std::llabs(got - want), r.device_frames) << "captured " << got << " frames, decoded " << want;
    size_t differ = 0;
    for (size_t i = 0; i < heard.size() && i < decoded.size(); i++)
        if (std::fabs(heard[i] - decoded[i]) > 1e-6f) differ++;
    EXPECT_EQ(differ, 0u);
    EXPECT_LT(r.wall_seconds, 3.0 + 2.0) << "played in about real time";
}

// Playback ends when the media does: with sound (the audio clock), without (the system clock),
// and when a subtitle cue lasts beyond the end of the picture.
TEST_F(Player, EndsWhenTheMediaEnds) {
    struct end_case {
        const char *file;
        double media_seconds;
    };
    for (const end_case &c : {end_case{"player_subs.mkv", 3}, end_case{"video_only.mkv", 4}, end_case{"sub_long.mkv", 2}}) {
        SCOPED_TRACE(c.file);
        player_run r = run_player(fixture(c.file), "", dir);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_GE(printed_value(r.out, "end"), c.media_seconds - 0.1) << r.out;
        EXPECT_LT(r.wall_seconds, c.media_seconds + 3.0) << r.out;
        // the pictures the engine presented reached the window (one presented while the window
        // was still busy with the one before is passed over)
        EXPECT_GE(printed_value(r.out, "drawn"), 0.9 * printed_value(r.out, "presented")) << r.out;
    }
}

// Paused at once, a seek of 5 s lands mid-GOP: the window shows the frame at the target, not
// the key frame before it.
TEST_F(Player, SeekShowsTheFrameAtTheTarget) {
    const std::string file = fixture("player_av.mkv");
    player_run r = run_player(file, "--key 0 space --key 0.3 right --screenshot 5.0 seek.png --key 0.8 space "
                                    "--quit-at 5.3", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    const double target = printed_value(r.out, "seek");
    ASSERT_GE(target, 5.0) << r.out;
    expect_frame(shot("seek.png"), file, target, 0, 0, 320, 240, k_osd_rows);
}

// Paused at once, the window shows the first frame, also when the video starts after the audio
// (here by 21 ms) and so after the clock, which stands at 0.
TEST_F(Player, PausedAtTheStartShowsTheFirstFrame) {
    const std::string file = fixture("chapters.mkv");
    player_run r = run_player(file, "--key 0 space --screenshot-wall 0.8 first.png --key 1.0 q", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> times = frame_times(file);
    ASSERT_FALSE(times.empty());
    ASSERT_GT(times[0], 0.0) << "the video starts after the audio";
    expect_frame(shot("first.png"), file, times[0], 0, 0, 320, 240, k_osd_rows);
}

// A pause holds the picture and the sound: the window does not change while paused, the device
// plays silence for as long, and what it played around the pause is the decoded audio with
// nothing lost or repeated.
TEST_F(Player, PauseHoldsPictureAndAudio) {
    const std::string file = fixture("player_av.mkv");
    player_run r = run_player(file, "--key 1.0 space --screenshot-wall 1.5 p1.png --screenshot-wall 2.5 p2.png "
                                    "--key 3.0 space --quit-at 2.0", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    const double paused_at = printed_value(r.out, "pause");
    ASSERT_GT(paused_at, 0.2) << r.out;
    rgb_image p1 = load_png(shot("p1.png")), p2 = load_png(shot("p2.png"));
    ASSERT_EQ(p1.width, 320);
    EXPECT_EQ(mean_abs_diff(p1, 0, 0, 320, 240, p2).max(), 0.0) << "the picture holds";
    // the position line: white glyphs on a dark box in the bottom rows
    EXPECT_GT(bright_pixels(p1, 0, 240 - k_osd_rows, 320, k_osd_rows, 250), 50) << "the position line is drawn";
    expect_frame(shot("p1.png"), file, paused_at, 0, 0, 320, 240, k_osd_rows);

    int gap = 0;
    const std::vector<float> heard = without_silence(r.audio, 2, 32, &gap);
    EXPECT_GT(gap, 48000 * 3 / 2) << "about 2 s of silence while paused";
    const std::vector<float> decoded = ffmpeg_audio(file);
    ASSERT_GT(heard.size(), 48000u * 2) << "a second or more was played";
    size_t differ = 0;
    for (size_t i = 0; i < heard.size() && i < decoded.size(); i++)
        if (std::fabs(heard[i] - decoded[i]) > 1e-6f) differ++;
    EXPECT_EQ(differ, 0u);
}

// The a key moves to the next audio track and the sound follows at once: 440 Hz before, the
// second track's 880 Hz after.
TEST_F(Player, AudioKeySwitchesTrack) {
    player_run r = run_player(fixture("player_two_audio.mkv"), "--key 1.0 a --quit-at 2.5", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("audio 2\n"), std::string::npos) << r.out;
    int gap = 0;
    const std::vector<float> heard = without_silence(r.audio, 2, 32, &gap);
    const size_t frames = heard.size() / 2;
    ASSERT_GT(frames, 48000u * 3 / 2) << "played until the end";
    EXPECT_NEAR(frequency(heard, 0, 24000), 440, 20);
    EXPECT_NEAR(frequency(heard, frames - 24000, frames), 880, 20);
}

// At --rate 1.5 the device plays the sound time-stretched: two thirds as long as the media,
// the tone still 440 Hz, and the picture ends with it.
TEST_F(Player, RatePlaysStretchedSound) {
    const std::string file = fixture("player_av.mkv");
    player_run r = run_player(file, "--rate 1.5", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_GT(r.device_frames, 0) << r.out;
    int gap = 0;
    const std::vector<float> heard = without_silence(r.audio, 2, 32, &gap);
    const double frames = heard.size() / 2.0, want = ffmpeg_audio(file).size() / 2.0 / 1.5;
    EXPECT_NEAR(frames, want, 0.02 * want + r.device_frames) << "captured " << frames << " frames";
    EXPECT_NEAR(frequency(heard, size_t(frames * 0.1), size_t(frames * 0.9)), 440, 4.4);
    EXPECT_GE(printed_value(r.out, "end"), 5.9) << r.out;
    EXPECT_LT(r.wall_seconds, 4.0 + 3.0) << r.out;
}

// Without a display the player says so and fails; wrong options are refused before.
TEST(PlayerProgram, RefusesWithoutDisplayOrWithBadOptions) {
    struct bad_case {
        const char *env, *args;
        int status;
        const char *message;
    };
    const std::string file = fixture("player_av.mkv");
    const bad_case cases[] = {
        {"env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER", "", 1, "no display"},
        {"", "--size 0x10", 2, "--size"},
        {"", "--key 1 y", 2, "--key"},
        {"", "--screenshot 1", 2, "--screenshot"},
        {"", "--rate 9", 2, "--rate"},
        {"", "--threads 65", 2, "--threads"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.args);
        int status = -1;
        std::string err = run_capture(std::string(c.env) + " '" + TAVO_PLAYER_PATH + "' '" + file + "' " + c.args +
                                          " 2>&1 >/dev/null",
                                      &status);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

}  // namespace

// Peak of the first channel of interleaved stereo frames [from, to).
float peak(const std::vector<float> &pcm, size_t from, size_t to) {
    float m = 0;
    for (size_t i = from; i < to && 2 * i < pcm.size(); i++) m = std::max(m, std::fabs(pcm[2 * i]));
    return m;
}

// 9 and 0 turn the sound down and up by 10 % a press, m mutes and unmutes it: the rest plays at
// the new level, the mute writes silence for as long as it lasts.
TEST_F(Player, VolumeKeysAndMute) {
    struct volume_case {
        const char *keys;
        std::vector<std::string> printed;  // the "volume" lines, in order
        double level;                      // of the end against the start
        double min_gap, max_gap;           // the longest silence, in seconds
    };
    const volume_case cases[] = {
        {"--key 1.0 9 --key 1.0 9 --key 1.0 9 --key 1.0 9 --key 1.0 9 --key 2.0 m",
         {"90%", "80%", "70%", "60%", "50%", "50% muted"}, 0.5, 0.6, 10},
        {"--key 1.0 0 --key 1.0 0 --key 1.0 0 --key 1.0 0 --key 1.0 0 --key 1.5 m --key 2.0 m",
         {"110%", "120%", "130%", "140%", "150%", "150% muted", "150%"}, 1.5, 0.3, 0.7},
    };
    for (const volume_case &c : cases) {
        SCOPED_TRACE(c.keys);
        player_run r = run_player(fixture("player_subs.mkv"), c.keys, dir);
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<std::string> printed;
        std::stringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("volume ", 0) == 0) printed.push_back(line.substr(7));
        EXPECT_EQ(printed, c.printed) << r.out;
        int gap = 0;
        const std::vector<float> heard = without_silence(r.audio, 2, 32, &gap);
        const size_t frames = heard.size() / 2;
        ASSERT_GT(frames, 48000u * 3 / 2) << r.out;
        EXPECT_GT(gap, 48000 * c.min_gap) << "the muted part is silence";
        EXPECT_LT(gap, 48000 * c.max_gap) << "unmuted, the sound comes back";
        const float start = peak(heard, 0, 24000), end = peak(heard, frames - 9600, frames);
        ASSERT_GT(start, 0.05f);
        EXPECT_NEAR(end / start, c.level, 0.03);
    }
}
