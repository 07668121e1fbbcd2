// tavo-player: plays a file in an SDL window through libtavo's public interface.
// This file is the SDL program around the backend: the open, the window's events, scripted runs
// (screenshots, keys, quit time) and the loop that calls tavo_pump; the keys are in keys.cpp.
#include <SDL.h>
#include <yyjson.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "session.hpp"

namespace {

// --verbose: FFmpeg's messages on standard error.
void log_line(void *, int32_t, const char *line) { fprintf(stderr, "tavo-player: %s\n", line); }


int fail(const std::string &message) {
    fprintf(stderr, "tavo-player: %s\n", message.c_str());
    return 1;
}

// Clockwise quarter turns that show a picture of this rotation upright, as FFmpeg's programs
// turn it: a rotation within a degree of a multiple of 90; other angles are not turned.
int upright_quarters(int rotation) {
    const int clockwise = ((-rotation) % 360 + 360) % 360;
    const int nearest = (clockwise + 45) / 90 % 4;
    const int off = ((clockwise - nearest * 90) % 360 + 360) % 360;
    return off <= 1 || off >= 359 ? nearest : 0;
}

int64_t json_int(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_int(v) ? yyjson_get_sint(v) : 0;
}

source_facts read_facts(tavo_player *p) {
    source_facts f;
    const char *info = tavo_info_json(p);
    yyjson_doc *doc = yyjson_read(info, strlen(info), 0);
    yyjson_val *root = yyjson_doc_get_root(doc);
    f.video = static_cast<int>(json_int(yyjson_obj_get(root, "selected"), "video"));
    size_t i, n;
    yyjson_val *s;
    yyjson_arr_foreach(yyjson_obj_get(root, "streams"), i, n, s) {
        const char *kind = yyjson_get_str(yyjson_obj_get(s, "kind"));
        const int index = static_cast<int>(json_int(s, "index"));
        if (kind && !strcmp(kind, "audio")) f.audio.push_back(index);
        if (kind && !strcmp(kind, "subtitle")) f.subtitles.push_back(index);
        if (index == f.video) {
            f.width = static_cast<int>(json_int(s, "width"));
            f.height = static_cast<int>(json_int(s, "height"));
            f.pix_fmt = static_cast<int>(json_int(s, "pix_fmt"));
            f.rotation = static_cast<int>(json_int(s, "rotation"));
            picture_colours &c = f.colours;
            c.pix_fmt = f.pix_fmt;
            c.height = f.height;
            c.matrix = static_cast<int>(json_int(s, "matrix"));
            c.full_range = static_cast<int>(json_int(s, "full_range"));
            yyjson_val *hdr = yyjson_obj_get(s, "hdr");
            if (yyjson_is_obj(hdr)) {
                c.transfer = static_cast<int>(json_int(hdr, "transfer_code"));
                c.primaries = static_cast<int>(json_int(hdr, "primaries"));
            }
            const char *sar = yyjson_get_str(yyjson_obj_get(s, "sar"));
            if (!sar || sscanf(sar, "%d/%d", &f.sar_num, &f.sar_den) != 2 || f.sar_num <= 0 || f.sar_den <= 0)
                f.sar_num = f.sar_den = 1;
        }
    }
    yyjson_doc_free(doc);
    return f;
}

// The position line and the sound level while paused or just after a seek or a volume key;
// empty otherwise.
std::string osd_text(const session *s, int64_t clock) {
    if (!s->paused && SDL_GetTicks64() >= s->osd_until_ms) return "";
    char pos[32], dur[32], level[32];
    format_time(pos, sizeof pos, clock);
    format_time(dur, sizeof dur, s->duration);
    if (s->muted) snprintf(level, sizeof level, "  MUTED");
    else snprintf(level, sizeof level, "  VOL %d%%", static_cast<int>(s->volume * 100 + 0.5));
    return std::string(s->paused ? "PAUSED " : "") + pos + " / " + dur + level;
}

// The shown picture covers playback time t (or has passed it): a screenshot at t is due.
bool picture_reached(const host &h, int64_t t) {
    return h.shown.texture && h.shown.pts + (h.shown.duration > 0 ? h.shown.duration : 1) > t;
}

}  // namespace

int adapt_to_source(session *s) {
    tavo_player *p = s->p;
    const std::string &file = s->opt.files[s->playing];
    s->facts = read_facts(p);
    s->duration = tavo_duration_ticks(p);
    // colours SDL cannot show (another matrix or range, HDR) are converted by the player from
    // the decoded frames; pictures of formats SDL cannot show otherwise are converted by the engine
    if (s->facts.video >= 0) {
        picture_plan(&s->h.picture, s->facts.colours);
        const char *format = s->h.picture.route == picture_route::as_decoded ? host_video_format_for(s->facts.pix_fmt) : "";
        if (*format || s->engine_converts) tavo_set_config(p, (std::string("{\"video_format\":\"") + format + "\"}").c_str());
        s->engine_converts = *format != '\0';
    }
    // without audio the engine's own clock follows the system clock, so that pause pauses
    const bool silent = tavo_selected(p, TAVO_SELECTED_AUDIO) < 0;
    if (silent || s->system_clock_forced) tavo_set_config(p, silent ? "{\"clock_system\":true}" : "{\"clock_system\":false}");
    s->system_clock_forced = silent;
    s->sub_choice = s->sub2_choice = -1;
    s->audio_choice = 0;
    for (size_t i = 0; i < s->facts.audio.size(); i++)
        if (s->facts.audio[i] == tavo_selected(p, TAVO_SELECTED_AUDIO)) s->audio_choice = static_cast<int>(i);
    if (tavo_selected(p, TAVO_SELECTED_VIDEO) < 0 && tavo_selected(p, TAVO_SELECTED_AUDIO) < 0)
        return fail(file + ": no video or audio stream to play");
    return 0;
}

