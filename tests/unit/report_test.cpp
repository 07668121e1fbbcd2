// Reports on hand-built players: every member that a real fixture cannot easily show
// (HDR objects, passthrough, fallbacks, drift, queued packets, start offsets).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include "common/json.hpp"
#include "common/player.hpp"
#include "core/compat.hpp"
#include "engine/queue.hpp"
#include "player/player.hpp"
#include "session/session.hpp"
#include "report/report.hpp"

namespace {

// A player with a demuxer context but no input: streams are added by hand.
player_ptr hand_player() {
    // The context is allocated but never opened, so it has no streams, chapters or metadata until
    // a test adds them. The player's source record holds it from here on, and the tests do not
    // free it themselves.
    player_ptr p(tavo_player_new(nullptr));
    p->src.fmt = avformat_alloc_context();
    return p;
}

// Adds the stream to the demuxer context and to the player's table in one go. Both start empty and
// grow together, so the slot number, s->index and the position in fmt->streams agree. The result
// points into the player's own table, so it is usable only while the player lives.
tavo_stream *add_stream(tavo_player *p, AVMediaType type, AVCodecID codec) {
    AVStream *st = avformat_new_stream(p->src.fmt, nullptr);
    st->codecpar->codec_type = type;
    st->codecpar->codec_id = codec;
    tavo_stream *s = &p->streams[p->nb_streams];
    // Zeroing has to come before the assignments below, or it would wipe them. It also gives the
    // tests their baseline: any flag they leave alone, such as hdr.present or dec.open, reads as
    // 0.
    memset(s, 0, sizeof *s);
    s->index = p->nb_streams;
    s->st = st;
    s->kind = tavo_kind_of(type);
    // The capacity of 8 comes back as "video_capacity" and "audio_capacity" in the buffer test, so
    // changing it here means changing the expected texts there.
    tavo_q_init(&s->queue, 8);
    p->nb_streams++;
    return s;
}

// Returns the JSON object of one stream. The text is copied into a std::string before the buffer
// is freed, so callers can keep it. A non-zero result is recorded as a test failure but does not
// stop the test.
std::string stream_text(tavo_player *p, int32_t index) {
    tavo_buf b{};
    EXPECT_EQ(tavo_stream_json_into(p, &b, index), 0);
    std::string out = tavo_buf_text(&b, "");
    tavo_buf_free(&b);
    return out;
}

// A positive raw_bits wins over the format in either direction: 12 with an 8-bit format gives 12,
// and 8 with YUV420P10LE gives 8. Zero and negative values fall through to the format, where the
// little-endian 4:2:0 formats listed first give 10 or 12 and the remaining ones are expected to
// read as 8.
TEST(ReportBitDepth, NamedFormats) {
    struct depth_case {
        int32_t raw_bits;
        int32_t pix_fmt;
        int32_t depth;
    } cases[] = {
        {0, AV_PIX_FMT_YUV420P10LE, 10}, {0, AV_PIX_FMT_P010LE, 10}, {0, AV_PIX_FMT_YUV420P12LE, 10},
        {0, AV_PIX_FMT_YUV420P, 8},      {0, AV_PIX_FMT_YUV422P10LE, 8}, {0, AV_PIX_FMT_P010BE, 8},
        {0, AV_PIX_FMT_YUV420P10BE, 8},  {0, AV_PIX_FMT_NONE, 8},       {-1, AV_PIX_FMT_P010LE, 10},
        {12, AV_PIX_FMT_YUV420P, 12},    {8, AV_PIX_FMT_YUV420P10LE, 8},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tavo_video_bit_depth(c.raw_bits, c.pix_fmt), c.depth) << av_get_pix_fmt_name(AVPixelFormat(c.pix_fmt));
}

// Compares the whole text, so the order of the members, their number formats and the escaping are
// fixed along with the values. Adding or moving a member in the stream object breaks this test on
// purpose.
TEST(ReportStream, VideoObjectWithFullHdrRecord) {
    player_ptr p = hand_player();
    tavo_stream *s = add_stream(p.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_HEVC);
    AVCodecParameters *cp = s->st->codecpar;
    cp->profile = 2;
    cp->level = 153;
    // Larger than a 32-bit integer can hold, so narrowing the bit rate anywhere on its way into
    // the text would change the number.
    cp->bit_rate = 12345678901LL;
    cp->width = 3840;
    cp->height = 2160;
    cp->format = AV_PIX_FMT_P010LE;
    s->st->sample_aspect_ratio = AVRational{4, 3};
    s->st->avg_frame_rate = AVRational{24000, 1001};
    // The two flags are 1 and 64, which gives the "disposition" of 65 below. "forced" is expected
    // as a separate member with the value 1.
    s->st->disposition = AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED;
    av_dict_set(&s->st->metadata, "language", "eng", 0);
    // The quotes must be escaped in two places, since the title appears both as a member of its
    // own and again under "tags".
    av_dict_set(&s->st->metadata, "title", "HDR \"demo\"", 0);
    tavo_hdr &h = s->hdr;
    h.present = 1;
    h.transfer = 1;
    h.primaries = 9;
    h.matrix = 9;
    h.full_range = 0;
    h.has_mastering = 1;
    // The coordinates and luminances differ from one another, so a swapped axis or a mixed-up
    // index would show in the text.
    h.prim_x[0] = 34000, h.prim_x[1] = 13250, h.prim_x[2] = 7500;
    h.prim_y[0] = 16000, h.prim_y[1] = 34500, h.prim_y[2] = 3000;
    h.wp_x = 15635, h.wp_y = 16450;
    h.min_lum = 50, h.max_lum = 10000000;
    h.has_cll = 1, h.max_cll = 1000, h.max_fall = 400;
    h.has_dovi = 1, h.dovi_profile = 8, h.dovi_level = 6, h.dovi_bl_compatibility_id = 1, h.dovi_rpu_present = 1;
    s->hdr10plus = 1;
    // a matrix turning the picture a quarter clockwise (ffprobe's -90), full range, interlaced
    // bottom field first
    av_display_rotation_set(reinterpret_cast<int32_t *>(
                                tavo_stream_add_side_data(s->st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t))),
                            90);
    // This is the stream's own range and must give "full_range":1 at the top level, while
    // h.full_range above stays 0 inside "hdr". The two values are set apart so that reading one in
    // place of the other fails.
    cp->color_range = AVCOL_RANGE_JPEG;
    cp->field_order = AV_FIELD_BB;
    cp->color_space = AVCOL_SPC_BT2020_NCL;
    char expect[1024];
    // The pixel format is printed from the enum because its numeric value belongs to the FFmpeg
    // build in use. The "bit_depth" of 10 comes from P010LE, as bits_per_raw_sample was left at 0.
    snprintf(expect, sizeof expect,
             "{\"index\":0,\"kind\":\"video\",\"codec\":\"hevc\",\"profile\":2,\"level\":153,\"bit_rate\":12345678901,"
             "\"language\":\"eng\",\"title\":\"HDR \\\"demo\\\"\",\"disposition\":65,\"forced\":1,\"width\":3840,"
             "\"height\":2160,\"pix_fmt\":%d,\"sar\":\"4/3\",\"fps\":\"24000/1001\",\"bit_depth\":10,"
             "\"hdr\":{\"transfer\":\"pq\",\"transfer_code\":1,\"primaries\":9,\"matrix\":9,\"full_range\":0,"
             "\"mastering\":{\"prim_x\":[34000,13250,7500],\"prim_y\":[16000,34500,3000],\"wp_x\":15635,\"wp_y\":16450,"
             "\"min_lum\":50,\"max_lum\":10000000},\"cll\":{\"max_cll\":1000,\"max_fall\":400},"
             "\"dovi\":{\"profile\":8,\"level\":6,\"bl_compatibility_id\":1,\"rpu_present\":1}},\"hdr10plus_present\":1,"
             "\"rotation\":-90,\"full_range\":1,\"field_order\":\"bb\",\"matrix\":9,"
             "\"variant_bitrate\":0,\"tags\":{\"language\":\"eng\",\"title\":\"HDR \\\"demo\\\"\"}}",
             int(AV_PIX_FMT_P010LE));
    EXPECT_EQ(stream_text(p.get(), 0), expect);
}

