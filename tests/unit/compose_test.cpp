// Subtitle pictures and their hand-over: compositing arithmetic on hand-made libass image lists,
// palette expansion, the ASS script, the redraw and clear rules, and the font registration.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/scripted_host.hpp"
#include "core/core.hpp"
#include "subtitle/render.hpp"
#include "subtitle/subtitle.hpp"
#include "session/session.hpp"

namespace {

// One second in ticks of 100 ns, the unit of the cue times and of the times given to the renderer.
constexpr int64_t kSec = 10000000;

// ---- compositing -------------------------------------------------------------------------

struct img_desc {
    // stride may be larger than w, the bytes past w being padding, and dst_x and dst_y may be
    // negative or lie beyond the frame.
    int w, h, stride, dst_x, dst_y;
    uint32_t color;
    std::vector<uint8_t> coverage;  // stride x h bytes
};

// Chains the descriptions into a libass image list in vector order, so a later one is drawn over
// an earlier one, and returns the frame as packed RGBA, top row first. The descriptions are taken
// by value and live until the return, which keeps the bitmap pointers valid during the call.
std::vector<uint8_t> composite(std::vector<img_desc> descs, int fw, int fh, int32_t *stride_out = nullptr) {
    // Sized once before any linking: growing the vector later would move the images and leave the
    // next pointers dangling.
    std::vector<ASS_Image> imgs(descs.size());
    for (size_t i = 0; i < descs.size(); i++) {
        ASS_Image &im = imgs[i];
        memset(&im, 0, sizeof im);
        im.w = descs[i].w;
        im.h = descs[i].h;
        im.stride = descs[i].stride;
        im.bitmap = descs[i].coverage.data();
        im.color = descs[i].color;
        im.dst_x = descs[i].dst_x;
        im.dst_y = descs[i].dst_y;
        im.next = i + 1 < descs.size() ? &imgs[i + 1] : nullptr;
    }
    int32_t stride = -1;
    uint8_t *out = tavo_images_rgba(imgs.empty() ? nullptr : &imgs[0], fw, fh, &stride);
    // ASSERT cannot be used in a function that returns a value. A null result gives an empty
    // vector instead, which the callers catch by checking the size.
    EXPECT_NE(out, nullptr);
    if (!out) return {};
    EXPECT_EQ(stride, fw * 4);
    if (stride_out) *stride_out = stride;
    std::vector<uint8_t> v(out, out + static_cast<size_t>(fw) * fh * 4);
    free(out);
    return v;
}

// The colour is laid out as 0xRRGGBBAA, and its last byte is transparency, not opacity: 00 is
// solid and FF is invisible.
img_desc pixel(uint32_t color, uint8_t coverage) { return {1, 1, 1, 0, 0, color, {coverage}}; }

// The output has straight alpha: white at half coverage stays 255, 255, 255 with alpha 128. In the
// blend over opaque blue, red is 255 x 128 / 255 = 128 and blue is 255 x 127 / 255 = 127. In the
// clamped row the alpha is 1 + 254 x 1 / 255, which integer division leaves at 1, and dividing by
// so small an alpha is what pushes the colour past 255.
TEST(Compose, PixelArithmetic) {
    struct row {
        const char *what;
        std::vector<img_desc> imgs;
        uint8_t r, g, b, a;
    } rows[] = {
        {"opaque white, full coverage", {pixel(0xFFFFFF00, 255)}, 255, 255, 255, 255},
        {"opaque white, half coverage", {pixel(0xFFFFFF00, 128)}, 255, 255, 255, 128},
        {"no coverage leaves transparent black", {pixel(0xFFFFFF00, 0)}, 0, 0, 0, 0},
        {"fully transparent colour draws nothing", {pixel(0x123456FF, 255)}, 0, 0, 0, 0},
        // a = 255 x 127 / 255 = 127
        {"half-transparent colour", {pixel(0x10203080, 255)}, 0x10, 0x20, 0x30, 127},
        // red at coverage 128 over opaque blue: a = 128, m = 127 x 255, A' = 255
        {"blend over opaque", {pixel(0x0000FF00, 255), pixel(0xFF000000, 128)}, 128, 0, 127, 255},
        {"later image covers earlier", {pixel(0x0000FF00, 255), pixel(0x00FF0000, 255)}, 0, 255, 0, 255},
        // a faint pixel over a faint one: (1 x 255 + 254 x 255 / 255) / 1 = 509 is held at 255
        {"channel clamped to 255", {pixel(0xFFFFFF00, 1), pixel(0xFFFFFF00, 1)}, 255, 255, 255, 1},
    };
    for (const auto &r : rows) {
        auto px = composite(r.imgs, 1, 1);
        ASSERT_EQ(px.size(), 4u) << r.what;
        EXPECT_EQ(px[0], r.r) << r.what;
        EXPECT_EQ(px[1], r.g) << r.what;
        EXPECT_EQ(px[2], r.b) << r.what;
        EXPECT_EQ(px[3], r.a) << r.what;
    }
}

// Coverage k+1 in column k (with stride padding 0xEE that must never be read) and opaque white.
img_desc ramp(int w, int h, int dst_x, int dst_y) {
    img_desc s{w, h, w + 3, dst_x, dst_y, 0xFFFFFF00, {}};
    s.coverage.assign(static_cast<size_t>(s.stride) * h, 0xEE);
    // A value is 10 x (row + 1) + column, so row 1, column 2 holds 22. For the sizes used here
    // each source pixel has its own value and none equals 0 or the padding. As the colour is
    // opaque white, the resulting alpha is the coverage itself and tells which source pixel landed
    // there.
    for (int r = 0; r < h; r++)
        for (int k = 0; k < w; k++) s.coverage[r * s.stride + k] = static_cast<uint8_t>(10 * (r + 1) + k);
    return s;
}

// The 5 x 2 image is wider than the 4 x 4 frame, so even the "inside" row loses its last column.
// In the "corner" row only source column 4 of row 1 is left, and alpha 24 appears at 0,0. The
// three outside rows must leave the frame untouched.
TEST(Compose, ClipsAtEveryEdge) {
    struct row {
        const char *what;
        int dst_x, dst_y;
    } rows[] = {{"left", -3, 1}, {"top", 1, -1}, {"right", 2, 0}, {"bottom", 0, 3}, {"corner", -4, -1},
                {"outside right", 4, 0}, {"outside left", -5, 0}, {"outside below", 0, 4}, {"inside", 0, 1}};
    for (const auto &r : rows) {
        img_desc s = ramp(5, 2, r.dst_x, r.dst_y);
        auto px = composite({s}, 4, 4);
        ASSERT_EQ(px.size(), 64u);
        for (int y = 0; y < 4; y++) {
            for (int x = 0; x < 4; x++) {
                // Goes from the frame back to the source: k and rr are the source column and row
                // that would land on this pixel, and anything outside the image must be 0.
                int k = x - r.dst_x, rr = y - r.dst_y;
                uint8_t want = (k >= 0 && k < 5 && rr >= 0 && rr < 2) ? static_cast<uint8_t>(10 * (rr + 1) + k) : 0;
                EXPECT_EQ(px[(y * 4 + x) * 4 + 3], want) << r.what << " at " << x << "," << y;
            }
        }
    }
}

TEST(Compose, EmptyListIsTransparentFrame) {
    int32_t stride = 0;
    uint8_t *out = tavo_images_rgba(nullptr, 1280, 720, &stride);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(stride, 5120);
    // Folded into one flag so that a failure is reported once and not for each of the 3,686,400
    // bytes.
    bool all_zero = true;
    for (size_t i = 0; i < 1280u * 720u * 4u; i++) all_zero = all_zero && out[i] == 0;
    EXPECT_TRUE(all_zero);
    free(out);
}

// Palette entries are 0xAARRGGBB and the output is R, G, B, A with straight alpha: 0x80FF0000
// becomes 255, 0, 0, 128. Indexes 4 and 5 are past nb_colors and must come out transparent instead
// of reading beyond the palette.
TEST(Compose, PaletteExpansion) {
    uint8_t bitmap[6] = {0, 1, 2, 3, 4, 5};
    uint32_t palette[4] = {0x00000000, 0x80FF0000, 0xFF00FF00, 0x400000FF};
    tavo_cue c{};
    c.kind = k_cue_image;
    // Bitmap and palette are arrays on the stack, so this cue must not go to tavo_cue_free; only
    // the expanded picture is freed.
    c.bitmap = bitmap;
    c.palette = palette;
    c.nb_colors = 4;
    c.w = 3;
    c.h = 2;
    uint8_t *out = tavo_palette_rgba(&c);
    ASSERT_NE(out, nullptr);
    const uint8_t want[24] = {0, 0, 0, 0, 255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 64, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(out, want, sizeof want));
    free(out);

    // a palette that could not be copied leaves every pixel transparent
    c.palette = nullptr;
    out = tavo_palette_rgba(&c);
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 24; i++) EXPECT_EQ(out[i], 0);
    free(out);
}

