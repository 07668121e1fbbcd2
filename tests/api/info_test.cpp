// The info and stream JSON against ffprobe on the same fixtures.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

// ffprobe's "%f" seconds (microsecond precision) as ticks, exactly.
long long seconds_to_ticks(const std::string &s) {
    // ffprobe leaves out a time it does not know, which arrives here as an empty string and counts
    // as 0.
    if (s.empty()) return 0;
    // The sign is taken off the text first, because the whole part of "-0.021333" parses as 0 and
    // would lose it. That value gives whole 0 and fraction 213330, so -213330 ticks.
    bool neg = s[0] == '-';
    std::string t = neg ? s.substr(1) : s;
    size_t dot = t.find('.');
    long long whole = strtoll(t.substr(0, dot).c_str(), nullptr, 10);
    std::string frac = dot == std::string::npos ? "" : t.substr(dot + 1);
    // Padding to seven digits makes the fraction a count of ticks: "5" becomes "5000000", half a
    // second. Working on digits avoids the rounding a double would bring, so results can be
    // compared for equality.
    frac = (frac + "0000000").substr(0, 7);
    long long ticks = whole * 10000000LL + strtoll(frac.c_str(), nullptr, 10);
    return neg ? -ticks : ticks;
}

// Names come out in document order, so comparing two lists checks the order of the members as well
// as their presence.
std::vector<std::string> keys(yyjson_val *obj) {
    std::vector<std::string> out;
    yyjson_obj_iter it = yyjson_obj_iter_with(obj);
    yyjson_val *k;
    while ((k = yyjson_obj_iter_next(&it))) out.push_back(yyjson_get_str(k));
    return out;
}

// Attachments fall under "unknown" here, which is why the attachment check further down looks at
// ffprobe's codec_type and not at the kind.
std::string kind_of(const std::string &codec_type) {
    if (codec_type == "video" || codec_type == "audio" || codec_type == "subtitle" || codec_type == "data") return codec_type;
    return "unknown";
}

// The members every stream object starts with, in the order they are written; a new one has to be
// added at its exact place.
const std::vector<std::string> kCommon = {"index", "kind", "codec", "profile", "level", "bit_rate",
                                          "language", "title", "disposition", "forced"};

// Builds the full list for one kind: the common members, then those of the kind, then
// variant_bitrate and tags, which close every stream object. A "data" or "unknown" stream has no
// members of its own.
std::vector<std::string> expected_keys(const std::string &kind) {
    std::vector<std::string> k = kCommon;
    std::vector<std::string> extra;
    if (kind == "video")
        extra = {"width", "height", "pix_fmt", "sar", "fps", "bit_depth", "hdr", "hdr10plus_present",
                 "rotation", "full_range", "field_order", "matrix"};
    if (kind == "audio") extra = {"sample_rate", "channels", "sample_fmt", "layout"};
    if (kind == "subtitle") extra = {"external", "file", "image_subtitle"};
    k.insert(k.end(), extra.begin(), extra.end());
    k.push_back("variant_bitrate");
    k.push_back("tags");
    return k;
}

// The same tags as ffprobe's (which leaves the member out when there are none).
::testing::AssertionResult same_tags(yyjson_val *ours, yyjson_val *probe) {
    // Our side must always be an object, even when empty; only ffprobe's may be absent, and then
    // ours must have no members. yyjson_equals ignores the order of object members, so only names
    // and values count.
    if (!yyjson_is_obj(ours)) return ::testing::AssertionFailure() << "no tags object";
    if (!probe && yyjson_obj_size(ours) == 0) return ::testing::AssertionSuccess();
    if (probe && yyjson_equals(ours, probe)) return ::testing::AssertionSuccess();
    // The texts are made only for the failure message. yyjson allocates them with malloc when
    // given no allocator, so they are released with free, which also accepts the null of a missing
    // probe.
    char *a = yyjson_val_write(ours, 0, nullptr), *b = probe ? yyjson_val_write(probe, 0, nullptr) : nullptr;
    ::testing::AssertionResult r = ::testing::AssertionFailure() << "tags " << (a ? a : "") << " vs ffprobe's " << (b ? b : "none");
    free(a);
    free(b);
    return r;
}

class InfoVsFfprobe : public ::testing::TestWithParam<const char *> {};

