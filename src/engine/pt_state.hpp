// S/PDIF passthrough state held in every stream slot.
#pragma once
#include <cstdint>

struct AVFormatContext;
struct AVIOContext;

// How the slot's audio leaves: not decided yet, decoded PCM, or S/PDIF bursts.
enum tavo_pt_mode : int32_t { k_pt_undecided = 0, k_pt_pcm = 1, k_pt_bitstream = 2 };

struct tavo_pt {
    int32_t pt_mode;  // a tavo_pt_mode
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
