// Colour values that FFmpeg has no name for (a Matroska file may carry any number, and FFmpeg's
// demuxer stores it unchecked) reach the host as unspecified: in the hardware decoder request,
// in the HDR record and in the stream description. The inputs are fuzzing finds kept in the
// session target's corpus.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "common/json.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"
#include "util/ff.hpp"

namespace {

using colours = std::array<int32_t, 4>;  // primaries, transfer, matrix, range

// The colours of a hardware decoder request.
colours of(const scripted_host::hw_request_seen &r) {
    return {r.color_primaries, r.color_trc, r.color_space, r.color_range};
}

bool named_primaries(int32_t v) {
    return v >= 0 && v < AVCOL_PRI_NB && av_color_primaries_name(static_cast<AVColorPrimaries>(v));
}
bool named_transfer(int32_t v) {
    return v >= 0 && v < AVCOL_TRC_NB && av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(v));
}
bool named_matrix(int32_t v) { return v >= 0 && v < AVCOL_SPC_NB && av_color_space_name(static_cast<AVColorSpace>(v)); }
bool named_range(int32_t v) { return v >= 0 && v < AVCOL_RANGE_NB; }

std::string regress(const char *name) { return std::string(TAVO_SOURCE_DIR) + "/fuzz/corpus/open_io/" + name; }

// Plays video stream `video` of the file through the scripted host, whose hardware decoder
// declines every stream (so it is decoded in software) and which notes the requests and the HDR
// records it is given; false when the file cannot open.
bool play_stream(const std::string &path, int32_t video, scripted_host *rec, std::vector<std::string> *stream_json) {
    tavo_player *p = tavo_open_path(path.c_str(), nullptr);
    if (!p) return false;
    rec->fill(k_slot_hw | k_slot_present | k_slot_hdr, 1);
    rec->hw_claims = false;
    EXPECT_EQ(rec->install(p), 0);
    for (int i = 0; i < tavo_nb_streams(p); i++) stream_json->push_back(tavo_stream_json(p, i));
    if (video >= 0) tavo_select(p, video, TAVO_SELECT_NONE, TAVO_SELECT_NONE, TAVO_SELECT_NONE);
    tavo_play(p);
    for (int i = 0; i < 50; i++) {
        const int32_t r = tavo_pump(p, 0);
        if (r == TAVO_PUMP_ENDED || r < 0) break;
    }
    tavo_close(p);
    return true;
}

}  // namespace

// The readers take the field's bits as they are: a named value passes, anything else is unspecified.
TEST(ColourValues, ReadersKeepNamedValuesOnly) {
    struct row {
        int32_t raw, primaries, transfer, matrix, range;
    };
    const int32_t u = 2;  // AVCOL_PRI/TRC/SPC_UNSPECIFIED
    const row rows[] = {
        {AVCOL_PRI_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
        {0, AVCOL_PRI_RESERVED0, AVCOL_TRC_RESERVED0, AVCOL_SPC_RGB, AVCOL_RANGE_UNSPECIFIED},
        {AVCOL_RANGE_JPEG, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG},
        {AVCOL_PRI_SMPTE432, AVCOL_PRI_SMPTE432, AVCOL_TRC_BT1361_ECG, AVCOL_SPC_CHROMA_DERIVED_NCL, AVCOL_RANGE_UNSPECIFIED},
        {AVCOL_SPC_ICTCP, u, AVCOL_TRC_BT2020_10, AVCOL_SPC_ICTCP, AVCOL_RANGE_UNSPECIFIED},  // 14
        {AVCOL_TRC_ARIB_STD_B67, u, AVCOL_TRC_ARIB_STD_B67, u, AVCOL_RANGE_UNSPECIFIED},  // 18
        {AVCOL_PRI_EBU3213, AVCOL_PRI_EBU3213, u, u, AVCOL_RANGE_UNSPECIFIED},            // 22
        {13, u, AVCOL_TRC_IEC61966_2_1, AVCOL_SPC_CHROMA_DERIVED_CL, AVCOL_RANGE_UNSPECIFIED},  // a gap among the primaries
        {AVCOL_PRI_NB, u, u, u, AVCOL_RANGE_UNSPECIFIED},
        {128, u, u, u, AVCOL_RANGE_UNSPECIFIED},
        {1201585, u, u, u, AVCOL_RANGE_UNSPECIFIED},
        {-1, u, u, u, AVCOL_RANGE_UNSPECIFIED},
        {INT32_MIN, u, u, u, AVCOL_RANGE_UNSPECIFIED},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.raw);
        // Stored the way a demuxer stores an unchecked number: the bits of an int in the field.
        AVCodecParameters par{};
        memcpy(&par.color_primaries, &r.raw, sizeof r.raw);
        memcpy(&par.color_trc, &r.raw, sizeof r.raw);
        memcpy(&par.color_space, &r.raw, sizeof r.raw);
        memcpy(&par.color_range, &r.raw, sizeof r.raw);
        EXPECT_EQ(tavo_color_primaries(&par.color_primaries), r.primaries);
        EXPECT_EQ(tavo_color_transfer(&par.color_trc), r.transfer);
        EXPECT_EQ(tavo_color_matrix(&par.color_space), r.matrix);
        EXPECT_EQ(tavo_color_range(&par.color_range), r.range);
    }
}

