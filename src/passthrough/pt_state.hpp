// S/PDIF passthrough state held in every stream slot.
#pragma once
#include <cstdint>

struct AVFormatContext;
struct AVIOContext;

struct tavo_pt {
    int32_t pt_mode;  // 0 undecided, 1 PCM, 2 bitstream
    char pt_codec[16];
    int32_t pt_rate;
    int32_t pt_channels;
    AVFormatContext *pt_mux;
    AVIOContext *pt_io;
    uint8_t *pt_buf;
    int32_t pt_len;
    int32_t pt_cap;
    int64_t pt_bursts;
    int64_t pt_bytes;
    int64_t pt_pts;
};
