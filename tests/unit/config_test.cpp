/*
 * Checks how JSON text becomes a configuration record and how a player takes, keeps and reports
 * it. The first tests start from a default record, parse one text into it and compare the fields
 * or the raw bytes of the record; the later ones go through a player, where the same settings are
 * set, read back as a JSON report and seen in its cfg member. A parse works on top of what the
 * record already holds, so tests that need a known start build a new record or player. Some checks
 * deliberately follow on from earlier calls, and their order matters.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "common/player.hpp"
#include "player/player.hpp"
#include "session/session.hpp"

namespace {

// The report of a fresh player: its first members, in their order, are these; the keys added
// later follow them (docs/configuration.md shows the whole text, checked against the table).
const char *kFirstDefaults =
    "{\"read_size\":65536,\"drop_ms\":120,\"clock_system\":false,\"force_sw\":false,\"video_queue\":64,"
    "\"sub_render\":true,\"accurate_seek\":true,\"chapters_min\":2,\"open_timeout_ms\":0,\"read_timeout_ms\":0,"
    "\"passthrough\":\"\",\"fonts_dir\":\"\",\"ca_file\":\"\",\"tls_verify\":true,";

// The whole report of a record with the defaults.
std::string defaults_text() {
    // The report is copied into the returned string before p leaves scope, so callers need no live
    // player. If no player can be made the result is empty, which cannot match a real report.
    player_ptr p(tavo_player_new(nullptr));
    return p ? tavo_get_config(p.get()) : "";
}

// Returns a new record by value, so a case that changes its copy cannot influence the next one.
tavo_cfg defaults() {
    tavo_cfg c;
    tavo_cfg_defaults(&c);
    return c;
}

// Compares raw bytes, not fields: what lies behind the NUL in a text field counts, and so does any
// padding. That makes it strict enough to notice a write to a field the caller did not think of,
// but it needs tavo_cfg_defaults to produce identical bytes on every call.
bool same(const tavo_cfg &a, const tavo_cfg &b) { return memcmp(&a, &b, sizeof a) == 0; }

// The pointer to member lets one loop check different fields. It fits int32_t members only, so the
// text keys have their own tests. A row whose expected value equals the default shows that the
// input was ignored: decode_threads given as "4" stays at 1.
struct int_case {
    const char *json;
    int32_t tavo_cfg::*field;
    int32_t expected;
};

// Every integer and flag key, each with the values and types that matter, starting from the defaults.
const int_case kIntCases[] = {
    // number: low 32 bits of an integer, booleans as 1/0, other types ignored; then the clamp
    {"{\"read_size\":100}", &tavo_cfg::read_size, 4096},
    {"{\"read_size\":4096}", &tavo_cfg::read_size, 4096},
    {"{\"read_size\":8192}", &tavo_cfg::read_size, 8192},
    {"{\"read_size\":4194304}", &tavo_cfg::read_size, 4194304},
    {"{\"read_size\":4194305}", &tavo_cfg::read_size, 4194304},
    {"{\"read_size\":99999999}", &tavo_cfg::read_size, 4194304},
    {"{\"read_size\":-5}", &tavo_cfg::read_size, 4096},
    {"{\"read_size\":true}", &tavo_cfg::read_size, 4096},
    {"{\"read_size\":false}", &tavo_cfg::read_size, 4096},
    {"{\"read_size\":4294975488}", &tavo_cfg::read_size, 8192},           // 2^32 + 8192
    {"{\"read_size\":2147483648}", &tavo_cfg::read_size, 4096},           // low bits are INT32_MIN
    {"{\"read_size\":18446744073709551615}", &tavo_cfg::read_size, 4096},  // low bits are -1
    {"{\"read_size\":-9223372036854775808}", &tavo_cfg::read_size, 4096},
    {"{\"read_size\":100000000000000000000}", &tavo_cfg::read_size, 65536},  // beyond 64 bits: a real
    {"{\"read_size\":8192.0}", &tavo_cfg::read_size, 65536},
    {"{\"read_size\":8192e0}", &tavo_cfg::read_size, 65536},
    {"{\"read_size\":\"8192\"}", &tavo_cfg::read_size, 65536},
    {"{\"read_size\":null}", &tavo_cfg::read_size, 65536},
    {"{\"read_size\":[8192]}", &tavo_cfg::read_size, 65536},
    {"{\"read_size\":{\"v\":8192}}", &tavo_cfg::read_size, 65536},
    {"{\"read_size\":8192,\"read_size\":16384}", &tavo_cfg::read_size, 8192},  // first occurrence counts
    {"{\"READ_SIZE\":8192}", &tavo_cfg::read_size, 65536},                     // keys are case-sensitive
    {"{\"drop_ms\":-5}", &tavo_cfg::drop_ms, 0},
    {"{\"drop_ms\":0}", &tavo_cfg::drop_ms, 0},
    {"{\"drop_ms\":250}", &tavo_cfg::drop_ms, 250},
    {"{\"drop_ms\":2147483647}", &tavo_cfg::drop_ms, INT32_MAX},
    {"{\"drop_ms\":4294967295}", &tavo_cfg::drop_ms, 0},  // -1 after narrowing
    {"{\"drop_ms\":true}", &tavo_cfg::drop_ms, 1},
    {"{\"drop_ms\":2.5}", &tavo_cfg::drop_ms, 120},
    {"{\"video_queue\":0}", &tavo_cfg::video_queue, 8},
    {"{\"video_queue\":7}", &tavo_cfg::video_queue, 8},
    {"{\"video_queue\":8}", &tavo_cfg::video_queue, 8},
    {"{\"video_queue\":9}", &tavo_cfg::video_queue, 9},
    {"{\"video_queue\":-100}", &tavo_cfg::video_queue, 8},
    {"{\"video_queue\":4096}", &tavo_cfg::video_queue, 4096},
    {"{\"video_queue\":4097}", &tavo_cfg::video_queue, 4096},
    {"{\"video_queue\":100000}", &tavo_cfg::video_queue, 4096},
    {"{\"video_queue\":2147483647}", &tavo_cfg::video_queue, 4096},
    {"{\"video_queue\":\"16\"}", &tavo_cfg::video_queue, 64},
    {"{\"chapters_min\":-1}", &tavo_cfg::chapters_min, 0},
    {"{\"chapters_min\":0}", &tavo_cfg::chapters_min, 0},
    {"{\"chapters_min\":5}", &tavo_cfg::chapters_min, 5},
    {"{\"chapters_min\":true}", &tavo_cfg::chapters_min, 1},
    {"{\"open_timeout_ms\":-1}", &tavo_cfg::open_timeout_ms, 0},
    {"{\"open_timeout_ms\":2500}", &tavo_cfg::open_timeout_ms, 2500},
    {"{\"open_timeout_ms\":-2147483648}", &tavo_cfg::open_timeout_ms, 0},
    {"{\"read_timeout_ms\":-7}", &tavo_cfg::read_timeout_ms, 0},
    {"{\"read_timeout_ms\":3000}", &tavo_cfg::read_timeout_ms, 3000},
    {"{\"read_timeout_ms\":4294967297}", &tavo_cfg::read_timeout_ms, 1},
    // flag: booleans, any non-zero 64-bit integer is 1, other types ignored
    {"{\"clock_system\":2}", &tavo_cfg::clock_system, 1},
    {"{\"clock_system\":-1}", &tavo_cfg::clock_system, 1},
    {"{\"clock_system\":true}", &tavo_cfg::clock_system, 1},
    {"{\"clock_system\":\"yes\"}", &tavo_cfg::clock_system, 0},
    {"{\"clock_system\":1.0}", &tavo_cfg::clock_system, 0},
    {"{\"force_sw\":4294967296}", &tavo_cfg::force_sw, 1},
    {"{\"force_sw\":0}", &tavo_cfg::force_sw, 0},
    {"{\"force_sw\":null}", &tavo_cfg::force_sw, 0},
    {"{\"sub_render\":false}", &tavo_cfg::sub_render, 0},
    {"{\"sub_render\":0}", &tavo_cfg::sub_render, 0},
    {"{\"sub_render\":\"no\"}", &tavo_cfg::sub_render, 1},
    {"{\"accurate_seek\":false}", &tavo_cfg::accurate_seek, 0},
    {"{\"accurate_seek\":[]}", &tavo_cfg::accurate_seek, 1},
    // tls flag: an integer counts by its low 32 bits
    {"{\"tls_verify\":4294967296}", &tavo_cfg::tls_verify, 0},
    {"{\"tls_verify\":-4294967296}", &tavo_cfg::tls_verify, 0},
    {"{\"tls_verify\":4294967297}", &tavo_cfg::tls_verify, 1},
    {"{\"tls_verify\":false}", &tavo_cfg::tls_verify, 0},
    {"{\"tls_verify\":0}", &tavo_cfg::tls_verify, 0},
    {"{\"tls_verify\":1.5}", &tavo_cfg::tls_verify, 1},
    // "clock" is read after "clock_system" and only the exact string "system" sets it
    {"{\"clock\":\"system\"}", &tavo_cfg::clock_system, 1},
    {"{\"clock\":\"System\"}", &tavo_cfg::clock_system, 0},
    {"{\"clock\":\"audio\"}", &tavo_cfg::clock_system, 0},
    {"{\"clock\":1}", &tavo_cfg::clock_system, 0},
    {"{\"clock_system\":false,\"clock\":\"system\"}", &tavo_cfg::clock_system, 1},
    {"{\"clock\":\"system\",\"clock_system\":false}", &tavo_cfg::clock_system, 1},
    {"{\"clock_system\":true,\"clock\":\"audio\"}", &tavo_cfg::clock_system, 1},
    // decoding threads: 0 (FFmpeg's choice) to 64
    {"{\"decode_threads\":0}", &tavo_cfg::decode_threads, 0},
    {"{\"decode_threads\":8}", &tavo_cfg::decode_threads, 8},
    {"{\"decode_threads\":65}", &tavo_cfg::decode_threads, 64},
    {"{\"decode_threads\":-2}", &tavo_cfg::decode_threads, 0},
    {"{\"decode_threads\":\"4\"}", &tavo_cfg::decode_threads, 1},
};

// The table separates two ways of reading an integer. 4294967296 has 32 zero low bits, so
// tls_verify becomes 0, while force_sw looks at the full 64 bits and becomes 1.
TEST(Config, IntegerAndFlagKeys) {
    for (const auto &c : kIntCases) {
        tavo_cfg cfg = defaults();
        // An ignored value is still a success: a wrong type or an out-of-range number gives 0, and
        // only the field shows what happened.
        EXPECT_EQ(tavo_cfg_parse(&cfg, c.json), 0) << c.json;
        EXPECT_EQ(cfg.*(c.field), c.expected) << c.json;
        // nothing else moved
        tavo_cfg expect = defaults();
        // The expected record is the defaults with this one field replaced. Comparing it whole
        // catches a key that also changes a neighbour.
        expect.*(c.field) = c.expected;
        EXPECT_TRUE(same(cfg, expect)) << c.json;
    }
}

// The kept lengths are one less than 64 and 512, which leaves a byte for the closing NUL. Lengths
// just below, at and above the limit are tried, along with an empty value.
TEST(Config, StringKeysAreCutToFit) {
    struct str_case {
        const char *key;
        size_t length;  // characters in the JSON value
        size_t kept;
    } cases[] = {
        {"passthrough", 100, 63}, {"passthrough", 64, 63}, {"passthrough", 63, 63}, {"passthrough", 0, 0},
        {"fonts_dir", 600, 511},  {"fonts_dir", 511, 511}, {"ca_file", 512, 511},   {"ca_file", 3, 3},
    };
    for (const auto &c : cases) {
        std::string value;
        // The letters cycle through the alphabet, so text that is shifted or taken from the wrong
        // place does not match. Index 62, the last one kept for passthrough, is 62 % 26 = 10, a
        // 'k'.
        for (size_t i = 0; i < c.length; i++) value += static_cast<char>('a' + i % 26);
        std::string json = std::string("{\"") + c.key + "\":\"" + value + "\"}";
        tavo_cfg cfg = defaults();
        // The old text makes the empty value meaningful: passthrough with length 0 must end up
        // empty, which shows that an empty string overwrites the field and is not treated as
        // absent.
        strcpy(cfg.passthrough, "old");
        strcpy(cfg.fonts_dir, "old");
        strcpy(cfg.ca_file, "old");
        ASSERT_EQ(tavo_cfg_parse(&cfg, json.c_str()), 0);
        // A key that is neither of the first two falls through to ca_file, so a row for a new key
        // needs its own branch here.
        const char *field = !strcmp(c.key, "passthrough") ? cfg.passthrough
                            : !strcmp(c.key, "fonts_dir") ? cfg.fonts_dir
                                                          : cfg.ca_file;
        EXPECT_EQ(std::string(field), value.substr(0, c.kept)) << c.key << " " << c.length;
    }
    // A string is copied up to its first NUL; another type leaves the field.
    tavo_cfg cfg = defaults();
    ASSERT_EQ(tavo_cfg_parse(&cfg, "{\"passthrough\":\"ac3\\u0000eac3\",\"fonts_dir\":5,\"ca_file\":null}"), 0);
    EXPECT_STREQ(cfg.passthrough, "ac3");
    EXPECT_STREQ(cfg.fonts_dir, "");
    EXPECT_STREQ(cfg.ca_file, "");
    // UTF-8 is kept byte for byte.
    ASSERT_EQ(tavo_cfg_parse(&cfg, "{\"fonts_dir\":\"/f\\u00e9\"}"), 0);
    // The JSON escape for é has to arrive as its two UTF-8 bytes, c3 a9.
    EXPECT_STREQ(cfg.fonts_dir, "/f\xc3\xa9");
}

// The rows come in pairs around the limit. For passthrough, 62 letters and a two-byte character
// make 64 bytes, one too many, so 62 remain; with 61 letters the total is 63 and all of it fits.
// For fonts_dir, 508 + 4 = 512 is cut back to 508, while 507 + 4 = 511 stays whole.
TEST(Config, StringsAreCutAtCharacterBoundaries) {
    // "é" is two bytes, "€" three, "😀" four: a cut that would split one keeps the text before it
    struct cut_case {
        const char *key;
        size_t ascii;       // ASCII characters before the last character
        const char *last;   // as UTF-8
        size_t kept;        // bytes kept
    } cases[] = {
        {"passthrough", 62, "\xc3\xa9", 62},          {"passthrough", 61, "\xc3\xa9", 63},
        {"passthrough", 61, "\xe2\x82\xac", 61},      {"passthrough", 60, "\xe2\x82\xac", 63},
        {"fonts_dir", 508, "\xf0\x9f\x98\x80", 508}, {"fonts_dir", 507, "\xf0\x9f\x98\x80", 511},
        {"ca_file", 510, "\xc3\xa9", 510},            {"ca_file", 509, "\xe2\x82\xac", 509},
    };
    for (const auto &c : cases) {
        // Both the length of value and kept count bytes, so substr below cuts at the same place as
        // the expected copy.
        const std::string value = std::string(c.ascii, 'a') + c.last;
        tavo_cfg cfg = defaults();
        ASSERT_EQ(tavo_cfg_parse(&cfg, (std::string("{\"") + c.key + "\":\"" + value + "\"}").c_str()), 0);
        const char *field = !strcmp(c.key, "passthrough") ? cfg.passthrough
                            : !strcmp(c.key, "fonts_dir") ? cfg.fonts_dir
                                                          : cfg.ca_file;
        EXPECT_EQ(std::string(field), value.substr(0, c.kept)) << c.key << " " << c.ascii;
    }
}

// Several texts begin with a valid object, such as the one followed by "garbage". They show that
// the whole text must be accepted before any key is applied, otherwise read_size would already be
// 8192.
TEST(Config, InvalidTextLeavesTheRecordUnchanged) {
    const char *bad[] = {
        "[1,2]", "{", "{} x", "{}{}", "{\"read_size\":8192} garbage", "{\"read_size\":8192,}",
        "/*c*/{}", "\xEF\xBB\xBF{}", "{\"drop_ms\":NaN}", "{\"drop_ms\":Infinity}", "null", "1",
        "\"text\"", "true", "{'read_size':8192}", " ",
    };
    for (const char *text : bad) {
        tavo_cfg cfg = defaults();
        // 1 is below the minimum of 4096, so a clamp that ran in spite of the failure would show
        // up in the comparison.
        cfg.read_size = 1;  // not clamped by a failed parse
        tavo_cfg before = cfg;
        EXPECT_EQ(tavo_cfg_parse(&cfg, text), -1) << text;
        EXPECT_TRUE(same(cfg, before)) << text;
    }
    tavo_cfg cfg = defaults();
    cfg.read_size = 1;
    tavo_cfg before = cfg;
    // Null and the empty string mean "no configuration" and succeed, unlike the single space in
    // the list above, which is refused with -1.
    EXPECT_EQ(tavo_cfg_parse(&cfg, nullptr), 0);
    EXPECT_EQ(tavo_cfg_parse(&cfg, ""), 0);
    EXPECT_TRUE(same(cfg, before));  // nothing parsed, nothing clamped
}

