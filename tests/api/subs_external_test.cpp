// External subtitle files, by path and through host callbacks: the new stream at the end of the
// table, the file's own times, the 8-file and 64-stream limits, every failure with its message,
// bitmap files, the cursor of a new stream, and `tavo subs --external`.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/mem_host.hpp"
#include "tavo.h"

namespace {

// Ticks are 100 ns long, so 25 * kSec / 10 is 25,000,000 ticks or 2.5 s, and 7250 * kMs is 7.25 s.
// Multiplying before dividing keeps the fractions exact in integers.
constexpr int64_t kSec = 10000000;
constexpr int64_t kMs = 10000;

// Times, in ticks, of every cue of one stream, from the cue JSON.
std::vector<std::pair<long long, long long>> cue_times(tavo_player *p, int32_t stream) {
    // The player keeps the cues of all its streams in one list, so the loop walks that whole list
    // and drops the entries of other streams. The result keeps the list's order, and a stream
    // without cues gives an empty vector.
    std::vector<std::pair<long long, long long>> out;
    const int32_t n = tavo_sub_count(p);
    for (int32_t i = 0; i < n; i++) {
        if (tavo_sub_index_at(p, i) != stream) continue;
        json_doc j(tavo_sub_json(p, i));
        out.emplace_back(j.num("start_ticks"), j.num("end_ticks"));
    }
    return out;
}

using times = std::vector<std::pair<long long, long long>>;

// sub.srt as the file stores it: the cue from 4.5 s to 4.5 s lasts nothing.
const times kSrtTimes = {{1 * kSec, 25 * kSec / 10}, {3 * kSec, 4 * kSec}, {45 * kSec / 10, 45 * kSec / 10},
                         {6 * kSec, 7250 * kMs}};

}  // namespace

TEST(SubtitleExternal, PathAddsAStreamAtTheEnd) {
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    ASSERT_EQ(tavo_nb_streams(p), 2);
    // Success returns the index of the new stream, not 0: clip.mkv holds streams 0 and 1, so the
    // first file added becomes 2.
    ASSERT_EQ(tavo_add_external_subtitle(p, fixture("sub.srt").c_str()), 2);
    EXPECT_EQ(tavo_nb_streams(p), 3);
    EXPECT_EQ(tavo_selected(p, 2), -1);  // not selected
    json_doc st(tavo_stream_json(p, 2));
    EXPECT_EQ(st.str("kind"), "subtitle");
    EXPECT_EQ(st.num("external"), 1);
    EXPECT_EQ(st.str("file"), "sub.srt");
    EXPECT_EQ(cue_times(p, 2), kSrtTimes);
    // The argument counts cues over all streams. clip.mkv has none of its own, so 1 is the second
    // cue of sub.srt.
    EXPECT_STREQ(tavo_sub_text(p, 1), "Line one\nLine two \\ back");
    json_doc cue(tavo_sub_json(p, 0));
    EXPECT_EQ(cue.str("ass"), "0,0,Default,,0,0,0,,Hello \"world\"");

    // an ASS file keeps its event lines, commas in the text included
    ASSERT_EQ(tavo_add_external_subtitle(p, fixture("sub.ass").c_str()), 3);
    // The first two cues overlap between 2 s and 3 s and both keep their own end; unlike pictures,
    // text cues are not cut where the next one starts.
    EXPECT_EQ(cue_times(p, 3), (times{{1 * kSec, 3 * kSec}, {2 * kSec, 45 * kSec / 10}, {5 * kSec, 6 * kSec}}));
    // Cues 0 to 3 belong to sub.srt, so 5 is the second cue of sub.ass.
    EXPECT_STREQ(tavo_sub_text(p, 5), "Top sign, still");
    tavo_close(p);
}

