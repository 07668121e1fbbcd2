// Every JSON string the library writes is valid UTF-8: well-formed characters pass whole, each
// ill-formed piece becomes one U+FFFD (the maximal ill-formed prefix rule), and cuts never
// split a character.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <string>

#include "player/player.hpp"
#include "session/session.hpp"
#include "util/buf.hpp"
#include "util/text.hpp"

namespace {

const std::string R = "\xef\xbf\xbd";  // U+FFFD

std::string json_of(const std::string &in) {
    tavo_buf b{};
    tavo_buf_json_str(&b, in.c_str());
    std::string out = b.data ? std::string(b.data, b.len) : std::string();
    tavo_buf_free(&b);
    return out;
}

TEST(Utf8, JsonStringsReplaceIllFormedPieces) {
    struct utf8_case {
        const char *what;
        std::string in;
        std::string out;  // between the quotes
    } cases[] = {
        {"latin-1 title", "caf\xe9", "caf" + R},
        {"latin-1 before ASCII", "\xe9t\xe9", R + "t" + R},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"largest and smallest of each length", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        {"lone continuation bytes", "\x80\xbf", R + R},
        {"overlong two bytes", "\xc0\xaf\xc1\xbf", R + R + R + R},
        {"overlong three bytes", "\xe0\x80\xaf", R + R + R},
        {"overlong four bytes", "\xf0\x80\x80\xaf", R + R + R + R},
        {"surrogate", "\xed\xa0\x80", R + R + R},
        {"above U+10FFFF", "\xf4\x90\x80\x80", R + R + R + R},
        {"never used bytes", "\xf5\xff", R + R},
        {"truncated three bytes before ASCII", "\xe2\x82x", R + "x"},
        {"truncated four bytes at the end", "a\xf0\x9f\x98", "a" + R},
        {"lead followed by a lead", "\xc3\xc3\xa9", R + "\xc3\xa9"},
    };
    for (const auto &c : cases) {
        const std::string json = json_of(c.in);
        EXPECT_EQ(json, "\"" + c.out + "\"") << c.what;
        // a strict parser takes it and gives back the same characters
        yyjson_doc *d = yyjson_read(json.data(), json.size(), 0);
        ASSERT_NE(d, nullptr) << c.what;
        const char *back = yyjson_get_str(yyjson_doc_get_root(d));
        EXPECT_EQ(std::string(back ? back : "<none>"), c.out) << c.what;
        yyjson_doc_free(d);
    }
    EXPECT_EQ(json_of("\xe9\"\n"), "\"" + R + "\\\"\\n\"");  // escapes still apply around it
}

TEST(Utf8, CutsEndOnCharacterBoundaries) {
    struct cut_case {
        std::string in;
        uint64_t max;
        uint64_t cut;
    } cases[] = {
        {"abc", 2, 2},
        {"abc", 10, 3},
        {"a\xc3\xa9", 2, 1},
        {"a\xc3\xa9", 3, 3},
        {"\xe2\x82\xac\xe2\x82\xac", 5, 3},
        {"\xf0\x9f\x98\x80", 3, 0},
        {"a\xe9\xe9", 2, 2},  // ill-formed bytes are single pieces: any cut between them is fine
        {"", 5, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(tavo_utf8_cut(c.in.c_str(), c.max), c.cut) << c.in << " " << c.max;
    EXPECT_EQ(tavo_utf8_cut(nullptr, 4), 0u);

    // text already cut off: the split character at its end goes
    const struct {
        std::string text;
        uint64_t whole;
    } ends[] = {
        {"ab\xc3", 2}, {"ab\xc3\xa9", 4}, {"a\xe2\x82", 1}, {"a\xe2", 1}, {"a\xf0\x9f\x98", 1},
        {"a\xf0\x9f\x98\x80", 5}, {"abc", 3}, {"", 0}, {"a\xff", 2},  // a byte that never leads a character stays
    };
    for (const auto &c : ends) EXPECT_EQ(tavo_utf8_whole(c.text.c_str(), c.text.size()), c.whole) << c.text;
}

TEST(Utf8, MessagesCutToFitEndOnCharacterBoundaries) {
    // the last error holds 1023 bytes, the open error 511: a character that would not fit whole
    // is left out
    const std::string e = "\xc3\xa9";
    tavo_player *p = tavo_player_new(nullptr);
    ASSERT_NE(p, nullptr);
    tavo_set_err(p, TAVO_ERR_IO, "%s%s", std::string(1022, 'a').c_str(), e.c_str());
    EXPECT_EQ(std::string(tavo_last_error(p)), std::string(1022, 'a'));
    tavo_set_err(p, TAVO_ERR_IO, "%s%s", std::string(1021, 'a').c_str(), e.c_str());
    EXPECT_EQ(std::string(tavo_last_error(p)), std::string(1021, 'a') + e);
    tavo_close(p);
    tavo_set_open_err(TAVO_ERR_OPEN, (std::string(510, 'b') + e).c_str(), 0);
    EXPECT_EQ(std::string(tavo_last_open_error()), std::string(510, 'b'));
}

}  // namespace