// ---- the script --------------------------------------------------------------------------

tavo_cue text_cue(int64_t start, int64_t end, const char *ass, const char *text = nullptr) {
    // The strings are heap copies because the cue's owner frees them later. A null ass and an
    // empty one are kept apart: with null the script falls back to text, with an empty string it
    // does not.
    tavo_cue c{};
    c.start_ticks = start;
    c.end_ticks = end;
    c.ass = ass ? strdup(ass) : nullptr;
    c.text = text ? strdup(text) : nullptr;
    return c;
}

// Times are cut to hundredths, never rounded up: 9999999 ticks give 0.99, and 3.456 s give 03.45.
// Hours are not wrapped at 24.
TEST(Script, Timestamps) {
    struct row {
        int64_t ticks;
        const char *want;
    } rows[] = {{0, "0:00:00.00"},
                {1 * 36000000000LL + 2 * 600000000LL + 34560000LL, "1:02:03.45"},
                {9999999, "0:00:00.99"},
                {59 * 600000000LL + 59 * kSec + 9990000, "0:59:59.99"},
                {25 * 36000000000LL, "25:00:00.00"}};
    for (const auto &r : rows) {
        char out[48];
        tavo_script_timestamp(out, sizeof out, r.ticks);
        EXPECT_STREQ(out, r.want) << r.ticks;
    }
}

// Six cues go in and three lines come out. The empty ass string, the cue without any text and the
// image cue add nothing, and the others keep the order of the array.
TEST(Script, DefaultHeaderAndDialogueLines) {
    std::vector<tavo_cue> cues;
    // The first field, 7, is dropped, the second becomes the layer, and the two times are put in
    // after it. Commas after the eighth belong to the text, so "Hello, world, again" stays whole.
    cues.push_back(text_cue(1 * kSec, 3 * kSec, "7,1,Sign,Bob,5,6,7,Fade,Hello, world, again"));
    cues.push_back(text_cue(4 * kSec, 5 * kSec, nullptr, "plain {text}"));
    cues.push_back(text_cue(5 * kSec, 6 * kSec, "", "ignored: empty ass wins over text"));
    cues.push_back(text_cue(6 * kSec, 7 * kSec, nullptr, nullptr));
    // Two commas are too few for an event line, so the whole string is taken as text with layer 0
    // and the Default style.
    cues.push_back(text_cue(7 * kSec, 8 * kSec, "only,three,commas"));
    tavo_cue img{};
    img.kind = k_cue_image;
    img.start_ticks = 0;
    img.end_ticks = kSec;
    cues.push_back(img);

    tavo_buf b{};
    tavo_script_build(&b, nullptr, cues.data(), static_cast<int32_t>(cues.size()), 1280, 720);
    const std::string want =
        "[Script Info]\nScriptType: v4.00+\nWrapStyle: 0\nScaledBorderAndShadow: yes\n\nPlayResX: 1280\n"
        "PlayResY: 720\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
        "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\nStyle: Default,"
        "Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,1,2,10,10,10,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 1,0:00:01.00,0:00:03.00,Sign,Bob,5,6,7,Fade,Hello, world, again\n"
        "Dialogue: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,plain {text}\n"
        "Dialogue: 0,0:00:07.00,0:00:08.00,Default,,0,0,0,,only,three,commas\n";
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(std::string(b.data, b.len), want);

    // libass reads it back with every line as an event
    ASS_Library *lib = ass_library_init();
    ASSERT_NE(lib, nullptr);
    // The callback swallows libass messages, which would otherwise clutter the test output.
    ass_set_message_cb(lib, [](int, const char *, va_list, void *) {}, nullptr);
    ASS_Track *t = ass_read_memory(lib, b.data, b.len, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->n_events, 3);
    EXPECT_EQ(t->PlayResX, 1280);
    EXPECT_EQ(t->PlayResY, 720);
    ass_free_track(t);
    ass_library_done(lib);
    tavo_buf_free(&b);
    for (auto &c : cues) tavo_cue_free(&c);
}

