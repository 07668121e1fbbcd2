/* A minimal tavo host: open a file, install a backend that receives the video frames, play it
 * to the end, close. Build: cc host.c $(pkg-config --cflags --libs tavo)
 * Run: ./host FILE [CONFIG_JSON], e.g. ./host movie.mkv '{"clock":"system"}' */
#include <stdio.h>
#include <tavo.h>

static int32_t present(void *user, const tavo_hw_frame *hw, const tavo_video_frame *sw,
                       int64_t pts_ticks, int64_t duration_ticks) {
    long *frames = user; /* hw is null: this backend decodes nothing itself, frames come in sw */
    if ((*frames)++ == 0) printf("first frame %dx%d, format %d\n", sw->width, sw->height, sw->format);
    (void)hw; /* a real host copies or uploads sw->planes now: they are freed on return */
    (void)pts_ticks;
    (void)duration_ticks;
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    tavo_player *p = tavo_open_path(argv[1], argc > 2 ? argv[2] : NULL);
    if (!p) {
        fprintf(stderr, "%s: %s\n", argv[1], tavo_last_open_error());
        return 1;
    }
    long frames = 0;
    tavo_backend be = {0}; /* the slots left null are services this host does not offer */
    be.abi = 2;
    be.name = "example";
    be.user = &frames;
    be.video_present = present;
    int32_t r = tavo_install_backend(p, &be);
    if (r == 0) tavo_play(p);
    /* each pump returns after some work, when a frame became due, or after 20 ms; ENDED comes
     * once every frame was presented. A real host handles pause, seek and selection in the loop. */
    while (r >= 0 && (r = tavo_pump(p, 20)) != TAVO_PUMP_ENDED) continue;
    if (r < 0) fprintf(stderr, "%s: %s\n", tavo_strerror(r), tavo_last_error(p));
    printf("presented %ld frames\n", frames);
    tavo_close(p);
    return r < 0 ? 1 : 0;
}
