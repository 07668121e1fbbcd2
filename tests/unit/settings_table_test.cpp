// The settings tables against the configuration reference, and the table mechanism itself on a
// record of the test's own.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "backend/backend.hpp"
#include "common/fixtures.hpp"
#include "common/player.hpp"
#include "core/settings_table.hpp"
#include "player/player.hpp"
#include "session/session.hpp"
#include "util/ff.hpp"

namespace {

// The build supplies the source directory, so the reference is found whatever directory the test
// runs in.
const std::string kDoc = std::string(TAVO_SOURCE_DIR) + "/docs/configuration.md";

// "### name" entries of one "## section" of the reference, each with its text.
std::map<std::string, std::string> doc_entries(const std::string &doc, const std::string &section) {
    std::map<std::string, std::string> out;
    std::istringstream in(doc);
    std::string line, key;
    bool inside = false;
    while (std::getline(in, line)) {
        // A "### " line does not match here, since its third character is '#' and not a space, so
        // entries fall through to the next branch.
        if (line.rfind("## ", 0) == 0) {
            // The whole line must equal the heading: a trailing space in the reference would leave
            // the section without entries.
            inside = line == "## " + section;
            // Text between a new section heading and its first entry belongs to no key and is
            // dropped.
            key.clear();
        } else if (inside && line.rfind("### ", 0) == 0) {
            key = line.substr(4);
            // Creates the entry even when no text follows it, so a bare heading still counts as
            // documented.
            out[key];
        } else if (inside && !key.empty()) {
            // getline removed the newline; putting it back keeps the last word of one line apart
            // from the first of the next.
            out[key] += line + "\n";
        }
    }
    return out;
}

// The JSON of a row's default as the report writes it.
std::string default_json(const tavo_setting &r) {
    tavo_buf b{};
    tavo_jw w = tavo_jw_start(&b);
    tavo_jw_obj(&w, nullptr);
    // Whatever type the row's member has is placed at the start of this buffer, so it needs the
    // alignment of a double.
    alignas(double) char record[1024] = {};
    // A copy of the row is moved to offset 0, so one small buffer serves a row of any record,
    // however far into the record its member lies.
    tavo_setting row = r;
    row.offset = 0;
    row.aux = sizeof(double) + 512;  // out of the way of the member
    tavo_settings_defaults(tavo_setting_table{&row, 1}, record);
    tavo_settings_write(tavo_setting_table{&row, 1}, record, &w);
    tavo_jw_end(&w);
    std::string json = tavo_buf_text(&b, "{}");
    tavo_buf_free(&b);
    // The report is an object with one member. For {"count":3}, 11 characters long, the match is
    // at 7, the value starts at 9 and 11 - 7 - 3 = 1 character is kept, which leaves out the
    // closing brace.
    const size_t colon = json.find("\":");
    return colon == std::string::npos ? "" : json.substr(colon + 2, json.size() - colon - 3);
}

// Finds the word only where no letter or digit touches it. Looking for 10 in "100 to 10" passes
// over the match at 0, because a 0 follows, and accepts the one at 7. A bound written as "10ms"
// would not count, while "10 ms" does.
bool has_word(const std::string &text, const std::string &word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool start = at == 0 || !isalnum(static_cast<unsigned char>(text[at - 1]));
        const size_t end = at + word.size();
        const bool stop = end >= text.size() || !isalnum(static_cast<unsigned char>(text[end]));
        if (start && stop) return true;
    }
    return false;
}

TEST(SettingsTable, DocsShowTheDefaults) {
    const std::string doc = slurp_file(kDoc);
    const std::string intro = "With the defaults `tavo_get_config` returns:\n\n```json\n";
    const size_t at = doc.find(intro);
    ASSERT_NE(at, std::string::npos) << "the defaults block of docs/configuration.md";
    const size_t begin = at + intro.size();
    // Takes a single line, so the reference must show the defaults as compact JSON on one line,
    // with the keys in the order of the report.
    const std::string shown = doc.substr(begin, doc.find('\n', begin) - begin);
    player_ptr p(tavo_player_new(nullptr));
    ASSERT_TRUE(p);
    EXPECT_EQ(shown, tavo_get_config(p.get()));
}

