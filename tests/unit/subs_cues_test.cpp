// The cue list and the cue fields behind the subtitle queries: list growth, image geometry of
// decoded rectangles, display spans and start times, and the palette pictures of the DVB fixture
// (tests/fixtures/tools/dvbsub_gen.cpp) byte for byte.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "common/fixtures.hpp"
#include "core/core.hpp"
#include "subtitle/render.hpp"
#include "subtitle/subtitle.hpp"

namespace {

tavo_cue text_cue(int64_t start, int64_t end, const char *text) {
    tavo_cue c;
    memset(&c, 0, sizeof c);
    c.start_ticks = start;
    c.end_ticks = end;
    c.text = text ? strdup(text) : nullptr;
    return c;
}

void free_cues(tavo_stream *s) {
    for (int32_t i = 0; i < s->cue_count; i++) tavo_cue_free(&s->cues[i]);
    free(s->cues);
    s->cues = nullptr;
    s->cue_count = s->cue_cap = 0;
}

// The generator's picture: index of column k, row r with n colours.
uint8_t gen_pixel(int k, int r, int n) { return static_cast<uint8_t>((k / 4 + r) % n); }

uint32_t gen_pal16(int i) {
    if (i == 0) return 0;
    uint32_t r = static_cast<uint32_t>((i * 53) & 0xFF), g = static_cast<uint32_t>((i * 97) & 0xFF),
             b = static_cast<uint32_t>((i * 151) & 0xFF);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Colours pass through the DVB colour table as Y'CbCr: within a few steps; alpha is exact.
void expect_colour(uint32_t got, uint32_t want) {
    EXPECT_EQ(got >> 24, want >> 24) << std::hex << got << " vs " << want;
    if ((want >> 24) == 0) return;
    for (int shift = 0; shift <= 16; shift += 8) {
        int g = static_cast<int>((got >> shift) & 0xFF), w = static_cast<int>((want >> shift) & 0xFF);
        EXPECT_NEAR(g, w, 3) << std::hex << got << " vs " << want;
    }
}

}  // namespace

TEST(SubtitleCues, ListGrowsFrom64ByDoubling) {
    tavo_stream s;
    memset(&s, 0, sizeof s);
    std::vector<int32_t> caps;
    for (int i = 0; i < 300; i++) {
        tavo_cue c = text_cue(i, i + 1, "x");
        ASSERT_EQ(tavo_cue_append(&s, &c), 0);
        EXPECT_EQ(c.text, nullptr);  // the list owns the text now
        if (caps.empty() || caps.back() != s.cue_cap) caps.push_back(s.cue_cap);
    }
    EXPECT_EQ(caps, (std::vector<int32_t>{64, 128, 256, 512}));
    EXPECT_EQ(s.cue_count, 300);
    EXPECT_EQ(s.cues[299].start_ticks, 299);
    free_cues(&s);

    tavo_cue c = text_cue(1, 2, "y");
    tavo_cue_free(&c);
    tavo_cue zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&c, &zero, sizeof c), 0);
    tavo_cue_free(nullptr);
}

// An image cue spans all rectangles of its event (broadcast DVB puts each line in a region of
// its own); rectangles without pixels do not count.
TEST(SubtitleCues, ImageGeometryIsTheUnionOfAllRectangles) {
    uint8_t pixels[4] = {1, 1, 1, 1};
    AVSubtitleRect rects[3];
    memset(rects, 0, sizeof rects);
    const int geometry[3][4] = {{100, 400, 300, 30}, {80, 450, 200, 40}, {0, 0, 700, 500}};
    for (int i = 0; i < 3; i++) {
        rects[i].type = SUBTITLE_BITMAP;
        rects[i].x = geometry[i][0];
        rects[i].y = geometry[i][1];
        rects[i].w = geometry[i][2];
        rects[i].h = geometry[i][3];
        rects[i].nb_colors = 300;
        rects[i].data[0] = i < 2 ? pixels : nullptr;  // the third has no picture
    }
    AVSubtitleRect *list[3] = {&rects[0], &rects[1], &rects[2]};
    AVSubtitle sub;
    memset(&sub, 0, sizeof sub);
    sub.num_rects = 3;
    sub.rects = list;

    tavo_cue c;
    memset(&c, 0, sizeof c);
    tavo_cue_set_geometry(&c, &sub);
    EXPECT_EQ(c.kind, 1);
    EXPECT_EQ(c.x, 80);
    EXPECT_EQ(c.y, 400);
    EXPECT_EQ(c.w, 320);  // 80 .. 400
    EXPECT_EQ(c.h, 90);   // 400 .. 490
    EXPECT_EQ(c.nb_colors, AVPALETTE_COUNT);  // never more entries than the palette plane holds
    EXPECT_EQ(c.bitmap, nullptr);             // pixels are not held: the packet is decoded when drawn

    // no picture data, or no rectangle: an empty cue
    memset(&c, 0, sizeof c);
    rects[0].data[0] = rects[1].data[0] = nullptr;
    tavo_cue_set_geometry(&c, &sub);
    EXPECT_EQ(c.kind, 0);
    EXPECT_EQ(c.w, 0);
    sub.num_rects = 0;
    tavo_cue_set_geometry(&c, &sub);
    EXPECT_EQ(c.kind, 0);
}

