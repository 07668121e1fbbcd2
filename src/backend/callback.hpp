// Host callbacks run with the player's callback depth raised. Inside one, the calls that would
// change the player under the engine's feet (close, seek, flush, pump, selection, settings, the
// backend, the tools that move the demuxer ...) are refused with TAVO_ERR_UNAVAILABLE; reports
// stay allowed. Every call of a backend slot goes through tavo_be_call, every custom input
// shim holds a tavo_callback_scope while the host's function runs.
#pragma once
#include <cstdint>
#include <utility>

#include "player/player.hpp"

struct tavo_callback_scope {
    tavo_player *p;
    explicit tavo_callback_scope(tavo_player *player) : p(player) {
        if (p) p->callback_depth++;
    }
    ~tavo_callback_scope() {
        if (p) p->callback_depth--;
    }
    tavo_callback_scope(const tavo_callback_scope &) = delete;
    tavo_callback_scope &operator=(const tavo_callback_scope &) = delete;
};

// Calls one backend slot (the caller has tested that it is set) inside a callback scope.
template <class F, class... A>
auto tavo_be_call(tavo_player *p, F fn, A &&...args) -> decltype(fn(std::forward<A>(args)...)) {
    tavo_callback_scope in_host(p);
    return fn(std::forward<A>(args)...);
}

// The entry check of a state-changing exported function: 0 outside callbacks; inside one, the
// refusal recorded as the last error ("NAME: not allowed from inside a callback ...") and
// TAVO_ERR_UNAVAILABLE returned.
int32_t tavo_callback_refusal(tavo_player *p, const char *function);