TEST(SubtitleExternal, HostCallbacksWithAndWithoutSeek) {
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    struct {
        bool seek;
        const char *name;
        const char *file;  // reported file name
    } cases[] = {
        {true, "movie.en.srt", "movie.en.srt"},
        {false, "movie.en.srt", "movie.en.srt"},
        {true, nullptr, "external"},  // detected from the data under the hint "sub.srt"
        {false, "", ""},
    };
    // All four cases add to the same player without removing anything, so the expected index
    // climbs from 2 to 5.
    int32_t expect_index = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.seek ? "seek " : "no seek ") + (c.name ? c.name : "(null)"));
        // The host lives for one turn of the loop while the player goes on to the next, so later
        // cue queries must not need its data. The unchanged read count below checks just that.
        mem_host f;
        f.data = read_whole_file(fixture("sub.srt"));
        tavo_io io = mem_io(&f, c.seek, c.seek);
        ASSERT_EQ(tavo_add_external_subtitle_io(p, &io, c.name), expect_index) << tavo_last_error(p);
        EXPECT_GT(f.reads, 0);
        if (!c.seek) {
            // Without seek support the file has to be read straight through: neither a seek nor a
            // size query may reach the host.
            EXPECT_EQ(f.seeks + f.size_calls, 0);
        }
        memset(&io, 0, sizeof io);  // the library keeps its own copy of the record
        const int32_t reads = f.reads;
        EXPECT_EQ(cue_times(p, expect_index), kSrtTimes);
        // A null name and an empty one differ: null is reported as "external", while the empty
        // string is reported as it was given.
        EXPECT_EQ(json_doc(tavo_stream_json(p, expect_index)).str("file"), c.file);
        EXPECT_EQ(f.reads, reads);  // decoded whole when added
        expect_index++;
    }
    tavo_close(p);
}

TEST(SubtitleExternal, WebVttAndTheCapOf4096Cues) {
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    ASSERT_EQ(tavo_add_external_subtitle(p, fixture("sub.vtt").c_str()), 2);
    EXPECT_EQ(cue_times(p, 2), (times{{500 * kMs, 1500 * kMs}, {2 * kSec, 3 * kSec}, {3500 * kMs, 5 * kSec}}));
    EXPECT_STREQ(tavo_sub_text(p, 2), "Third & last");
    ASSERT_EQ(tavo_add_external_subtitle(p, fixture("sub_many.srt").c_str()), 3);
    // The cap holds for each stream by itself: the three WebVTT cues take nothing from the 4096 of
    // the second file, which makes 4099 in all.
    EXPECT_EQ(tavo_sub_count(p), 3 + 4096);
    // The last valid position is 3 + 4095 = 4098. Finding "cue 4095" there shows that the first
    // 4096 cues were kept, numbered from 0.
    EXPECT_STREQ(tavo_sub_text(p, 3 + 4095), "cue 4095");
    tavo_close(p);
}

// Bitmap files carry pictures, cut at each next event like embedded bitmap streams.
TEST(SubtitleExternal, BitmapFileGivesPictures) {
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    ASSERT_EQ(tavo_add_external_subtitle(p, fixture("dvbsub.mkv").c_str()), 2);
    // Each picture ends where the next event starts. The last one has no successor and keeps its
    // 30 s time-out, from 3 s to 33 s.
    EXPECT_EQ(cue_times(p, 2), (times{{500 * kMs, 1500 * kMs},
                                      {1500 * kMs, 2500 * kMs},
                                      {2500 * kMs, 3000 * kMs},
                                      {3000 * kMs, 33000 * kMs}}));
    // The third entry is the event that clears the screen. It carries no picture, so it is listed
    // as an empty text cue and still ends the picture before it.
    const char *kinds[] = {"image", "image", "text", "image"};
    for (int32_t i = 0; i < 4; i++) EXPECT_EQ(json_doc(tavo_sub_json(p, i)).str("kind"), kinds[i]) << i;
    json_doc first(tavo_sub_json(p, 0));
    EXPECT_EQ(first.num("w"), 64);
    EXPECT_EQ(first.num("h"), 16);
    EXPECT_EQ(first.num("x"), 40);
    EXPECT_EQ(first.num("y"), 200);
    EXPECT_EQ(first.str("text"), "");
    tavo_close(p);
}

TEST(SubtitleExternal, EightFilesAtMost) {
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    // The hosts are created up front because each input record refers to one of them: growing the
    // vector inside the loop could move hosts already handed to the player.
    std::vector<mem_host> files(4);
    for (int32_t i = 0; i < 8; i++) {
        int32_t rc;
        // Paths and callbacks take turns to show that both count towards one limit. The odd turns
        // 1, 3, 5 and 7 use hosts 0 to 3.
        if (i % 2 == 0) {
            rc = tavo_add_external_subtitle(p, fixture("sub.srt").c_str());
        } else {
            mem_host &f = files[static_cast<size_t>(i / 2)];
            f.data = read_whole_file(fixture("sub.srt"));
            tavo_io io = mem_io(&f);
            rc = tavo_add_external_subtitle_io(p, &io, "sub.srt");
        }
        ASSERT_EQ(rc, 2 + i);
    }
    // TAVO_ERR_NOMEM also stands for a full table, not just for failed allocation; the message
    // tells which limit was hit.
    EXPECT_EQ(tavo_add_external_subtitle(p, fixture("sub.vtt").c_str()), TAVO_ERR_NOMEM);
    EXPECT_EQ(tavo_last_error_code(p), TAVO_ERR_NOMEM);
    EXPECT_STREQ(tavo_last_error(p), "external subtitle: 8 already added");
    mem_host f;
    f.data = read_whole_file(fixture("sub.vtt"));
    tavo_io io = mem_io(&f);
    EXPECT_EQ(tavo_add_external_subtitle_io(p, &io, "sub.vtt"), TAVO_ERR_NOMEM);
    // The limit is checked before the input is touched, so a refused host sees no read at all.
    EXPECT_EQ(f.reads, 0);
    EXPECT_STREQ(tavo_last_error(p), "external subtitle: 8 already added");
    // the eight stay usable
    EXPECT_EQ(tavo_nb_streams(p), 10);
    // Eight files of four cues each, the one that lasts nothing included.
    EXPECT_EQ(tavo_sub_count(p), 32);
    EXPECT_EQ(cue_times(p, 9), kSrtTimes);
    tavo_close(p);
}

