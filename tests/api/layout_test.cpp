// The records of the public header have one layout for C and C++ hosts, with the field types
// and the slot positions that the backend interface fixes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tavo.h"
#include "c/layout_fields.h"

namespace {

// Gives one row of name, offset and size. For tavo_backend and abi the name is "tavo_backend.abi".
// The null pointer is never followed, because sizeof does not evaluate its operand.
#define CXX_FIELD(T, f) {#T "." #f, offsetof(T, f), sizeof(((T *)0)->f)},
// A record's row has no dot in its name, which is how the order test below tells records from
// fields. The offset 0 is only a filler.
#define CXX_RECORD(T) {#T, 0, sizeof(T)},

// All field rows come first and the record rows after them. The C table has to keep the same
// order, since the two are compared row by row.
const tavo_test_layout cxx_layout[] = {
    TAVO_LAYOUT_FIELDS(CXX_FIELD)
    TAVO_LAYOUT_RECORDS(CXX_RECORD)
};

// The C side sets a pointer to its rows and returns their count; the rows are copied so that a
// test can ask for their number and index them.
std::vector<tavo_test_layout> c_layout() {
    const tavo_test_layout *t = nullptr;
    int32_t n = tavo_test_c_layout(&t);
    return std::vector<tavo_test_layout>(t, t + n);
}

TEST(Layout, CAndCxxAgreeOnEveryFieldAndRecord) {
    std::vector<tavo_test_layout> c = c_layout();
    // Has to stop the test: the loop runs to the C count, and a longer C table would read past the
    // end of cxx_layout.
    ASSERT_EQ(c.size(), std::size(cxx_layout));
    for (size_t i = 0; i < c.size(); i++) {
        SCOPED_TRACE(cxx_layout[i].name);
        EXPECT_STREQ(c[i].name, cxx_layout[i].name);
        EXPECT_EQ(c[i].offset, cxx_layout[i].offset);
        EXPECT_EQ(c[i].size, cxx_layout[i].size);
    }
}

// Fields follow one another in declaration order, without overlap, inside their record.
TEST(Layout, FieldsAreInDeclarationOrder) {
    // The record sizes are gathered in a pass of their own, because the record rows stand behind
    // the field rows that are checked against them.
    std::map<std::string, uint64_t> record_size;
    for (const tavo_test_layout &e : cxx_layout)
        if (!strchr(e.name, '.')) record_size[e.name] = e.size;
    std::string prev_record;
    uint64_t prev_end = 0;
    for (const tavo_test_layout &e : cxx_layout) {
        const char *dot = strchr(e.name, '.');
        if (!dot) continue;
        std::string record(e.name, dot);
        SCOPED_TRACE(e.name);
        // A new name before the dot starts the next record. This relies on the rows of one record
        // standing together.
        if (record != prev_record) {
            EXPECT_EQ(e.offset, 0u) << "first field";
            prev_record = record;
        } else {
            // Not an equality, since padding may lie between fields: with 8-byte pointers, abi
            // ends at 4 and name starts at 8.
            EXPECT_GE(e.offset, prev_end);
        }
        prev_end = e.offset + e.size;
        // The record may be larger than its last field's end because of tail padding. A record
        // without a row of its own reads as size 0 here and fails.
        EXPECT_LE(prev_end, record_size[record]);
    }
}

// Field sizes by type: P pointer, 4 int32, 8 int64; arrays as counts of those.
TEST(Layout, FieldTypesOfTheBackendRecords) {
    const uint64_t P = sizeof(void *);
    const std::map<std::string, uint64_t> want = {
        {"tavo_hw_request.codec", P}, {"tavo_hw_request.extradata", P},
        {"tavo_hw_request.extradata_size", 4}, {"tavo_hw_request.width", 4},
        {"tavo_hw_request.height", 4}, {"tavo_hw_request.profile", 4}, {"tavo_hw_request.level", 4},
        {"tavo_hw_request.format", 4}, {"tavo_hw_request.bit_depth", 4},
        {"tavo_hw_request.sample_rate", 4}, {"tavo_hw_request.channels", 4},
        {"tavo_hw_request.color_primaries", 4}, {"tavo_hw_request.color_trc", 4},
        {"tavo_hw_request.color_space", 4}, {"tavo_hw_request.color_range", 4},
        {"tavo_hw_request.time_base_num", 4}, {"tavo_hw_request.time_base_den", 4},
        {"tavo_hw_request.codecpar", P},
        {"tavo_hw_frame.handle", P}, {"tavo_hw_frame.width", 4}, {"tavo_hw_frame.height", 4},
        {"tavo_hw_frame.format", 4}, {"tavo_hw_frame.pts", 8}, {"tavo_hw_frame.reserved", 8},
        {"tavo_video_frame.width", 4}, {"tavo_video_frame.height", 4},
        {"tavo_video_frame.format", 4}, {"tavo_video_frame.planes", 4 * P},
        {"tavo_video_frame.strides", 4 * 4},
        {"tavo_backend.abi", 4}, {"tavo_backend.reserved_cb", 3 * P},
        {"tavo_backend.reserved", 8 * P},
    };
    for (const auto &[name, size] : want) {
        // Without this flag, a name that is in no row would pass unchecked.
        bool found = false;
        for (const tavo_test_layout &e : cxx_layout) {
            if (name != e.name) continue;
            found = true;
            EXPECT_EQ(e.size, size) << name;
        }
        EXPECT_TRUE(found) << name;
    }
}

// The table is abi, then 30 pointer-sized slots: name, user, 15 callbacks, 3 reserved
// callbacks, the two ABI 2 callbacks and 8 reserved pointers.
TEST(Layout, BackendSlotPositions) {
    const size_t P = sizeof(void *);
    const size_t base = offsetof(tavo_backend, name);
    EXPECT_EQ(base, P);  // abi padded to one pointer
    // Numbers count abi as 1 and name as 2, so user is 3.
    struct slot { const char *name; size_t offset; int number; };
    const slot slots[] = {
        {"user", offsetof(tavo_backend, user), 3},
        {"hw_probe", offsetof(tavo_backend, hw_probe), 4},
        {"hw_open", offsetof(tavo_backend, hw_open), 5},
        {"hw_submit", offsetof(tavo_backend, hw_submit), 6},
        {"hw_receive", offsetof(tavo_backend, hw_receive), 7},
        {"hw_flush", offsetof(tavo_backend, hw_flush), 8},
        {"hw_close", offsetof(tavo_backend, hw_close), 9},
        {"hw_frame_free", offsetof(tavo_backend, hw_frame_free), 10},
        {"video_present", offsetof(tavo_backend, video_present), 11},
        {"video_set_hdr", offsetof(tavo_backend, video_set_hdr), 12},
        {"audio_configure", offsetof(tavo_backend, audio_configure), 13},
        {"audio_write", offsetof(tavo_backend, audio_write), 14},
        {"audio_clock", offsetof(tavo_backend, audio_clock), 15},
        {"audio_flush", offsetof(tavo_backend, audio_flush), 16},
        {"subtitle_overlay", offsetof(tavo_backend, subtitle_overlay), 17},
        {"subtitle_clear", offsetof(tavo_backend, subtitle_clear), 18},
        {"reserved_cb", offsetof(tavo_backend, reserved_cb), 19},
        {"audio_configure_ex", offsetof(tavo_backend, audio_configure_ex), 22},
        {"audio_discontinuity", offsetof(tavo_backend, audio_discontinuity), 23},
        {"reserved", offsetof(tavo_backend, reserved), 24},
    };
    // With 8-byte pointers base is 8, so hw_probe, number 4, lies at 8 + 2 * 8 = 24. reserved_cb
    // fills 19 to 21, which is why audio_configure_ex is 22.
    for (const slot &s : slots) EXPECT_EQ(s.offset, base + (s.number - 2) * P) << s.name;
    // The last 8 pointers are numbers 24 to 31, so the table ends 30 pointers after base: 248
    // bytes with 8-byte pointers.
    EXPECT_EQ(sizeof(tavo_backend), base + 30 * P);
}

}  // namespace