// Runs once per fixture. It goes through the info document from the top: format, streams,
// attachments, chapters, then the selection, which is worked out from what the stream loop
// collected.
TEST_P(InfoVsFfprobe, SameFacts) {
    std::string path = fixture(GetParam());
    player_ptr p(tavo_open_path(path.c_str(), nullptr));
    ASSERT_TRUE(p) << tavo_last_open_error();
    doc_ptr probe = ffprobe_json(path);
    ASSERT_TRUE(probe);
    // Copied into a string because the returned text lives in a buffer that the tavo_stream_json
    // calls in the loop below write over.
    std::string info_text = tavo_info_json(p.get());
    doc_ptr info = parse_json(info_text);
    ASSERT_TRUE(info) << info_text;
    {
        // Written without whitespace, in the shape a JSON writer gives the same document.
        size_t len = 0;
        // Parsing and writing again must give the same bytes, so stray spaces or a different way
        // of escaping fail here even though the document would still parse.
        char *again = yyjson_write(info.get(), 0, &len);
        EXPECT_EQ(std::string(again, len), info_text);
        free(again);
    }

    yyjson_val *root = yyjson_doc_get_root(info.get());
    EXPECT_EQ(keys(root),
              (std::vector<std::string>{"format", "chapters", "attachments", "streams", "selected", "bytes_read", "tags"}));
    yyjson_val *pr = yyjson_doc_get_root(probe.get());
    yyjson_val *pf = yyjson_obj_get(pr, "format");
    yyjson_val *f = yyjson_obj_get(root, "format");
    EXPECT_EQ(keys(f), (std::vector<std::string>{"format_name", "title", "duration_ticks", "bitrate", "start_time_ticks",
                                                 "nb_streams", "probe_score"}));
    EXPECT_EQ(jstr(f, "format_name"), jstr(pf, "format_name"));
    EXPECT_EQ(jstr(f, "title"), jtag(pf, "title"));
    // ffprobe prints seconds as text, and both the JSON member and the direct getter have to agree
    // with the converted value.
    long long duration = seconds_to_ticks(jstr(pf, "duration"));
    long long start = seconds_to_ticks(jstr(pf, "start_time"));
    EXPECT_EQ(jlong(f, "duration_ticks"), duration);
    EXPECT_EQ(tavo_duration_ticks(p.get()), duration);
    EXPECT_EQ(jlong(f, "start_time_ticks"), start);
    EXPECT_EQ(tavo_start_time_ticks(p.get()), start);
    EXPECT_EQ(jlong(f, "bitrate"), jlong(pf, "bit_rate"));
    EXPECT_EQ(jlong(f, "probe_score"), jlong(pf, "probe_score"));
    // The player lists at most 64 streams. ffprobe may list more, so the count is capped here and
    // the loop below stays within both arrays.
    long long nb = std::min<long long>(jlong(pf, "nb_streams"), 64);
    EXPECT_EQ(jlong(f, "nb_streams"), nb);
    EXPECT_EQ(tavo_nb_streams(p.get()), nb);
    EXPECT_EQ(jlong(root, "bytes_read"), 0);
    // every container tag, as ffprobe lists them
    EXPECT_TRUE(same_tags(yyjson_obj_get(root, "tags"), yyjson_obj_get(pf, "tags")));
    EXPECT_EQ(tavo_bytes_read(p.get()), 0);

    // Streams, one by one, and each equal to its own tavo_stream_json text.
    yyjson_val *streams = yyjson_obj_get(root, "streams");
    yyjson_val *pstreams = yyjson_obj_get(pr, "streams");
    ASSERT_EQ((long long)yyjson_arr_size(streams), nb);
    // the open's own choice: the first video; the audio flagged default, else the first; a
    // forced subtitle in the audio's language (or without one), else one flagged default
    int first_video = -1, first_audio = -1, default_audio = -1, forced_sub = -1, default_sub = -1;
    // Languages by stream index, needed after the loop to decide whether the forced subtitle suits
    // the chosen audio.
    std::vector<std::string> langs;
    // The expected attachments array is put together as text during the stream loop; it stays "[]"
    // when the fixture has none.
    std::string attachments = "[";
    for (long long i = 0; i < nb; i++) {
        SCOPED_TRACE("stream " + std::to_string(i));
        yyjson_val *s = yyjson_arr_get(streams, i);
        yyjson_val *ps = yyjson_arr_get(pstreams, i);
        std::string kind = kind_of(jstr(ps, "codec_type"));
        EXPECT_EQ(keys(s), expected_keys(kind));
        EXPECT_TRUE(same_tags(yyjson_obj_get(s, "tags"), yyjson_obj_get(ps, "tags")));
        EXPECT_EQ(jlong(s, "index"), i);
        EXPECT_EQ(jstr(s, "kind"), kind);
        std::string codec = jstr(ps, "codec_name");
        EXPECT_EQ(jstr(s, "codec"), codec.empty() ? "unknown" : codec);
        EXPECT_EQ(jlong(s, "bit_rate"), jlong(ps, "bit_rate"));
        EXPECT_EQ(jstr(s, "language"), jtag(ps, "language"));
        EXPECT_EQ(jstr(s, "title"), jtag(ps, "title"));
        yyjson_val *disp = yyjson_obj_get(ps, "disposition");
        langs.push_back(jtag(ps, "language"));
        // The "< 0" tests keep the first stream that carries the flag; later ones do not replace
        // it.
        if (kind == "audio" && default_audio < 0 && jlong(disp, "default")) default_audio = int(i);
        if (kind == "subtitle" && forced_sub < 0 && jlong(disp, "forced")) forced_sub = int(i);
        if (kind == "subtitle" && default_sub < 0 && jlong(disp, "default")) default_sub = int(i);
        EXPECT_EQ(jlong(s, "forced"), jlong(disp, "forced"));
        // The disposition is FFmpeg's bit mask: bit 0 is default and 0x40 is forced. A forced
        // subtitle with no other flag therefore shows 64 with "forced" 1.
        EXPECT_EQ(jlong(s, "disposition") & 1, jlong(disp, "default"));
        EXPECT_EQ((jlong(s, "disposition") & 0x40) != 0, jlong(s, "forced") == 1);
        if (kind == "video") {
            if (first_video < 0) first_video = int(i);
            EXPECT_EQ(jlong(s, "width"), jlong(ps, "width"));
            EXPECT_EQ(jlong(s, "height"), jlong(ps, "height"));
            EXPECT_EQ(jlong(s, "level"), jlong(ps, "level"));
            EXPECT_EQ(jstr(s, "fps"), jstr(ps, "avg_frame_rate"));
            std::string sar = jstr(ps, "sample_aspect_ratio");
            // ffprobe writes the ratio as "1:1" and the player as "1/1". When ffprobe gives none,
            // the player reports "0/1".
            if (!sar.empty()) sar[sar.find(':')] = '/';
            EXPECT_EQ(jstr(s, "sar"), sar.empty() ? "0/1" : sar);
            EXPECT_EQ(jlong(s, "bit_depth"), jlong(ps, "bits_per_raw_sample"));  // 8-bit H.264 fixtures
            EXPECT_TRUE(yyjson_is_null(yyjson_obj_get(s, "hdr")));
            EXPECT_EQ(jlong(s, "hdr10plus_present"), 0);
        } else if (kind == "audio") {
            if (first_audio < 0) first_audio = int(i);
            EXPECT_EQ(jlong(s, "sample_rate"), jlong(ps, "sample_rate"));
            EXPECT_EQ(jlong(s, "channels"), jlong(ps, "channels"));
            // Compared only where ffprobe names a layout; a stream without one is not held to any
            // text.
            if (!jstr(ps, "channel_layout").empty()) {
                EXPECT_EQ(jstr(s, "layout"), jstr(ps, "channel_layout"));
            }
        } else if (kind == "subtitle") {
            EXPECT_EQ(jlong(s, "external"), 0);
            EXPECT_EQ(jstr(s, "file"), "");
        }
        if (jstr(ps, "codec_type") == "attachment") {
            // The text starts as "[", so a length above 1 means an entry is already there and a
            // comma is due. Names go in unescaped, so the fixtures' file names must not need JSON
            // escapes.
            attachments += std::string(attachments.size() > 1 ? "," : "") + "{\"index\":" + std::to_string(i) +
                           ",\"filename\":\"" + jtag(ps, "filename") + "\",\"mimetype\":\"" + jtag(ps, "mimetype") +
                           "\",\"bytes\":" + std::to_string(jlong(ps, "extradata_size")) + "}";
        }
        // The stream's own text is the same object.
        size_t len = 0;
        char *written = yyjson_val_write(s, 0, &len);
        std::string own = tavo_stream_json(p.get(), int32_t(i));
        EXPECT_EQ(own, std::string(written, len));
        free(written);
    }
    attachments += "]";
    EXPECT_TRUE(has_members(info_text, "{\"attachments\":" + attachments + "}"));

    // Chapters: all of them, whatever chapters_min says, relative to the start.
    yyjson_val *chapters = yyjson_obj_get(root, "chapters");
    yyjson_val *pchapters = yyjson_obj_get(pr, "chapters");
    ASSERT_EQ(yyjson_arr_size(chapters), yyjson_arr_size(pchapters));
    // Only a positive start is subtracted; with a negative or zero start the chapter times stay as
    // they are in the file.
    long long offset = start > 0 ? start : 0;
    for (size_t i = 0; i < yyjson_arr_size(chapters); i++) {
        yyjson_val *c = yyjson_arr_get(chapters, i);
        yyjson_val *pc = yyjson_arr_get(pchapters, i);
        EXPECT_EQ(keys(c), (std::vector<std::string>{"title", "start_ticks", "end_ticks"}));
        std::string tb = jstr(pc, "time_base");
        // atof stops at the slash, so "1/1000" gives 1 here and 1000 from the part after it. A
        // chapter start of 5000 then becomes 5000 * 10000000 / 1000 = 50000000 ticks, less the
        // offset.
        double tb_num = atof(tb.c_str()), tb_den = atof(tb.substr(tb.find('/') + 1).c_str());
        auto ticks = [&](long long t) { return (long long)((tb_num * (double)t) * 10000000.0 / tb_den) - offset; };
        EXPECT_EQ(jlong(c, "start_ticks"), ticks(jlong(pc, "start")));
        EXPECT_EQ(jlong(c, "end_ticks"), ticks(jlong(pc, "end")));
        EXPECT_EQ(jstr(c, "title"), jtag(pc, "title"));
    }

    yyjson_val *sel = yyjson_obj_get(root, "selected");
    EXPECT_EQ(keys(sel), (std::vector<std::string>{"video", "audio", "sub_primary", "sub_secondary"}));
    EXPECT_EQ(jlong(sel, "video"), first_video);
    // Stays -1 when the file has no audio, which the next check also expects of the selection.
    const int audio = default_audio >= 0 ? default_audio : first_audio;
    EXPECT_EQ(jlong(sel, "audio"), audio);
    // The forced subtitle fits unless both languages are known and differ: "ger" beside "eng"
    // audio does not fit, while either one untagged does. The audio < 0 test must come before
    // langs[audio], which would otherwise be indexed with -1.
    const bool forced_fits = forced_sub >= 0 && (langs[forced_sub].empty() || audio < 0 || langs[audio].empty() ||
                                                 langs[forced_sub] == langs[audio]);
    // Without a fitting forced subtitle the first one flagged default is expected, or -1 when
    // there is none.
    EXPECT_EQ(jlong(sel, "sub_primary"), forced_fits ? forced_sub : default_sub);
    // Opening a file never fills the second subtitle slot in these fixtures.
    EXPECT_EQ(jlong(sel, "sub_secondary"), -1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InfoVsFfprobe,
                         ::testing::Values("clip.mkv", "clip.mp4", "chapters.mkv", "one_chapter.mkv", "font_attached.mkv",
                                           "reports.mkv", "video_only.mkv", "audio_only.mkv", "audio_first.mkv",
                                           "data_stream.mov", "many_streams.mkv"),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so "clip.mkv" becomes "clip_mkv". Keeping the
                             // extension is what keeps it apart from "clip_mp4", as names must be
                             // unique.
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             return n;
                         });

