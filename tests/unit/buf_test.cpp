/*
 * Pins how the growable, NUL-terminated text buffer allocates, appends, formats and escapes. The
 * cases append to a zeroed record and compare length, capacity and bytes with a std::string built
 * by hand. Capacities are compared as exact numbers, so a change of the growth rule fails here
 * even when the text still comes out right. Refused and null input is checked by its lack of
 * effect: the earlier text, length and capacity must stay as they were.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/buf.hpp"

namespace {

// Reads by len and not up to the NUL, so embedded NUL bytes survive; a record that never allocated
// has null data, which std::string must not be given.
std::string text(const tavo_buf &b) { return b.data ? std::string(b.data, b.len) : std::string(); }

// The zeroed record is the valid empty state. Freeing in the destructor also covers the early
// return of a failed ASSERT.
struct owned_buf {
    tavo_buf b{};
    ~owned_buf() { tavo_buf_free(&b); }
};

TEST(Buf, GrowthStartsAt512AndDoublesFromCurrentCapacity) {
    struct growth_case {
        uint64_t first;
        uint64_t second;
        uint64_t cap_after_first;
        uint64_t cap_after_second;
    } cases[] = {
        {1, 0, 512, 512},        // one byte: 512
        {511, 0, 512, 512},      // 511 + NUL fills 512 exactly
        {512, 0, 1024, 1024},    // 513 needed
        {600, 0, 1024, 1024},    // 600 at once: 1024, not 512 * 2 * 2
        {500, 11, 512, 512},     // 512 needed: fits
        {500, 12, 512, 1024},    // 513 needed: doubles
        {500, 3000, 512, 4096},  // 3501 needed: 512 -> 1024 -> 2048 -> 4096
        {2048, 1, 4096, 4096},
    };
    for (const auto &c : cases) {
        owned_buf o;
        std::string a(c.first, 'a'), z(c.second, 'z');
        tavo_buf_put(&o.b, a.data(), a.size());
        EXPECT_EQ(o.b.cap, c.cap_after_first) << c.first;
        tavo_buf_put(&o.b, z.data(), z.size());
        EXPECT_EQ(o.b.cap, c.cap_after_second) << c.first << "+" << c.second;
        EXPECT_EQ(o.b.len, c.first + c.second);
        EXPECT_EQ(text(o.b), a + z);
        EXPECT_EQ(o.b.data[o.b.len], '\0');
    }
}

TEST(Buf, PutCopiesEmbeddedNulAndNullPointersDoNothing) {
    owned_buf o;
    // The length is passed by hand because strlen would stop at the embedded NUL after one byte.
    tavo_buf_put(&o.b, "a\0b", 3);
    EXPECT_EQ(o.b.len, 3u);
    EXPECT_EQ(std::string(o.b.data, 3), std::string("a\0b", 3));
    EXPECT_EQ(o.b.data[3], '\0');

    tavo_buf_put(&o.b, nullptr, 5);
    tavo_buf_puts(&o.b, nullptr);
    EXPECT_EQ(o.b.len, 3u);

    // A null buffer is accepted by every operation.
    tavo_buf_reset(nullptr);
    tavo_buf_put(nullptr, "x", 1);
    tavo_buf_puts(nullptr, "x");
    tavo_buf_printf(nullptr, "%d", 1);
    tavo_buf_json_str(nullptr, "x");
    tavo_buf_free(nullptr);

    // Null input must not even trigger the first 512-byte block, so this record needs no free.
    tavo_buf fresh{};
    tavo_buf_put(&fresh, nullptr, 0);
    tavo_buf_puts(&fresh, nullptr);
    EXPECT_EQ(fresh.data, nullptr);
    EXPECT_EQ(fresh.cap, 0u);
}

TEST(Buf, ResetKeepsTheAllocation) {
    tavo_buf never{};
    tavo_buf_reset(&never);
    EXPECT_EQ(never.data, nullptr);
    // The fallback is given only while nothing was ever allocated; further down, a buffer that was
    // reset but still has its block yields "" instead.
    EXPECT_STREQ(tavo_buf_text(&never, "{}"), "{}");

    owned_buf o;
    std::string big(1500, 'x');
    tavo_buf_puts(&o.b, big.c_str());
    char *block = o.b.data;
    // 1500 characters and the NUL need 1501 bytes: 512, 1024, 2048.
    ASSERT_EQ(o.b.cap, 2048u);
    tavo_buf_reset(&o.b);
    EXPECT_EQ(o.b.len, 0u);
    EXPECT_EQ(o.b.cap, 2048u);
    EXPECT_EQ(o.b.data, block);
    EXPECT_STREQ(tavo_buf_text(&o.b, "{}"), "");
    tavo_buf_puts(&o.b, "next");
    EXPECT_EQ(o.b.data, block);
    EXPECT_EQ(text(o.b), "next");
}

TEST(Buf, SizeThatCannotBeRepresentedIsRefused) {
    // len + n + 1 would wrap around; the append is dropped like a failed allocation.
    owned_buf o;
    tavo_buf_puts(&o.b, "keep");
    // With len 4 the first two sizes wrap the sum to 4 and to 0, which would look as if they fit.
    // The third gives 2^63 + 5 without wrapping, but doubling from 512 reaches 2^63 and then
    // overflows. The source holds one character, so the refusal must come before any copying.
    tavo_buf_put(&o.b, "x", UINT64_MAX);
    tavo_buf_put(&o.b, "x", UINT64_MAX - 4);
    tavo_buf_put(&o.b, "x", (UINT64_MAX / 2) + 1);  // no capacity doubling reaches it
    EXPECT_EQ(text(o.b), "keep");
    EXPECT_EQ(o.b.cap, 512u);
}

TEST(Buf, FreeZeroesTheRecordAndItCanBeReused) {
    tavo_buf b{};
    tavo_buf_puts(&b, "hello");
    tavo_buf_free(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.len, 0u);
    EXPECT_EQ(b.cap, 0u);
    tavo_buf_puts(&b, "x");
    EXPECT_EQ(b.cap, 512u);
    EXPECT_EQ(text(b), "x");
    tavo_buf_free(&b);
    tavo_buf_free(&b);  // freeing an empty record twice is harmless
}

TEST(Buf, PrintfAppendsLongTextsWhole) {
    // 2047 characters fit the stack area, 2048 take the heap path; far longer ones too.
    for (size_t n : {0ul, 1ul, 2046ul, 2047ul, 2048ul, 2049ul, 10000ul}) {
        owned_buf o;
        tavo_buf_puts(&o.b, "<");
        std::string s(n, 'q');
        if (n) s[n - 1] = 'e';
        tavo_buf_printf(&o.b, "%s", s.c_str());
        EXPECT_EQ(text(o.b), "<" + s) << n;
    }
    owned_buf o;
    std::string pad(2040, '.');
    // The arguments add 29 characters to the 2040 of padding. The total of 2069 passes the 2047
    // limit in the midst of the conversions, so each of them must also come out right on the heap
    // path.
    tavo_buf_printf(&o.b, "%s|%d|%lld|%02lld|%04x|%.3f", pad.c_str(), -7, -9000000000LL, 5LL, 0x1f, 1.0);
    EXPECT_EQ(text(o.b), pad + "|-7|-9000000000|05|001f|1.000");
}

TEST(Buf, JsonStringEscapesByTheTable) {
    struct esc_case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "\"\""},
        {"a\"\\\n", "\"a\\\"\\\\\\n\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {"\x01", "\"\\u0001\""},
        {"\x1f", "\"\\u001f\""},
        {"\x0b\x0e", "\"\\u000b\\u000e\""},
        {"\x7f", "\"\x7f\""},
        {"a/b", "\"a/b\""},
        {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // UTF-8 passes through
        {"\xff\xfe", "\"\xef\xbf\xbd\xef\xbf\xbd\""},      // invalid bytes become U+FFFD
        {" ~", "\" ~\""},
    };
    for (const auto &c : cases) {
        owned_buf o;
        tavo_buf_json_str(&o.b, c.in.c_str());
        EXPECT_EQ(text(o.b), c.out);
    }
    owned_buf o;
    // Null still writes a pair of quotes, unlike tavo_buf_puts, so the JSON around it stays well
    // formed.
    tavo_buf_json_str(&o.b, nullptr);
    EXPECT_EQ(text(o.b), "\"\"");
}

TEST(Buf, JsonStringGrowsPieceByPiece) {
    // "[", the opening quote and 509 bytes fill 511 of 512 bytes with the NUL; the closing
    // quote then needs 513 and the buffer doubles.
    owned_buf o;
    std::string s(509, 'x');
    tavo_buf_puts(&o.b, "[");
    tavo_buf_json_str(&o.b, s.c_str());
    EXPECT_EQ(o.b.len, 512u);
    EXPECT_EQ(o.b.cap, 1024u);
    EXPECT_EQ(text(o.b), "[\"" + s + "\"");
}

}  // namespace
