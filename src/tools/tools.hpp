// Offline tools: frame grab, frame checksums, combine.
#pragma once
#include <cstdint>
#include "core/player.hpp"
