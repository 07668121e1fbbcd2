// Damaged downloads: `tavo play` of a file cut in the middle of a packet, or with damaged
// packets, presents every frame FFmpeg decodes and succeeds, counting the packets that failed;
// `tavo framemd5` of a Matroska file cut short or of damaged video lists the frames that decode,
// as `ffmpeg -f framemd5` does; a stream whose every packet fails plays nothing and ends with
// the input.
#include <gtest/gtest.h>

#include <string>

#include "common/fixtures.hpp"
#include "common/json.hpp"

namespace {

long long ffprobe_frames(const std::string &path) {
    return std::stoll(run_capture("ffprobe -v quiet -count_frames -select_streams v:0 -show_entries "
                                  "stream=nb_read_frames -of csv=p=0 '" + path + "' | head -n 1"));
}

// The framemd5 text without its "#software" line, which names the library version.
std::string without_software(const std::string &text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size() - 1;
        const std::string line = text.substr(pos, end + 1 - pos);
        if (line.rfind("#software", 0) != 0) out += line;
        pos = end + 1;
    }
    return out;
}

}  // namespace

TEST(CliDamaged, CutDownloadsPlayEveryFrameToTheEnd) {
    long long errors = 0;
    for (const char *name : {"damaged_cut_3.ts", "damaged_cut_5.ts", "damaged_cut_8.ts", "damaged_cut_10.ts",
                             "damaged_cut_26.ts", "damaged_cut_39.ts", "damaged_cut_30.mkv", "damaged_cut_50.mkv",
                             "damaged_cut_80.mkv", "damaged_cut_95.mkv", "bad_video.mkv"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        int status = -1;
        // a wide drop window: a machine busy with other work must not turn late frames into drops
        const std::string out =
            run_capture(tavo_cli() + " play '" + path + "' --json --config '{\"drop_ms\":10000}' 2>/dev/null", &status);
        ASSERT_EQ(status, 0) << out;
        json_doc st(out);
        EXPECT_EQ(st.num("presented"), ffprobe_frames(path));
        EXPECT_EQ(st.num("ended"), 1);
        errors += st.num("decode_errors");
    }
    EXPECT_GT(errors, 0) << "no cut ends inside a packet that fails to decode";
}

TEST(CliDamaged, FramesOfDamagedFilesEqualFfmpegs) {
    for (const char *name :
         {"damaged_cut_30.mkv", "damaged_cut_50.mkv", "damaged_cut_80.mkv", "damaged_cut_95.mkv", "bad_video.mkv"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        int status = -1;
        const std::string ours = run_capture(tavo_cli() + " framemd5 '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << ours;
        const std::string theirs = run_capture("ffmpeg -v quiet -threads 1 -i '" + path + "' -map 0:v:0 -f framemd5 -");
        EXPECT_EQ(without_software(ours), without_software(theirs));
    }
    // the last frame of an AVI with B-frames comes out without any time: it follows the one before
    const std::string path = fixture("bframes.avi");
    const std::string ours = run_capture(tavo_cli() + " framemd5 '" + path + "'");
    const std::string theirs = run_capture("ffmpeg -v quiet -threads 1 -i '" + path + "' -f framemd5 -");
    EXPECT_EQ(without_software(ours), without_software(theirs));
}

// Every audio packet fails: with a picture, the picture plays to the end and the run succeeds;
// alone, nothing is written and the run fails naming the decoder's complaint. Either way the
// run ends with the input instead of going round.
TEST(CliDamaged, AStreamWhoseEveryPacketFailsEndsWithTheInput) {
    int status = -1;
    const std::string path = fixture("bad_audio.mkv");
    json_doc st(run_capture(tavo_cli() + " play '" + path + "' --json --config '{\"drop_ms\":10000}' 2>/dev/null", &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(st.num("presented"), ffprobe_frames(path));
    EXPECT_GT(st.num("decode_errors"), 80);  // about 94 packets, a few of which may decode
    EXPECT_EQ(st.num("ended"), 1);

    struct alone_case {
        const char *file;
        const char *reason;  // the decoder's complaint, after the CLI's words
    } alone[] = {{"bad_audio_only.mka", "nothing was presented or written: audio "},
                 {"bad_video_all.mkv", "nothing was presented or written: avcodec_send_packet: "}};
    for (const alone_case &c : alone) {
        SCOPED_TRACE(c.file);
        const std::string err = run_capture(tavo_cli() + " play '" + fixture(c.file) + "' 2>&1 >/dev/null", &status);
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}
