// Offline tools: frame grab, frame checksums, combine.
#pragma once
#include <cstdint>
#include "player/player.hpp"

// The frame grab into a file: PNG when png is true and FFmpeg has the encoder (1), else a binary
// PPM of the same pixels (2), as a build without the PNG encoder writes; negative on failure.
int32_t tavo_grab_to_file(tavo_player *p, int64_t time_ticks, int32_t width, int32_t height, const char *path,
                          bool png);
