// Owning handle of a player for the tests, and opening a generated fixture with it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/fixtures.hpp"
#include "tavo.h"

struct player_closer {
    void operator()(tavo_player *p) const { tavo_close(p); }
};
using player_ptr = std::unique_ptr<tavo_player, player_closer>;

// Opens fixture `name` by path; a failed open is a test failure naming the file and the reason.
inline player_ptr open_player(const std::string &name, const char *config = nullptr) {
    player_ptr p(tavo_open_path(fixture(name).c_str(), config));
    EXPECT_TRUE(p) << name << ": " << tavo_last_open_error();
    return p;
}

// Pumps until the input is exhausted (2) or a pump fails; the last result. A call that found
// nothing to do is followed by one with a short budget, which waits for the clock (an audio
// device plays in real time) instead of spinning through the calls.
inline int32_t pump_until_end(tavo_player *p, int max_calls = 100000) {
    int32_t r = 0;
    for (int i = 0; i < max_calls; i++) {
        r = tavo_pump(p, r == 1 ? 2 : 0);
        if (r == 2 || r < 0) return r;
    }
    return r;
}
