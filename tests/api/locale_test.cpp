// Every text the library writes stays valid JSON, with a decimal point, while the host runs
// under a locale whose decimal separator is a comma (as a GUI host that called
// setlocale(LC_ALL, "") in Germany does). When the machine knows no such locale, one is made
// with localedef into the build tree; without localedef the tests skip, except on CI.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yyjson.h>

#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

// setlocale succeeding says nothing about the separator, so a number is formatted and looked at.
bool comma_decimals() {
    char out[16];
    snprintf(out, sizeof out, "%.1f", 1.5);
    return strcmp(out, "1,5") == 0;
}

// On success the locale found stays active, and the test then runs under it. On failure the last
// one that loaded may still be set, which SetUp undoes.
bool try_locales() {
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "it_IT.UTF-8", "es_ES.UTF-8"})
        if (setlocale(LC_ALL, name) && comma_decimals()) return true;
    return false;
}

// Makes de_DE.UTF-8 under <build>/locales (in a folder of its own first, so that test
// processes running at once never see a half-written locale) and points LOCPATH there.
bool make_locale(std::string *why) {
    const std::string dir = std::string(TAVO_BINARY_DIR) + "/locales";
    const std::string final_dir = dir + "/de_DE.UTF-8";
    struct stat st;
    // A locale left by an earlier run is used again, so localedef runs only once per build tree.
    if (stat(final_dir.c_str(), &st) != 0) {
        int status = -1;
        // mktemp prints the name of the folder it made with a newline at the end, which has to go
        // before the name is put into paths and commands.
        std::string where = run_capture("mkdir -p '" + dir + "' && mktemp -d '" + dir + "/.make-XXXXXX'", &status);
        while (!where.empty() && where.back() == '\n') where.pop_back();
        if (status != 0 || where.empty()) {
            *why = "cannot make a folder under " + dir;
            return false;
        }
        // localedef exits 1 for mere warnings; whether the locale loads is what counts
        std::string out = run_capture("localedef -i de_DE -f UTF-8 '" + where + "/de_DE.UTF-8' 2>&1", &status);
        // LC_NUMERIC is the part that holds the decimal separator, so its presence decides whether
        // there is something to install.
        if (stat((where + "/de_DE.UTF-8/LC_NUMERIC").c_str(), &st) != 0) {
            *why = "localedef could not make de_DE.UTF-8 (Debian's locales package provides it): " + out;
            run_capture("rm -rf '" + where + "'");
            return false;
        }
        // The folder appears under its final name in one step, and as it was made below the same
        // parent it need not cross file systems. A rename onto a filled folder fails and leaves
        // that one in place; if it failed for another reason, setlocale below finds out.
        if (rename((where + "/de_DE.UTF-8").c_str(), final_dir.c_str()) != 0) {}  // another process was first
        run_capture("rm -rf '" + where + "'");
    }
    // The C library looks up LOCPATH when setlocale is called, so it has to be set before the next
    // line.
    setenv("LOCPATH", dir.c_str(), 1);
    if (setlocale(LC_ALL, "de_DE.UTF-8") && comma_decimals()) return true;
    *why = "the locale made in " + final_dir + " does not load";
    return false;
}

// Locale and environment belong to the whole process, so the fixture saves both before a test and
// puts them back afterwards; otherwise later tests in the same process would run with a decimal
// comma.
class CommaLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        // With a null name setlocale only asks. The answer is copied at once, because later
        // setlocale calls may overwrite the string it points to.
        const char *old = setlocale(LC_ALL, nullptr);
        saved_ = old ? old : "C";
        const char *lp = getenv("LOCPATH");
        // Remembers whether the variable existed at all, since an empty LOCPATH is not the same as
        // an unset one.
        had_locpath_ = lp != nullptr;
        if (lp) saved_locpath_ = lp;
        std::string why;
        // The order matters: an installed locale is preferred, and only without one is LOCPATH
        // changed. Returning here leaves the comma locale active for the test body.
        if (try_locales() || make_locale(&why)) return;
        // Removes what the failed tries left behind. TearDown runs restore once more after a skip
        // or failure, which changes nothing.
        restore();
        // An empty CI variable counts as not set.
        if (getenv("CI") && *getenv("CI")) FAIL() << "no comma-decimal locale on CI: " << why;
        GTEST_SKIP() << "no comma-decimal locale: " << why;
    }
    void TearDown() override { restore(); }

  private:
    void restore() {
        setlocale(LC_ALL, saved_.c_str());
        // Comes after LC_ALL, which sets this category as well, so numbers end up with a point
        // whatever locale was saved.
        setlocale(LC_NUMERIC, "C");
        if (had_locpath_) setenv("LOCPATH", saved_locpath_.c_str(), 1);
        else unsetenv("LOCPATH");
    }
    std::string saved_, saved_locpath_;
    bool had_locpath_ = false;
};

