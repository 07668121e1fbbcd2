// Texts of subtitle cues: the plain text made from decoder event lines and ASS markup, and the
// character set rules (UTF-8 check, CP1252 reading) behind the "auto" setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/core.hpp"
#include "subtitle/subtitle.hpp"

namespace {

std::string plain(const char *s) {
    char *out = tavo_plain_text(s);
    std::string r = out ? out : "<null>";
    free(out);
    return r;
}

}  // namespace

TEST(SubtitleText, PlainText) {
    struct row {
        const char *in, *out;
    } rows[] = {
        {"0,0,Default,,0,0,0,,Hello \"world\"", "Hello \"world\""},
        {"12,3,Sign,Bob,10,20,30,Fade,Text, with, commas", "Text, with, commas"},
        {"0,0,Default,,0,0,0,,{\\i1}Italic{\\i0} and {\\b1}bold{\\b0}", "Italic and bold"},
        {"0,0,Default,,0,0,0,,Line one\\NLine two\\nthree", "Line one\nLine two\nthree"},
        {"0,0,Default,,0,0,0,,hard\\hspace", "hard space"},
        // a drawing is no text; text after \p0 is
        {"0,0,Default,,0,0,0,,{\\p1}m 0 0 l 100 0 100 100{\\p0}Sign", "Sign"},
        {"0,0,Default,,0,0,0,,{\\pos(1,2)\\p2}m 0 0 l 1 1", ""},
        {"0,0,Default,,0,0,0,,{\\pos(320,40)}Top", "Top"},
        // not an event line: the text as it is, tags removed
        {"Hello, world", "Hello, world"},
        {"a,b,c,d,e,f,g,h,i", "a,b,c,d,e,f,g,h,i"},
        {"plain {unclosed", "plain "},
        {"", ""},
    };
    for (const auto &r : rows) EXPECT_EQ(plain(r.in), r.out) << r.in;
    EXPECT_EQ(tavo_plain_text(nullptr), nullptr);
}

TEST(SubtitleText, Utf8AndCp1252) {
    struct row {
        const char *bytes;
        bool utf8;
        const char *as_utf8;  // what "auto" reads
    } rows[] = {
        {"plain ascii", true, "plain ascii"},
        {"caf\xc3\xa9", true, "caf\xc3\xa9"},
        {"\xe2\x82\xac 5", true, "\xe2\x82\xac 5"},
        {"caf\xe9", false, "caf\xc3\xa9"},                   // Latin-1 e acute
        {"\x80 and \x93quoted\x94", false, "\xe2\x82\xac and \xe2\x80\x9cquoted\xe2\x80\x9d"},
        {"\xc3", false, "\xc3\x83"},                         // a cut sequence
        {"\xc0\xaf", false, "\xc3\x80\xc2\xaf"},             // an overlong form
        {"\xed\xa0\x80", false, "\xc3\xad\xc2\xa0\xe2\x82\xac"},  // a surrogate
        {"\x81", false, "\xef\xbf\xbd"},                     // unused in CP1252
    };
    AVPacket *in = av_packet_alloc();
    AVPacket *out = av_packet_alloc();
    for (const auto &r : rows) {
        const size_t n = strlen(r.bytes);
        EXPECT_EQ(tavo_utf8_valid(reinterpret_cast<const uint8_t *>(r.bytes), n), r.utf8) << r.bytes;
        ASSERT_EQ(av_new_packet(in, static_cast<int>(n)), 0);
        memcpy(in->data, r.bytes, n);
        in->pts = 1234;
        const int32_t got = tavo_sub_recode(in, out);
        EXPECT_EQ(got, r.utf8 ? 0 : 1) << r.bytes;
        if (got == 1) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out->data), static_cast<size_t>(out->size)), r.as_utf8);
            EXPECT_EQ(out->pts, 1234);
            EXPECT_EQ(out->data[out->size], 0);  // padded as a packet must be
        }
        av_packet_unref(in);
        av_packet_unref(out);
    }
    av_packet_free(&in);
    av_packet_free(&out);
}