// The first case sets every sub-record flag but leaves present at 0, and the whole member must be
// null. The others show that "cll" and "dovi" appear with their own flag even when their values
// are zero, and that transfer codes other than 1 and 2, here 0 and 7, are named "sdr" while the
// code itself is kept.
TEST(ReportStream, HdrMembersFollowTheirFlags) {
    struct hdr_case {
        int32_t present, transfer, has_mastering, has_cll, has_dovi;
        const char *text;
    } cases[] = {
        {0, 1, 1, 1, 1, "null"},
        {1, 2, 0, 0, 0, "{\"transfer\":\"hlg\",\"transfer_code\":2,\"primaries\":0,\"matrix\":0,\"full_range\":1}"},
        {1, 7, 0, 1, 0,
         "{\"transfer\":\"sdr\",\"transfer_code\":7,\"primaries\":0,\"matrix\":0,\"full_range\":1,"
         "\"cll\":{\"max_cll\":0,\"max_fall\":0}}"},
        {1, 0, 0, 0, 1,
         "{\"transfer\":\"sdr\",\"transfer_code\":0,\"primaries\":0,\"matrix\":0,\"full_range\":1,"
         "\"dovi\":{\"profile\":0,\"level\":0,\"bl_compatibility_id\":0,\"rpu_present\":0}}"},
    };
    // A new player for each case keeps the flags of one case from reaching the next, and keeps the
    // stream at index 0.
    for (const auto &c : cases) {
        player_ptr p = hand_player();
        tavo_stream *s = add_stream(p.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
        s->st->codecpar->format = AV_PIX_FMT_YUV420P;
        s->st->codecpar->bits_per_raw_sample = 8;
        s->hdr.present = c.present;
        s->hdr.transfer = c.transfer;
        // Set in the HDR record alone: "full_range" must be 1 inside "hdr" and still 0 at the top
        // level. Likewise the top-level "matrix" is 2, FFmpeg's unspecified value, while the one
        // inside "hdr" is 0, so the two come from different places.
        s->hdr.full_range = 1;
        s->hdr.has_mastering = c.has_mastering;
        s->hdr.has_cll = c.has_cll;
        s->hdr.has_dovi = c.has_dovi;
        std::string text = stream_text(p.get(), 0);
        EXPECT_TRUE(member_is(text, "hdr", c.text));
        EXPECT_TRUE(has_members(text, R"({"sar":"0/1","fps":"0/0","bit_depth":8,"hdr10plus_present":0,"rotation":0,)"
                                       R"("full_range":0,"field_order":"unknown","matrix":2})"));
    }
}

// The streams are added in a fixed order, and the indexes 0 to 5 used in the checks below are
// their positions in that order.
TEST(ReportStream, AudioSubtitleDataAndAttachmentObjects) {
    player_ptr p = hand_player();
    tavo_stream *a = add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3);
    a->st->codecpar->sample_rate = 48000;
    a->st->codecpar->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&a->st->codecpar->ch_layout, 6);
    tavo_stream *pgs = add_stream(p.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_HDMV_PGS_SUBTITLE);
    (void)pgs;
    tavo_stream *ext = add_stream(p.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP);
    ext->external = 1;
    // The path contains both a quote and a backslash, the two printable characters that JSON
    // requires to be escaped.
    strcpy(ext->ext_file, "/tmp/a \"b\"\\c.srt");
    add_stream(p.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE);
    add_stream(p.get(), AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE);
    add_stream(p.get(), AVMEDIA_TYPE_ATTACHMENT, AV_CODEC_ID_TTF);

    // Fresh codec parameters hold -99 for profile and level, FFmpeg's value for unknown, and the
    // report passes it on unchanged.
    const char *common = "\"profile\":-99,\"level\":-99,\"bit_rate\":0,\"language\":\"\",\"title\":\"\",\"disposition\":0,\"forced\":0";
    // Builds the expected object from the members shared by these kinds. The tail is what a kind
    // adds between "forced" and "variant_bitrate"; the data and attachment streams add nothing, so
    // theirs is empty.
    auto obj = [&](int index, const char *kind, const char *codec, const std::string &tail) {
        return std::string("{\"index\":") + std::to_string(index) + ",\"kind\":\"" + kind + "\",\"codec\":\"" + codec +
               "\"," + common + tail + ",\"variant_bitrate\":0,\"tags\":{}}";
    };
    EXPECT_EQ(stream_text(p.get(), 0),
              obj(0, "audio", "ac3",
                  ",\"sample_rate\":48000,\"channels\":6,\"sample_fmt\":" + std::to_string(AV_SAMPLE_FMT_FLTP) +
                      ",\"layout\":\"5.1\""));
    EXPECT_EQ(stream_text(p.get(), 1), obj(1, "subtitle", "hdmv_pgs_subtitle", ",\"external\":0,\"file\":\"\",\"image_subtitle\":1"));
    EXPECT_EQ(stream_text(p.get(), 2),
              obj(2, "subtitle", "subrip", ",\"external\":1,\"file\":\"/tmp/a \\\"b\\\"\\\\c.srt\",\"image_subtitle\":0"));
    EXPECT_EQ(stream_text(p.get(), 3), obj(3, "subtitle", "dvd_subtitle", ",\"external\":0,\"file\":\"\",\"image_subtitle\":1"));
    EXPECT_EQ(stream_text(p.get(), 4), obj(4, "data", "unknown", ""));
    EXPECT_EQ(stream_text(p.get(), 5), obj(5, "unknown", "ttf", ""));

    // The other two bitmap codecs count as image subtitles.
    for (AVCodecID id : {AV_CODEC_ID_DVB_SUBTITLE, AV_CODEC_ID_XSUB}) {
        p->streams[1].st->codecpar->codec_id = id;
        EXPECT_TRUE(has_members(stream_text(p.get(), 1), R"({"image_subtitle":1})"));
    }

    // Out of range: nothing appended.
    tavo_buf b{};
    // Text already in the buffer makes the failing calls prove more: they must leave it as it was,
    // neither clearing it nor adding a partial object.
    tavo_buf_puts(&b, "x");
    EXPECT_EQ(tavo_stream_json_into(p.get(), &b, -1), TAVO_ERR_RANGE);
    // The count is one past the last valid index, here 6 with streams 0 to 5, so this checks the
    // exact upper bound.
    EXPECT_EQ(tavo_stream_json_into(p.get(), &b, p->nb_streams), TAVO_ERR_RANGE);
    EXPECT_EQ(tavo_stream_json_into(nullptr, &b, 0), TAVO_ERR_RANGE);
    EXPECT_STREQ(b.data, "x");
    tavo_buf_free(&b);
}