// yyjson allocated the document, so yyjson has to free it; the default delete would not fit.
struct doc_free {
    void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};

// A library text parsed twice: for its values, and with numbers kept as their written text.
struct parsed {
    // A copy, so that failure messages can still show it after further library calls. A null text
    // becomes an empty one, which yyjson refuses; both documents are then null and so are their
    // roots.
    std::string text;
    // A parsed double no longer shows how it was written: 1.5 and 1.500 are equal in doc, while
    // raw keeps the digits.
    std::unique_ptr<yyjson_doc, doc_free> doc, raw;
    explicit parsed(const char *t) : text(t ? t : "") {
        doc.reset(yyjson_read(text.data(), text.size(), 0));
        raw.reset(yyjson_read(text.data(), text.size(), YYJSON_READ_NUMBER_AS_RAW));
    }
    yyjson_val *root() const { return yyjson_doc_get_root(doc.get()); }
    yyjson_val *raw_root() const { return yyjson_doc_get_root(raw.get()); }
};

// Parses text as one JSON object; a failure names the text.
#define EXPECT_OBJECT(j, what) EXPECT_TRUE(yyjson_is_obj((j).root())) << (what) << " is not a JSON object: " << (j).text

// A member written as "%.3f" writes: digits, a point, three digits; its value read locale-free.
double three_decimals(const parsed &j, const char *key) {
    const char *raw = yyjson_get_raw(yyjson_obj_get(j.raw_root(), key));
    EXPECT_TRUE(raw) << key << " missing in " << j.text;
    // NAN makes the comparisons the callers do with the result fail too, instead of passing on a
    // made-up number.
    if (!raw) return NAN;
    std::string s = raw;
    const size_t dot = s.find('.');
    // The point and three digits are 4 characters: "1.500" has its point at 1 and length 5, so 5 -
    // 1 = 4. "1.5" gives 2 and fails.
    EXPECT_TRUE(dot != std::string::npos && s.size() - dot == 4) << key << " is " << s;
    double v = NAN;
    // from_chars ignores the locale. strtod would look for a comma here and stop at the point,
    // reading "1.500" as 1.
    std::from_chars(s.data(), s.data() + s.size(), v);
    yyjson_val *parsed_v = yyjson_obj_get(j.root(), key);
    // A number written without a point would be parsed as an integer, not as a real.
    EXPECT_TRUE(yyjson_is_real(parsed_v)) << key;
    EXPECT_EQ(yyjson_get_real(parsed_v), v) << key;
    return v;
}

// Every number of a text (the walk goes through nested objects and arrays) is finite; the count.
int count_numbers(yyjson_val *v) {
    // A null value matches none of the branches and counts 0, so a text that did not parse fails
    // the callers' checks for more than 0.
    int n = 0;
    if (yyjson_is_num(v)) {
        EXPECT_TRUE(std::isfinite(yyjson_get_num(v)));
        return 1;
    }
    if (yyjson_is_obj(v)) {
        yyjson_obj_iter it = yyjson_obj_iter_with(v);
        // The iterator hands out keys, and each value is fetched through its key.
        for (yyjson_val *k; (k = yyjson_obj_iter_next(&it));) n += count_numbers(yyjson_obj_iter_get_val(k));
    } else if (yyjson_is_arr(v)) {
        yyjson_arr_iter it = yyjson_arr_iter_with(v);
        for (yyjson_val *e; (e = yyjson_arr_iter_next(&it));) n += count_numbers(e);
    }
    return n;
}

int64_t int_of(const char *field) {
    const std::string s = field ? field : "";
    // Stays -1 when no digits can be read, as from_chars leaves its target alone on failure.
    int64_t v = -1;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must fill the whole field: "12,0" would be read as 12 with the end pointer at the
    // comma, and fails. A null field arrives as an empty text and fails as well.
    EXPECT_TRUE(!s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size()) << "field \"" << s << "\"";
    return v;
}