// For ASS and SSA streams the extradata is the script's head as it stands: its PlayResX of 640 is
// kept and the 320 x 240 passed in is not written. The [Events] section and its Format line are
// added only where the header lacks them.
TEST(Script, StreamHeader) {
    AVCodecParameters *cp = avcodec_parameters_alloc();
    ASSERT_NE(cp, nullptr);
    // FFmpeg expects extradata to be followed by zeroed padding, hence the extra bytes. The length
    // is a parameter because one of the headers contains a NUL, and the old block is freed first
    // because the helper is called again and again on the same parameters.
    auto set_extradata = [&](const char *text, size_t n) {
        av_freep(&cp->extradata);
        cp->extradata = static_cast<uint8_t *>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(cp->extradata, text, n);
        cp->extradata_size = static_cast<int>(n);
    };
    std::vector<tavo_cue> cues;
    cues.push_back(text_cue(0, kSec, "0,0,Default,,0,0,0,,Hi"));
    const char *dialogue = "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Hi\n";
    const char *events = "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

    struct row {
        const char *what;
        AVCodecID id;
        // A std::string with an explicit length can carry the NUL: that row has 14 header
        // characters, the NUL and 4 more, 19 in all, and only the first 14 may reach the script.
        std::string extradata;
        std::string want;
    } rows[] = {
        {"ass header with events", AV_CODEC_ID_ASS, "[Script Info]\nPlayResX: 640\n[Events]\nFormat: x\n",
         std::string("[Script Info]\nPlayResX: 640\n[Events]\nFormat: x\n") + dialogue},
        {"ssa header without events", AV_CODEC_ID_SSA, "[Script Info]\nPlayResX: 640\n",
         std::string("[Script Info]\nPlayResX: 640\n") + events + dialogue},
        {"header cut at a NUL byte", AV_CODEC_ID_ASS, std::string("[Script Info]\n\0junk", 19),
         std::string("[Script Info]\n") + events + dialogue},
    };
    for (const auto &r : rows) {
        cp->codec_id = r.id;
        set_extradata(r.extradata.data(), r.extradata.size());
        tavo_buf b{};
        tavo_script_build(&b, cp, cues.data(), 1, 320, 240);
        ASSERT_NE(b.data, nullptr);
        EXPECT_EQ(std::string(b.data, b.len), r.want) << r.what;
        tavo_buf_free(&b);
    }
    // a header of another codec is not used: the default one is, with the given play resolution
    cp->codec_id = AV_CODEC_ID_SUBRIP;
    set_extradata("[Script Info]\nPlayResX: 640\n", 27);
    tavo_buf b{};
    tavo_script_build(&b, cp, cues.data(), 1, 320, 240);
    ASSERT_NE(b.data, nullptr);
    EXPECT_NE(strstr(b.data, "\n\nPlayResX: 320\nPlayResY: 240\n[V4+ Styles]\n"), nullptr);
    tavo_buf_free(&b);
    avcodec_parameters_free(&cp);
    for (auto &c : cues) tavo_cue_free(&c);
}

// ---- rendering through a host backend of the test ------------------------------------------

// A player record with hand-made subtitle streams (their cues already loaded) and no source.
struct hand_player {
    tavo_player *p;
    // With subs_loaded set, the cues put in by add_stream count as the loaded ones; there is no
    // source they could be read from.
    explicit hand_player(const char *config = nullptr) : p(tavo_player_new(config)) { p->subs.subs_loaded = 1; }
    ~hand_player() { tavo_close(p); }
    // The cues are copied shallowly, so their heap blocks pass to the stream and the test must not
    // free them. The index returned in the stream is its slot, the number that sel_sub_primary,
    // sel_sub_secondary and sel_video refer to.
    tavo_stream *add_stream(std::vector<tavo_cue> cues) {
        tavo_stream *s = &p->streams[p->nb_streams];
        s->index = p->nb_streams++;
        s->kind = TAVO_KIND_SUBTITLE;
        // One element more than needed, so that a stream without cues still gets a real array.
        s->cues = static_cast<tavo_cue *>(calloc(cues.size() + 1, sizeof(tavo_cue)));
        for (size_t i = 0; i < cues.size(); i++) s->cues[i] = cues[i];
        s->cue_count = s->cue_cap = static_cast<int32_t>(cues.size());
        return s;
    }
};

tavo_cue image_cue(int64_t start, int64_t end, int32_t w = 2, int32_t h = 1, uint8_t index = 1) {
    // A picture of one colour: each pixel has the same index, by default 1, the opaque 0x102030,
    // while entry 0 is transparent. The canvas size stays 0 unless a test sets it, and the
    // position then reaches the host unchanged. Bitmap and palette are on the heap because the
    // stream takes them over.
    tavo_cue c{};
    c.kind = k_cue_image;
    c.start_ticks = start;
    c.end_ticks = end;
    c.w = w;
    c.h = h;
    c.x = 7;
    c.y = 9;
    c.bitmap = static_cast<uint8_t *>(malloc(static_cast<size_t>(w) * h));
    memset(c.bitmap, index, static_cast<size_t>(w) * h);
    c.nb_colors = 2;
    c.palette = static_cast<uint32_t *>(malloc(2 * sizeof(uint32_t)));
    c.palette[0] = 0;
    c.palette[1] = 0xFF102030;
    return c;
}