TEST(SubtitleExternal, FullStreamTable) {
    tavo_player *p = tavo_open_path(fixture("many_streams.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    ASSERT_EQ(tavo_nb_streams(p), 64);
    // No external file has been added yet, so it is the 64-stream limit that refuses this one. The
    // error code is the same as for a ninth file, and only the message differs.
    EXPECT_EQ(tavo_add_external_subtitle(p, fixture("sub.srt").c_str()), TAVO_ERR_NOMEM);
    EXPECT_STREQ(tavo_last_error(p), "external subtitle: stream table full");
    mem_host f;
    f.data = read_whole_file(fixture("sub.srt"));
    tavo_io io = mem_io(&f);
    EXPECT_EQ(tavo_add_external_subtitle_io(p, &io, "sub.srt"), TAVO_ERR_NOMEM);
    EXPECT_STREQ(tavo_last_error(p), "external subtitle: stream table full");
    EXPECT_EQ(tavo_nb_streams(p), 64);
    // A refused file leaves neither a stream nor cues behind.
    EXPECT_EQ(tavo_sub_count(p), 0);
    tavo_close(p);
}

TEST(SubtitleExternal, Failures) {
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();

    // argument errors leave no message
    tavo_io no_read{};
    mem_host f;
    f.data = read_whole_file(fixture("sub.srt"));
    tavo_io io = mem_io(&f);
    EXPECT_EQ(tavo_add_external_subtitle(nullptr, fixture("sub.srt").c_str()), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_add_external_subtitle(p, nullptr), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_add_external_subtitle(p, ""), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_add_external_subtitle_io(nullptr, &io, "sub.srt"), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_add_external_subtitle_io(p, nullptr, "sub.srt"), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_add_external_subtitle_io(p, &no_read, "sub.srt"), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_last_error_code(p), TAVO_ERR_ARG);
    EXPECT_STREQ(tavo_last_error(p), "external subtitle: no input record or no read callback");
    // The record of this host was passed only together with a null player, so any read would mean
    // that the input was used before the arguments were checked.
    EXPECT_EQ(f.reads, 0);

    // The rows fail at successive stages: the file does not open, it opens but has no subtitle
    // stream, or it has one that no decoder handles. Only the last gives TAVO_ERR_DECODE.
    struct {
        std::string path;
        int32_t code;
        const char *message;
    } files[] = {
        {fixture("sub.srt") + ".missing", TAVO_ERR_OPEN, "external subtitle open: No such file or directory"},
        {fixture("clip.mkv"), TAVO_ERR_OPEN, "external subtitle: no subtitle stream"},
        {fixture("sub_unknown.mkv"), TAVO_ERR_DECODE, "external subtitle: no decoder"},
    };
    for (const auto &c : files) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tavo_add_external_subtitle(p, c.path.c_str()), c.code);
        EXPECT_EQ(tavo_last_error_code(p), c.code);
        EXPECT_STREQ(tavo_last_error(p), c.message);
        // the same file through callbacks
        if (c.code == TAVO_ERR_OPEN && c.path.find(".missing") != std::string::npos) continue;
        // The missing file was skipped above, as there are no bytes to serve from memory. The
        // other two must give the same code and message as by path.
        mem_host m;
        m.data = read_whole_file(c.path);
        tavo_io mio = mem_io(&m);
        EXPECT_EQ(tavo_add_external_subtitle_io(p, &mio, "file"), c.code);
        EXPECT_STREQ(tavo_last_error(p), c.message);
    }

    // callbacks that fail, or deliver nothing a demuxer recognises
    mem_host broken;
    // Here reading itself fails, which surfaces as an input/output error. The empty host further
    // down reads without error but has no bytes, so the open reports invalid data instead.
    broken.fail_reads_from = 0;
    tavo_io bio = mem_io(&broken, false, false);
    EXPECT_EQ(tavo_add_external_subtitle_io(p, &bio, nullptr), TAVO_ERR_OPEN);
    EXPECT_STREQ(tavo_last_error(p), "external subtitle (io) open: Input/output error");
    mem_host empty;
    tavo_io eio = mem_io(&empty);
    EXPECT_EQ(tavo_add_external_subtitle_io(p, &eio, "empty.srt"), TAVO_ERR_OPEN);
    EXPECT_STREQ(tavo_last_error(p), "external subtitle (io) open: Invalid data found when processing input");

    // one read that fails in the middle of a long file: the cues up to it are not a file
    for (bool seek : {true, false}) {
        SCOPED_TRACE(seek ? "with seek" : "without seek");
        mem_host once;
        // The file must be long enough for the failing read to come after the open has succeeded;
        // that is why the code is TAVO_ERR_IO and not TAVO_ERR_OPEN.
        once.data = read_whole_file(fixture("sub_many.srt"));
        once.fail_reads_from = 3;
        once.fail_reads = 1;
        tavo_io oio = mem_io(&once, seek, seek);
        EXPECT_EQ(tavo_add_external_subtitle_io(p, &oio, "many.srt"), TAVO_ERR_IO);
        EXPECT_STREQ(tavo_last_error(p), "external subtitle: a read of the file failed");
        EXPECT_GT(once.reads, 4);  // it went on past the failure, as FFmpeg's reader does
    }

    // nothing was added by any of these
    EXPECT_EQ(tavo_nb_streams(p), 2);
    // Nine files have failed to load by now, more than the limit of eight. That this one still
    // gets index 2 shows that failures use up neither a file slot nor a stream index.
    ASSERT_EQ(tavo_add_external_subtitle(p, fixture("sub.srt").c_str()), 2);
    tavo_close(p);
}

