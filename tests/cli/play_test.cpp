// `tavo play`: the host loop through the fake backend, its options, its final status JSON and
// summary, its progress line on a terminal and its failures.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/fixtures.hpp"
#include "common/json.hpp"

namespace {

std::string last_line(const std::string &out) {
    std::string s = out;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    size_t nl = s.find_last_of("\r\n");
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

// Runs `tavo play FILE ARGS`; stdout only, stderr into err when given.
std::string play(const std::string &file, const std::string &args, int *status, std::string *err = nullptr) {
    std::string cmd = tavo_cli() + " play '" + fixture(file) + "' --json " + args;
    if (err) {
        std::string errfile = scratch_dir() + "/stderr.txt";
        std::string out = run_capture(cmd + " 2>'" + errfile + "'", status);
        *err = run_capture("cat '" + errfile + "'");
        return out;
    }
    return run_capture(cmd + " 2>/dev/null", status);
}

TEST(CliPlay, PlaysToTheEndAndPrintsTheStatus) {
    struct run_case {
        const char *name;
        const char *args;
        int64_t hw_frames;
    } cases[] = {
        {"defaults: software through the fake", "", 0},
        {"fake hardware", "--fake '{\"hw\":\"h264\"}'", 250},
        {"fake hardware, software forced", "--fake '{\"hw\":\"h264\"}' --config '{\"force_sw\":true}'", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        std::string out = play("clip.mkv", c.args, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out.find('\r'), std::string::npos);  // no progress line when stdout is no terminal
        json_doc st(last_line(out));
        ASSERT_TRUE(yyjson_is_obj(st.root())) << out;
        EXPECT_EQ(jint(st.root(), "presented"), 250);
        EXPECT_EQ(jint(st.root(), "hw_frames"), c.hw_frames);
        EXPECT_EQ(jint(st.root(), "eof"), 1);
        EXPECT_EQ(jint(st.root(), "playing"), 1);
        EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(st.root(), "backend")), "fake");
    }
}

TEST(CliPlay, UntilSeekAndKeyframe) {
    int status = -1;
    json_doc until(last_line(play("clip.mkv", "--until 2", &status)));
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(yyjson_is_obj(until.root()));
    // the clock is looked at between pump calls, so it stops somewhat past 2 s, well before the end
    EXPECT_GT(jint(until.root(), "clock_ticks"), 20000000);
    EXPECT_LT(jint(until.root(), "presented"), 250);
    EXPECT_EQ(jint(until.root(), "eof"), 0);

    // accurate: the frame within half a frame of 5 s; key frame: the key frame at 4.021 s
    json_doc accurate(last_line(play("clip.mkv", "--seek 5 --until 6", &status)));
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(yyjson_is_obj(accurate.root()));
    EXPECT_EQ(jint(accurate.root(), "last_seek_landed_ticks"), 49810000);
    json_doc key(last_line(play("clip.mkv", "--seek 5 --keyframe --until 6", &status)));
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(yyjson_is_obj(key.root()));
    EXPECT_EQ(jint(key.root(), "last_seek_landed_ticks"), 40210000);
}

TEST(CliPlay, SubtitleOptions) {
    int status = -1;
    json_doc st(last_line(play("clip.mkv", "--sub-file '" + fixture("play_subs.srt") + "' --sub-delay 250 --until 4", &status)));
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(yyjson_is_obj(st.root()));
    yyjson_val *sel = yyjson_obj_get(st.root(), "selected");
    EXPECT_EQ(jint(sel, "sub_primary"), 2);  // the external file follows the two embedded streams
    EXPECT_EQ(jint(sel, "sub_secondary"), -1);

    // preferred languages reach the open's choice, and win over the same keys inside --config
    json_doc langs(last_line(play("tracks.mkv", "--alang jpn --slang en --config '{\"audio_lang\":\"eng\"}'", &status)));
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(yyjson_is_obj(langs.root()));
    sel = yyjson_obj_get(langs.root(), "selected");
    EXPECT_EQ(jint(sel, "audio"), 3);
    EXPECT_EQ(jint(sel, "sub_primary"), 4);
}

TEST(CliPlay, ShowsAProgressLineOnATerminal) {
    // `script` gives the program a terminal as stdout
    int status = -1;
    std::string cmd = "script -qec \"" + tavo_cli() + " play '" + fixture("clip.mkv") + "' --json --until 3\" /dev/null";
    std::string out = run_capture(cmd, &status);
    EXPECT_EQ(status, 0);
    ASSERT_NE(out.find('\r'), std::string::npos) << out;
    EXPECT_NE(out.find("presented"), std::string::npos);
    EXPECT_NE(out.find("video sw"), std::string::npos);
    EXPECT_NE(out.find("audio pcm"), std::string::npos);
    EXPECT_NE(out.find("/ 10.0"), std::string::npos);  // position / duration
    json_doc st(last_line(out));
    EXPECT_TRUE(yyjson_is_obj(st.root())) << last_line(out);
}

// Without --json the run ends with one line in words; the fake backend not claiming a codec is
// said as such, not as a failure.
TEST(CliPlay, EndsWithASummaryInWords) {
    struct summary_case {
        const char *file;
        const char *args;
        std::string words;
    } cases[] = {
        {"clip.mkv", "",
         " (the end): 250 frames presented, 0 dropped; video h264 decoded in software (the backend does not decode h264 in "
         "hardware); audio aac as PCM\n"},
        {"clip.mkv", "--fake '{\"hw\":\"h264\"}' --until 2", "frames presented, 0 dropped; video h264 decoded in hardware; audio aac as PCM\n"},
        {"clip.mkv", "--fake '{\"hw\":\"h264\",\"hw_fail_frame\":3}'", "; hardware decoding of stream 0 (h264) failed at 0:00:00."},
        // --threads is merged into the --config object, whose other keys still count
        {"clip.mkv", "--fake '{\"hw\":\"h264\"}' --config '{\"force_sw\":true}' --threads 2 --until 1", "video h264 decoded in software;"},
        {"audio_only.mkv", "", "(the end): no video; audio aac as PCM\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.args);
        int status = -1;
        std::string out = run_capture(tavo_cli() + " play '" + fixture(c.file) + "' " + c.args + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(c.words), std::string::npos) << out;
        EXPECT_EQ(out.rfind("played 0:00:00.000 to 0:00:", 0), 0u) << out;
        if (c.words.find("failed") == std::string::npos) {
            EXPECT_EQ(out.find("fail"), std::string::npos) << out;
        }
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

// Audio that starts late, pauses, or whose packets and blocks do not follow the picture closely
// plays in real time through the fake's device, every frame on time and the sound to its end.
struct timing_case {
    const char *file;
    int64_t frames;  // 0: no video
    int64_t audio_ticks;  // at least this much of the sound was handed out
};

class CliPlayTiming : public testing::TestWithParam<timing_case> {};

TEST_P(CliPlayTiming, PlaysEveryFrameAndTheSound) {
    const timing_case &c = GetParam();
    int status = -1;
    std::string err;
    std::string out = play(c.file, "", &status, &err);
    EXPECT_EQ(status, 0) << err;
    json_doc st(last_line(out));
    ASSERT_TRUE(yyjson_is_obj(st.root())) << out << err;
    EXPECT_EQ(jint(st.root(), "eof"), 1);
    EXPECT_EQ(jint(st.root(), "presented") + jint(st.root(), "dropped"), c.frames);
    // a loaded machine may be late for a frame now and then; losing the sound's pace drops dozens
    EXPECT_LE(jint(st.root(), "dropped"), 3);
    EXPECT_GE(jint(st.root(), "clock_ticks"), c.audio_ticks - 3000000);  // the device holds 0.3 s more
}

INSTANTIATE_TEST_SUITE_P(Files, CliPlayTiming,
                         testing::Values(timing_case{"late_audio.mkv", 125, 50000000},
                                         timing_case{"audio_hole.mkv", 150, 60000000},
                                         timing_case{"mkvmerge_av.mkv", 100, 40000000},
                                         timing_case{"alaw_8k.wav", 0, 20000000},
                                         timing_case{"mulaw_8k.wav", 0, 20000000}),
                         [](const testing::TestParamInfo<timing_case> &i) {
                             std::string n = i.param.file;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

TEST(CliPlay, FailuresExitNonZeroWithTheErrorText) {
    struct fail_case {
        const char *name;
        const char *file;
        const char *args;
        const char *text;
    } cases[] = {
        {"rate out of range", "clip.mkv", "--rate 9", "--rate"},
        {"rate not a number", "clip.mkv", "--rate fast", "--rate"},
        {"subtitle stream that is not a subtitle", "clip.mkv", "--sub 0", "stream 0 is not a subtitle"},
        {"missing subtitle file", "clip.mkv", "--sub-file /nonexistent/x.srt", "x.srt"},
        {"no decoder for the video", "no_decoder.mkv", "", "no decoder for codec_id 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        std::string err;
        std::string out = play(c.file, c.args, &status, &err);
        EXPECT_NE(status, 0);
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_EQ(out.find("{\"playing\""), std::string::npos);
    }
    int status = 0;
    std::string gone = run_capture(tavo_cli() + " play /nonexistent/clip.mkv 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(gone.find("cannot open /nonexistent/clip.mkv: avformat_open_input: "), std::string::npos) << gone;
    std::string missing = run_capture(tavo_cli() + " play 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(missing.find("missing FILE"), std::string::npos);
}

}  // namespace