TEST(Info, ExactObjectsWithEscaping) {
    std::string path = fixture("reports.mkv");
    player_ptr p(tavo_open_path(path.c_str(), nullptr));
    ASSERT_TRUE(p);
    // the title keeps its escapes as written: quote, backslash, \u00XX for control characters, \t
    const std::string sub = tavo_stream_json(p.get(), 2);
    // Searches the raw text, so it is the escapes themselves that are compared and not the title
    // they stand for.
    EXPECT_NE(sub.find(R"("title":"Say \"hi\" \\ \u0001\ttab")"), std::string::npos) << sub;
    EXPECT_TRUE(has_members(sub, R"({"index":2,"kind":"subtitle","codec":"subrip","profile":-99,"level":-99,"bit_rate":0,)"
                                 R"("language":"ger","title":"Say \"hi\" \\ \u0001\ttab","disposition":64,"forced":1,)"
                                 R"("external":0,"file":"","image_subtitle":0})"));
    EXPECT_TRUE(has_members(tavo_stream_json(p.get(), 3),
                            R"({"index":3,"kind":"unknown","codec":"ttf","profile":-99,"level":-99,"bit_rate":0,)"
                            R"("language":"","title":"","disposition":0,"forced":0})"));
    // An attachment whose MIME type FFmpeg does not know has no codec descriptor.
    EXPECT_TRUE(has_members(tavo_stream_json(p.get(), 4),
                            R"({"index":4,"kind":"unknown","codec":"unknown","profile":-99,"level":-99,"bit_rate":0,)"
                            R"("language":"","title":"","disposition":0,"forced":0})"));
    std::string info = tavo_info_json(p.get());
    EXPECT_NE(info.find(R"("title":"Report \"set\" \\ one")"), std::string::npos) << info;
    EXPECT_TRUE(has_members(info, R"({"format":{"format_name":"matroska,webm","title":"Report \"set\" \\ one"}})"));
    EXPECT_TRUE(has_members(tavo_stream_json(p.get(), 1), R"({"sample_rate":48000,"channels":2,"layout":"stereo"})"));
    // Only the presence of the sample format is checked, not its value.
    EXPECT_TRUE(json_doc(tavo_stream_json(p.get(), 1)).get("sample_fmt"));
    EXPECT_TRUE(has_members(tavo_stream_json(p.get(), 0), R"({"width":64,"height":48,"pix_fmt":0,"sar":"1/1","fps":"25/1",)"
                                                          R"("bit_depth":8,"hdr":null,"hdr10plus_present":0,"rotation":0,)"
                                                          R"("full_range":0,"field_order":"progressive","matrix":2})"));
}