// A render call returns 0 while something is shown and 1 when nothing is. The recorder notes an
// "o" for each picture handed over and a "c" for each clear, so the string is the whole history of
// host calls. A cue's end is exclusive: one tick before 3 s it is still up, at 3 s it is taken
// down.
TEST(Render, RedrawAndClearRules) {
    hand_player hp;
    scripted_host rec(k_slot_subtitles, TAVO_BACKEND_ABI_MAX, "recorder");
    hp.p->backend = &rec.table;
    hp.add_stream({image_cue(1 * kSec, 3 * kSec)});
    hp.p->eng.sel_sub_primary = 0;

    EXPECT_EQ(tavo_render_subtitle(hp.p, 2 * kSec), 0);
    ASSERT_EQ(rec.subtitle_kinds(), "o");
    const overlay_call &o = rec.subtitle_calls[0];
    // The picture carries the cue's own span, 1 s to 3 s, although it was first drawn at 2 s.
    EXPECT_EQ(o.start, 1 * kSec);
    EXPECT_EQ(o.dur, 2 * kSec);
    EXPECT_EQ(o.w, 2);
    EXPECT_EQ(o.h, 1);
    EXPECT_EQ(o.stride, 8);
    EXPECT_EQ(o.x, 7);
    EXPECT_EQ(o.y, 9);
    EXPECT_EQ(o.rgba, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0xFF, 0x10, 0x20, 0x30, 0xFF}));

    // the same picture stays: nothing is drawn again, and it is no work for the pump
    for (int64_t t : {2 * kSec + 1, 2 * kSec + kSec / 2, 3 * kSec - 1, 1 * kSec}) EXPECT_EQ(tavo_render_subtitle(hp.p, t), 0);
    EXPECT_EQ(rec.subtitle_kinds(), "o");
    // Starts as true so that a call which leaves the flag untouched fails the check.
    bool changed = true;
    EXPECT_EQ(tavo_subs_render(hp.p, 2 * kSec, &changed), 0);
    EXPECT_FALSE(changed);

    EXPECT_EQ(tavo_subs_render(hp.p, 3 * kSec, &changed), 1);
    EXPECT_TRUE(changed);
    EXPECT_EQ(rec.subtitle_kinds(), "oc");
    EXPECT_EQ(tavo_render_subtitle(hp.p, 3 * kSec + 1), 1);
    // A second call with nothing active must not send another clear, so changed is false although
    // the return value is the same as before.
    EXPECT_EQ(tavo_subs_render(hp.p, 4 * kSec, &changed), 1);
    EXPECT_FALSE(changed);
    EXPECT_EQ(rec.subtitle_kinds(), "oc");  // nothing shown, nothing taken down

    // back into the cue: drawn again
    EXPECT_EQ(tavo_render_subtitle(hp.p, 2 * kSec), 0);
    EXPECT_EQ(rec.subtitle_kinds(), "oco");
    // a reset (seek, selection, delay) draws what is current again
    hp.p->subs.last_cue[0] = -1;
    EXPECT_EQ(tavo_render_subtitle(hp.p, 2 * kSec), 0);
    EXPECT_EQ(rec.subtitle_kinds(), "ocoo");

    // the pump renders at the clock, and does nothing without a selected subtitle stream
    hp.p->eng.sel_sub_primary = -1;
    EXPECT_EQ(tavo_pump_subs(hp.p), 1);
    EXPECT_EQ(rec.subtitle_kinds(), "ocoo");
}

// Every active cue is in the picture; each change of the active set hands over a new picture
// that starts at the change and lasts until the next one.
TEST(Render, EveryActiveCueIsDrawn) {
    hand_player hp;
    scripted_host rec(k_slot_subtitles, TAVO_BACKEND_ABI_MAX, "recorder");
    hp.p->backend = &rec.table;
    // widths 1, 3 and 4 at the same place: the picture's width tells which cues it holds
    hp.add_stream({image_cue(1 * kSec, 5 * kSec, 1, 1), image_cue(2 * kSec, 3 * kSec, 3, 1),
                   image_cue(2 * kSec, 6 * kSec, 4, 1)});
    hp.p->eng.sel_sub_primary = 0;
    // Starts and durations follow the changes of the active set, not the cues. At 2 s the second
    // and third cue join, and the picture lasts 1 s because the second ends at 3 s. The next one
    // lasts from 3 s until the first cue ends at 5 s, and the last from 5 s to 6 s. The step at
    // 2.5 s changes nothing, so no call is added.
    struct step {
        int64_t t;
        const char *kinds;
        int32_t w;
        int64_t start, dur;
    } steps[] = {
        {1 * kSec, "o", 1, 1 * kSec, 1 * kSec},
        {2 * kSec, "oo", 4, 2 * kSec, 1 * kSec},
        {2 * kSec + kSec / 2, "oo", 4, 2 * kSec, 1 * kSec},
        {3 * kSec, "ooo", 4, 3 * kSec, 2 * kSec},
        {5 * kSec, "oooo", 4, 5 * kSec, 1 * kSec},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.t);
        EXPECT_EQ(tavo_render_subtitle(hp.p, st.t), 0);
        ASSERT_EQ(rec.subtitle_kinds(), st.kinds);
        EXPECT_EQ(rec.subtitle_calls.back().w, st.w);
        EXPECT_EQ(rec.subtitle_calls.back().start, st.start);
        EXPECT_EQ(rec.subtitle_calls.back().dur, st.dur);
    }
    // at 2.5 s the second cue's pixels are over the first's: all three are opaque there
    EXPECT_EQ(opaque_pixels(rec.subtitle_calls[1]), 4);
    // At 6 s the last cue ends and the set becomes empty, which is the only point where a clear is
    // due.
    EXPECT_EQ(tavo_render_subtitle(hp.p, 6 * kSec), 1);
    EXPECT_EQ(rec.subtitle_kinds(), "ooooc");
}