// Plays with the fake backend at rate 1.5 on the system clock for about wall_ms, so that the
// drift statistics are fractions of a millisecond.
void play_a_little(tavo_player *p, int wall_ms) {
    // A failed ASSERT leaves only this function; the calling test goes on with its own checks.
    ASSERT_EQ(tavo_set_rate(p, 1.5), 0);
    ASSERT_EQ(tavo_play(p), 0);
    // The deadline is looked at between pumps, so the last pump can run past it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wall_ms);
    while (std::chrono::steady_clock::now() < until)
        if (tavo_pump(p, 20) == 2) break;
}

TEST_F(CommaLocale, PlaybackReportsKeepTheirDecimalPoint) {
    struct play_case {
        const char *file, *config, *fake;
        bool bitstream;
    } cases[] = {
        {"clip.mkv", R"({"clock":"system"})", "{}", false},
        {"pt_ac3.mkv", R"({"clock":"system","passthrough":"ac3"})", R"({"spdif":"ac3"})", true},
    };
    // The first case plays decoded audio, the second hands AC-3 over undecoded, which adds the
    // audio_transport object to the status.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        player_ptr p = open_player(c.file, c.config);
        ASSERT_TRUE(p);
        ASSERT_EQ(tavo_install_fake_backend(p.get(), c.fake), 0);
        play_a_little(p.get(), 600);

        parsed status(tavo_status_json(p.get()));
        // A comma as decimal separator breaks an object: in "rate":1,500 the 500 stands where the
        // next key is due, so the parse fails.
        EXPECT_OBJECT(status, "status");
        EXPECT_EQ(three_decimals(status, "rate"), 1.5);
        const double max_drift = three_decimals(status, "max_drift_ms");
        const double mean_drift = three_decimals(status, "mean_abs_drift_ms");
        // The mean of a set of sizes cannot exceed the largest of them, and rounding both to three
        // digits keeps that order.
        EXPECT_LE(mean_drift, max_drift);
        if (!c.bitstream) {
            // With no frames shown the drifts could still be 0.000, which has no fraction for the
            // next check to find.
            EXPECT_GT(yyjson_get_sint(yyjson_obj_get(status.root(), "presented")), 2);
            // wall-clock drifts are never whole milliseconds both
            EXPECT_TRUE(max_drift != std::floor(max_drift) || mean_drift != std::floor(mean_drift)) << status.text;
        }
        const char *out = yyjson_get_str(yyjson_obj_get(status.root(), "audio_out"));
        EXPECT_STREQ(out, c.bitstream ? "bitstream:ac3" : "pcm");
        // Also false when the member is absent or null, so the PCM case passes either way.
        EXPECT_EQ(yyjson_is_obj(yyjson_obj_get(status.root(), "audio_transport")), c.bitstream);

        parsed buffers(tavo_buffer_status(p.get()));
        EXPECT_OBJECT(buffers, "buffer status");
        EXPECT_GT(count_numbers(buffers.root()), 0);

        parsed log(tavo_fake_log_json(p.get()));
        EXPECT_OBJECT(log, "fake log");
        yyjson_val *audio = yyjson_obj_get(log.root(), "audio");
        EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(audio, "spdif")), c.bitstream ? "ac3" : "");
        EXPECT_EQ(yyjson_arr_size(yyjson_obj_get(log.root(), "frames")), yyjson_arr_size(yyjson_obj_get(log.root(), "hw")));
        // S/PDIF bursts are not stretched: at rate 1.5 they are not written
        EXPECT_EQ(yyjson_get_sint(yyjson_obj_get(log.root(), "audio_writes")) > 0, !c.bitstream);

        parsed config(tavo_get_config(p.get()));
        EXPECT_OBJECT(config, "configuration");
        EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(config.root(), "passthrough")), c.bitstream ? "ac3" : "");
    }
}

