// Placeholder: the fake backend lands here.
#include "backend/backend.hpp"

void tavo_fake_attach_free(tavo_player *) {}