// A positive delay shows cues later: the cue of 1 s to 3 s is up from 6 s to 8 s on the clock. At
// clock 2 s the subtitle time is -3 s and nothing is active. The host gets start times on the
// clock, with the delay added back in.
TEST(Render, SubtitleDelay) {
    hand_player hp;
    scripted_host rec(k_slot_subtitles, TAVO_BACKEND_ABI_MAX, "recorder");
    hp.p->backend = &rec.table;
    hp.add_stream({image_cue(1 * kSec, 3 * kSec)});
    hp.p->eng.sel_sub_primary = 0;
    hp.p->subs.subtitle_delay_ticks = 5 * kSec;
    EXPECT_EQ(tavo_render_subtitle(hp.p, 2 * kSec), 1);
    EXPECT_EQ(tavo_render_subtitle(hp.p, 6 * kSec - 1), 1);
    EXPECT_EQ(rec.subtitle_kinds(), "");
    EXPECT_EQ(tavo_render_subtitle(hp.p, 6 * kSec), 0);
    ASSERT_EQ(rec.subtitle_kinds(), "o");
    EXPECT_EQ(rec.subtitle_calls[0].start, 6 * kSec);
    EXPECT_EQ(rec.subtitle_calls[0].dur, 2 * kSec);
    EXPECT_EQ(hp.p->subs.last_cue_ticks[0], 1 * kSec);  // subtitle time, not clock time
    EXPECT_EQ(tavo_render_subtitle(hp.p, 8 * kSec), 1);
    EXPECT_EQ(rec.subtitle_kinds(), "oc");
}

// The primary and the secondary stream share one picture, the secondary lifted to the top of
// its canvas; the picture goes down only when neither shows anything.
TEST(Render, PrimaryAndSecondaryInOnePicture) {
    hand_player hp;
    scripted_host rec(k_slot_subtitles, TAVO_BACKEND_ABI_MAX, "recorder");
    hp.p->backend = &rec.table;
    // Both cues sit at the bottom of a 720 x 576 canvas and start together. Their different
    // widths, 10 and 20, and different ends, 2 s and 4 s, tell them apart in the results.
    tavo_cue low = image_cue(1 * kSec, 2 * kSec, 10, 4);
    tavo_cue low2 = image_cue(1 * kSec, 4 * kSec, 20, 4);
    for (tavo_cue *c : {&low, &low2}) {
        c->y = 500;
        c->canvas_w = 720;
        c->canvas_h = 576;
    }
    hp.add_stream({low});
    hp.add_stream({low2});
    hp.p->eng.sel_sub_primary = 0;
    hp.p->eng.sel_sub_secondary = 1;
    EXPECT_EQ(tavo_render_subtitle(hp.p, 1 * kSec), 0);
    ASSERT_EQ(rec.subtitle_kinds(), "o");
    // from the secondary at the top (576 / 20) down to the primary at 500
    EXPECT_EQ(rec.subtitle_calls[0].y, 28);
    // One picture spans both streams, from y 28 to the primary's lower edge at 500 + 4, and the
    // gap between them stays transparent: only 40 + 80 pixels are opaque.
    EXPECT_EQ(rec.subtitle_calls[0].h, 504 - 28);
    EXPECT_EQ(rec.subtitle_calls[0].w, 20);
    EXPECT_EQ(opaque_pixels(rec.subtitle_calls[0]), 10 * 4 + 20 * 4);
    // The duration runs to the first change in either stream, the primary's end at 2 s, and not to
    // the secondary's end at 4 s.
    EXPECT_EQ(rec.subtitle_calls[0].dur, 1 * kSec);
    // the primary ends but the secondary stays: a picture of the secondary alone, no clear
    EXPECT_EQ(tavo_render_subtitle(hp.p, 3 * kSec), 0);
    ASSERT_EQ(rec.subtitle_kinds(), "oo");
    EXPECT_EQ(rec.subtitle_calls[1].y, 28);
    EXPECT_EQ(rec.subtitle_calls[1].h, 4);
    // Drawn at 3 s, yet the picture starts at 2 s, when the active set last changed, and lasts
    // until the secondary ends at 4 s.
    EXPECT_EQ(rec.subtitle_calls[1].start, 2 * kSec);
    EXPECT_EQ(rec.subtitle_calls[1].dur, 2 * kSec);
    EXPECT_EQ(tavo_render_subtitle(hp.p, 4 * kSec), 1);
    EXPECT_EQ(rec.subtitle_kinds(), "ooc");
}

// With a video stream selected, image cues come in the video frame's pixels.
TEST(Render, ImageCuesScaledToTheVideo) {
    hand_player hp;
    scripted_host rec(k_slot_subtitles, TAVO_BACKEND_ABI_MAX, "recorder");
    hp.p->backend = &rec.table;
    // The format context only supplies an AVStream with codec parameters; the 640 x 360 of the
    // video is read from there.
    AVFormatContext *fmt = avformat_alloc_context();
    AVStream *vs = avformat_new_stream(fmt, nullptr);
    vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    vs->codecpar->width = 640;
    vs->codecpar->height = 360;
    // The first slot is added as an empty subtitle stream and then turned into the video stream,
    // so the cue's stream gets slot 1.
    hp.add_stream({});
    hp.p->streams[0].kind = TAVO_KIND_VIDEO;
    hp.p->streams[0].st = vs;
    tavo_cue c = image_cue(1 * kSec, 2 * kSec, 72, 36);
    c.x = 72;
    c.y = 288;
    c.canvas_w = 720;
    c.canvas_h = 576;
    hp.add_stream({c});
    hp.p->eng.sel_sub_primary = 1;
    EXPECT_EQ(tavo_render_subtitle(hp.p, 1 * kSec), 0);  // no video selected: canvas space
    ASSERT_EQ(rec.subtitle_kinds(), "o");
    EXPECT_EQ(rec.subtitle_calls[0].x, 72);
    EXPECT_EQ(rec.subtitle_calls[0].w, 72);
    hp.p->eng.sel_video = 0;
    // The time and the active cue are the same as before, but the target size is not, so a new
    // picture is due.
    EXPECT_EQ(tavo_render_subtitle(hp.p, 1 * kSec), 0);
    ASSERT_EQ(rec.subtitle_kinds(), "oo");
    const overlay_call &o = rec.subtitle_calls[1];
    // The factors are 640 / 720 across and 360 / 576 down: x and width go from 72 to 64, y from
    // 288 to 180, and the height from 36 to 22.5.
    EXPECT_EQ(o.x, 64);
    EXPECT_EQ(o.y, 180);
    EXPECT_EQ(o.w, 64);
    EXPECT_EQ(o.h, 23);  // 22.5 rounded
    EXPECT_EQ(o.stride, 64 * 4);
    // The stream belongs to the format context. It is detached first so that closing the player
    // does not reach into freed memory.
    hp.p->streams[0].st = nullptr;
    avformat_free_context(fmt);
}