// Appends a chapter the way a demuxer would. It is allocated with FFmpeg's allocator because the
// context frees its chapters together with itself. Start and end are in units of tb. With a null
// title no metadata entry is made, which the report shows as an empty string.
AVChapter *add_chapter(AVFormatContext *fmt, int64_t id, AVRational tb, int64_t start, int64_t end, const char *title) {
    auto *c = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
    c->id = id;
    c->time_base = tb;
    c->start = start;
    c->end = end;
    if (title) av_dict_set(&c->metadata, "title", title, 0);
    // FFmpeg counts chapters in an unsigned int while av_dynarray_add takes a pointer to int,
    // hence the cast.
    av_dynarray_add(&fmt->chapters, reinterpret_cast<int *>(&fmt->nb_chapters), c);
    return c;
}

// A context with nothing in it and a player with no context at all must give the same text, so a
// reader of the report needs no special case. The chapter queries answer with 0 and an empty
// string, not with a null pointer.
TEST(ReportInfo, EmptySourceAndMissingDemuxer) {
    const char *empty =
        "{\"format\":{\"format_name\":\"\",\"title\":\"\",\"duration_ticks\":0,\"bitrate\":0,\"start_time_ticks\":0,"
        "\"nb_streams\":0,\"probe_score\":0},\"chapters\":[],\"attachments\":[],\"streams\":[],"
        "\"selected\":{\"video\":-1,\"audio\":-1,\"sub_primary\":-1,\"sub_secondary\":-1},\"bytes_read\":0,\"tags\":{}}";
    player_ptr p = hand_player();
    EXPECT_STREQ(tavo_info_json(p.get()), empty);
    player_ptr none(tavo_player_new(nullptr));
    EXPECT_STREQ(tavo_info_json(none.get()), empty);
    EXPECT_EQ(tavo_chapter_count(none.get()), 0);
    EXPECT_STREQ(tavo_chapter_field(none.get(), 0, "title"), "");
}

