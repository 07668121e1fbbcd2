// The display rotation of a video stream: the turn its container's display matrix asks for
// (phone videos are stored sideways and turned on display).
#pragma once
#include <cmath>
#include <cstdint>

extern "C" {
#include <libavutil/display.h>
}

#include "core/compat.hpp"

// Degrees counter-clockwise, -180..180, the matrix's "rotation" as ffprobe reports it (a clip
// stored sideways that is turned a quarter clockwise to stand upright gives -90, one turned
// upside down -180 or 180); 0 without a display matrix.
inline int32_t tavo_stream_rotation(const AVStream *st) {
    size_t size = 0;
    const uint8_t *data = tavo_stream_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t)) return 0;
    int32_t matrix[9];
    memcpy(matrix, data, sizeof matrix);
    const double degrees = av_display_rotation_get(matrix);
    if (std::isnan(degrees)) return 0;
    return static_cast<int32_t>(std::lround(degrees));
}

// The clockwise quarter turns (0..3) that show the picture upright, as FFmpeg's programs turn
// it: a rotation within a degree of a multiple of 90; other angles are not turned.
inline int32_t tavo_upright_quarters(int32_t rotation) {
    const int32_t clockwise = ((-rotation) % 360 + 360) % 360;
    const int32_t nearest = (clockwise + 45) / 90 % 4;
    const int32_t off = clockwise - nearest * 90;
    if (off > 1 && off < 359) return 0;
    return nearest;
}
