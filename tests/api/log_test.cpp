// FFmpeg's log through the host: whole lines at TAVO_LOG_ levels to the host's function, the
// level bound honoured, silence with TAVO_LOG_NONE; and the format names a host needs without
// FFmpeg's headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/player.hpp"
#include "tavo.h"

namespace {

struct log_line {
    int32_t level;
    std::string text;
};

void collect(void *user, int32_t level, const char *line) {
    static_cast<std::vector<log_line> *>(user)->push_back({level, line});
}

// FFmpeg's printer at its default level again, as the other tests expect.
struct log_restore {
    ~log_restore() { tavo_set_log(nullptr, nullptr, TAVO_LOG_INFO); }
};

std::vector<log_line> lines_of_open(const char *file, int32_t max_level) {
    std::vector<log_line> lines;
    EXPECT_EQ(tavo_set_log(collect, &lines, max_level), 0);
    player_ptr p = open_player(file);
    EXPECT_EQ(tavo_set_log(nullptr, nullptr, TAVO_LOG_NONE), 0);
    return lines;
}

TEST(Log, LinesGoToTheHostWithinTheLevel) {
    log_restore restore;
    // A stream with a codec id FFmpeg does not know: the demuxer says so at the open.
    std::vector<log_line> lines = lines_of_open("no_decoder.mkv", TAVO_LOG_DEBUG);
    bool unknown_codec = false;
    for (const log_line &l : lines) {
        EXPECT_GE(l.level, TAVO_LOG_ERROR);
        EXPECT_LE(l.level, TAVO_LOG_DEBUG);
        EXPECT_EQ(l.text.find('\n'), std::string::npos) << l.text;
        if (l.text.find("Unknown/unsupported AVCodecID") != std::string::npos) {
            unknown_codec = true;
            EXPECT_EQ(l.text.rfind("[matroska,webm @ ", 0), 0u) << l.text;
        }
    }
    EXPECT_TRUE(unknown_codec);
    // A message of two lines comes as two, the second without FFmpeg's prefix.
    bool second_line = false;
    for (const log_line &l : lines) second_line = second_line || l.text.rfind("Consider increasing", 0) == 0;
    EXPECT_TRUE(second_line);

    for (int32_t max : {TAVO_LOG_NONE, TAVO_LOG_ERROR, TAVO_LOG_WARNING}) {
        SCOPED_TRACE(max);
        for (const log_line &l : lines_of_open("no_decoder.mkv", max)) EXPECT_LE(l.level, max) << l.text;
    }
    EXPECT_TRUE(lines_of_open("no_decoder.mkv", TAVO_LOG_NONE).empty());

    std::vector<log_line> kept;
    ASSERT_EQ(tavo_set_log(collect, &kept, TAVO_LOG_INFO), 0);
    EXPECT_EQ(tavo_set_log(collect, &kept, TAVO_LOG_DEBUG + 1), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_set_log(collect, &kept, -1), TAVO_ERR_ARG);
    { player_ptr p = open_player("no_decoder.mkv"); }
    EXPECT_FALSE(kept.empty()) << "a refused call changed the routing";
}

TEST(FormatNames, NamesAndBack) {
    EXPECT_STREQ(tavo_pix_fmt_name(TAVO_PIX_FMT_YUV420P), "yuv420p");
    EXPECT_STREQ(tavo_pix_fmt_name(TAVO_PIX_FMT_P010LE), "p010le");
    EXPECT_STREQ(tavo_pix_fmt_name(TAVO_PIX_FMT_NONE), "");
    EXPECT_STREQ(tavo_pix_fmt_name(1 << 20), "");
    EXPECT_EQ(tavo_pix_fmt_from_name("rgb24"), TAVO_PIX_FMT_RGB24);
    EXPECT_EQ(tavo_pix_fmt_from_name("nv12"), TAVO_PIX_FMT_NV12);
    EXPECT_EQ(tavo_pix_fmt_from_name("no_such_format"), TAVO_PIX_FMT_NONE);
    EXPECT_EQ(tavo_pix_fmt_from_name(""), TAVO_PIX_FMT_NONE);
    EXPECT_EQ(tavo_pix_fmt_from_name(nullptr), TAVO_PIX_FMT_NONE);
    EXPECT_STREQ(tavo_sample_fmt_name(TAVO_SAMPLE_FMT_FLTP), "fltp");
    EXPECT_STREQ(tavo_sample_fmt_name(TAVO_SAMPLE_FMT_S16), "s16");
    EXPECT_STREQ(tavo_sample_fmt_name(TAVO_SAMPLE_FMT_NONE), "");
    EXPECT_STREQ(tavo_sample_fmt_name(1 << 20), "");

    struct row {
        const char *name, *path, *muxer;
    } rows[] = {
        {"matroska", nullptr, "matroska"}, {nullptr, "out.mp4", "mp4"},  {"no_such_muxer", "out.mkv", "matroska"},
        {"no_such_muxer", nullptr, ""},    {nullptr, nullptr, ""},        {"", "out.unknownext", ""},
    };
    for (const row &r : rows) EXPECT_STREQ(tavo_guess_output_format(r.name, r.path), r.muxer) << (r.name ? r.name : "null");
}

}  // namespace
