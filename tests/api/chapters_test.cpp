// Chapter and attachment queries against ffprobe and FFmpeg's attachment dump.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

// A file that can't be opened gives an empty vector, which the caller notices as a size that
// differs from ffprobe's.
std::vector<unsigned char> file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Compares each chapter with ffprobe's listing, then tries names and numbers that match nothing,
// and last changes chapters_min on the open player.
TEST(Chapters, FieldsMatchFfprobe) {
    player_ptr p = open_player("chapters.mkv");
    ASSERT_TRUE(p);
    doc_ptr probe = ffprobe_json(fixture("chapters.mkv"));
    // This and the values taken from it point into the document that probe owns, so probe has to
    // live to the end of the test.
    yyjson_val *pr = yyjson_doc_get_root(probe.get());
    yyjson_val *chapters = yyjson_obj_get(pr, "chapters");
    ASSERT_EQ(tavo_chapter_count(p.get()), 3);
    ASSERT_EQ(yyjson_arr_size(chapters), 3u);
    long long start = tavo_start_time_ticks(p.get());
    // Chapter times count from the start of the file's timeline; a start of zero or below shifts
    // nothing.
    long long offset = start > 0 ? start : 0;
    for (int32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        yyjson_val *c = yyjson_arr_get(chapters, i);
        std::string tb = jstr(c, "time_base");
        // atof stops at the slash, so "1/1000" gives 1 for the whole text and 1000 for the part
        // after it.
        double tb_num = atof(tb.c_str()), tb_den = atof(tb.substr(tb.find('/') + 1).c_str());
        // With a time base of 1/1000 a chapter time of 2500 becomes 1 * 2500 * 1e7 / 1000 =
        // 25000000 ticks, less the start offset. The cast cuts off a fraction instead of rounding
        // it.
        auto ticks = [&](long long t) { return std::to_string((long long)((tb_num * (double)t) * 1e7 / tb_den) - offset); };
        EXPECT_EQ(tavo_chapter_field(p.get(), i, "title"), jtag(c, "title"));  // not escaped
        EXPECT_EQ(tavo_chapter_field(p.get(), i, "start_ticks"), ticks(jlong(c, "start")));
        EXPECT_EQ(tavo_chapter_field(p.get(), i, "end_ticks"), ticks(jlong(c, "end")));
        EXPECT_EQ(tavo_chapter_field(p.get(), i, "id"), std::to_string(jlong(c, "id")));
    }
    EXPECT_STREQ(tavo_chapter_field(p.get(), 1, "title"), "Middle \"part\"");
    EXPECT_STREQ(tavo_chapter_field(p.get(), 2, "end_ticks"), "100000000");

    // Anything else gives the empty text.
    for (const char *bad : {"Title", "TITLE", "", "start", "end_ticks "})
        EXPECT_STREQ(tavo_chapter_field(p.get(), 0, bad), "") << bad;
    // A null name, a number below or past the list and a null player all answer with empty text
    // and not a null pointer, which EXPECT_STREQ would tell apart from "".
    EXPECT_STREQ(tavo_chapter_field(p.get(), 0, nullptr), "");
    EXPECT_STREQ(tavo_chapter_field(p.get(), -1, "title"), "");
    EXPECT_STREQ(tavo_chapter_field(p.get(), 3, "title"), "");
    EXPECT_STREQ(tavo_chapter_field(nullptr, 0, "title"), "");
    EXPECT_EQ(tavo_chapter_count(nullptr), 0);

    // chapters_min is read on every call.
    ASSERT_EQ(tavo_set_config(p.get(), "{\"chapters_min\":4}"), 0);
    // Three chapters are fewer than four, so the list counts as empty, and chapter 0 can't be read
    // either. A minimum equal to the number of chapters, as set below, shows them again.
    EXPECT_EQ(tavo_chapter_count(p.get()), 0);
    EXPECT_STREQ(tavo_chapter_field(p.get(), 0, "title"), "");
    ASSERT_EQ(tavo_set_config(p.get(), "{\"chapters_min\":3}"), 0);
    EXPECT_EQ(tavo_chapter_count(p.get()), 3);
}

