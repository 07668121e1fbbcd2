// One decoded subtitle event.
#pragma once
#include <cstdint>

enum tavo_cue_kind : int32_t { k_cue_text = 0, k_cue_image = 1 };

struct tavo_cue {
    int32_t kind;  // a tavo_cue_kind
    int64_t start_ticks;
    int64_t end_ticks;
    char *text;
    char *ass;
    uint8_t *bitmap;
    uint32_t *palette;
    int32_t nb_colors;
    int32_t w, h, x, y;
};