// Every row of a table has its entry in a section of the reference, stating its default and the
// bounds of its clamp, and every entry of the section is a row.
void check_section(const tavo_setting_table &table, const std::string &section) {
    const std::string doc = slurp_file(kDoc);
    const auto entries = doc_entries(doc, section);
    std::set<std::string> rows;
    for (int i = 0; i < table.count; i++) {
        const tavo_setting &r = table.rows[i];
        rows.insert(r.name);
        auto e = entries.find(r.name);
        // A missing entry is recorded without ending the loop, so one run names every undocumented
        // key.
        if (e == entries.end()) {
            ADD_FAILURE() << "\"" << r.name << "\" has no \"### " << r.name << "\" entry under \"## " << section << "\"";
            continue;
        }
        const std::string &text = e->second;
        // An alias needs only to name its r.text in double quotes; no default or bound is looked
        // for.
        if (r.kind == k_setting_alias) {
            EXPECT_NE(text.find('"' + std::string(r.text) + '"'), std::string::npos) << r.name;
            continue;
        }
        // the entry states the default as the report writes it, and the bounds of its clamp
        EXPECT_NE(text.find("default " + default_json(r)), std::string::npos)
            << "### " << r.name << " does not say \"default " << default_json(r) << "\"";
        if (r.kind == k_setting_number || r.kind == k_setting_integer || r.kind == k_setting_real) {
            for (double bound : {r.min, r.max}) {
                if (std::fabs(bound) >= 2147483647.0) continue;  // no clamp on that side
                std::ostringstream s;
                // A stream prints the double 1000000 as 1e+06, so bounds of whole-number rows are
                // converted to integers first.
                if (r.kind == k_setting_real) s << bound;
                else s << static_cast<long long>(bound);
                EXPECT_TRUE(has_word(text, s.str())) << "### " << r.name << " does not name its bound " << bound;
            }
        }
    }
    // The other direction: an entry left behind after its row was removed or renamed fails here.
    for (const auto &e : entries)
        EXPECT_TRUE(rows.count(e.first)) << "### " << e.first << " is documented under \"## " << section
                                         << "\" but is no key there";
}

TEST(SettingsTable, DocsListEveryKey) {
    check_section(g_cfg_settings, "Keys");
    check_section(g_fake_options, "Fake backend options");
}

TEST(SettingsTable, EveryKeyRoundTrips) {
    // what the report says, set again, is the same record
    player_ptr p(tavo_player_new(nullptr));
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_set_config(p.get(), "{\"drop_ms\":7,\"force_sw\":true,\"fonts_dir\":\"/f\",\"video_format\":\"rgba\","
                                       "\"sub_charenc\":\"\",\"decode_threads\":3}"),
              0);
    const std::string text = tavo_get_config(p.get());
    tavo_cfg again;
    tavo_cfg_defaults(&again);
    ASSERT_EQ(tavo_cfg_parse(&again, text.c_str()), 0);
    // Compares raw bytes, including padding and what lies behind the end of each string, so both
    // records must be filled identically there too.
    EXPECT_EQ(memcmp(&again, &p->cfg, sizeof again), 0) << text;
    // Setting the format by name must also have set the pixel format kept beside it.
    EXPECT_EQ(p->cfg.video_pix_fmt, AV_PIX_FMT_RGBA);
    EXPECT_STREQ(p->cfg.sub_charenc, "auto");
}

// The mechanism on a record of our own: a real-valued key, read and written without the locale.
struct demo {
    int32_t count;
    double gain;
    // Room for seven characters and the terminator: "abcdefghij" is kept as "abcdefg".
    char name[8];
};

#define DEMO(m) TAVO_SETTING_MEMBER(demo, m)
const tavo_setting kDemoRows[] = {
    tavo_setting_num("count", DEMO(count), 3, 1, 10, k_setting_integer),
    tavo_setting_real("gain", DEMO(gain), 0.5, 0.0, 4.0),
    tavo_setting_text("name", DEMO(name), "x", k_setting_text_or_default),
};
#undef DEMO
// The count is written by hand; a row added above without raising it would be neither read nor
// written.
const tavo_setting_table kDemo = {kDemoRows, 3};