// The streams whose numbers are outside FFmpeg's enums, with what the host must see.
TEST(ColourValues, UnnamedValuesReachTheHostAsUnspecified) {
    struct row {
        const char *file;
        int32_t video;       // slot of the hostile stream
        colours expected;    // raw values in the file: see the comment of each row
    };
    const row rows[] = {
        {"mkv_colour_enum_1.bin", 1, {AVCOL_PRI_BT709, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG}},  // trc 91, matrix 128
        {"mkv_colour_enum_2.bin", 3, {AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED}},  // trc 1201585
        {"mkv_colour_enum_3.bin", 2, {AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_ARIB_STD_B67, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED}},  // matrix 247
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        scripted_host rec;
        std::vector<std::string> streams;
        ASSERT_TRUE(play_stream(regress(r.file), r.video, &rec, &streams)) << tavo_last_open_error();
        ASSERT_FALSE(rec.hw_requests.empty()) << "the hardware decoder was never asked";
        EXPECT_EQ(of(rec.hw_requests.front()), r.expected);
    }
}

// Every value any of the inputs hands to the host, on any of their video streams, has a name.
TEST(ColourValues, EveryValueHandedOutHasAName) {
    for (const char *file : {"mkv_colour_enum_1.bin", "mkv_colour_enum_2.bin", "mkv_colour_enum_3.bin"}) {
        SCOPED_TRACE(file);
        scripted_host rec;
        std::vector<std::string> streams;
        ASSERT_TRUE(play_stream(regress(file), -1, &rec, &streams));
        for (size_t i = 0; i < streams.size(); i++) {
            json_doc d(streams[i]);
            ASSERT_TRUE(d.doc) << streams[i];
            if (d.str("kind") == "video") {
                std::vector<std::string> again;
                play_stream(regress(file), static_cast<int32_t>(i), &rec, &again);
            }
            yyjson_val *hdr = d.get("hdr");
            if (!yyjson_is_obj(hdr)) continue;
            EXPECT_TRUE(named_primaries(static_cast<int32_t>(yyjson_get_sint(yyjson_obj_get(hdr, "primaries"))))) << streams[i];
            EXPECT_TRUE(named_matrix(static_cast<int32_t>(yyjson_get_sint(yyjson_obj_get(hdr, "matrix"))))) << streams[i];
        }
        for (const auto &q : rec.hw_requests) {
            const colours c = of(q);
            EXPECT_TRUE(named_primaries(c[0])) << c[0];
            EXPECT_TRUE(named_transfer(c[1])) << c[1];
            EXPECT_TRUE(named_matrix(c[2])) << c[2];
            EXPECT_TRUE(named_range(c[3])) << c[3];
        }
        for (const tavo_hdr &h : rec.hdr_calls) {
            EXPECT_TRUE(named_primaries(h.primaries)) << h.primaries;
            EXPECT_TRUE(named_matrix(h.matrix)) << h.matrix;
        }
    }
}
