/*
 * Checks what a player reports right after opening, without pumping it: duration, start time and
 * stream slots, partly against ffprobe as the reference. The last test opens from memory instead
 * of a path, so that the host can count the seeks and bytes that opening costs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fixtures.hpp"
#include "common/mem_host.hpp"
#include "tavo.h"

namespace {

// A format-level value of ffprobe in microseconds, or -1 for "N/A".
int64_t ffprobe_format_us(const std::string &path, const char *entry) {
    std::string out = run_capture(std::string("ffprobe -v error -show_entries format=") + entry +
                                  " -of default=nw=1:nk=1 '" + path + "'");
    if (out.empty() || out.compare(0, 3, "N/A") == 0) return -1;
    // ffprobe prints decimal seconds; rounding keeps a product that lands just under a whole
    // microsecond from losing one.
    return std::llround(std::strtod(out.c_str(), nullptr) * 1e6);
}

TEST(Probe, DurationAndStartTimeAgreeWithFfprobe) {
    for (const char *name : {"clip.mkv", "clip.mp4", "sdr_bt709.ts", "hdr_pq_sei.ts", "hdr_pq_sei.hevc", "audio_only.mkv"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        tavo_player *p = tavo_open_path(path.c_str(), nullptr);
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        const int64_t duration = ffprobe_format_us(path, "duration");
        const int64_t start = ffprobe_format_us(path, "start_time");
        // a source without duration or start time reports 0
        EXPECT_EQ(tavo_duration_ticks(p), duration > 0 ? duration * 10 : 0);
        // Microseconds become 100 ns ticks, so a start of 1.4 s is 1400000 us and 14000000 ticks.
        // Anything negative, including the -1 for "N/A", expects 0.
        EXPECT_EQ(tavo_start_time_ticks(p), start >= 0 ? start * 10 : 0);
        tavo_close(p);
    }
}

TEST(Probe, MoreThan64StreamsGive64Slots) {
    const std::string path = fixture("many_streams.mkv");
    // Confirms that the fixture really holds 70 streams, so the 64 below is the player's limit and
    // not the file's own count.
    ASSERT_EQ(run_capture("ffprobe -v error -show_entries stream=index -of csv=p=0 '" + path + "' | wc -l"), "70\n");
    tavo_player *p = tavo_open_path(path.c_str(), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tavo_nb_streams(p), 64);
    // The slots hold the first 64 streams in file order; a position outside 0 to 63 gives -1.
    for (int i = 0; i < 64; i++) EXPECT_EQ(tavo_stream_index_at(p, i), i);
    EXPECT_EQ(tavo_stream_index_at(p, 64), -1);
    EXPECT_EQ(tavo_stream_index_at(p, -1), -1);
    tavo_close(p);
}

// Having no streams is not an open error: the player exists, counts 0 streams, and even position 0
// is out of range.
TEST(Probe, SourceWithoutStreamsOpens) {
    // an FFmpeg metadata file: a title and a chapter, no stream at all
    const std::string path = scratch_dir() + "/nothing.ffmeta";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(";FFMETADATA1\ntitle=Nothing\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n", f);
    fclose(f);
    tavo_player *p = tavo_open_path(path.c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    EXPECT_EQ(tavo_nb_streams(p), 0);
    EXPECT_EQ(tavo_stream_index_at(p, 0), -1);
    tavo_close(p);
}

TEST(Probe, OnlyHdrStreamsWithoutContainerMetadataAreRewound) {
    // a small I/O buffer makes every jump back reach the host
    const struct { const char *name; bool rewound; } cases[] = {
        {"sdr_bt709.mkv", false},
        {"hdr_pq_container.mkv", false},  // the container has the record: no pre-decode
        {"hdr_hlg.mkv", true},            // HLG without any record: pre-decoded, then rewound
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The I/O callbacks work on h, so it is declared before the player and outlives
        // tavo_close.
        mem_host h;
        h.data = read_whole_file(fixture(c.name));
        tavo_io io = mem_io(&h);
        tavo_player *p = tavo_open_io(&io, c.name, "{\"read_size\":4096}");
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        // Only whether a seek happened matters, not how many. The false rows therefore also
        // require that opening itself reads straight ahead.
        EXPECT_EQ(h.seeks > 0, c.rewound) << h.seeks << " seeks";
        // The byte count must match what the host handed over in the rewound case too.
        EXPECT_EQ(tavo_bytes_read(p), h.delivered);
        tavo_close(p);
    }
}

}  // namespace