TEST(Chapters, ChaptersMinHidesAShortList) {
    // The file has one chapter. Without a setting it is hidden, as with a minimum of 2; 1 shows
    // it, and 0 or a negative number acts as no minimum at all.
    struct min_case {
        const char *config;
        int32_t count;
    } cases[] = {{nullptr, 0}, {"{\"chapters_min\":2}", 0}, {"{\"chapters_min\":1}", 1}, {"{\"chapters_min\":0}", 1},
                 {"{\"chapters_min\":-4}", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config ? c.config : "default");
        player_ptr p = open_player("one_chapter.mkv", c.config);
        ASSERT_TRUE(p);
        EXPECT_EQ(tavo_chapter_count(p.get()), c.count);
        std::string info = tavo_info_json(p.get());
        // The info text lists the chapter whatever the setting.
        std::string listed = "\"chapters\":[{\"title\":\"Only\",\"start_ticks\":0,\"end_ticks\":40000000}]";
        EXPECT_NE(info.find(listed), std::string::npos) << info;
        EXPECT_STREQ(tavo_chapter_field(p.get(), 0, "title"), c.count ? "Only" : "");
        EXPECT_STREQ(tavo_chapter_field(p.get(), 0, "start_ticks"), c.count ? "0" : "");
    }
    // A minimum of 0 does not invent a chapter for a file that has none.
    player_ptr none = open_player("clip.mkv", "{\"chapters_min\":0}");
    ASSERT_TRUE(none);
    EXPECT_EQ(tavo_chapter_count(none.get()), 0);
    EXPECT_STREQ(tavo_chapter_field(none.get(), 0, "id"), "");
}

// Takes ffmpeg's dump of each attachment as the reference for the bytes and ffprobe's stream entry
// for the fields.
TEST(Attachments, FieldsAndBytesMatchFfmpeg) {
    player_ptr p = open_player("reports.mkv");
    ASSERT_TRUE(p);
    doc_ptr probe = ffprobe_json(fixture("reports.mkv"));
    yyjson_val *streams = yyjson_obj_get(yyjson_doc_get_root(probe.get()), "streams");
    std::string dir = scratch_dir();
    // Maps an attachment's number to its stream index: attachment 0 is stream 3 and attachment 1
    // is stream 4. The library's calls take the first, ffmpeg and ffprobe the second.
    std::vector<int> slots;
    for (size_t i = 0; i < yyjson_arr_size(streams); i++)
        if (jstr(yyjson_arr_get(streams, i), "codec_type") == "attachment") slots.push_back(int(i));
    ASSERT_EQ(slots, (std::vector<int>{3, 4}));
    ASSERT_EQ(tavo_attachment_count(p.get()), 2);

    std::string dump = "ffmpeg -v error -nostdin -y";
    // -dump_attachment is an input option, so these have to stand before -i in the command.
    for (int s : slots) dump += " -dump_attachment:" + std::to_string(s) + " '" + dir + "/a" + std::to_string(s) + "'";
    int status = -1;
    // ffmpeg wants an output even when only the dump matters; -t 0 with the null muxer gives it
    // one without converting the streams.
    run_capture("cd '" + dir + "' && " + dump + " -i '" + fixture("reports.mkv") + "' -t 0 -f null - 2>&1", &status);
    ASSERT_EQ(status, 0);

    for (int32_t k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        yyjson_val *ps = yyjson_arr_get(streams, slots[k]);
        std::vector<unsigned char> expect = file_bytes(dir + "/a" + std::to_string(slots[k]));
        // ffprobe reports an attachment's content as extradata, so this checks the reference dump
        // itself before the library is compared with it.
        ASSERT_EQ((long long)expect.size(), jlong(ps, "extradata_size"));
        EXPECT_EQ(tavo_attachment_field(p.get(), k, "filename"), jtag(ps, "filename"));
        EXPECT_EQ(tavo_attachment_field(p.get(), k, "mimetype"), jtag(ps, "mimetype"));
        EXPECT_EQ(tavo_attachment_field(p.get(), k, "bytes"), std::to_string(expect.size()));
        EXPECT_EQ(tavo_attachment_field(p.get(), k, "stream"), std::to_string(slots[k]));
        EXPECT_STREQ(tavo_attachment_field(p.get(), k, "Filename"), "");

        // Size query, a destination one byte short, then the real copy.
        int32_t size = int32_t(expect.size());
        EXPECT_EQ(tavo_attachment_data(p.get(), k, nullptr, 0), size);
        EXPECT_EQ(tavo_attachment_data(p.get(), k, nullptr, size), size);
        // Filled with a fixed pattern, so that a partial copy into the short destination would
        // show.
        std::vector<unsigned char> got(expect.size(), 0xAB);
        // The result is the full size even when nothing was copied, so a caller must compare it
        // with its own capacity to know whether the bytes arrived.
        EXPECT_EQ(tavo_attachment_data(p.get(), k, got.data(), size - 1), size);
        EXPECT_EQ(std::vector<unsigned char>(expect.size(), 0xAB), got) << "nothing may be copied";
        EXPECT_EQ(tavo_attachment_data(p.get(), k, got.data(), size), size);
        EXPECT_TRUE(got == expect);
        // 16 bytes more than needed: the result is still the attachment's size, and the last spare
        // byte must keep its pattern.
        std::vector<unsigned char> roomy(expect.size() + 16, 0xCD);
        EXPECT_EQ(tavo_attachment_data(p.get(), k, roomy.data(), int32_t(roomy.size())), size);
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), roomy.begin()));
        EXPECT_EQ(roomy.back(), 0xCD);
    }
    EXPECT_STREQ(tavo_attachment_field(p.get(), 1, "mimetype"), "font/ttf");

    unsigned char byte = 0;
    // 2 is the first number past the end. INT32_MAX has to stay last, because the error text
    // checked further down names 2147483647.
    for (int32_t bad : {2, -1, INT32_MAX}) {
        EXPECT_EQ(tavo_attachment_data(p.get(), bad, &byte, 1), TAVO_ERR_RANGE) << bad;
        EXPECT_STREQ(tavo_attachment_field(p.get(), bad, "filename"), "") << bad;
    }
    EXPECT_EQ(tavo_attachment_data(nullptr, 0, &byte, 1), TAVO_ERR_RANGE);
    EXPECT_STREQ(tavo_attachment_field(nullptr, 0, "filename"), "");
    EXPECT_STREQ(tavo_attachment_field(p.get(), 0, nullptr), "");
    EXPECT_EQ(tavo_attachment_count(nullptr), 0);
    // each refused index is recorded on the player; the calls without one record nothing
    EXPECT_EQ(tavo_last_error_code(p.get()), TAVO_ERR_RANGE);
    EXPECT_STREQ(tavo_last_error(p.get()), "attachment 2147483647 out of range");

    player_ptr clip = open_player("clip.mkv");
    ASSERT_TRUE(clip);
    EXPECT_EQ(tavo_attachment_count(clip.get()), 0);
    // Asking for the size of a missing attachment is an error too, not a size of 0.
    EXPECT_EQ(tavo_attachment_data(clip.get(), 0, nullptr, 0), TAVO_ERR_RANGE);
}