// An active cue that yields no pixels is treated like no cue: the call returns 1 and the earlier
// picture is cleared, so it does not linger past its end at 2 s.
TEST(Render, FailuresCountAsNothingShown) {
    hand_player hp;
    scripted_host rec(k_slot_subtitles, TAVO_BACKEND_ABI_MAX, "recorder");
    hp.p->backend = &rec.table;
    tavo_cue broken = image_cue(2 * kSec, 3 * kSec);
    free(broken.bitmap);
    broken.bitmap = nullptr;  // an image cue whose pixels could not be kept
    hp.add_stream({image_cue(1 * kSec, 2 * kSec), broken});
    hp.p->eng.sel_sub_primary = 0;
    EXPECT_EQ(tavo_render_subtitle(hp.p, 1 * kSec), 0);
    EXPECT_EQ(tavo_render_subtitle(hp.p, 2 * kSec), 1);  // the picture on screen goes down
    EXPECT_EQ(rec.subtitle_kinds(), "oc");
}

// No backend is installed here. The render call still returns 0 for an active cue and records it
// as cue 0 of the primary, so the state does not depend on a host taking the picture.
TEST(Render, WithoutBackendBookkeepingGoesOn) {
    hand_player hp;
    hp.add_stream({image_cue(1 * kSec, 2 * kSec)});
    hp.p->eng.sel_sub_primary = 0;
    EXPECT_EQ(tavo_render_subtitle(hp.p, 1 * kSec), 0);
    EXPECT_EQ(hp.p->subs.overlay_shown, 1);
    EXPECT_EQ(hp.p->subs.last_cue[0], 0);
    EXPECT_EQ(tavo_render_subtitle(hp.p, 2 * kSec), 1);
    EXPECT_EQ(hp.p->subs.overlay_shown, 1);  // no clear slot: still believed shown
    EXPECT_EQ(tavo_render_subtitle(nullptr, 0), TAVO_ERR_ARG);
}

// Without a selected video, text is laid out on a 1280 x 720 frame, and that whole frame is handed
// over at 0,0 instead of being cropped to the letters.
TEST(Render, TextCueOnDefaultFrame) {
    hand_player hp;
    scripted_host rec(k_slot_subtitles, TAVO_BACKEND_ABI_MAX, "recorder");
    hp.p->backend = &rec.table;
    hp.add_stream({text_cue(1 * kSec, 3 * kSec, "0,0,Default,,0,0,0,,Hello"),
                   text_cue(3 * kSec, 4 * kSec, nullptr, "raw text only"),
                   text_cue(4 * kSec, 5 * kSec, "1,0,Default,,0,0,0,,Again")});
    hp.p->eng.sel_sub_primary = 0;
    EXPECT_EQ(tavo_render_subtitle(hp.p, 2 * kSec), 0);
    ASSERT_EQ(rec.subtitle_kinds(), "o");
    const overlay_call &o = rec.subtitle_calls[0];
    EXPECT_EQ(o.w, 1280);
    EXPECT_EQ(o.h, 720);
    EXPECT_EQ(o.stride, 5120);
    EXPECT_EQ(o.x, 0);
    EXPECT_EQ(o.y, 0);
    EXPECT_EQ(o.start, 1 * kSec);
    EXPECT_EQ(o.dur, 2 * kSec);
    // Only a lower bound, because the exact number of opaque pixels depends on the font that is
    // found.
    EXPECT_GT(opaque_pixels(o), 100);
    EXPECT_EQ(hp.p->subs.ass_w, 1280);
    EXPECT_EQ(hp.p->subs.ass_h, 720);
    ASSERT_NE(hp.p->subs.ass_track[0], nullptr);
    EXPECT_EQ(hp.p->subs.ass_track[0]->PlayResX, 1280);
    EXPECT_EQ(hp.p->subs.ass_track[0]->PlayResY, 720);
    EXPECT_EQ(hp.p->subs.ass_track_stream[0], 0);
    // Kept to prove later that the track was reused: a rebuilt track would normally have another
    // address.
    ASS_Track *track = hp.p->subs.ass_track[0];

    // a cue with no event line is not drawn: the picture goes down
    EXPECT_EQ(tavo_render_subtitle(hp.p, 3 * kSec), 1);
    EXPECT_EQ(rec.subtitle_kinds(), "oc");
    // the next cue reuses the cached track
    EXPECT_EQ(tavo_render_subtitle(hp.p, 4 * kSec), 0);
    EXPECT_EQ(rec.subtitle_kinds(), "oco");
    EXPECT_EQ(hp.p->subs.ass_track[0], track);
    EXPECT_EQ(tavo_render_subtitle(hp.p, 4 * kSec + 1), 0);
    EXPECT_EQ(rec.subtitle_kinds(), "oco");
}