TEST_F(CommaLocale, DescriptionsFieldsAndCuesParse) {
    struct source_case {
        const char *file;
        int32_t chapters, attachments;
        bool cues;
    } cases[] = {
        {"clip.mkv", 0, 0, false},    {"chapters.mkv", 3, 0, false}, {"font_attached.mkv", 0, 1, false},
        {"subs.mkv", 0, 0, true},     {"dvbsub.mkv", 0, 0, true},    {"hdr_pq_container.mkv", 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        player_ptr p = open_player(c.file, R"({"chapters_min":1})");
        ASSERT_TRUE(p);

        parsed info(tavo_info_json(p.get()));
        EXPECT_OBJECT(info, "info");
        EXPECT_GT(count_numbers(info.root()), 0);
        yyjson_val *streams = yyjson_obj_get(info.root(), "streams");
        // Has to stop the test on a mismatch, as the loop takes the library's count as the index
        // range for this array.
        ASSERT_EQ(static_cast<int32_t>(yyjson_arr_size(streams)), tavo_nb_streams(p.get()));
        for (int32_t i = 0; i < tavo_nb_streams(p.get()); i++) {
            parsed one(tavo_stream_json(p.get(), i));
            EXPECT_OBJECT(one, "stream " + std::to_string(i));
            // Compares the trees, not the texts: a stream described alone must have the same
            // members and values as in the full report.
            EXPECT_TRUE(yyjson_equals(one.root(), yyjson_arr_get(streams, i))) << one.text;
            const char *fps = yyjson_get_str(yyjson_obj_get(one.root(), "fps"));
            // fps is a fraction inside a string, such as "25/1". A comma in there would leave the
            // JSON valid, so it is looked for separately. Streams without the member are passed
            // over.
            if (fps) {
                EXPECT_TRUE(strchr(fps, '/') && !strchr(fps, ',')) << fps;
            }
        }

        yyjson_val *chapters = yyjson_obj_get(info.root(), "chapters");
        EXPECT_EQ(tavo_chapter_count(p.get()), c.chapters);
        ASSERT_EQ(static_cast<int32_t>(yyjson_arr_size(chapters)), tavo_chapter_count(p.get()));
        for (int32_t i = 0; i < tavo_chapter_count(p.get()); i++) {
            yyjson_val *ch = yyjson_arr_get(chapters, i);
            // The field call returns text and the report holds a number; both must give the same
            // ticks.
            EXPECT_EQ(int_of(tavo_chapter_field(p.get(), i, "start_ticks")), yyjson_get_sint(yyjson_obj_get(ch, "start_ticks")));
            EXPECT_EQ(int_of(tavo_chapter_field(p.get(), i, "end_ticks")), yyjson_get_sint(yyjson_obj_get(ch, "end_ticks")));
            // Called for the check inside it, that the id is a whole number; the value is not
            // compared.
            int_of(tavo_chapter_field(p.get(), i, "id"));
        }
        yyjson_val *attachments = yyjson_obj_get(info.root(), "attachments");
        EXPECT_EQ(tavo_attachment_count(p.get()), c.attachments);
        ASSERT_EQ(static_cast<int32_t>(yyjson_arr_size(attachments)), tavo_attachment_count(p.get()));
        for (int32_t i = 0; i < tavo_attachment_count(p.get()); i++) {
            yyjson_val *a = yyjson_arr_get(attachments, i);
            EXPECT_EQ(int_of(tavo_attachment_field(p.get(), i, "bytes")), yyjson_get_sint(yyjson_obj_get(a, "bytes")));
            // The field is called "stream" and the member of the report "index", but both hold the
            // same number.
            EXPECT_EQ(int_of(tavo_attachment_field(p.get(), i, "stream")), yyjson_get_sint(yyjson_obj_get(a, "index")));
        }

        const int32_t cues = tavo_sub_count(p.get());
        EXPECT_EQ(cues > 0, c.cues);
        // A look at the first 8 cues is enough; long subtitle tracks would only make the test
        // slower.
        for (int32_t i = 0; i < cues && i < 8; i++) {
            parsed cue(tavo_sub_json(p.get(), i));
            EXPECT_OBJECT(cue, "cue " + std::to_string(i));
            EXPECT_EQ(yyjson_get_sint(yyjson_obj_get(cue.root(), "stream")), tavo_sub_index_at(p.get(), i));
        }
        int walked = 0;
        for (int32_t s = 0; s < tavo_nb_streams(p.get()); s++) {
            char next[4096];
            // Without any cue the first test ends the condition early. The buffer is parsed only
            // after a return of 0, as it is not initialised here.
            if (tavo_sub_index_at(p.get(), 0) < 0 || tavo_next_subtitle(p.get(), s, next, sizeof next) != 0) continue;
            parsed cue(next);
            EXPECT_OBJECT(cue, "next cue of stream " + std::to_string(s));
            EXPECT_EQ(yyjson_get_sint(yyjson_obj_get(cue.root(), "stream")), s);
            walked++;
        }
        // The loop skips streams that give no cue, so without this count a source with subtitles
        // could pass with none of them read.
        EXPECT_EQ(walked > 0, c.cues);
    }
}

}  // namespace