// Clamping covers the stored record, not just the keys in the text, so fields spoiled beforehand
// are brought back into range by an object without keys. The second half shows that one parse adds
// to the result of the one before.
TEST(Config, EmptyObjectReappliesClampsAndParsesOverlay) {
    tavo_cfg cfg = defaults();
    cfg.read_size = 1;
    cfg.video_queue = 0;
    cfg.drop_ms = -1;
    cfg.chapters_min = -3;
    cfg.open_timeout_ms = -4;
    cfg.read_timeout_ms = -5;
    // An empty object differs from empty text here: it is a successful parse and therefore runs
    // the clamps. Blanks around and inside the braces are accepted.
    ASSERT_EQ(tavo_cfg_parse(&cfg, " { } "), 0);
    EXPECT_EQ(cfg.read_size, 4096);
    EXPECT_EQ(cfg.video_queue, 8);
    EXPECT_EQ(cfg.drop_ms, 0);
    EXPECT_EQ(cfg.chapters_min, 0);
    EXPECT_EQ(cfg.open_timeout_ms, 0);
    EXPECT_EQ(cfg.read_timeout_ms, 0);

    cfg = defaults();
    // The unknown key holds a nested array and object, which must be skipped without failing the
    // parse or losing the keys before it.
    ASSERT_EQ(tavo_cfg_parse(&cfg, "{\"drop_ms\":50,\"passthrough\":\"ac3\",\"unknown\":[1,{}]}"), 0);
    ASSERT_EQ(tavo_cfg_parse(&cfg, "{\"video_queue\":16}"), 0);
    EXPECT_EQ(cfg.drop_ms, 50);
    EXPECT_EQ(cfg.video_queue, 16);
    EXPECT_STREQ(cfg.passthrough, "ac3");
}