void fit_view(session *s, int *width, int *height) {
    const source_facts &f = s->facts;
    int w = f.width > 0 ? static_cast<int>(static_cast<int64_t>(f.width) * f.sar_num / f.sar_den) : 640;
    int h = f.height > 0 ? f.height : 360;
    // a clip stored sideways is shown upright: the window takes the upright shape
    s->v.quarters = f.width > 0 ? upright_quarters(f.rotation) : 0;
    if (s->v.quarters % 2) std::swap(w, h);
    s->v.aspect_num = w;
    s->v.aspect_den = h;
    s->v.picture_w = f.width > 0 ? w : 0;
    s->v.picture_h = f.width > 0 ? h : 0;
    if (f.width > 0 && f.height > 0) {
        s->v.canvas_w = f.width;
        s->v.canvas_h = f.height;
    }
    *width = w;
    *height = h;
}

namespace {

// Opens the first file and sets the engine up for this host; 0 or an exit status.
int open_source(session *s) {
    const std::string config = open_config(s->opt);
    const std::string &file = s->opt.files[s->playing];
    s->p = tavo_open_path(file.c_str(), config.empty() ? nullptr : config.c_str());
    if (!s->p) return fail("cannot open " + file + ": " + tavo_last_open_error());
    if (s->opt.threads >= 0) {
        const std::string cfg = "{\"decode_threads\":" + std::to_string(s->opt.threads) + "}";
        tavo_set_config(s->p, cfg.c_str());
    }
    return adapt_to_source(s);
}

int setup_playback(session *s) {
    tavo_player *p = s->p;
    host_init(&s->h, s->v.renderer);
    if (tavo_install_backend(p, &s->h.table) < 0) return fail(std::string("backend: ") + tavo_last_error(p));
    if (!s->opt.sub_file.empty()) {
        const int index = tavo_add_external_subtitle(p, s->opt.sub_file.c_str());
        if (index < 0) return fail(s->opt.sub_file + ": " + tavo_last_error(p));
        s->facts.subtitles.push_back(index);
        s->sub_choice = static_cast<int>(s->facts.subtitles.size()) - 2;  // the cycle below picks it
    }
    select_next_subtitles(s);  // the first track, or the file given
    s->rate = s->opt.rate;
    if (s->opt.rate != 1.0) tavo_set_rate(p, s->opt.rate);
    if (s->opt.seek >= 0 && tavo_seek(p, s->opt.seek, 0) < 0) return fail(std::string("seek: ") + tavo_last_error(p));
    return 0;
}

// Scripted input: keys and wall-time screenshots whose time has come.
void run_script(session *s, uint64_t wall_ms) {
    for (timed_key &k : s->opt.keys)
        if (!k.done && wall_ms >= static_cast<uint64_t>(k.at_ms)) {
            k.done = true;
            act(s, k.key);
        }
}

void take_due_shots(session *s, int64_t clock, uint64_t wall_ms) {
    auto take = [&](timed_shot &shot, const char *what) {
        shot.done = true;
        if (!view_screenshot(&s->v, shot.path)) fprintf(stderr, "tavo-player: cannot write %s\n", shot.path.c_str());
        printf("screenshot %s %.3f clock %.3f picture %.3f %s\n", what, seconds_of(shot.at), seconds_of(clock),
               seconds_of(s->h.shown.pts), shot.path.c_str());
    };
    for (timed_shot &shot : s->opt.shots)
        if (!shot.done && clock >= shot.at && picture_reached(s->h, shot.at)) take(shot, "at");
    for (timed_shot &shot : s->opt.wall_shots)
        if (!shot.done && wall_ms * 10000 >= static_cast<uint64_t>(shot.at)) take(shot, "wall");
}

bool shot_due(const session *s, int64_t clock, uint64_t wall_ms) {
    for (const timed_shot &shot : s->opt.shots)
        if (!shot.done && clock >= shot.at && picture_reached(s->h, shot.at)) return true;
    for (const timed_shot &shot : s->opt.wall_shots)
        if (!shot.done && wall_ms * 10000 >= static_cast<uint64_t>(shot.at)) return true;
    return false;
}

// The engine has presented everything: wait until the last picture's time is over and the
// audio device has played what it holds.
bool playback_over(const session *s, int64_t clock, int64_t margin) {
    if (s->h.has_pending || host_audio_queued_frames(&s->h) > 0) return false;
    return !s->h.shown.texture || clock >= s->h.shown.pts + s->h.shown.duration + margin;
}

// The input is used up and for a second nothing came: neither a picture nor audio. A subtitle
// cue still on screen keeps tavo_pump reporting work, so this ends playback too.
bool input_done(const session *s, int64_t clock) {
    if (!tavo_eof(s->p) || !playback_over(s, clock, k_second)) return false;
    return !s->h.device || (s->h.dry_since_ms && SDL_GetTicks64() - s->h.dry_since_ms > 1000);
}

// The last line: where playback stopped and what the engine presented and dropped.
void print_summary(tavo_player *p, int64_t draws) {
    const char *status = tavo_status_json(p);
    yyjson_doc *doc = yyjson_read(status, strlen(status), 0);
    yyjson_val *root = yyjson_doc_get_root(doc);
    printf("end %.3f presented %lld dropped %lld drawn %lld\n", seconds_of(tavo_clock_now(p)),
           static_cast<long long>(json_int(root, "presented")), static_cast<long long>(json_int(root, "dropped")),
           static_cast<long long>(draws));
    yyjson_doc_free(doc);
}

int run(session *s) {
    tavo_player *p = s->p;
    std::string last_osd, last_message;
    s->start_ms = SDL_GetTicks64();
    uint64_t ended_at_ms = 0;
    tavo_play(p);
    while (!s->quit) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) s->quit = true;
            if (e.type == SDL_WINDOWEVENT) s->dirty = true;  // resized, exposed
            const std::string key = key_of_event(e);
            if (!key.empty()) act(s, key);
        }
        const uint64_t wall_ms = SDL_GetTicks64() - s->start_ms;
        run_script(s, wall_ms);
        if (s->quit) break;

        const int32_t r = tavo_pump(p, 0);
        if (r < 0) return fail(std::string("playback: ") + tavo_last_error(p));
        playlist_follow(s);  // the next file took over
        const int64_t clock = tavo_clock_now(p);
        if (host_advance(&s->h, clock)) s->dirty = true;
        const std::string osd = osd_text(s, clock);
        const std::string message = SDL_GetTicks64() < s->message_until_ms ? s->message : "";
        if (osd != last_osd || message != last_message) s->dirty = true;
        last_osd = osd;
        last_message = message;
        if (s->dirty || shot_due(s, clock, wall_ms)) {
            view_draw(&s->v, &s->h, clock, osd.c_str(), message.c_str());
            take_due_shots(s, clock, wall_ms);
            view_present(&s->v);
            s->dirty = false;
            s->draws++;
        }
        if (s->opt.quit_at >= 0 && clock >= s->opt.quit_at) break;
        if (r == TAVO_PUMP_ENDED && !s->paused) {
            if (!ended_at_ms) ended_at_ms = wall_ms;
            // a clock that stopped short of the last picture must not keep the window open
            if (playback_over(s, clock, 0) || wall_ms - ended_at_ms > 5000) break;
        } else {
            ended_at_ms = 0;
            if (!s->paused && input_done(s, clock)) break;
        }
        SDL_WaitEventTimeout(nullptr, r == TAVO_PUMP_PROGRESS ? 1 : 4);
    }
    print_summary(p, s->draws);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    session s;
    std::string err;
    if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
        fputs(k_usage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (!parse_options(argc, argv, &s.opt, &err)) {
        fprintf(stderr, "tavo-player: %s\n%s", err.c_str(), k_usage);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // FFmpeg's messages (its decoders' too) stay off unless asked for
    tavo_set_log(s.opt.verbose ? log_line : nullptr, nullptr, s.opt.verbose ? TAVO_LOG_INFO : TAVO_LOG_NONE);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return fail(std::string("no display: ") + SDL_GetError());
    // SDL falls back to windowless drivers when no display answers; use them only when asked to
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!getenv("SDL_VIDEODRIVER") && driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy"))) {
        SDL_Quit();
        return fail("no display (set DISPLAY, or SDL_VIDEODRIVER to choose a driver)");
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) fprintf(stderr, "tavo-player: no audio: %s\n", SDL_GetError());

    int status = open_source(&s);
    if (status == 0) {
        int w = 0, h = 0;
        fit_view(&s, &w, &h);
        if (s.opt.width > 0) {
            w = s.opt.width;
            h = s.opt.height;
        }
        const std::string title = "tavo-player " + s.opt.files[0];
        if (!view_open(&s.v, title.c_str(), w, h, &err)) status = fail("cannot open a window: " + err);
        SDL_StartTextInput();  // the keys that type a character come as text
        SDL_RendererInfo info{};
        if (status == 0 && SDL_GetRendererInfo(s.v.renderer, &info) == 0)
            printf("video %s, renderer %s\n", SDL_GetCurrentVideoDriver(), info.name);
    }
    if (status == 0) status = setup_playback(&s);
    if (status == 0) playlist_queue_next(&s);
    if (status == 0) status = run(&s);
    if (s.p) tavo_close(s.p);  // before the textures and the device it uses go away
    host_close(&s.h);
    view_close(&s.v);
    SDL_Quit();
    return status;
}