TEST(ReportInfo, ChapterTimesAreRelativeToTheStartAndCached) {
    player_ptr p = hand_player();
    p->media.start_time_ticks = 14000000;  // 1.4 s
    // Ticks are 100 ns, so 2000 ms is 20000000 ticks, and taking off the start of 14000000 leaves
    // 6000000. The end goes from 35000000 to 21000000 in the same way. The pointer is kept to
    // rename the chapter later.
    AVChapter *c0 = add_chapter(p->src.fmt, 7, AVRational{1, 1000}, 2000, 3500, "First \"one\"");
    // On the 90 kHz time base 315000 is 3.5 s and 450000 is 5 s. Less the 1.4 s start they become
    // 21000000 and 36000000 ticks.
    add_chapter(p->src.fmt, -3, AVRational{1, 90000}, 315000, 450000, nullptr);
    p->src.fmt->bit_rate = 640000;
    av_dict_set(&p->src.fmt->metadata, "title", "Tab\there", 0);
    p->media.duration_ticks = 50000000;
    p->src.bytes_read = 4096;
    std::string info = tavo_info_json(p.get());
    EXPECT_TRUE(has_members(
        info, R"({"format":{"title":"Tab\there","duration_ticks":50000000,"bitrate":640000,"start_time_ticks":14000000},)"
              R"("chapters":[{"title":"First \"one\"","start_ticks":6000000,"end_ticks":21000000},)"
              R"({"title":"","start_ticks":21000000,"end_ticks":36000000}],"bytes_read":4096})"));

    // The per-field queries convert the same way; the title comes out unescaped.
    EXPECT_EQ(tavo_chapter_count(p.get()), 2);
    EXPECT_STREQ(tavo_chapter_field(p.get(), 0, "title"), "First \"one\"");
    EXPECT_STREQ(tavo_chapter_field(p.get(), 0, "start_ticks"), "6000000");
    EXPECT_STREQ(tavo_chapter_field(p.get(), 1, "end_ticks"), "36000000");
    EXPECT_STREQ(tavo_chapter_field(p.get(), 1, "id"), "-3");
    EXPECT_STREQ(tavo_chapter_field(p.get(), 1, "title"), "");

    // A negative start time is not subtracted.
    p->media.start_time_ticks = -5000000;
    // The chapter starts at 2 s, so the full 20000000 shows that nothing was added or taken off.
    // It also shows that this query uses the current start time, although the info text was
    // already built with the earlier one.
    EXPECT_STREQ(tavo_chapter_field(p.get(), 0, "start_ticks"), "20000000");

    // The arrays are built once per handle.
    av_dict_set(&c0->metadata, "title", "Renamed", 0);
    EXPECT_NE(std::string(tavo_info_json(p.get())).find("First \\\"one\\\""), std::string::npos);
    // The field query sees the new title while the info text above still has the old one: the
    // query reads the chapter itself and not the cached array.
    EXPECT_STREQ(tavo_chapter_field(p.get(), 0, "title"), "Renamed");
}