// Follows one player through refused, empty and accepted texts. The steps share its record, so the
// later checks rely on the earlier ones having left it as stated.
TEST(Config, SetAndGetConfigOnAPlayer) {
    player_ptr p(tavo_player_new(nullptr));
    ASSERT_TRUE(p);
    const std::string fresh = tavo_get_config(p.get());
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // Keys reported after these do not break it.
    EXPECT_EQ(fresh.rfind(kFirstDefaults, 0), 0u) << fresh;
    EXPECT_STREQ(tavo_get_config(nullptr), "{}");

    for (const char *bad : {"[1,2]", "{", "{} trailing"}) {
        // The player call turns a failed parse into TAVO_ERR_ARG, and the unchanged report shows
        // that the old settings survived.
        EXPECT_EQ(tavo_set_config(p.get(), bad), TAVO_ERR_ARG) << bad;
        EXPECT_EQ(tavo_get_config(p.get()), fresh) << bad;
    }
    EXPECT_EQ(tavo_last_error_code(p.get()), TAVO_ERR_ARG);  // a refused text records why
    EXPECT_STREQ(tavo_last_error(p.get()), "configuration: the text is not a JSON object");
    // As in the parser, null or empty text is accepted and changes nothing; a null player is an
    // error even with valid text.
    EXPECT_EQ(tavo_set_config(p.get(), nullptr), 0);
    EXPECT_EQ(tavo_set_config(p.get(), ""), 0);
    EXPECT_EQ(tavo_set_config(nullptr, "{}"), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_get_config(p.get()), fresh);

    // This text mixes plain values with ones that get adjusted: drop_ms -3 becomes 0, video_queue
    // 3 becomes 8, and "clock" has no entry of its own in the report but shows as clock_system
    // true. The quotes, backslash and newline in the paths test that the report escapes them
    // again.
    ASSERT_EQ(tavo_set_config(p.get(),
                              "{\"read_size\":8192,\"drop_ms\":-3,\"clock\":\"system\",\"force_sw\":1,\"video_queue\":3,"
                              "\"sub_render\":false,\"accurate_seek\":0,\"chapters_min\":1,\"open_timeout_ms\":10,"
                              "\"read_timeout_ms\":20,\"passthrough\":\"ac3,eac3\",\"fonts_dir\":\"/a \\\"b\\\"\\\\c\","
                              "\"ca_file\":\"/ca\\n\",\"tls_verify\":false,\"video_format\":\"nv12\",\"sub_charenc\":\"ISO-8859-15\"}"),
              0);
    // in order and escaped; the keys added after these are not this test's concern
    const std::string text = tavo_get_config(p.get());
    // decode_threads was not in the text, so it appears with its default 1 between the keys that
    // were set.
    EXPECT_EQ(text.rfind("{\"read_size\":8192,\"drop_ms\":0,\"clock_system\":true,\"force_sw\":true,\"video_queue\":8,"
                         "\"sub_render\":false,\"accurate_seek\":false,\"chapters_min\":1,\"open_timeout_ms\":10,"
                         "\"read_timeout_ms\":20,\"passthrough\":\"ac3,eac3\",\"fonts_dir\":\"/a \\\"b\\\"\\\\c\","
                         "\"ca_file\":\"/ca\\n\",\"tls_verify\":false,\"decode_threads\":1,\"video_format\":\"nv12\","
                         "\"sub_charenc\":\"ISO-8859-15\"",
                         0),
              0u)
        << text;
    // Only what a later text names changes.
    ASSERT_EQ(tavo_set_config(p.get(), "{\"drop_ms\":40}"), 0);
    // Reads the player's record directly, so the merge is checked independently of the report.
    EXPECT_EQ(p->cfg.drop_ms, 40);
    EXPECT_EQ(p->cfg.read_size, 8192);
    EXPECT_STREQ(p->cfg.passthrough, "ac3,eac3");
}