TEST(SubtitleCues, SpansAndStartTimes) {
    AVSubtitle sub;
    memset(&sub, 0, sizeof sub);
    struct {
        uint32_t start_ms, end_ms;
        int64_t ticks;
    } spans[] = {
        {0, 1500, 15000000},
        {200, 1000, 8000000},
        {1000, 1000, 0},
        {2000, 1000, 0},
        {0, 500000, 5000000000LL},               // beyond 32 bits of ticks
        {0, 4294967295u, 42949672950000LL},      // the largest span a decoder can report
    };
    for (const auto &c : spans) {
        sub.start_display_time = c.start_ms;
        sub.end_display_time = c.end_ms;
        EXPECT_EQ(tavo_sub_span_ticks(&sub), c.ticks) << c.start_ms << ".." << c.end_ms;
    }

    AVFormatContext *fmt = avformat_alloc_context();
    ASSERT_NE(fmt, nullptr);
    AVStream *st = avformat_new_stream(fmt, nullptr);
    ASSERT_NE(st, nullptr);
    st->time_base = AVRational{1, 90000};
    AVPacket *pkt = av_packet_alloc();
    ASSERT_NE(pkt, nullptr);
    tavo_player *p = static_cast<tavo_player *>(calloc(1, sizeof(tavo_player)));
    ASSERT_NE(p, nullptr);
    p->media.start_time_ticks = 10000000;

    pkt->pts = 180000;  // 2 s in the stream's time base
    sub.pts = 7000000;
    EXPECT_EQ(tavo_sub_start_ticks(nullptr, st, pkt, &sub), 20000000);
    EXPECT_EQ(tavo_sub_start_ticks(p, st, pkt, &sub), 10000000);
    // no packet time: the event's own time, in microseconds whatever the stream's time base
    pkt->pts = AV_NOPTS_VALUE;
    EXPECT_EQ(tavo_sub_start_ticks(nullptr, st, pkt, &sub), 70000000);
    EXPECT_EQ(tavo_sub_start_ticks(p, st, pkt, &sub), 60000000);

    free(p);
    av_packet_free(&pkt);
    avformat_free_context(fmt);
}

TEST(SubtitleCues, BitmapCuesEndAtTheNextStart) {
    tavo_stream s;
    memset(&s, 0, sizeof s);
    const int64_t cues[][2] = {{0, 300}, {100, 400}, {100, 150}, {500, 600}, {550, 9000}, {200, 300}, {210, 220}};
    for (const auto &t : cues) {
        tavo_cue c = text_cue(t[0], t[1], nullptr);
        ASSERT_EQ(tavo_cue_append(&s, &c), 0);
    }
    tavo_cues_end_at_next(&s);
    // cut at the next start; a next cue that does not start later leaves the end alone
    const int64_t ends[] = {100, 400, 150, 550, 9000, 210, 220};
    for (int i = 0; i < s.cue_count; i++) {
        EXPECT_EQ(s.cues[i].end_ticks, ends[i]) << "cue " << i;
        EXPECT_GT(s.cues[i].end_ticks, s.cues[i].start_ticks);
    }
    free_cues(&s);
}

TEST(SubtitleCues, BitmapCodecs) {
    for (AVCodecID id : {AV_CODEC_ID_DVB_SUBTITLE, AV_CODEC_ID_HDMV_PGS_SUBTITLE, AV_CODEC_ID_XSUB,
                         AV_CODEC_ID_DVD_SUBTITLE})
        EXPECT_TRUE(tavo_sub_codec_is_bitmap(id)) << avcodec_get_name(id);
    for (AVCodecID id : {AV_CODEC_ID_SUBRIP, AV_CODEC_ID_ASS, AV_CODEC_ID_WEBVTT, AV_CODEC_ID_MOV_TEXT,
                         AV_CODEC_ID_DVB_TELETEXT, AV_CODEC_ID_NONE})
        EXPECT_FALSE(tavo_sub_codec_is_bitmap(id)) << avcodec_get_name(id);
}