// Pins down who owns the returned text: the player keeps one buffer, and the next info or stream
// call overwrites it. A caller that needs the text longer has to copy it, as this test does.
TEST(Info, SharedBufferAndRanges) {
    std::string path = fixture("clip.mkv");
    player_ptr p(tavo_open_path(path.c_str(), nullptr));
    ASSERT_TRUE(p);
    const char *info = tavo_info_json(p.get());
    std::string copy = info;
    // The cached arrays make a second call give the same text.
    EXPECT_EQ(std::string(tavo_info_json(p.get())), copy);
    info = tavo_info_json(p.get());
    const char *stream = tavo_stream_json(p.get(), 0);
    // Both sides are const char pointers, so this compares addresses. The info text contains the
    // stream object and is longer, so the buffer had no need to grow and move.
    EXPECT_EQ(stream, info);  // one buffer, already large enough
    // The old pointer now reads the stream's text, which shows the overwrite.
    EXPECT_NE(std::string(info), copy);
    EXPECT_TRUE(has_members(info, R"({"index":0,"kind":"video"})"));

    // A rejected index answers "{}" and has already reset the shared text.
    EXPECT_STREQ(tavo_stream_json(p.get(), 2), "{}");
    // Read through the pointer from before the rejected call: the buffer was emptied although "{}"
    // was returned.
    EXPECT_STREQ(info, "");
    EXPECT_STREQ(tavo_stream_json(p.get(), -1), "{}");
    EXPECT_STREQ(tavo_stream_json(p.get(), INT32_MAX), "{}");
    // An index out of range is answered but not recorded as an error on the player.
    EXPECT_EQ(tavo_last_error_code(p.get()), 0);

    EXPECT_EQ(tavo_stream_index_at(p.get(), 0), 0);
    EXPECT_EQ(tavo_stream_index_at(p.get(), 1), 1);
    // This fixture has two streams, so 2 is the first index past the end.
    EXPECT_EQ(tavo_stream_index_at(p.get(), 2), -1);
    EXPECT_EQ(tavo_stream_index_at(p.get(), -1), -1);
    EXPECT_EQ(tavo_last_seek_landed_ticks(p.get()), 0);

    // Every getter accepts a null player and gives a neutral value: "{}" for texts, 0 for numbers
    // and -1 for an index.
    EXPECT_STREQ(tavo_info_json(nullptr), "{}");
    EXPECT_STREQ(tavo_stream_json(nullptr, 0), "{}");
    EXPECT_EQ(tavo_nb_streams(nullptr), 0);
    EXPECT_EQ(tavo_stream_index_at(nullptr, 0), -1);
    EXPECT_EQ(tavo_duration_ticks(nullptr), 0);
    EXPECT_EQ(tavo_start_time_ticks(nullptr), 0);
    EXPECT_EQ(tavo_bytes_read(nullptr), 0);
    EXPECT_EQ(tavo_last_seek_landed_ticks(nullptr), 0);
}

// Checks both sides of the cap: index 63 is the last stream that can be described, and 64 is
// refused like any other index out of range.
TEST(Info, StreamTableCapsAt64) {
    std::string path = fixture("many_streams.mkv");
    player_ptr p(tavo_open_path(path.c_str(), nullptr));
    ASSERT_TRUE(p);
    EXPECT_EQ(tavo_nb_streams(p.get()), 64);
    EXPECT_TRUE(has_members(tavo_stream_json(p.get(), 63), R"({"index":63,"kind":"audio"})"));
    EXPECT_STREQ(tavo_stream_json(p.get(), 64), "{}");
}

}  // namespace
