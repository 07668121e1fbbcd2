// Backend installation and the built-in fake backend.
#pragma once
#include <cstdint>
#include "core/player.hpp"

int32_t tavo_backend_audio_configure(tavo_player *p, tavo_stream *s);
void tavo_fake_attach_free(tavo_player *p);
