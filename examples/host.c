/* A minimal tavo host: open a file, install a backend that receives the video frames, play it
 * to the end, close. Build: cc host.c $(pkg-config --cflags --libs tavo)
 * Run: ./host FILE [CONFIG_JSON], e.g. ./host movie.mkv '{"clock":"system"}' */
#include <stdio.h>
#include <tavo.h>

struct screen {
    long frames;
    int64_t shown_until; /* end of the last frame presented, in ticks */
};

static int32_t present(void *user, const tavo_hw_frame *hw, const tavo_video_frame *sw,
                       int64_t pts_ticks, int64_t duration_ticks) {
    struct screen *s = user;
    (void)hw; /* null: this backend decodes nothing itself, so every frame comes in sw */
    if (s->frames++ == 0) printf("first frame %dx%d, format %d\n", sw->width, sw->height, sw->format);
    /* a real host copies or uploads sw->planes now: they are freed when this returns */
    s->shown_until = pts_ticks + duration_ticks;
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    tavo_player *p = tavo_open_path(argv[1], argc > 2 ? argv[2] : NULL);
    if (!p) {
        fprintf(stderr, "%s: %s\n", argv[1], tavo_last_open_error());
        return 1;
    }
    struct screen screen = {0, 0};
    tavo_backend be = {0}; /* the slots left null are services this host does not offer */
    be.abi = 2;
    be.name = "example";
    be.user = &screen;
    be.video_present = present;
    if (tavo_install_backend(p, &be) < 0) {
        fprintf(stderr, "backend: %s\n", tavo_last_error(p));
        tavo_close(p);
        return 1;
    }
    tavo_play(p);
    int32_t r, idle_ends = 0;
    while ((r = tavo_pump(p, 20)) >= 0) {
        /* ENDED: the input is used up, but a decoded frame may still wait for its time */
        if (r != TAVO_PUMP_ENDED) idle_ends = 0;
        else if (tavo_clock_now(p) >= screen.shown_until || ++idle_ends > 50) break;
    }
    if (r < 0) fprintf(stderr, "%s: %s\n", tavo_strerror(r), tavo_last_error(p));
    printf("presented %ld frames\n", screen.frames);
    tavo_close(p);
    return r < 0 ? 1 : 0;
}