// A moving cue gets a new picture while libass says it changed; a still one is drawn once.
TEST(Render, AnimatedTextIsRedrawn) {
    hand_player hp;
    scripted_host rec(k_slot_subtitles, TAVO_BACKEND_ABI_MAX, "recorder");
    hp.p->backend = &rec.table;
    hp.add_stream({text_cue(0, 2 * kSec, "0,0,Default,,0,0,0,,{\\move(100,600,1100,100)}Moving"),
                   text_cue(2 * kSec, 4 * kSec, "1,0,Default,,0,0,0,,Still")});
    hp.p->eng.sel_sub_primary = 0;
    int moving = 0, still = 0;
    // Steps of 0.1 s give 20 renders in each cue. The flag is reset on every step and counted for
    // the cue that is active; at exactly 2 s that is already the still one, whose first drawing is
    // its only change.
    for (int64_t t = 0; t < 4 * kSec; t += kSec / 10) {
        bool changed = false;
        tavo_subs_render(hp.p, t, &changed);
        (t < 2 * kSec ? moving : still) += changed;
    }
    EXPECT_GE(moving, 15);  // 20 steps, each at another position
    EXPECT_EQ(still, 1);
    // the frames of the moving cue start where they were drawn and last to its end
    EXPECT_EQ(rec.subtitle_calls[1].start, kSec / 10);
    EXPECT_EQ(rec.subtitle_calls[1].dur, 2 * kSec - kSec / 10);
}

// The option turns off text rendering only. Image cues need no libass, so they are still drawn,
// and ass_ready staying 0 shows that the library is not started for them either.
TEST(Render, SubRenderOffStillShowsImages) {
    hand_player hp("{\"sub_render\":false}");
    scripted_host rec(k_slot_subtitles, TAVO_BACKEND_ABI_MAX, "recorder");
    hp.p->backend = &rec.table;
    hp.add_stream({text_cue(1 * kSec, 3 * kSec, "0,0,Default,,0,0,0,,Hello")});
    hp.add_stream({image_cue(1 * kSec, 3 * kSec)});
    hp.p->eng.sel_sub_primary = 0;
    EXPECT_EQ(tavo_render_subtitle(hp.p, 2 * kSec), 1);
    EXPECT_EQ(rec.subtitle_kinds(), "");
    EXPECT_EQ(hp.p->subs.ass_ready, 0);  // libass never started
    // The text stream stays selected as primary but adds nothing, so the picture is the
    // 2-pixel-wide image cue alone.
    hp.p->eng.sel_sub_secondary = 1;
    EXPECT_EQ(tavo_render_subtitle(hp.p, 2 * kSec), 0);
    ASSERT_EQ(rec.subtitle_kinds(), "o");
    EXPECT_EQ(rec.subtitle_calls[0].w, 2);
    EXPECT_EQ(hp.p->subs.ass_ready, 0);
}

