// A host backend of the tests that keeps a copy of every subtitle picture it is given and notes
// every clear, in call order.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tavo.h"

struct overlay_call {
    char kind;  // 'o' overlay, 'c' clear
    int32_t w, h, stride, x, y;
    int64_t start, dur;
    std::vector<uint8_t> rgba;
};

struct overlay_recorder {
    std::vector<overlay_call> calls;
    tavo_backend table{};
    explicit overlay_recorder(const char *name, int32_t abi = TAVO_BACKEND_ABI_MAX) {
        table.abi = abi;
        table.name = name;
        table.user = this;
        table.subtitle_overlay = [](void *u, const uint8_t *rgba, int32_t w, int32_t h, int32_t stride, int32_t x,
                                    int32_t y, int64_t start, int64_t dur) -> int32_t {
            overlay_call c{'o', w, h, stride, x, y, start, dur, {}};
            if (rgba && h > 0 && stride > 0) c.rgba.assign(rgba, rgba + static_cast<size_t>(stride) * h);
            static_cast<overlay_recorder *>(u)->calls.push_back(std::move(c));
            return 0;
        };
        table.subtitle_clear = [](void *u) -> int32_t {
            static_cast<overlay_recorder *>(u)->calls.push_back(overlay_call{'c', 0, 0, 0, 0, 0, 0, 0, {}});
            return 0;
        };
    }
    overlay_recorder(const overlay_recorder &) = delete;  // the table points at this very record
    overlay_recorder &operator=(const overlay_recorder &) = delete;
    // The kinds of the calls so far, e.g. "ooc".
    std::string kinds() const {
        std::string k;
        for (const auto &c : calls) k += c.kind;
        return k;
    }
};

// Pixels of a recorded picture whose alpha is not zero.
inline int opaque_pixels(const overlay_call &c) {
    int n = 0;
    for (size_t i = 3; i < c.rgba.size(); i += 4) n += c.rgba[i] != 0;
    return n;
}
