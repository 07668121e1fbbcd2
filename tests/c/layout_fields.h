/* Every field of the records that cross the public interface, in declaration order. Compiled
 * into a C table (layout_c.c) and a C++ table (api/layout_test.cpp) that are compared. */
#ifndef TAVO_TEST_LAYOUT_FIELDS_H
#define TAVO_TEST_LAYOUT_FIELDS_H

#include <stdint.h>

/* Holds the list of public fields and records once, as macros that apply a macro given by the
   caller to each entry. layout_c.c passes one that turns F(tavo_io, read) into a tavo_test_layout
   entry named "tavo_io.read" with its offset and size, and the function declared at the end hands
   out that table. Tables built from the same lists hold the same names at the same indexes. The
   lists put nothing between entries, so the macro passed in must bring its own comma. */
#define TAVO_LAYOUT_FIELDS(F) \
    F(tavo_backend, abi) \
    F(tavo_backend, name) \
    F(tavo_backend, user) \
    F(tavo_backend, hw_probe) \
    F(tavo_backend, hw_open) \
    F(tavo_backend, hw_submit) \
    F(tavo_backend, hw_receive) \
    F(tavo_backend, hw_flush) \
    F(tavo_backend, hw_close) \
    F(tavo_backend, hw_frame_free) \
    F(tavo_backend, video_present) \
    F(tavo_backend, video_set_hdr) \
    F(tavo_backend, audio_configure) \
    F(tavo_backend, audio_write) \
    F(tavo_backend, audio_clock) \
    F(tavo_backend, audio_flush) \
    F(tavo_backend, subtitle_overlay) \
    F(tavo_backend, subtitle_clear) \
    F(tavo_backend, reserved_cb) \
    F(tavo_backend, audio_configure_ex) \
    F(tavo_backend, audio_discontinuity) \
    F(tavo_backend, reserved) \
    F(tavo_hw_request, codec) \
    F(tavo_hw_request, extradata) \
    F(tavo_hw_request, extradata_size) \
    F(tavo_hw_request, width) \
    F(tavo_hw_request, height) \
    F(tavo_hw_request, profile) \
    F(tavo_hw_request, level) \
    F(tavo_hw_request, format) \
    F(tavo_hw_request, bit_depth) \
    F(tavo_hw_request, sample_rate) \
    F(tavo_hw_request, channels) \
    F(tavo_hw_request, color_primaries) \
    F(tavo_hw_request, color_trc) \
    F(tavo_hw_request, color_space) \
    F(tavo_hw_request, color_range) \
    F(tavo_hw_request, time_base_num) \
    F(tavo_hw_request, time_base_den) \
    F(tavo_hw_request, codecpar) \
    F(tavo_hw_frame, handle) \
    F(tavo_hw_frame, width) \
    F(tavo_hw_frame, height) \
    F(tavo_hw_frame, format) \
    F(tavo_hw_frame, pts) \
    F(tavo_hw_frame, reserved) \
    F(tavo_video_frame, width) \
    F(tavo_video_frame, height) \
    F(tavo_video_frame, format) \
    F(tavo_video_frame, planes) \
    F(tavo_video_frame, strides) \
    F(tavo_io, user) \
    F(tavo_io, read) \
    F(tavo_io, seek) \
    F(tavo_io, size) \
    F(tavo_io, interrupt) \
    F(tavo_io, reserved) \
    F(tavo_hdr, present) \
    F(tavo_hdr, transfer) \
    F(tavo_hdr, primaries) \
    F(tavo_hdr, matrix) \
    F(tavo_hdr, full_range) \
    F(tavo_hdr, has_mastering) \
    F(tavo_hdr, prim_x) \
    F(tavo_hdr, prim_y) \
    F(tavo_hdr, wp_x) \
    F(tavo_hdr, wp_y) \
    F(tavo_hdr, min_lum) \
    F(tavo_hdr, max_lum) \
    F(tavo_hdr, has_cll) \
    F(tavo_hdr, max_cll) \
    F(tavo_hdr, max_fall) \
    F(tavo_hdr, has_dovi) \
    F(tavo_hdr, dovi_profile) \
    F(tavo_hdr, dovi_level) \
    F(tavo_hdr, dovi_bl_compatibility_id) \
    F(tavo_hdr, dovi_rpu_present)

/* The size of a whole record shows what its fields' offsets and sizes cannot, such as padding
   after the last field. A record added here needs its fields in the list above as well. */
#define TAVO_LAYOUT_RECORDS(R) \
    R(tavo_backend) \
    R(tavo_hw_request) \
    R(tavo_hw_frame) \
    R(tavo_video_frame) \
    R(tavo_io) \
    R(tavo_hdr)

/* One fact: "record.field" with its offset and size, or "record" with offset 0 and its size. */
typedef struct tavo_test_layout {
    /* In the C table this is a string literal made from the macro arguments, so it lives as long
       as the program and is not to be freed. */
    const char *name;
    /* In bytes from the start of the record. The fixed 64-bit type keeps the entry itself the same
       for C and C++, whatever the width of size_t. */
    uint64_t offset;
    /* In bytes, from sizeof on the member: an array field counts with all its elements, a pointer
       field only as the pointer and not what it points at. */
    uint64_t size;
} tavo_test_layout;

#ifdef __cplusplus
extern "C" {
#endif
/* The layout as the C compiler sees it; returns the number of entries, *out points at them. */
int32_t tavo_test_c_layout(const tavo_test_layout **out);
#ifdef __cplusplus
}
#endif

#endif
