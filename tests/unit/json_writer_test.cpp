// The JSON writer: commas and nesting, numbers as printf writes them in the C locale, strings
// through the UTF-8 check, and the locale-free integer and fixed formatters.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "util/json_writer.hpp"

namespace {

// Runs one writing sequence on a fresh buffer. The text is copied into a string before the buffer
// is freed, so the result does not depend on its storage.
std::string written(const std::function<void(tavo_jw *)> &write) {
    tavo_buf b{};
    tavo_jw w = tavo_jw_start(&b);
    write(&w);
    std::string out = tavo_buf_text(&b, "");
    tavo_buf_free(&b);
    return out;
}

TEST(JsonWriter, CommasNestingAndValues) {
    struct shape_case {
        const char *what;
        std::function<void(tavo_jw *)> write;
        const char *text;
    } cases[] = {
        {"empty object and array",
         [](tavo_jw *w) {
             // A null key is for values that have no name: the outermost one and the elements of
             // an array.
             tavo_jw_obj(w, nullptr);
             tavo_jw_obj(w, "o");
             tavo_jw_end(w);
             tavo_jw_arr(w, "a");
             tavo_jw_end(w);
             tavo_jw_end(w);
         },
         R"({"o":{},"a":[]})"},
        {"members of every kind",
         [](tavo_jw *w) {
             tavo_jw_obj(w, nullptr);
             tavo_jw_int(w, "i", -7);
             tavo_jw_uint(w, "u", 4294967295u);
             tavo_jw_bool(w, "t", true);
             tavo_jw_bool(w, "f", false);
             tavo_jw_null(w, "n");
             // A null string is written as an empty one, whereas the empty raw text further down
             // becomes null, because nothing at all after the colon would not be valid JSON.
             tavo_jw_str(w, "s", nullptr);
             tavo_jw_real(w, "r", 1.5, 3);
             tavo_jw_real_short(w, "q", 0.1);
             tavo_jw_raw(w, "raw", "[1,{\"x\":2}]");
             tavo_jw_raw(w, "none", "");
             tavo_jw_end(w);
         },
         R"({"i":-7,"u":4294967295,"t":true,"f":false,"n":null,"s":"","r":1.500,"q":0.1,"raw":[1,{"x":2}],"none":null})"},
        {"arrays of objects inside arrays",
         [](tavo_jw *w) {
             tavo_jw_obj(w, nullptr);
             tavo_jw_arr(w, "rows");
             for (int i = 0; i < 2; i++) {
                 tavo_jw_obj(w, nullptr);
                 tavo_jw_int(w, "n", i);
                 tavo_jw_arr(w, "xy");
                 tavo_jw_int(w, nullptr, i);
                 tavo_jw_int(w, nullptr, -i);
                 tavo_jw_end(w);
                 tavo_jw_end(w);
             }
             // An empty array right after two objects needs a comma before it, and so does "after"
             // once the rows are closed: the writer has to remember at each level whether
             // something was already written.
             tavo_jw_arr(w, nullptr);
             tavo_jw_end(w);
             tavo_jw_end(w);
             tavo_jw_int(w, "after", 1);
             tavo_jw_end(w);
         },
         R"({"rows":[{"n":0,"xy":[0,0]},{"n":1,"xy":[1,-1]},[]],"after":1})"},
        {"integer limits",
         [](tavo_jw *w) {
             tavo_jw_arr(w, nullptr);
             // INT64_MIN has no positive counterpart in int64_t, so its digits cannot be had by
             // simply negating it.
             tavo_jw_int(w, nullptr, INT64_MIN);
             tavo_jw_int(w, nullptr, INT64_MAX);
             tavo_jw_uint(w, nullptr, UINT64_MAX);
             tavo_jw_int(w, nullptr, 0);
             tavo_jw_end(w);
         },
         "[-9223372036854775808,9223372036854775807,18446744073709551615,0]"},
        {"keys and strings escaped, ill-formed UTF-8 replaced",
         [](tavo_jw *w) {
             tavo_jw_obj(w, nullptr);
             tavo_jw_str(w, "a\"b", "tab\tline\nq\"\\\x01");
             tavo_jw_str(w, "utf8", "\xC3\xA9\xE2\x82\xAC");  // é €, well-formed
             // The byte C3 opens a two-byte sequence, but the parenthesis cannot continue it. Only
             // C3 is replaced by U+FFFD and the parenthesis is kept; FF is replaced on its own.
             tavo_jw_str(w, "bad", "x\xC3(\xFFy");            // a cut sequence and a stray byte
             tavo_jw_end(w);
         },
         "{\"a\\\"b\":\"tab\\tline\\nq\\\"\\\\\\u0001\",\"utf8\":\"\xC3\xA9\xE2\x82\xAC\","
         "\"bad\":\"x\xEF\xBF\xBD(\xEF\xBF\xBDy\"}"},
        {"non-finite reals as 0",
         [](tavo_jw *w) {
             tavo_jw_arr(w, nullptr);
             // JSON has no NaN or infinity. The zero written instead keeps the requested decimals,
             // 0.000 for three.
             tavo_jw_real(w, nullptr, NAN, 3);
             tavo_jw_real(w, nullptr, -INFINITY, 1);
             tavo_jw_real_short(w, nullptr, INFINITY);
             tavo_jw_end(w);
         },
         "[0.000,0.0,0]"},
        {"shortest reals read back",
         [](tavo_jw *w) {
             tavo_jw_arr(w, nullptr);
             tavo_jw_real_short(w, nullptr, 2.5);
             // The sign of a negative zero is kept, so reading the text back gives the same
             // double.
             tavo_jw_real_short(w, nullptr, -0.0);
             tavo_jw_real_short(w, nullptr, 1e300);
             tavo_jw_real_short(w, nullptr, 1.0 / 3);
             tavo_jw_end(w);
         },
         "[2.5,-0,1e+300,0.3333333333333333]"},
    };
    for (const auto &c : cases) EXPECT_EQ(written(c.write), c.text) << c.what;
}

// Fixed decimals round exactly as printf's "%.Nf" does in the C locale, whatever the host's
// locale is: the reference is taken while LC_NUMERIC is "C".
TEST(JsonWriter, FixedDecimalsMatchPrintf) {
    // snprintf uses the decimal separator of LC_NUMERIC, so the reference texts hold only in the C
    // locale.
    ASSERT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    struct real_case {
        double v;
        int decimals;
    } cases[] = {
        {1.5, 3},      {0.0005, 3},   {0.0015, 3},   {1.0005, 3},  {2.675, 2},       {0.125, 2},
        {0.375, 2},    {2.5, 0},      {0.5, 0},      {1.5, 0},     {-0.0, 3},        {-0.0004, 3},
        {-1.2345, 3},  {999.9995, 3}, {9.9999, 3},   {1e-9, 3},    {123456.789, 1},  {1e20, 3},
        {1e300, 3},    {DBL_MAX, 17}, {-DBL_MAX, 3}, {DBL_MIN, 17}, {0.1, 17},       {4.35, 1},
        {37.5, 0},     {1.0 / 3, 6},
    };
    for (const auto &c : cases) {
        // The longest text is DBL_MAX with 17 decimals: 309 digits, the point, 17 more and the
        // terminator make 328 bytes.
        char want[400], got[400];
        snprintf(want, sizeof want, "%.*f", c.decimals, c.v);
        int n = tavo_fmt_fixed(got, sizeof got, c.v, c.decimals);
        EXPECT_STREQ(got, want) << c.v << " with " << c.decimals;
        EXPECT_EQ(n, static_cast<int>(std::string(want).size()));
        EXPECT_EQ(written([&](tavo_jw *w) { tavo_jw_real(w, nullptr, c.v, c.decimals); }), want);
    }
    char out[32];
    tavo_fmt_fixed(out, sizeof out, 1.25, 40);  // decimals beyond 17 are 17
    EXPECT_STREQ(out, "1.25000000000000000");
    tavo_fmt_fixed(out, sizeof out, 1.75, -2);  // below 0 they are 0
    EXPECT_STREQ(out, "2");
    // "1234.500" needs 9 bytes with its terminator. The return value is the length of the "0"
    // written instead.
    EXPECT_EQ(tavo_fmt_fixed(out, 4, 1234.5, 3), 1);  // too small an area: "0", never a cut number
    EXPECT_STREQ(out, "0");
}

TEST(JsonWriter, IntegerTextsForSingleFields) {
    struct int_case {
        int64_t v;
        const char *text;
    } cases[] = {{0, "0"}, {-1, "-1"}, {759720, "759720"}, {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"}};
    for (const auto &c : cases) {
        // The longest value, INT64_MIN, takes 20 characters and a terminator.
        char out[24];
        EXPECT_EQ(tavo_fmt_int(out, sizeof out, c.v), static_cast<int>(strlen(c.text)));
        EXPECT_STREQ(out, c.text);
        tavo_buf b{};
        tavo_buf_puts(&b, "n=");
        tavo_buf_int(&b, c.v);
        EXPECT_EQ(std::string(tavo_buf_text(&b, "")), std::string("n=") + c.text);
        tavo_buf_free(&b);
    }
    // Three bytes hold two digits and the terminator. Unlike the fixed formatter, this one leaves
    // an empty text and returns 0.
    char small[3];
    EXPECT_EQ(tavo_fmt_int(small, sizeof small, 123), 0);  // does not fit: empty
    EXPECT_STREQ(small, "");
}

}  // namespace