TEST(Render, RejectedScript) {
    hand_player hp;
    scripted_host rec(k_slot_subtitles, TAVO_BACKEND_ABI_MAX, "recorder");
    hp.p->backend = &rec.table;
    AVFormatContext *fmt = avformat_alloc_context();
    AVStream *st = avformat_new_stream(fmt, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    // Being an ASS stream makes the extradata the head of the script, which is how the junk text
    // gets to libass.
    st->codecpar->codec_id = AV_CODEC_ID_ASS;
    const char junk[] = "not a script\n";
    st->codecpar->extradata = static_cast<uint8_t *>(av_mallocz(sizeof junk + AV_INPUT_BUFFER_PADDING_SIZE));
    // sizeof counts the literal's NUL, so one is taken off for the copy and for the size; the
    // allocation keeps its zeroed padding.
    memcpy(st->codecpar->extradata, junk, sizeof junk - 1);
    st->codecpar->extradata_size = sizeof junk - 1;
    tavo_stream *s = hp.add_stream({text_cue(1 * kSec, 3 * kSec, "0,0,Default,,0,0,0,,Hello")});
    s->st = st;
    hp.p->eng.sel_sub_primary = 0;
    EXPECT_EQ(tavo_render_subtitle(hp.p, 2 * kSec), 1);
    EXPECT_EQ(hp.p->err.last_err, TAVO_ERR_DECODE);
    EXPECT_STREQ(tavo_last_error(hp.p), "libass rejected the script");
    // A failed load leaves no half-built cache: there is no track, and the stream number is back
    // at -1, so the slot does not claim to hold a script for stream 0.
    EXPECT_EQ(hp.p->subs.ass_track[0], nullptr);
    EXPECT_EQ(hp.p->subs.ass_track_stream[0], -1);
    EXPECT_EQ(rec.subtitle_kinds(), "");
    // Detached before the context that owns it is freed, as the player is closed only afterwards.
    s->st = nullptr;
    avformat_free_context(fmt);
}

// ---- fonts -------------------------------------------------------------------------------

TEST(Fonts, ExtensionTest) {
    struct row {
        const char *name;
        bool font;
    } rows[] = {{"a.ttf", true},     {"A.TTF", true},     {"b.Otf", true},      {"c.ttc", true},
                {"d.OTC", true},     {"e.tTc", true},     {"x.ttf.bak", false}, {"ttf", false},
                {"attachment", false}, {"cover.jpg", false}, {"a.ttfx", false},  {"a.tt", false},
                {"", false}};
    for (const auto &r : rows) EXPECT_EQ(tavo_font_name(r.name), r.font) << r.name;
}

// A player with just a libass library and no renderer, as much as the font loaders need here.
// Going around tavo_libass_init keeps its own font registration out, so the counts come from the
// tested call alone.
struct lib_player {
    tavo_player *p = tavo_player_new(nullptr);
    lib_player() {
        p->subs.ass_lib = ass_library_init();
        ass_set_message_cb(p->subs.ass_lib, [](int, const char *, va_list, void *) {}, nullptr);
    }
    ~lib_player() { tavo_close(p); }
};

TEST(Fonts, DirectoryScan) {
    const std::string root = fixture("fonttree");
    struct row {
        std::string dir;
        // The level given to the starting directory itself. Levels 0 to 3 are read: starting the
        // root at 0 puts l1/l2/l3 at 3 and l4 at 4, just out of reach, while starting it at 3
        // leaves only its own files.
        unsigned depth;
        int32_t count;
    } rows[] = {
        {root, 0, 7},              // plain, UPPER, Mixed, limit, one, two, three
        {root, 1, 6},              // l1/l2/l3 is one level too deep now
        {root, 3, 4},              // the root's own files only
        {root, 4, 0},              // beyond the depth limit
        {root + "/l1", 0, 4},      // four levels from l1 reach l1/l2/l3/l4
        {root + "/l1/l2/l3/l4", 0, 1},
        {root + "/.hiddendir", 0, 1},  // a hidden directory given as the root itself is read
        {root + "/missing", 0, 0},
        {root + "/plain.ttf", 0, 0},   // not a directory
    };
    for (const auto &r : rows) {
        // A new player for each row, so that fonts registered by one scan cannot influence the
        // next.
        lib_player lp;
        EXPECT_EQ(tavo_font_dir_load(lp.p, r.dir.c_str(), r.depth), r.count) << r.dir << " depth " << r.depth;
    }
}

// The order in which a directory lists its entries is up to the file system, so any of the root's
// files or a file below l1 may come first. The test only requires that the default font is one of
// these and that a later scan leaves it alone.
TEST(Fonts, DefaultFontIsFirstRegistered) {
    lib_player lp;
    const std::string root = fixture("fonttree");
    ASSERT_EQ(tavo_font_dir_load(lp.p, root.c_str(), 0), 7);
    std::string def = lp.p->subs.default_font;
    const char *registered[] = {"/plain.ttf", "/UPPER.TTF", "/Mixed.Otf", "/limit.ttf", "/l1"};
    bool known = false;
    // rfind with position 0 tests for a prefix.
    for (const char *r : registered) known = known || def.rfind(root + r, 0) == 0;
    EXPECT_TRUE(known) << def;
    // a later directory does not replace it
    ASSERT_EQ(tavo_font_dir_load(lp.p, (root + "/l1/l2/l3/l4").c_str(), 0), 1);
    EXPECT_EQ(def, lp.p->subs.default_font);
}

TEST(Fonts, Attachments) {
    lib_player lp;
    AVFormatContext *fmt = avformat_alloc_context();
    // Adds a stream to the format context and enters it in the player's table. The data is 16 zero
    // bytes, not a real font, so what is counted depends on the stream's type, its name and the
    // presence of data, not on the font's contents.
    auto add = [&](AVMediaType type, const char *filename, bool data) {
        AVStream *st = avformat_new_stream(fmt, nullptr);
        st->codecpar->codec_type = type;
        if (filename) av_dict_set(&st->metadata, "filename", filename, 0);
        if (data) {
            st->codecpar->extradata = static_cast<uint8_t *>(av_mallocz(16 + AV_INPUT_BUFFER_PADDING_SIZE));
            st->codecpar->extradata_size = 16;
        }
        tavo_stream *s = &lp.p->streams[lp.p->nb_streams];
        s->index = lp.p->nb_streams++;
        s->st = st;
    };
    std::string long_name(300, 'f');
    long_name += ".ttf";  // cut to 255 bytes, it loses its extension
    add(AVMEDIA_TYPE_ATTACHMENT, "Title.OTF", true);      // registered
    add(AVMEDIA_TYPE_ATTACHMENT, "cover.jpg", true);
    add(AVMEDIA_TYPE_ATTACHMENT, nullptr, true);          // "attachment": no font extension
    add(AVMEDIA_TYPE_ATTACHMENT, "empty.ttf", false);     // no data
    add(AVMEDIA_TYPE_VIDEO, "video.ttf", true);           // not an attachment
    add(AVMEDIA_TYPE_ATTACHMENT, long_name.c_str(), true);
    add(AVMEDIA_TYPE_ATTACHMENT, "other.ttc", true);      // registered
    // Only Title.OTF and other.ttc pass; every other stream fails just one condition, so each rule
    // is tested by itself.
    EXPECT_EQ(tavo_font_attachments_load(lp.p), 2);
    // The streams belong to the format context, so the player must let go of them before the
    // context is freed.
    for (int i = 0; i < lp.p->nb_streams; i++) lp.p->streams[i].st = nullptr;
    lp.p->nb_streams = 0;
    avformat_free_context(fmt);
}

// The first call creates the library and renderer and scans the configured directory. Later calls
// may only change the frame size: the pointers must stay the same, since tracks and registered
// fonts hang on the library.
TEST(Fonts, InitConfiguresOnceAndOnSizeChange) {
    const std::string root = fixture("fonttree");
    std::string cfg = "{\"fonts_dir\":\"" + root + "\"}";
    tavo_player *p = tavo_player_new(cfg.c_str());
    ASSERT_EQ(tavo_libass_init(p, 640, 360), 0);
    EXPECT_EQ(p->subs.ass_ready, 1);
    ASS_Library *lib = p->subs.ass_lib;
    ASS_Renderer *renderer = p->subs.ass_renderer;
    ASSERT_NE(lib, nullptr);
    ASSERT_NE(renderer, nullptr);
    // the configured directory is registered; system fonts are left to fontconfig
    EXPECT_EQ(std::string(p->subs.default_font).rfind(root + "/", 0), 0u) << p->subs.default_font;
    p->subs.default_font[0] = '\0';  // would be filled again by another scan
    EXPECT_EQ(tavo_libass_init(p, 640, 360), 0);
    EXPECT_EQ(tavo_libass_init(p, 1920, 1080), 0);
    EXPECT_EQ(p->subs.ass_lib, lib);
    EXPECT_EQ(p->subs.ass_renderer, renderer);
    EXPECT_EQ(p->subs.ass_w, 1920);
    EXPECT_EQ(p->subs.ass_h, 1080);
    EXPECT_EQ(p->subs.default_font[0], '\0');  // no second scan
    // Closing undoes the setup, so ass_ready, the library pointer and the cached track's stream
    // number are back in their unset state, while the frame size remains.
    tavo_libass_close(p);
    EXPECT_EQ(p->subs.ass_ready, 0);
    EXPECT_EQ(p->subs.ass_lib, nullptr);
    EXPECT_EQ(p->subs.ass_track_stream[0], -1);
    EXPECT_EQ(p->subs.ass_w, 1920);  // kept
    tavo_close(p);
}

}  // namespace