// A new stream's walk starts at its first cue still on screen where the last seek landed.
TEST(SubtitleExternal, NewStreamWalkStartsAtTheLastSeek) {
    tavo_player *p = tavo_open_path(fixture("clip.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    // The seek comes before the stream exists, so the player has to apply its last seek position
    // to a stream added later. At 2.5 s the cue from 0.5 s to 1.5 s is over, while the one from 2
    // s to 3 s is still showing and comes first.
    ASSERT_EQ(tavo_seek(p, 25 * kSec / 10, 0), 0);
    ASSERT_EQ(tavo_add_external_subtitle(p, fixture("sub.vtt").c_str()), 2);
    char buf[512];
    ASSERT_EQ(tavo_next_subtitle(p, 2, buf, sizeof buf), 0);
    json_doc j(buf);
    EXPECT_EQ(j.str("text"), "Second cue");  // 2.0-3.0 s
    EXPECT_EQ(j.num("start_ticks"), 2 * kSec);
    tavo_close(p);
}

TEST(SubtitleExternal, CliListsEmbeddedAndExternalCues) {
    int status = -1;
    std::string out = run_capture(tavo_cli() + " subs '" + fixture("subs.mkv") + "' --external '" +
                                      fixture("sub.vtt") + "'",
                                  &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> lines;
    // Splits the output at newlines. A final newline moves the position to the end and adds no
    // empty line, and a last line without one is still kept.
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos) nl = out.size();
        lines.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    // Seven embedded cues, three on stream 1 and four on stream 2, then the three of sub.vtt as
    // stream 3.
    ASSERT_EQ(lines.size(), 10u) << out;
    EXPECT_EQ(lines[0], "1\t1.000\t3.000\tHello, world, with commas");
    // A line break inside a cue is printed as a backslash and an n, which keeps one cue to one
    // output line. The backslash that belongs to the text is printed as it is.
    EXPECT_EQ(lines[4], "2\t3.000\t4.000\tLine one\\nLine two \\ back");
    EXPECT_EQ(lines[9], "3\t3.500\t5.000\tThird & last");

    out = run_capture(tavo_cli() + " subs '" + fixture("dvbsub.mkv") + "'", &status);
    EXPECT_EQ(status, 0);
    // A picture has no text to print, so its size and position take that column.
    EXPECT_NE(out.find("1\t0.500\t1.500\t[image 64x16 at 40,200]\n"), std::string::npos) << out;

    // Standard error is merged into the captured output so that the error message can be searched
    // for.
    out = run_capture(tavo_cli() + " subs '" + fixture("clip.mkv") + "' --external /nonexistent.srt 2>&1", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("external subtitle open: No such file or directory"), std::string::npos) << out;
}
