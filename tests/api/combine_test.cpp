/*
 * Checks that tavo_combine merges the video of one file and the audio of another into a single
 * output, and that it reports failures by code and text. Results are written to a scratch
 * directory and inspected with ffprobe, so the library's own reader takes no part in the verdict.
 * The helpers turn ffprobe's CSV into packet rows in file order or into a packet count, and the
 * tests compare these with the inputs or with the expected interleaving. In the output, stream 0
 * is the video and stream 1 the audio.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "tavo.h"

namespace {

struct packet_row {
    int stream;
    double dts;
};

// The output's packets in file order, as ffprobe lists them.
std::vector<packet_row> probe_packets(const std::string &file) {
    std::string out = run_capture("ffprobe -v error -show_entries packet=stream_index,dts_time -of csv=p=0 '" + file + "'");
    std::vector<packet_row> rows;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        // When the last line has no newline, nl is npos and the oversized length is cut to the end
        // of the text, so that line is still read.
        std::string line = out.substr(pos, nl - pos);
        pos = nl == std::string::npos ? out.size() : nl + 1;
        int s;
        double t;
        // Both fields must parse: a packet without a decoding time is listed as "0,N/A", converts
        // only one field and is left out.
        if (sscanf(line.c_str(), "%d,%lf", &s, &t) == 2) rows.push_back({s, t});
    }
    return rows;
}

// sel is an ffprobe stream specifier: "0" is an absolute index, "v:0" the first video stream. It
// must match a stream, because std::stoi throws on empty output.
int count_packets(const std::string &file, const std::string &sel) {
    return std::stoi(run_capture("ffprobe -v error -select_streams " + sel +
                                 " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + file + "'"));
}

}  // namespace

TEST(Combine, CopiesBestVideoAndBestAudioInDecodingOrder) {
    std::string dir = scratch_dir();
    std::string video = fixture("clip.mkv"), audio = fixture("audio_12s.mka"), out = dir + "/out.mkv";
    ASSERT_EQ(tavo_combine(video.c_str(), audio.c_str(), out.c_str(), "matroska"), 0) << tavo_combine_last_error();
    EXPECT_STREQ(tavo_combine_last_error(), "");

    std::string kinds = run_capture("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + out + "'");
    EXPECT_EQ(kinds, "video\naudio\n");
    EXPECT_EQ(count_packets(out, "0"), count_packets(video, "v:0"));
    EXPECT_EQ(count_packets(out, "1"), count_packets(audio, "a:0"));

    std::vector<packet_row> rows = probe_packets(out);
    ASSERT_FALSE(rows.empty());
    // The 12 s audio outlasts the 10 s video: the tail is audio only.
    double last_video = 0;
    for (const auto &r : rows)
        if (r.stream == 0) last_video = r.dts;
    EXPECT_LT(last_video, 10.0);
    int audio_after = 0;
    // The one-second margin leaves out audio interleaved around the last video packet, so the
    // count covers only audio copied after the video ran out.
    for (const auto &r : rows)
        if (r.stream == 1 && r.dts > last_video + 1.0) audio_after++;
    EXPECT_GT(audio_after, 50);
}

TEST(Combine, EqualDecodingTimesGoVideoFirst) {
    std::string dir = scratch_dir();
    std::string out = dir + "/out.mkv";
    // Both inputs start at 0, so the first video and audio packets carry the same time.
    ASSERT_EQ(tavo_combine(fixture("video_only.mkv").c_str(), fixture("audio_only.mkv").c_str(), out.c_str(), nullptr), 0);
    std::vector<packet_row> rows = probe_packets(out);
    // With fewer than two packets the loop below would compare nothing and pass.
    ASSERT_GE(rows.size(), 2u);
    for (size_t i = 1; i < rows.size(); i++) {
        // Only a step from audio to video can break the rule. Audio at 0.000 followed by video at
        // 0.000 fails, audio at 0.021 followed by video at 0.040 passes, and video followed by
        // audio at the same time is the wanted order.
        if (rows[i].stream == 0 && rows[i - 1].stream == 1) {
            EXPECT_LT(rows[i - 1].dts, rows[i].dts) << "audio written before video at equal time, packet " << i;
        }
    }
}

TEST(Combine, FailuresReportCodeAndMessage) {
    std::string dir = scratch_dir();
    std::string video = fixture("video_only.mkv"), audio = fixture("audio_only.mkv");
    std::string missing = dir + "/missing.mkv";
    struct row {
        // Borrowed pointers into the strings declared in this test, which must stay alive and
        // unchanged while the rows are used; null stands for a path or muxer name not given.
        const char *v, *a, *o, *fmt;
        int code;
        std::string message;
    };
    std::string ok_out = dir + "/derived.mkv", bad_ext = dir + "/out.nosuchext", no_dir = dir + "/no/such/dir/out.mkv";
    std::vector<row> rows = {
        {video.c_str(), nullptr, ok_out.c_str(), nullptr, TAVO_ERR_ARG, "null path"},
        {nullptr, audio.c_str(), ok_out.c_str(), nullptr, TAVO_ERR_ARG, "null path"},
        {missing.c_str(), audio.c_str(), ok_out.c_str(), nullptr, TAVO_ERR_OPEN, "open " + missing},
        {video.c_str(), missing.c_str(), ok_out.c_str(), nullptr, TAVO_ERR_OPEN, "open " + missing},
        {audio.c_str(), audio.c_str(), ok_out.c_str(), nullptr, TAVO_ERR_RANGE, "no video in " + audio},
        {video.c_str(), video.c_str(), ok_out.c_str(), nullptr, TAVO_ERR_RANGE, "no audio in " + video},
        {video.c_str(), audio.c_str(), bad_ext.c_str(), "nosuchmuxer", TAVO_ERR_OPEN, "no muxer for " + bad_ext},
        {video.c_str(), audio.c_str(), bad_ext.c_str(), nullptr, TAVO_ERR_OPEN, "no muxer for " + bad_ext},
        {video.c_str(), audio.c_str(), no_dir.c_str(), nullptr, TAVO_ERR_IO, "cannot write " + no_dir},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(tavo_combine(r.v, r.a, r.o, r.fmt), r.code) << r.message;
        // The text is read right after the call it belongs to, since the next call replaces it.
        // Comparing with a std::string checks the whole content, not the pointer.
        EXPECT_EQ(tavo_combine_last_error(), r.message);
    }
    // An unknown muxer name falls back to the one the output name implies; success clears the text.
    EXPECT_EQ(tavo_combine(video.c_str(), audio.c_str(), ok_out.c_str(), "nosuchmuxer"), 0);
    EXPECT_STREQ(tavo_combine_last_error(), "");
}