TEST(SubtitleCues, DvbFixturePicturesAndSlotChecks) {
    av_log_set_level(AV_LOG_QUIET);
    tavo_player *p = tavo_open_path(fixture("dvbsub.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << g_open_err;
    ASSERT_EQ(p->nb_streams, 2);
    tavo_stream *video = &p->streams[0];
    tavo_stream *sub = &p->streams[1];
    EXPECT_EQ(tavo_subs_load(p, nullptr), TAVO_ERR_ARG);
    EXPECT_EQ(tavo_subs_load(p, video), TAVO_ERR_ARG);
    EXPECT_EQ(p->subs.subs_loaded, 0);
    ASSERT_EQ(tavo_subs_load(p, sub), 0);
    EXPECT_EQ(p->subs.subs_loaded, 1);
    EXPECT_EQ(tavo_subs_load(p, video), TAVO_ERR_ARG);  // also once loaded
    EXPECT_EQ(tavo_subs_load(p, sub), 0);
    EXPECT_EQ(sub->cue_count, 0);  // loading starts the reader; it reads when asked to
    EXPECT_GT(tavo_subs_scan(p, INT64_MIN, INT64_MAX, 10000000000LL), 0);
    EXPECT_TRUE(tavo_subs_complete(p));
    EXPECT_EQ(tavo_subs_scan(p, INT64_MIN, INT64_MAX, 10000000000LL), 0);
    ASSERT_EQ(sub->cue_count, 4);
    EXPECT_EQ(sub->cue_cap, 64);

    // pictures stay compressed until they are drawn; drawn, they are the generator's pixels
    const uint32_t pal4[4] = {0x00000000u, 0xFFFFFFFFu, 0xFFFF0000u, 0x800000FFu};
    struct {
        int index, colors, w, h;
    } pictures[] = {{0, 4, 64, 16}, {1, 16, 48, 10}, {3, 4, 20, 6}};
    for (const auto &pic : pictures) {
        SCOPED_TRACE("cue " + std::to_string(pic.index));
        const tavo_cue &c = sub->cues[pic.index];
        ASSERT_EQ(c.kind, 1);
        ASSERT_EQ(c.w, pic.w);
        ASSERT_EQ(c.h, pic.h);
        EXPECT_EQ(c.bitmap, nullptr);
        ASSERT_NE(c.pkt, nullptr);
        EXPECT_GT(c.pkt_size, 0);
        EXPECT_EQ(c.canvas_w, 720);
        EXPECT_EQ(c.canvas_h, 576);
        EXPECT_EQ(c.nb_colors, pic.colors);
        tavo_sub_pic drawn{};
        ASSERT_TRUE(tavo_pic_image_cues(p, sub, &pic.index, 1, &drawn));
        ASSERT_EQ(drawn.w, pic.w);
        ASSERT_EQ(drawn.h, pic.h);
        int wrong = 0;
        for (int r = 0; r < c.h; r++)
            for (int k = 0; k < c.w; k++) {
                const uint8_t *px = drawn.rgba + (r * c.w + k) * 4;
                const int i = gen_pixel(k, r, pic.colors);
                const uint32_t want = pic.colors == 4 ? pal4[i] : gen_pal16(i);
                const uint32_t got = (static_cast<uint32_t>(px[3]) << 24) | (static_cast<uint32_t>(px[0]) << 16) |
                                     (static_cast<uint32_t>(px[1]) << 8) | px[2];
                if ((want >> 24) == 0) {
                    wrong += px[3] != 0;
                    continue;
                }
                expect_colour(got, want);
            }
        EXPECT_EQ(wrong, 0);
        tavo_pic_free(&drawn);
        EXPECT_EQ(c.text, nullptr);
        EXPECT_EQ(c.ass, nullptr);
    }
    const tavo_cue &clear = sub->cues[2];
    EXPECT_EQ(clear.kind, 0);
    EXPECT_EQ(clear.text, nullptr);
    EXPECT_EQ(clear.ass, nullptr);
    EXPECT_EQ(clear.bitmap, nullptr);
    EXPECT_EQ(clear.palette, nullptr);
    EXPECT_EQ(p->subs.last_cue[0], -1);
    EXPECT_EQ(p->subs.last_cue[1], -1);
    tavo_close(p);
}

// The second context is read in slices: up to a subtitle time, then on to the end; the lists
// grow in read order and are complete once the source has ended.
TEST(SubtitleCues, LoaderReadsInSlices) {
    tavo_player *p = tavo_open_path(fixture("long_tail.mkv").c_str(), nullptr);
    ASSERT_NE(p, nullptr) << g_open_err;
    tavo_stream *dvb = &p->streams[1];
    tavo_stream *srt = &p->streams[2];
    ASSERT_EQ(tavo_subs_load(p, srt), 0);
    EXPECT_GT(tavo_subs_scan(p, INT64_MIN, 10 * k_ticks_per_second, 10000000000LL), 0);
    EXPECT_FALSE(tavo_subs_complete(p));
    EXPECT_EQ(srt->cue_count, 1);  // the cue at 1 s; the one at 204 s is not read yet
    EXPECT_LT(dvb->cue_count, 4);  // it stops at the first cue after 10 s
    EXPECT_GT(tavo_subs_scan(p, INT64_MIN, INT64_MAX, 10000000000LL), 0);
    EXPECT_TRUE(tavo_subs_complete(p));
    EXPECT_EQ(srt->cue_count, 2);
    EXPECT_EQ(dvb->cue_count, 4);
    EXPECT_EQ(srt->cues[1].start_ticks, 204 * k_ticks_per_second);
    // the player's own demuxer was not touched: it still reads from the start
    EXPECT_EQ(p->eng.eof, 0);
    tavo_close(p);
}