// The three texts together take 511 + 511 + 63 = 1085 characters after cutting, so a report built
// in too small a buffer would lose its end.
TEST(Config, FullLengthStringsAreReportedWhole) {
    player_ptr p(tavo_player_new(nullptr));
    ASSERT_TRUE(p);
    std::string dir(600, 'd'), ca(600, 'c'), pt(100, 'p');
    std::string json = "{\"fonts_dir\":\"" + dir + "\",\"ca_file\":\"" + ca + "\",\"passthrough\":\"" + pt + "\"}";
    ASSERT_EQ(tavo_set_config(p.get(), json.c_str()), 0);
    std::string text = tavo_get_config(p.get());
    // The closing quote and comma are part of the search, so a value that is longer or shorter
    // than 63 characters does not match.
    EXPECT_NE(text.find("\"passthrough\":\"" + pt.substr(0, 63) + "\","), std::string::npos);
    EXPECT_NE(text.find("\"fonts_dir\":\"" + dir.substr(0, 511) + "\","), std::string::npos);
    EXPECT_NE(text.find("\"ca_file\":\"" + ca.substr(0, 511) + "\","), std::string::npos);
    // The final brace shows that the report was not cut off after the long values.
    EXPECT_EQ(text.back(), '}');
}

// Text given at creation goes through the same kind of parsing, but text that cannot be parsed
// does not prevent the player from being created.
TEST(Config, OpenWithConfigText) {
    player_ptr good(tavo_player_new("{\"video_queue\":12,\"chapters_min\":0}"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->cfg.video_queue, 12);
    EXPECT_EQ(good->cfg.chapters_min, 0);
    player_ptr bad(tavo_player_new("{\"video_queue\":12"));  // not JSON: the defaults stay
    ASSERT_TRUE(bad);
    // Comparing the complete report shows that video_queue, readable before the missing brace, was
    // not taken over.
    EXPECT_EQ(tavo_get_config(bad.get()), defaults_text());
}

// The rows share one player and build on each other. The first keeps open at 100 from the creation
// text, the second keeps read at 2500 from the first, and in the last INT32_MIN is negative and so
// keeps the 0 set by the third. Reordering them changes the expected values.
TEST(Config, Timeouts) {
    player_ptr p(tavo_player_new("{\"open_timeout_ms\":100,\"read_timeout_ms\":200}"));
    ASSERT_TRUE(p);
    int32_t open_ms = -1, read_ms = -1;
    struct timeout_case {
        int32_t open_in, read_in, open_out, read_out;
    } cases[] = {
        {-1, 2500, 100, 2500},          // negative leaves the field
        {300, -1, 300, 2500},
        {0, 0, 0, 0},                   // 0 is a value
        {INT32_MAX, INT32_MIN, INT32_MAX, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tavo_set_timeouts(p.get(), c.open_in, c.read_in), 0);
        EXPECT_EQ(tavo_timeouts(p.get(), &open_ms, &read_ms), 0);
        EXPECT_EQ(open_ms, c.open_out) << c.open_in << "," << c.read_in;
        EXPECT_EQ(read_ms, c.read_out) << c.open_in << "," << c.read_in;
    }
    // Either output pointer may be null, for callers that want one value or none.
    EXPECT_EQ(tavo_timeouts(p.get(), nullptr, nullptr), 0);
    // Set to -1 so that the 0 expected below must have been written by the call and is not left
    // over from the loop.
    read_ms = -1;
    EXPECT_EQ(tavo_timeouts(p.get(), nullptr, &read_ms), 0);
    EXPECT_EQ(read_ms, 0);
    EXPECT_EQ(tavo_set_timeouts(nullptr, 1, 1), TAVO_ERR_ARG);
    // A missing player is an error even when both output pointers are valid.
    EXPECT_EQ(tavo_timeouts(nullptr, &open_ms, &read_ms), TAVO_ERR_ARG);
    // the two calls and the JSON report agree
    EXPECT_NE(std::string(tavo_get_config(p.get())).find("\"open_timeout_ms\":2147483647,\"read_timeout_ms\":0"),
              std::string::npos);
}

}  // namespace
