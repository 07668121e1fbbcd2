/*
 * Tests how a stream's HDR record is filled from codec parameters, from the side data of decoded
 * frames, and by a real open that may decode ahead. The first two groups build FFmpeg structures
 * by hand and call tavo_hdr_from_params or tavo_hdr_from_frame directly; the frame tests attach a
 * scripted backend that logs the records it is handed. The last group opens fixtures and takes
 * ffprobe's packet list as the reference for what playback must still deliver after the open. One
 * P3 panel serves all three groups, so expect_p3 can check the mastering values in each.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/dovi_meta.h>
#include <libavutil/mastering_display_metadata.h>
}

#include "common/fixtures.hpp"
#include "common/scripted_host.hpp"
#include "common/mem_host.hpp"
#include "core/compat.hpp"
#include "engine/engine.hpp"
#include "player/player.hpp"
#include "session/session.hpp"
#include "report/report.hpp"

namespace {

// Primaries are indexed by colour (red, green, blue) and then by x and y, the layout of
// AVMasteringDisplayMetadata, so fill_mastering can copy them index by index.
struct display {
    AVRational prim[3][2];
    AVRational wp[2];
    AVRational min_lum, max_lum;
};

// The Display P3 panel, in the units of the HEVC SEI parser and of MP4.
const display p3_sei = {{{{34000, 50000}, {16000, 50000}}, {{13250, 50000}, {34500, 50000}}, {{7500, 50000}, {3000, 50000}}},
                        {{15635, 50000}, {16450, 50000}},
                        {50, 10000},
                        {10000000, 10000}};
// The same panel as Matroska's floating-point elements come back: reduced fractions.
const display p3_reduced = {{{{17, 25}, {8, 25}}, {{53, 200}, {69, 100}}, {{3, 20}, {3, 50}}},
                            {{3127, 10000}, {329, 1000}},
                            {1, 200},
                            {1000, 1}};

// The values are written whatever the two flags say. A test can thus clear a flag while real
// numbers sit in the structure, and see whether the reader honours the flag. The data area must
// hold at least sizeof(AVMasteringDisplayMetadata) bytes.
void fill_mastering(uint8_t *data, const display &d, int primaries, int luminance) {
    AVMasteringDisplayMetadata m;
    memset(&m, 0, sizeof m);
    for (int i = 0; i < 3; i++) {
        m.display_primaries[i][0] = d.prim[i][0];
        m.display_primaries[i][1] = d.prim[i][1];
    }
    m.white_point[0] = d.wp[0];
    m.white_point[1] = d.wp[1];
    m.min_luminance = d.min_lum;
    m.max_luminance = d.max_lum;
    m.has_primaries = primaries;
    m.has_luminance = luminance;
    memcpy(data, &m, sizeof m);
}

// The record holds integers in fixed units, 1/50000 for chromaticity and 1/10000 cd/m² for
// luminance, however the fractions were written. From p3_reduced, red x is 17/25 * 50000 = 34000,
// the minimum luminance 1/200 * 10000 = 50 and the maximum 1000 * 10000 = 10000000.
void expect_p3(const tavo_hdr &h) {
    EXPECT_EQ(h.has_mastering, 1);
    EXPECT_EQ(h.prim_x[0], 34000);
    EXPECT_EQ(h.prim_x[1], 13250);
    EXPECT_EQ(h.prim_x[2], 7500);
    EXPECT_EQ(h.prim_y[0], 16000);
    EXPECT_EQ(h.prim_y[1], 34500);
    EXPECT_EQ(h.prim_y[2], 3000);
    EXPECT_EQ(h.wp_x, 15635);
    EXPECT_EQ(h.wp_y, 16450);
    EXPECT_EQ(h.min_lum, 50);
    EXPECT_EQ(h.max_lum, 10000000);
}

// A demuxer context with one stream whose codec parameters the test sets.
struct fake_stream {
    // Members are initialised in the order of declaration, so fmt has to stay above st, which is
    // created inside it.
    AVFormatContext *fmt = avformat_alloc_context();
    AVStream *st = avformat_new_stream(fmt, nullptr);
    tavo_stream slot{};
    fake_stream(AVMediaType type, AVColorTransferCharacteristic trc) {
        st->codecpar->codec_type = type;
        st->codecpar->codec_id = AV_CODEC_ID_HEVC;
        st->codecpar->color_trc = trc;
        // The slot only borrows the stream. The destructor frees the context, and the stream, its
        // parameters and its side data go with it.
        slot.st = st;
    }
    ~fake_stream() { avformat_free_context(fmt); }
    uint8_t *add(AVPacketSideDataType type, size_t size) { return tavo_stream_add_side_data(st, type, size); }
    // The result refers to the slot inside this object, so it is valid only as long as the
    // fake_stream lives. Side data has to be added before this call to count.
    const tavo_hdr &build() {
        tavo_hdr_from_params(nullptr, &slot);
        return slot.hdr;
    }
};

TEST(HdrParams, ColourDescriptionAndTransfer) {
    const struct {
        AVColorTransferCharacteristic trc;
        AVColorPrimaries prim;
        AVColorSpace matrix;
        AVColorRange range;
        // Transfer is 1 for PQ, 2 for HLG and 0 for the other curves in the table. PQ or HLG alone
        // makes the record present, without any metadata, while the wide P3 primaries of the last
        // row do not.
        int32_t transfer, present, full_range;
    } cases[] = {
        {AVCOL_TRC_BT709, AVCOL_PRI_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 0, 0, 0},
        {AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, 1, 1, 0},
        {AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_JPEG, 2, 1, 1},
        {AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 0, 0, 0},
        {AVCOL_TRC_SMPTE428, AVCOL_PRI_SMPTE432, AVCOL_SPC_RGB, AVCOL_RANGE_JPEG, 0, 0, 1},
    };
    for (const auto &c : cases) {
        fake_stream f(AVMEDIA_TYPE_VIDEO, c.trc);
        f.st->codecpar->color_primaries = c.prim;
        f.st->codecpar->color_space = c.matrix;
        f.st->codecpar->color_range = c.range;
        // Set beforehand, so that the 0 expected below proves that building a video record clears
        // the flag.
        f.slot.hdr10plus = 1;
        const tavo_hdr &h = f.build();
        EXPECT_EQ(h.transfer, c.transfer) << c.trc;
        EXPECT_EQ(h.present, c.present) << c.trc;
        EXPECT_EQ(h.primaries, static_cast<int32_t>(c.prim));
        EXPECT_EQ(h.matrix, static_cast<int32_t>(c.matrix));
        EXPECT_EQ(h.full_range, c.full_range);
        // With no side data added, none of the three flags may be set; one sum covers them.
        EXPECT_EQ(h.has_mastering + h.has_cll + h.has_dovi, 0);
        EXPECT_EQ(f.slot.hdr10plus, 0);
    }
}

TEST(HdrParams, NonVideoOrMissingStreamGivesZeroRecord) {
    fake_stream audio(AVMEDIA_TYPE_AUDIO, AVCOL_TRC_SMPTE2084);
    // The audio stream gets PQ and a full mastering entry, so only its media type can explain a
    // zero record.
    fill_mastering(audio.add(AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)), p3_sei, 1, 1);
    // Filling the record with non-zero bytes makes the comparison fail if the function returns
    // early without clearing it.
    memset(&audio.slot.hdr, 0x5a, sizeof audio.slot.hdr);
    audio.slot.hdr10plus = 1;
    const tavo_hdr &h = audio.build();
    tavo_hdr zero;
    // memset also clears padding bytes, which memcmp compares along with the fields.
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&h, &zero, sizeof zero), 0);
    EXPECT_EQ(audio.slot.hdr10plus, 1);  // left alone when the record stays zero

    // A slot with a null stream pointer must be cleared in the same way, without reading codec
    // parameters.
    tavo_stream none{};
    memset(&none.hdr, 0x5a, sizeof none.hdr);
    tavo_hdr_from_params(nullptr, &none);
    EXPECT_EQ(memcmp(&none.hdr, &zero, sizeof zero), 0);
}

TEST(HdrParams, DisplayP3MasteringRecord) {
    // Both notations have to give the same integers, so copying the numerators is not enough: the
    // second form would yield 17 where 34000 is expected.
    for (const display *d : {&p3_sei, &p3_reduced}) {
        fake_stream f(AVMEDIA_TYPE_VIDEO, AVCOL_TRC_SMPTE2084);
        fill_mastering(f.add(AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)), *d, 1, 1);
        const tavo_hdr &h = f.build();
        EXPECT_EQ(h.present, 1);
        EXPECT_EQ(h.transfer, 1);
        expect_p3(h);
        EXPECT_EQ(h.has_cll, 0);
    }
}

TEST(HdrParams, MasteringFlagsAndShortEntries) {
    {  // neither flag: still has_mastering, values 0
        fake_stream f(AVMEDIA_TYPE_VIDEO, AVCOL_TRC_BT709);
        fill_mastering(f.add(AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)), p3_sei, 0, 0);
        const tavo_hdr &h = f.build();
        EXPECT_EQ(h.has_mastering, 1);
        EXPECT_EQ(h.present, 1);  // an SDR transfer with a mastering record still counts
        // The side data does contain 34000/50000 here; the zeros show that values with a cleared
        // flag are not taken over.
        EXPECT_EQ(h.prim_x[0], 0);
        EXPECT_EQ(h.wp_y, 0);
        EXPECT_EQ(h.max_lum, 0);
    }
    {  // luminance only
        fake_stream f(AVMEDIA_TYPE_VIDEO, AVCOL_TRC_SMPTE2084);
        fill_mastering(f.add(AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)), p3_sei, 0, 1);
        const tavo_hdr &h = f.build();
        // The two flags work independently: the primaries are dropped while the luminance of the
        // same entry is kept.
        EXPECT_EQ(h.prim_x[0], 0);
        EXPECT_EQ(h.min_lum, 50);
        EXPECT_EQ(h.max_lum, 10000000);
    }
    {  // entries shorter than their structure are ignored
        fake_stream f(AVMEDIA_TYPE_VIDEO, AVCOL_TRC_SMPTE2084);
        // The structure takes 88 bytes, ten rationals of 8 and two ints of 4, so this entry is
        // exactly one byte short.
        uint8_t *m = f.add(AV_PKT_DATA_MASTERING_DISPLAY_METADATA, 87);
        ASSERT_NE(m, nullptr);
        // The pattern makes the has_primaries field non-zero, so a reader that skipped the size
        // check would set has_mastering and fail below.
        memset(m, 0x11, 87);
        // Two unsigned ints make 8 bytes; 7 is again the largest size that must be refused.
        f.add(AV_PKT_DATA_CONTENT_LIGHT_LEVEL, 7);
        f.add(AV_PKT_DATA_DOVI_CONF, sizeof(AVDOVIDecoderConfigurationRecord) - 1);
        const tavo_hdr &h = f.build();
        EXPECT_EQ(h.has_mastering, 0);
        EXPECT_EQ(h.has_cll, 0);
        EXPECT_EQ(h.has_dovi, 0);
        EXPECT_EQ(h.present, 1);  // PQ
    }
}

TEST(HdrParams, ContentLightAndDolbyVisionConfiguration) {
    // A BT.709 transfer does not make the record present, so the 1 expected below has to come from
    // the side data. The transfer itself must remain 0.
    fake_stream f(AVMEDIA_TYPE_VIDEO, AVCOL_TRC_BT709);
    // The order is MaxCLL, then MaxFALL, both in cd/m².
    AVContentLightMetadata cll{1000, 400};
    memcpy(f.add(AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof cll), &cll, sizeof cll);
    AVDOVIDecoderConfigurationRecord dovi;
    memset(&dovi, 0, sizeof dovi);
    dovi.dv_version_major = 1;
    dovi.dv_profile = 8;
    dovi.dv_level = 6;
    dovi.rpu_present_flag = 1;
    dovi.bl_present_flag = 1;
    dovi.dv_bl_signal_compatibility_id = 4;
    memcpy(f.add(AV_PKT_DATA_DOVI_CONF, sizeof dovi), &dovi, sizeof dovi);
    const tavo_hdr &h = f.build();
    EXPECT_EQ(h.present, 1);
    EXPECT_EQ(h.transfer, 0);
    EXPECT_EQ(h.has_cll, 1);
    EXPECT_EQ(h.max_cll, 1000u);
    EXPECT_EQ(h.max_fall, 400u);
    EXPECT_EQ(h.has_dovi, 1);
    EXPECT_EQ(h.dovi_profile, 8);
    EXPECT_EQ(h.dovi_level, 6);
    EXPECT_EQ(h.dovi_bl_compatibility_id, 4);
    EXPECT_EQ(h.dovi_rpu_present, 1);
}

// An AVFrame without picture buffers, which is enough because only side data is read. Entries
// belong to the frame and are freed with it; add returns a zeroed payload for the caller to fill,
// or null if the allocation failed.
struct frame_case {
    AVFrame *frame = av_frame_alloc();
    ~frame_case() { av_frame_free(&frame); }
    uint8_t *add(AVFrameSideDataType type, size_t size) {
        AVFrameSideData *sd = av_frame_new_side_data(frame, type, size);
        if (!sd) return nullptr;
        memset(sd->data, 0, size);
        return sd->data;
    }
};

struct player_with_sink {
    tavo_player *p = tavo_player_new(nullptr);
    scripted_host sink{k_slot_hdr, 1, nullptr};  // notes every video_set_hdr call
    // The player keeps a pointer into this object's own sink, so the object must stay where it was
    // built and not be copied.
    player_with_sink() { p->backend = &sink.table; }
    ~player_with_sink() {
        // The backend is detached first, so tavo_close cannot call through the sink's table and
        // add to its log.
        p->backend = nullptr;
        tavo_close(p);
    }
};

TEST(HdrFrame, NothingHappensWithoutSideData) {
    player_with_sink ps;
    tavo_stream s{};
    // The record starts out filled, so a call that wrongly rebuilt or cleared it would show in the
    // last check.
    s.hdr.transfer = 1;
    s.hdr.present = 1;
    frame_case f;
    tavo_hdr_from_frame(ps.p, &s, f.frame);
    // A null frame and a null stream are both accepted and, like a frame without side data, cause
    // no backend call.
    tavo_hdr_from_frame(ps.p, &s, nullptr);
    tavo_hdr_from_frame(ps.p, nullptr, f.frame);
    EXPECT_EQ(static_cast<int>(ps.sink.hdr_calls.size()), 0);
    EXPECT_EQ(s.hdr.present, 1);
}

TEST(HdrFrame, HdrPlusOnlyStillTellsTheBackend) {
    player_with_sink ps;
    tavo_stream s{};  // an SDR record
    frame_case f;
    // The payload is all zeros: the mere presence of the entry sets hdr10plus, whatever its
    // content.
    ASSERT_NE(f.add(AV_FRAME_DATA_DYNAMIC_HDR_PLUS, 64), nullptr);
    tavo_hdr_from_frame(ps.p, &s, f.frame);
    EXPECT_EQ(s.hdr10plus, 1);
    EXPECT_EQ(s.hdr.present, 0);  // HDR10+ alone does not make the record present
    EXPECT_EQ(static_cast<int>(ps.sink.hdr_calls.size()), 1);
    EXPECT_EQ(ps.sink.hdr_calls.back().present, 0);
}

TEST(HdrFrame, DolbyVisionRpuTurnsDoviOn) {
    player_with_sink ps;
    tavo_stream s{};
    frame_case f;
    ASSERT_NE(f.add(AV_FRAME_DATA_DOVI_RPU_BUFFER, 32), nullptr);
    tavo_hdr_from_frame(ps.p, &s, f.frame);
    EXPECT_EQ(s.hdr.has_dovi, 1);
    EXPECT_EQ(s.hdr.dovi_rpu_present, 1);
    // A frame's RPU turns on the presence flags but brings no profile or level, so both keep their
    // 0.
    EXPECT_EQ(s.hdr.dovi_profile, 0);
    EXPECT_EQ(s.hdr.dovi_level, 0);
    EXPECT_EQ(s.hdr.present, 1);

    tavo_stream s2{};
    frame_case g;
    // The parsed form of the metadata counts just as the raw RPU buffer does.
    ASSERT_NE(g.add(AV_FRAME_DATA_DOVI_METADATA, 32), nullptr);
    tavo_hdr_from_frame(nullptr, &s2, g.frame);
    EXPECT_EQ(s2.hdr.has_dovi, 1);
    EXPECT_EQ(static_cast<int>(ps.sink.hdr_calls.size()), 1);  // no player, no backend call
}

TEST(HdrFrame, MergesMasteringAndLightLevelsAndOverwritesLaterValues) {
    player_with_sink ps;
    tavo_stream s{};
    // Transfer and primaries are set as if by an earlier step, and must survive the merge, since a
    // frame's side data replaces only the fields it describes.
    s.hdr.transfer = 1;
    s.hdr.primaries = AVCOL_PRI_BT2020;
    {
        // The frame is freed at the end of the block, before the checks, so the record has to hold
        // the values itself.
        frame_case f;
        fill_mastering(f.add(AV_FRAME_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)), p3_sei, 1, 1);
        AVContentLightMetadata cll{1000, 400};
        memcpy(f.add(AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, sizeof cll), &cll, sizeof cll);
        tavo_hdr_from_frame(ps.p, &s, f.frame);
    }
    expect_p3(s.hdr);
    EXPECT_EQ(s.hdr.max_cll, 1000u);
    EXPECT_EQ(s.hdr.max_fall, 400u);
    EXPECT_EQ(s.hdr.present, 1);
    EXPECT_EQ(s.hdr.transfer, 1);
    EXPECT_EQ(s.hdr.primaries, AVCOL_PRI_BT2020);
    {  // a later frame: new light levels, a short mastering entry that is skipped, other data
        frame_case f;
        AVContentLightMetadata cll{4000, 1000};
        memcpy(f.add(AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, sizeof cll), &cll, sizeof cll);
        // At 40 zeroed bytes the entry is shorter than the 88 of the structure. Had it been read,
        // it would have wiped the panel that expect_p3 finds unchanged below.
        f.add(AV_FRAME_DATA_MASTERING_DISPLAY_METADATA, 40);
        f.add(AV_FRAME_DATA_A53_CC, 10);
        tavo_hdr_from_frame(ps.p, &s, f.frame);
    }
    expect_p3(s.hdr);
    EXPECT_EQ(s.hdr.max_cll, 4000u);
    EXPECT_EQ(s.hdr.max_fall, 1000u);
    {  // unrelated side data only: no change, but the backend hears about it again
        frame_case f;
        f.add(AV_FRAME_DATA_A53_CC, 10);
        tavo_hdr_from_frame(ps.p, &s, f.frame);
    }
    // One call for each frame with side data, three in all, even though the last one changed
    // nothing. A backend must therefore accept the same record twice.
    EXPECT_EQ(static_cast<int>(ps.sink.hdr_calls.size()), 3);
    EXPECT_EQ(ps.sink.hdr_calls.back().max_cll, 4000u);
    EXPECT_EQ(ps.sink.hdr_calls.back().has_mastering, 1);
}

// --- HDR records after a real open, and the rewind of the probe's pre-decode ---------------

// "stream,pts,dts,size" of the first n packets, as ffprobe lists them.
std::vector<std::string> ffprobe_packets(const std::string &path, int n) {
    // The interval '%+#24' reads from the start and stops after 24 packets, counted over all
    // streams; p=0 drops the section name that would otherwise begin every row.
    std::string out = run_capture("ffprobe -v error -show_entries packet=stream_index,pts,dts,size -of csv=p=0 "
                                  "-read_intervals '%+#" + std::to_string(n) + "' '" + path + "'");
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // keep the first four fields (side data sections follow them)
        std::string kept;
        int fields = 0;
        for (char c : line) {
            // The loop ends at the fourth comma without storing it: "0,3600,3600,512,x" becomes
            // "0,3600,3600,512".
            if (c == ',' && ++fields == 4) break;
            kept += c;
        }
        lines.push_back(kept);
    }
    return lines;
}

// ffprobe prints N/A for a missing timestamp, so the same spelling is needed for the lists to
// compare equal.
std::string ts_text(int64_t t) { return t == AV_NOPTS_VALUE ? "N/A" : std::to_string(t); }

// Reads straight from the player's demuxer, from wherever the open left it, which is how a missing
// rewind shows up. It moves that position on, and returns fewer than n lines if the input ends or
// a read fails.
std::vector<std::string> our_packets(tavo_player *p, int n) {
    std::vector<std::string> lines;
    AVPacket *pkt = av_packet_alloc();
    for (int i = 0; i < n && av_read_frame(p->src.fmt, pkt) >= 0; i++) {
        lines.push_back(std::to_string(pkt->stream_index) + "," + ts_text(pkt->pts) + "," + ts_text(pkt->dts) + "," +
                        std::to_string(pkt->size));
        // av_read_frame overwrites the packet without releasing the old payload, so each one is
        // released before the next read.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return lines;
}

// Whether ffprobe lists a mastering display record on the video stream itself, and on its first frame.
bool stream_has_mastering(const std::string &path) {
    return run_capture("ffprobe -v error -select_streams v:0 -show_streams '" + path + "'")
               .find("Mastering display metadata") != std::string::npos;
}
bool first_frame_has_mastering(const std::string &path) {
    return run_capture("ffprobe -v error -select_streams v:0 -show_frames -read_intervals '%+#1' '" + path + "'")
               .find("Mastering display metadata") != std::string::npos;
}

class HdrOpen : public ::testing::Test {
protected:
    // FFmpeg's log level is global to the process, so it stays quiet after this fixture's tests
    // too.
    void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};

TEST_F(HdrOpen, BitstreamOnlyMetadataIsPreDecodedAndPlaybackStartsAtTheBeginning) {
    for (const char *name : {"hdr_pq_sei.ts", "hdr_pq_sei.hevc"}) {
        SCOPED_TRACE(name);
        std::string path = fixture(name);
        // These two checks guard the fixture itself: with a record in the container, the test
        // would pass without any pre-decode.
        ASSERT_FALSE(stream_has_mastering(path));  // only the bitstream carries it
        ASSERT_TRUE(first_frame_has_mastering(path));
        tavo_player *p = tavo_open_path(path.c_str(), nullptr);
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        ASSERT_EQ(p->eng.sel_video, 0);
        // The reference points into the player and must not be used after tavo_close.
        const tavo_hdr &h = p->streams[0].hdr;
        EXPECT_EQ(h.present, 1);
        EXPECT_EQ(h.transfer, 1);
        EXPECT_EQ(h.primaries, AVCOL_PRI_BT2020);
        EXPECT_EQ(h.matrix, AVCOL_SPC_BT2020_NCL);
        EXPECT_EQ(h.full_range, 0);
        expect_p3(h);
        EXPECT_EQ(h.has_cll, 1);
        EXPECT_EQ(h.max_cll, 1000u);
        EXPECT_EQ(h.max_fall, 400u);
        EXPECT_EQ(h.has_dovi, 0);
        // Decoding ahead may reach the end of a short input, and that state must not remain once
        // the source is rewound.
        EXPECT_EQ(p->eng.eof, 0);
        // the packets the pre-decode consumed are delivered again, from the first one on
        std::vector<std::string> want = ffprobe_packets(path, 24);
        // Without this check, two equally short lists would compare equal and prove little.
        ASSERT_EQ(want.size(), 24u);
        EXPECT_EQ(our_packets(p, 24), want);
        tavo_close(p);
    }
}

TEST_F(HdrOpen, ContainerMetadataIsUsedWithoutPreDecode) {
    // the bitstream of these files describes another panel (light levels 4000/1000): a
    // pre-decode would have overwritten the container's record
    for (const char *name : {"hdr_pq_container.mkv", "hdr_pq_container.mp4"}) {
        SCOPED_TRACE(name);
        std::string path = fixture(name);
        ASSERT_TRUE(stream_has_mastering(path));
        tavo_player *p = tavo_open_path(path.c_str(), nullptr);
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        const tavo_hdr &h = p->streams[0].hdr;
        EXPECT_EQ(h.present, 1);
        EXPECT_EQ(h.transfer, 1);
        expect_p3(h);  // Matroska's floating-point record comes out in the same units as MP4's
        // The container's 1000 and 400 tell the sources apart, as the bitstream would have given
        // 4000 and 1000.
        EXPECT_EQ(h.max_cll, 1000u);
        EXPECT_EQ(h.max_fall, 400u);
        tavo_close(p);
    }
}

TEST_F(HdrOpen, HlgAndSdrStreams) {
    {
        std::string path = fixture("hdr_hlg.mkv");
        tavo_player *p = tavo_open_path(path.c_str(), nullptr);
        ASSERT_NE(p, nullptr);
        const tavo_hdr &h = p->streams[0].hdr;
        EXPECT_EQ(h.present, 1);
        EXPECT_EQ(h.transfer, 2);
        // HLG counts as present through its transfer alone, with no metadata of any kind.
        EXPECT_EQ(h.has_mastering + h.has_cll + h.has_dovi, 0);
        EXPECT_EQ(our_packets(p, 10), ffprobe_packets(path, 10));  // pre-decoded, then rewound
        tavo_close(p);
    }
    for (const char *name : {"sdr_bt709.mkv", "sdr_bt709.ts"}) {
        SCOPED_TRACE(name);
        tavo_player *p = tavo_open_path(fixture(name).c_str(), nullptr);
        ASSERT_NE(p, nullptr);
        const tavo_hdr &h = p->streams[0].hdr;
        EXPECT_EQ(h.present, 0);
        EXPECT_EQ(h.transfer, 0);
        // The 1 here and in the next line are FFmpeg's numbers for BT.709 primaries and matrix,
        // passed through unchanged.
        EXPECT_EQ(h.primaries, 1);
        EXPECT_EQ(h.matrix, 1);
        EXPECT_EQ(h.full_range, 0);
        tavo_close(p);
    }
}

TEST_F(HdrOpen, NoPreDecodeWhenTheSourceCannotGoBack) {
    // without a seek callback the consumed packets could never come again: the record keeps
    // what the codec parameters said and playback starts with the first packet
    std::string path = fixture("hdr_pq_sei.ts");
    // The player reads through this object, so it has to outlive the tavo_close below.
    mem_host h;
    h.data = read_whole_file(path);
    tavo_io io = mem_io(&h, false, false);
    tavo_player *p = tavo_open_io(&io, "hdr_pq_sei.ts", nullptr);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    EXPECT_EQ(p->streams[0].hdr.transfer, 1);
    EXPECT_EQ(p->streams[0].hdr.present, 1);
    // The same file gives a full mastering record when it is opened by path, so the 0 shows that
    // no frame was decoded ahead.
    EXPECT_EQ(p->streams[0].hdr.has_mastering, 0);
    EXPECT_EQ(our_packets(p, 12), ffprobe_packets(path, 12));
    tavo_close(p);
}

}  // namespace
