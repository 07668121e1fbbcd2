// Offline tools: frame grab, frame checksums, combine.
#pragma once
#include <cstdint>
#include "core/player.hpp"

// When set, the frame grab writes PPM as a build without FFmpeg's PNG encoder does.
extern bool g_grab_no_png;