// The same static record is returned each time, so a second call also changes the backend of any
// player still pointing at it. The last call in the status test does this to the first player,
// whose checks are finished by then. Being static, the record outlives the players.
const tavo_backend *named_backend(int32_t abi, const char *name) {
    static tavo_backend be;
    memset(&be, 0, sizeof be);
    be.abi = abi;
    be.name = name;
    return &be;
}

// The order test of the status text: every member in its place, numbers in their formats.
TEST(ReportStatus, EveryMemberFromThePlayerRecord) {
    player_ptr p = hand_player();
    add_stream(p.get(), AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE);  // slot 0 is neither video nor audio
    tavo_stream *v = add_stream(p.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
    tavo_stream *a = add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_EAC3);
    add_stream(p.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_ASS);
    // The selections are slot numbers and follow the order of the add_stream calls above: data 0,
    // video 1, audio 2, subtitle 3.
    p->eng.sel_video = 1;
    p->eng.sel_audio = 2;
    p->eng.sel_sub_primary = 3;
    // The decoder states of video and audio differ in every member, so swapped entries would show.
    // The "decoders" array is expected to list slots 1 and 2 and to leave out the data and
    // subtitle streams.
    v->dec.open = 1, v->dec.sw = 1, v->dec.fallback_reason = 2;
    a->dec.open = 0, a->dec.sw = 0, a->dec.fallback_reason = 3;
    a->pt.pt_mode = 2;
    strcpy(a->pt.pt_codec, "eac3");
    a->pt.pt_rate = 192000, a->pt.pt_channels = 2, a->pt.pt_bursts = 41, a->pt.pt_bytes = 251904;
    p->eng.eof = 1;
    p->clock.rate = 1.5;
    p->clock.clock_base_ticks = 777;
    p->clock.audio_delay_ticks = -20000;
    p->media.duration_ticks = 100000000;
    p->stats.presented = 250, p->stats.dropped = 3, p->stats.repeated = 0, p->stats.hw_frames = 10, p->stats.sw_frames = 240;
    // A millisecond is 10000 ticks and the text keeps three decimals, so this is rounded to
    // 12.346. The mean below is 12 ticks, or 0.0012 ms, and prints as 0.001.
    p->stats.max_drift_ticks = 123456;  // 12.3456 ms
    p->stats.drift_abs_sum_ticks = 25, p->stats.drift_samples = 2;  // 12 ticks after integer division
    p->stats.skipped = 17, p->stats.decode_errors = 4;
    p->next.source_index = 2;
    p->eng.last_seek_landed_ticks = 40000000;
    p->src.bytes_read = 999;
    p->eng.guard_tripped = 1;
    p->eng.loop.a = 10000000, p->eng.loop.b = -1, p->eng.loop.remaining = -1, p->eng.loop.jumps = 3;
    p->backend = named_backend(1, "host \"be\"");
    // The table is filled to its last entry, so a loop in the report that stops one short or runs
    // one over would change the text. The reasons cycle through 1, 2 and 3, and at_ticks grows by
    // 1000 per entry.
    p->eng.nb_fallbacks = k_max_fallbacks;
    std::string fallbacks;
    for (int i = 0; i < k_max_fallbacks; i++) {
        p->eng.fallbacks[i] = tavo_fallback{1, 1 + i % 3, 1000LL * i};
        fallbacks += (i ? "," : "") + std::string("{\"stream\":1,\"reason\":") + std::to_string(1 + i % 3) +
                     ",\"at_ticks\":" + std::to_string(1000 * i) + "}";
    }
    // The clock is read separately and then expected inside the status text. This works because
    // the player is not playing, so the value does not move between the two calls.
    int64_t clock = tavo_clock_now(p.get());
    std::string expect =
        "{\"playing\":0,\"eof\":1,\"rate\":1.500,\"clock_ticks\":" + std::to_string(clock) +
        ",\"audio_delay_ticks\":-20000,\"duration_ticks\":100000000,\"presented\":250,\"dropped\":3,\"repeated\":0,"
        "\"hw_frames\":10,\"sw_frames\":240,\"max_drift_ms\":12.346,\"mean_abs_drift_ms\":0.001,"
        "\"last_seek_landed_ticks\":40000000,\"bytes_read\":999,\"demux_guard_tripped\":1,\"backend\":\"host \\\"be\\\"\","
        "\"selected\":{\"video\":1,\"audio\":2,\"sub_primary\":3,\"sub_secondary\":-1},\"fallbacks\":[" +
        fallbacks +
        "],\"audio_out\":\"bitstream:eac3\",\"audio_transport\":{\"rate\":192000,\"channels\":2,\"bursts\":41,"
        "\"bytes\":251904},\"backend_abi\":1,\"decoders\":[{\"index\":1,\"software\":1,\"open\":1,\"fallback_reason\":2},"
        "{\"index\":2,\"software\":0,\"open\":0,\"fallback_reason\":3}],\"ended\":0,\"end_reason\":\"\","
        "\"skipped\":17,\"decode_errors\":4,\"audio_gain_db\":0.000,"
        "\"buffering\":0,\"source_index\":2,\"loop\":{\"a_ticks\":10000000,\"b_ticks\":-1,\"remaining\":-1,\"jumps\":3}}";
    EXPECT_EQ(tavo_status_json(p.get()), expect);

    // "audio_out" is "pcm" and the transport absent unless the selected audio slot is in bitstream mode.
    struct out_case {
        // The first two cases keep the audio slot selected but take it out of mode 2. The third
        // leaves it in mode 2 with no audio selected, so the mode of an unselected slot must not
        // count.
        int32_t sel_audio, pt_mode;
    } pcm_cases[] = {{2, 1}, {2, 0}, {-1, 2}};
    for (const auto &c : pcm_cases) {
        p->eng.sel_audio = c.sel_audio;
        a->pt.pt_mode = c.pt_mode;
        std::string text = tavo_status_json(p.get());
        EXPECT_TRUE(has_members(text, R"({"audio_out":"pcm","backend_abi":1})"));
        EXPECT_EQ(json_doc(text).get("audio_transport"), nullptr) << text;
    }

    // No backend, no samples, nothing decodable.
    player_ptr q = hand_player();
    add_stream(q.get(), AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE);
    // A negative drift keeps its sign: -50 ticks is -0.005 ms. The number of drift samples is
    // still 0 here, and the mean must come out as 0 without dividing by it.
    q->stats.max_drift_ticks = -50;
    std::string text = tavo_status_json(q.get());
    EXPECT_TRUE(has_members(text, R"({"max_drift_ms":-0.005,"mean_abs_drift_ms":0.0,"backend":"","backend_abi":0,)"
                                  R"("decoders":[],"ended":0,"end_reason":"","skipped":0,"decode_errors":0,"buffering":0,)"
                                  R"("source_index":0})"));
    // A backend may have no name; the member is then an empty string, just as without a backend.
    q->backend = named_backend(2, nullptr);
    EXPECT_TRUE(has_members(tavo_status_json(q.get()), R"({"backend":""})"));
}

