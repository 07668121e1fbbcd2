// tavo-player's file list: the file after the one playing is queued with tavo_queue_next while
// it plays, and the engine goes on with it at the end, without a gap in the sound; the player
// follows the change when the engine's "source_changed" event comes.
#include <cstdio>
#include <cstring>
#include <string>

#include "session.hpp"

void playlist_queue_next(session *s) {
    s->queued = 0;
    const std::string config = open_config(s->opt);
    for (size_t i = s->playing + 1; i < s->opt.files.size(); i++) {
        const std::string &file = s->opt.files[i];
        if (tavo_queue_next(s->p, file.c_str(), config.empty() ? nullptr : config.c_str()) == 0) {
            s->queued = i;
            return;
        }
        fprintf(stderr, "tavo-player: cannot open %s: %s\n", file.c_str(), tavo_last_error(s->p));
    }
}

void playlist_follow(session *s) {
    for (const char *e = tavo_next_event(s->p); *e; e = tavo_next_event(s->p)) {
        if (!strstr(e, "\"event\":\"source_changed\"") || s->queued == 0) continue;
        s->playing = s->queued;
        const std::string &file = s->opt.files[s->playing];
        printf("file %zu %s\n", s->playing + 1, file.c_str());
        if (adapt_to_source(s) == 0) {
            int w = 0, h = 0;
            fit_view(s, &w, &h);  // the window keeps its size
        }
        SDL_SetWindowTitle(s->v.window, ("tavo-player " + file).c_str());
        select_next_subtitles(s);  // its first subtitle track
        s->dirty = true;
        playlist_queue_next(s);
    }
}