// Pins down how long a returned text lasts: a player's field, configuration and buffer texts share
// one buffer, so a caller has to copy a text before it asks for the next.
TEST(Attachments, FieldTextSharesItsBuffer) {
    player_ptr p = open_player("font_attached.mkv");
    ASSERT_TRUE(p);
    const char *name = tavo_attachment_field(p.get(), 0, "filename");
    EXPECT_STREQ(name, "DejaVuSans.ttf");
    // The next writer of the same buffer replaces the text behind the pointer.
    const char *config = tavo_get_config(p.get());
    // Both sides are const char pointers, so EXPECT_EQ compares the addresses and not the texts.
    EXPECT_EQ(config, name);
    EXPECT_TRUE(has_keys(name, {"read_size"}));  // the configuration text
    name = tavo_attachment_field(p.get(), 0, "filename");
    const char *buffer = tavo_buffer_status(p.get());
    EXPECT_EQ(buffer, name);
    EXPECT_TRUE(has_keys(name, {"video_packets"}));  // the buffer text
    // A name that matches none still resets the buffer; an out-of-range number does not touch it.
    name = tavo_attachment_field(p.get(), 0, "mimetype");
    // The empty text for a bad number comes from elsewhere, so the earlier pointer still reads as
    // the MIME type on the next line.
    EXPECT_STREQ(tavo_attachment_field(p.get(), 5, "filename"), "");
    EXPECT_STREQ(name, "application/x-truetype-font");
    EXPECT_STREQ(tavo_attachment_field(p.get(), 0, "nope"), "");
    EXPECT_STREQ(name, "");

    player_ptr c = open_player("chapters.mkv");
    ASSERT_TRUE(c);
    const char *title = tavo_chapter_field(c.get(), 0, "title");
    EXPECT_STREQ(title, "Opening");
    EXPECT_STREQ(tavo_chapter_field(c.get(), 9, "title"), "");
    EXPECT_STREQ(title, "Opening");
    // Chapter fields reuse their buffer in the same way: the address is that of the title, which
    // now reads as the id.
    EXPECT_EQ(tavo_chapter_field(c.get(), 0, "id"), title);
    EXPECT_STREQ(title, "1");
}

}  // namespace