AVPacket *packet_with_pts(int64_t pts) {
    AVPacket *pkt = av_packet_alloc();
    pkt->pts = pts;
    return pkt;
}

// Queues a packet that has a timestamp but no payload. The queue keeps its own packet, so the
// local one is freed here. The pts is in the time base of the stream that owns the queue.
void push(tavo_queue *q, int64_t pts) {
    AVPacket *pkt = packet_with_pts(pts);
    ASSERT_EQ(tavo_q_push(q, pkt), 0);
    av_packet_free(&pkt);
}

TEST(ReportBuffer, QueuesAheadAndEpoch) {
    player_ptr p = hand_player();
    tavo_stream *v = add_stream(p.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
    tavo_stream *a = add_stream(p.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
    // One unit is 40 ms or 400000 ticks, the factor behind the video figures below.
    v->st->time_base = AVRational{1, 25};
    a->st->time_base = AVRational{1, 48000};
    p->media.start_time_ticks = 4000000;  // 0.4 s
    p->clock.clock_base_ticks = 777;
    p->src.source_size = -1;
    p->src.bytes_read = 123;
    // The largest 32-bit value shows how each call treats the sign: the buffer text prints it as
    // unsigned, 4294967295, while tavo_source_epoch gives the same bits as a signed -1.
    p->subs.epoch = 0xFFFFFFFFu;
    EXPECT_TRUE(has_members(tavo_buffer_status(p.get()),
                            R"({"video_packets":0,"video_capacity":0,"audio_packets":0,"audio_capacity":0,"ahead_ticks":0,)"
                            R"("bytes_read":123,"source_size":-1,"eof":0,"demux_guard_tripped":0,"epoch":4294967295,)"
                            R"("audio_written_ahead_ticks":0})"));
    EXPECT_EQ(tavo_source_epoch(p.get()), -1);

    p->eng.sel_audio = 1;
    push(&a->queue, 48000 * 9);  // audio never counts towards "ahead_ticks"
    // No video is selected yet, so this packet must not show: count and capacity stay 0 although
    // the stream has a queue. It is counted once the stream is selected below, which is why two
    // more pushes give 3.
    push(&v->queue, 10);
    EXPECT_TRUE(has_members(tavo_buffer_status(p.get()),
                            R"({"video_packets":0,"video_capacity":0,"audio_packets":1,"audio_capacity":8,"ahead_ticks":0})"));

    p->eng.sel_video = 0;
    push(&v->queue, 20);
    push(&v->queue, 50);  // the newest packet: 2 s, minus the 0.4 s start, minus the clock
    int64_t clock = tavo_clock_now(p.get());
    EXPECT_TRUE(has_members(tavo_buffer_status(p.get()),
                            R"({"video_packets":3,"video_capacity":8,"audio_packets":1,"audio_capacity":8,"ahead_ticks":)" +
                                std::to_string(16000000 - clock) + "}"));

    // At 400000 ticks this lies before the start of 4000000, so the difference is negative and is
    // clamped to 0. The packet with pts 50 is still queued, so the figure follows the packet
    // pushed last and not the highest pts.
    push(&v->queue, 1);  // behind the start: never negative
    EXPECT_TRUE(has_members(tavo_buffer_status(p.get()), R"({"ahead_ticks":0})"));
    push(&v->queue, AV_NOPTS_VALUE);  // no pts on the newest packet
    EXPECT_TRUE(has_members(tavo_buffer_status(p.get()),
                            R"({"video_packets":5,"video_capacity":8,"audio_packets":1,"audio_capacity":8,"ahead_ticks":0})"));
    AVPacket *out = tavo_q_pop(&v->queue);
    av_packet_free(&out);
    EXPECT_TRUE(has_members(tavo_buffer_status(p.get()), R"({"video_packets":4})"));

    // the written audio reaches past the sample being heard: the clock plus the audio delay
    p->eng.audio_end_ticks = 5000000;
    EXPECT_TRUE(has_members(tavo_buffer_status(p.get()), R"({"audio_written_ahead_ticks":)" +
                                                             std::to_string(5000000 - tavo_clock_now(p.get())) + "}"));
    // The sample being heard is now 1000000 ticks past the clock, so the 5000000 ticks of written
    // audio reach only 4000000 minus the clock ahead of it.
    p->clock.audio_delay_ticks = 1000000;
    EXPECT_TRUE(has_members(tavo_buffer_status(p.get()), R"({"audio_written_ahead_ticks":)" +
                                                             std::to_string(4000000 - tavo_clock_now(p.get())) + "}"));
    p->clock.audio_delay_ticks = 6000000;  // heard past the end: nothing ahead, never negative
    EXPECT_TRUE(has_members(tavo_buffer_status(p.get()), R"({"audio_written_ahead_ticks":0})"));
    p->clock.audio_delay_ticks = 0;
    // audio_end_ticks is still 5000000 and the delay is back to 0, so the 0 expected here comes
    // from the missing selection alone.
    p->eng.sel_audio = -1;  // without audio nothing is ahead
    EXPECT_TRUE(has_members(tavo_buffer_status(p.get()), R"({"audio_written_ahead_ticks":0})"));

    p->subs.epoch = 3;
    EXPECT_EQ(tavo_source_epoch(p.get()), 3);
    // Without a player the queries still return something usable: 0 for the epoch and an empty
    // JSON object for both texts.
    EXPECT_EQ(tavo_source_epoch(nullptr), 0);
    EXPECT_STREQ(tavo_buffer_status(nullptr), "{}");
    EXPECT_STREQ(tavo_status_json(nullptr), "{}");
}

}  // namespace
