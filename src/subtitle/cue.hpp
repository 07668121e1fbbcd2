// One decoded subtitle event.
#pragma once
#include <cstdint>

struct tavo_cue {
    int32_t kind;  // 0 text, 1 image
    int64_t start_ticks;
    int64_t end_ticks;
    char *text;
    char *ass;
    uint8_t *bitmap;
    uint32_t *palette;
    int32_t nb_colors;
    int32_t w, h, x, y;
};