std::string demo_json(const demo &d) {
    tavo_buf b{};
    tavo_jw w = tavo_jw_start(&b);
    tavo_jw_obj(&w, nullptr);
    tavo_settings_write(kDemo, &d, &w);
    tavo_jw_end(&w);
    std::string s = tavo_buf_text(&b, "{}");
    tavo_buf_free(&b);
    return s;
}

// Defaults go in first, so a key that is absent or of an unusable type keeps its default. The
// document owns the values under root and has to live until they are read.
demo demo_read(const char *json) {
    demo d{};
    tavo_settings_defaults(kDemo, &d);
    tavo_json_ptr doc;
    yyjson_val *root = tavo_json_object(json, &doc);
    if (root) tavo_settings_read(kDemo, root, &d);
    return d;
}

TEST(SettingsTable, RealsAndIntegersOfAnyTable) {
    // a comma-decimal locale when the machine has one (or the API tests made one in the build
    // tree): reading and writing must not follow it
    const std::string old = setlocale(LC_ALL, nullptr);
    // The variable must be in place before setlocale looks for locales. One already set is left
    // alone, and the null pointer remembers to remove ours at the end.
    const char *locpath = getenv("LOCPATH");
    if (!locpath) setenv("LOCPATH", (std::string(TAVO_BINARY_DIR) + "/locales").c_str(), 1);
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (setlocale(LC_ALL, name)) break;
    // Out-of-range numbers are clamped: a gain of 1e1 is 10 and becomes 4, a count of 99 becomes
    // 10. True reads as 1 for a real but is ignored for an integer, a string is ignored for a
    // real, and of a repeated key the first value counts.
    struct demo_case {
        const char *json;
        int32_t count;
        double gain;
        const char *name;
        const char *report;
    } cases[] = {
        {"{}", 3, 0.5, "x", "{\"count\":3,\"gain\":0.5,\"name\":\"x\"}"},
        {"{\"gain\":1.25}", 3, 1.25, "x", "{\"count\":3,\"gain\":1.25,\"name\":\"x\"}"},
        {"{\"gain\":2}", 3, 2.0, "x", "{\"count\":3,\"gain\":2,\"name\":\"x\"}"},
        {"{\"gain\":1e1}", 3, 4.0, "x", "{\"count\":3,\"gain\":4,\"name\":\"x\"}"},
        {"{\"gain\":-0.1}", 3, 0.0, "x", "{\"count\":3,\"gain\":0,\"name\":\"x\"}"},
        {"{\"gain\":true}", 3, 1.0, "x", "{\"count\":3,\"gain\":1,\"name\":\"x\"}"},
        {"{\"gain\":\"1,5\"}", 3, 0.5, "x", "{\"count\":3,\"gain\":0.5,\"name\":\"x\"}"},
        {"{\"gain\":0.1,\"gain\":0.2}", 3, 0.1, "x", "{\"count\":3,\"gain\":0.1,\"name\":\"x\"}"},
        {"{\"count\":true}", 3, 0.5, "x", "{\"count\":3,\"gain\":0.5,\"name\":\"x\"}"},  // integers only
        {"{\"count\":0}", 1, 0.5, "x", "{\"count\":1,\"gain\":0.5,\"name\":\"x\"}"},
        {"{\"count\":99,\"name\":\"\"}", 10, 0.5, "x", "{\"count\":10,\"gain\":0.5,\"name\":\"x\"}"},
        {"{\"name\":\"abcdefghij\"}", 3, 0.5, "abcdefg", "{\"count\":3,\"gain\":0.5,\"name\":\"abcdefg\"}"},
    };
    for (const auto &c : cases) {
        const demo d = demo_read(c.json);
        EXPECT_EQ(d.count, c.count) << c.json;
        EXPECT_EQ(d.gain, c.gain) << c.json;
        EXPECT_STREQ(d.name, c.name) << c.json;
        EXPECT_EQ(demo_json(d), c.report) << c.json;
    }
    // The locale belongs to the whole process, so it is put back for later tests. The checks above
    // are all non-fatal, so a failed one still gets here.
    setlocale(LC_ALL, old.c_str());
    if (!locpath) unsetenv("LOCPATH");
}

}  // namespace
