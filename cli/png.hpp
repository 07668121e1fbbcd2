// The PNG writer the tavo program and the player share (cli/png.cpp).
#pragma once
#include <cstdint>
#include <string>

// Writes an RGBA picture (rows stride bytes apart) as a PNG file; false when it cannot.
bool cli_write_png(const std::string &path, const uint8_t *rgba, int width, int height, int stride);
