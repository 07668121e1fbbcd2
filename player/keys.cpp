// The player's keys: each turns into a call of the public interface, prints one line for
// scripted runs and says on the message line what it changed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/png.hpp"  // the PNG writer shared with the tavo program
#include "session.hpp"

namespace {

constexpr uint64_t k_osd_ms = 2000;
constexpr int64_t k_chapter_back_threshold = 5 * k_second;  // further into a chapter, back goes to its start
constexpr int64_t k_chapter_slack = k_second / 10;          // a seek lands up to a frame early
constexpr int64_t k_sub_delay_step = k_second / 10;

void seek_to(session *s, int64_t target) {
    if (target < 0) target = 0;
    if (s->duration > 0 && target > s->duration) target = s->duration;
    host_after_seek(&s->h);
    if (tavo_seek(s->p, target, 0) < 0) fprintf(stderr, "tavo-player: seek: %s\n", tavo_last_error(s->p));
    printf("seek %.3f landed %.3f\n", seconds_of(target), seconds_of(tavo_last_seek_landed_ticks(s->p)));
    s->osd_until_ms = SDL_GetTicks64() + k_osd_ms;
}

void toggle_pause(session *s) {
    s->paused = !s->paused;
    if (s->paused) tavo_pause(s->p);
    else tavo_play(s->p);
    host_set_paused(&s->h, s->paused);
    printf("%s %.3f\n", s->paused ? "pause" : "resume", seconds_of(tavo_clock_now(s->p)));
}

// The next position in the subtitle list after `from` that the other slot does not show, or -1
// (off) after the last one.
int next_subtitle(const session *s, int from, int other) {
    const int n = static_cast<int>(s->facts.subtitles.size());
    int next = from;
    do next = next + 1 >= n ? -1 : next + 1;
    while (next >= 0 && next == other);
    return next;
}

void cycle_subtitles(session *s) {
    if (s->facts.subtitles.empty()) {
        osd_say(s, "NO SUBTITLES");
        return;
    }
    select_next_subtitles(s);
    osd_say(s, s->sub_choice < 0 ? "SUBTITLES OFF"
                                 : "SUBTITLES " + std::to_string(s->sub_choice + 1) + "/" +
                                       std::to_string(s->facts.subtitles.size()));
}

// The secondary subtitle is drawn with the primary one, in the same picture.
void cycle_secondary_subtitles(session *s) {
    if (s->facts.subtitles.empty()) {
        osd_say(s, "NO SUBTITLES");
        return;
    }
    s->sub2_choice = next_subtitle(s, s->sub2_choice, s->sub_choice);
    const int index = s->sub2_choice < 0 ? TAVO_SELECT_NONE : s->facts.subtitles[s->sub2_choice];
    tavo_select(s->p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, index);
    printf("secondary subtitles %d\n", s->sub2_choice < 0 ? -1 : index);
    osd_say(s, s->sub2_choice < 0 ? "SECONDARY SUBTITLES OFF"
                                  : "SECONDARY SUBTITLES " + std::to_string(s->sub2_choice + 1) + "/" +
                                        std::to_string(s->facts.subtitles.size()));
}

void shift_subtitles(session *s, int64_t delta) {
    tavo_set_subtitle_delay(s->p, tavo_subtitle_delay(s->p) + delta);
    const long long ms = static_cast<long long>(tavo_subtitle_delay(s->p) / (k_second / 1000));
    printf("subtitle delay %lld\n", ms);
    char text[48];
    snprintf(text, sizeof text, "SUBTITLE DELAY %+lld MS", ms);
    osd_say(s, text);
}

// . and , step one frame forward or back, pausing first as mpv does: the engine presents the
// frame and holds it until playback resumes.
void step_frame(session *s, int32_t frames) {
    if (!s->paused) {
        s->paused = true;
        host_set_paused(&s->h, true);
    }
    host_after_seek(&s->h);  // the stepped frame is shown at once, also one before the picture shown
    const int32_t moved = tavo_step(s->p, frames);
    if (moved < 0) {
        fprintf(stderr, "tavo-player: step: %s\n", tavo_last_error(s->p));
        osd_say(s, "NO FRAME STEP");
        return;
    }
    const int64_t at = tavo_clock_now(s->p);
    printf("step %+d moved %d frame %.3f\n", frames, moved, seconds_of(at));
    char text[48];
    if (moved == 0) snprintf(text, sizeof text, "%s FRAME", frames > 0 ? "LAST" : "FIRST");
    else snprintf(text, sizeof text, "FRAME AT %.3f S", seconds_of(at));
    s->osd_until_ms = SDL_GetTicks64() + k_osd_ms;
    osd_say(s, text);
}

// Another audio track: its queue starts empty, so a seek to where we are fills it from here.
void cycle_audio(session *s) {
    const int n = static_cast<int>(s->facts.audio.size());
    if (n < 2) {
        osd_say(s, n == 0 ? "NO AUDIO" : "AUDIO 1/1");
        return;
    }
    s->audio_choice = (s->audio_choice + 1) % n;
    const int index = s->facts.audio[s->audio_choice];
    const int64_t now = tavo_clock_now(s->p);
    tavo_select(s->p, TAVO_SELECT_UNCHANGED, index, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED);
    host_after_seek(&s->h);
    tavo_seek(s->p, now, 0);
    printf("audio %d\n", index);
    osd_say(s, "AUDIO " + std::to_string(s->audio_choice + 1) + "/" + std::to_string(n));
}

// l marks A at the clock, then B, and the engine loops between them (for ever) by itself; a third
// press clears the loop. L loops the whole file, or clears the loop.
void say_loop(session *s) {
    char a[24], b[24];
    format_time(a, sizeof a, s->loop_a);
    format_time(b, sizeof b, s->loop_b);
    switch (s->loop) {
    case loop_mode::off:
        printf("loop off\n");
        osd_say(s, "LOOP OFF");
        break;
    case loop_mode::a_marked:
        printf("loop a %.3f\n", seconds_of(s->loop_a));
        osd_say(s, std::string("LOOP A ") + a);
        break;
    case loop_mode::a_to_b:
        printf("loop a %.3f b %.3f\n", seconds_of(s->loop_a), seconds_of(s->loop_b));
        osd_say(s, std::string("LOOP ") + a + " - " + b);
        break;
    case loop_mode::whole_file:
        printf("loop file\n");
        osd_say(s, "LOOP FILE");
        break;
    }
}

void set_loop(session *s, loop_mode mode, int64_t a, int64_t b) {
    const int32_t r = mode == loop_mode::a_to_b ? tavo_set_loop(s->p, a, b, -1)
                      : mode == loop_mode::whole_file ? tavo_set_loop(s->p, 0, -1, -1)
                                                      : tavo_set_loop(s->p, 0, 0, 0);
    if (r < 0) {
        fprintf(stderr, "tavo-player: loop: %s\n", tavo_last_error(s->p));
        tavo_set_loop(s->p, 0, 0, 0);
        mode = loop_mode::off;
    }
    s->loop = mode;
    s->loop_a = a;
    s->loop_b = b;
}

void cycle_loop(session *s) {
    const int64_t now = tavo_clock_now(s->p);
    if (s->loop == loop_mode::off) {
        s->loop = loop_mode::a_marked;
        s->loop_a = now;
    } else if (s->loop == loop_mode::a_marked) {
        const int64_t a = now < s->loop_a ? now : s->loop_a;  // B before A: the two swap
        const int64_t b = now < s->loop_a ? s->loop_a : now;
        set_loop(s, b > a ? loop_mode::a_to_b : loop_mode::off, a, b);
    } else {
        set_loop(s, loop_mode::off, 0, 0);
    }
    say_loop(s);
}

void toggle_file_loop(session *s) {
    set_loop(s, s->loop == loop_mode::whole_file ? loop_mode::off : loop_mode::whole_file, 0, 0);
    say_loop(s);
}

// The engine applies the gain to the sound it writes from now on.
void set_volume(session *s, double volume, bool muted) {
    s->volume = std::round((volume < 0 ? 0 : volume > 4 ? 4 : volume) * 10) / 10;
    s->muted = muted;
    char cfg[64];
    snprintf(cfg, sizeof cfg, "{\"volume\":%d.%d,\"mute\":%s}", static_cast<int>(s->volume * 10 + 0.5) / 10,
             static_cast<int>(s->volume * 10 + 0.5) % 10, muted ? "true" : "false");
    tavo_set_config(s->p, cfg);
    const int percent = static_cast<int>(s->volume * 100 + 0.5);
    printf("volume %d%%%s\n", percent, muted ? " muted" : "");
    s->osd_until_ms = SDL_GetTicks64() + k_osd_ms;
    osd_say(s, (muted ? "MUTED, VOLUME " : "VOLUME ") + std::to_string(percent) + "%");
}

// Speeds from 0.01 to 8 (the engine's limit); steps that come back to 1 land on exactly 1.
void set_speed(session *s, double rate) {
    rate = rate < 0.01 ? 0.01 : rate > 8 ? 8 : rate;
    rate = std::fabs(rate - 1) < 1e-3 ? 1.0 : std::round(rate * 1e6) / 1e6;
    if (tavo_set_rate(s->p, rate) < 0) {
        fprintf(stderr, "tavo-player: speed: %s\n", tavo_last_error(s->p));
        return;
    }
    s->rate = rate;
    printf("speed %.3f\n", rate);
    char text[32];
    snprintf(text, sizeof text, "SPEED %.2fX", rate);
    osd_say(s, text);
}

// The chapter starts in order, from the library's chapter fields.
std::vector<int64_t> chapter_starts(tavo_player *p) {
    std::vector<int64_t> starts;
    const int32_t n = tavo_chapter_count(p);
    for (int32_t i = 0; i < n; i++) starts.push_back(strtoll(tavo_chapter_field(p, i, "start_ticks"), nullptr, 10));
    return starts;
}

// Next goes to the start of the chapter after the one playing; back goes to the start of the
// one playing, or of the one before when playback is within 5 s of its start.
void step_chapter(session *s, int direction) {
    const std::vector<int64_t> starts = chapter_starts(s->p);
    if (starts.empty()) {
        osd_say(s, "NO CHAPTERS");
        return;
    }
    const int64_t now = tavo_clock_now(s->p);
    int current = -1;  // before the first chapter when it starts after 0
    for (size_t i = 0; i < starts.size(); i++)
        if (starts[i] <= now + k_chapter_slack) current = static_cast<int>(i);
    int target = current + 1;
    if (direction < 0) target = current >= 0 && now - starts[current] > k_chapter_back_threshold ? current : current - 1;
    const int n = static_cast<int>(starts.size());
    if (target >= n) {
        osd_say(s, "LAST CHAPTER");
        return;
    }
    if (target < 0 && starts[0] <= 0) target = 0;  // the first chapter again
    seek_to(s, target < 0 ? 0 : starts[target]);
    printf("chapter %d\n", target + 1);  // 0: the start, before the first chapter
    osd_say(s, "CHAPTER " + std::to_string(target + 1) + "/" + std::to_string(n));
}

// The first free name tavo-shot-NNNN.png in the directory, created here so that no other file is
// ever overwritten; "" when none can be made.
std::string reserve_shot_name(session *s) {
    for (int tries = 0; tries < 10000; tries++) {
        s->shot_number = s->shot_number >= 9999 ? 1 : s->shot_number + 1;
        char name[32];
        snprintf(name, sizeof name, "tavo-shot-%04d.png", s->shot_number);
        const std::string path = s->opt.screenshot_dir + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        if (errno != EEXIST) {
            fprintf(stderr, "tavo-player: screenshot: cannot create %s: %s\n", path.c_str(), strerror(errno));
            return "";
        }
    }
    fprintf(stderr, "tavo-player: screenshot: every name is taken in %s\n", s->opt.screenshot_dir.c_str());
    return "";
}

// The picture shown, with its subtitles, at its display size.
void take_screenshot(session *s) {
    const int64_t clock = tavo_clock_now(s->p);
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    if (!view_capture_picture(&s->v, &s->h, clock, &rgba, &w, &h)) {
        osd_say(s, "NO PICTURE");
        return;
    }
    const std::string path = reserve_shot_name(s);
    if (path.empty()) {
        osd_say(s, "SCREENSHOT FAILED");
        return;
    }
    if (!cli_write_png(path, rgba.data(), w, h, w * 4)) {
        fprintf(stderr, "tavo-player: screenshot: cannot write %s\n", path.c_str());
        unlink(path.c_str());
        osd_say(s, "SCREENSHOT FAILED");
        return;
    }
    printf("screenshot key %s picture %.3f %dx%d\n", path.c_str(), seconds_of(s->h.shown.pts), w, h);
    osd_say(s, "SCREENSHOT " + path.substr(path.rfind('/') + 1));
}

}  // namespace

void select_next_subtitles(session *s) {
    if (s->facts.subtitles.empty()) return;
    s->sub_choice = next_subtitle(s, s->sub_choice, s->sub2_choice);
    const int index = s->sub_choice < 0 ? TAVO_SELECT_NONE : s->facts.subtitles[s->sub_choice];
    tavo_select(s->p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, index, TAVO_SELECT_UNCHANGED);
    printf("subtitles %d\n", s->sub_choice < 0 ? -1 : index);
}

void format_time(char *out, size_t size, int64_t ticks) {
    const int64_t tenths = (ticks < 0 ? 0 : ticks) / (k_second / 10);
    const long long h = tenths / 36000, m = tenths / 600 % 60, sec = tenths / 10 % 60, d = tenths % 10;
    if (h > 0) snprintf(out, size, "%lld:%02lld:%02lld.%lld", h, m, sec, d);
    else snprintf(out, size, "%02lld:%02lld.%lld", m, sec, d);
}

void osd_say(session *s, const std::string &text) {
    s->message = text;
    s->message_until_ms = SDL_GetTicks64() + k_osd_ms;
    s->dirty = true;
    printf("osd %s\n", text.c_str());
}

namespace {

void seek_by(session *s, int64_t delta) { seek_to(s, tavo_clock_now(s->p) + delta); }

// Every key of the player by the name --key gives it (its character, or a name for the keys that
// type none), and what it does. A new key is a row here, a line of the usage and of the docs.
struct key_action {
    const char *name;
    void (*run)(session *s);
};

const key_action k_keys[] = {
    {"space", toggle_pause},
    {"left", [](session *s) { seek_by(s, -5 * k_second); }},
    {"right", [](session *s) { seek_by(s, 5 * k_second); }},
    {"down", [](session *s) { seek_by(s, -60 * k_second); }},
    {"up", [](session *s) { seek_by(s, 60 * k_second); }},
    {"pgup", [](session *s) { step_chapter(s, 1); }},
    {"pgdn", [](session *s) { step_chapter(s, -1); }},
    {"[", [](session *s) { set_speed(s, s->rate / 1.1); }},
    {"]", [](session *s) { set_speed(s, s->rate * 1.1); }},
    {"{", [](session *s) { set_speed(s, s->rate / 2); }},
    {"}", [](session *s) { set_speed(s, s->rate * 2); }},
    {"backspace", [](session *s) { set_speed(s, 1.0); }},
    {"s", cycle_subtitles},
    {"j", cycle_secondary_subtitles},
    {"z", [](session *s) { shift_subtitles(s, -k_sub_delay_step); }},
    {"x", [](session *s) { shift_subtitles(s, k_sub_delay_step); }},
    {"a", cycle_audio},
    {"9", [](session *s) { set_volume(s, s->volume - 0.1, s->muted); }},
    {"0", [](session *s) { set_volume(s, s->volume + 0.1, s->muted); }},
    {"m", [](session *s) { set_volume(s, s->volume, !s->muted); }},
    {"l", cycle_loop},
    {"L", toggle_file_loop},
    {".", [](session *s) { step_frame(s, 1); }},
    {",", [](session *s) { step_frame(s, -1); }},
    {"S", take_screenshot},
    {"f", [](session *s) { view_toggle_fullscreen(&s->v); }},
    {"q", [](session *s) { s->quit = true; }},
};

const key_action *find_key(const std::string &name) {
    for (const key_action &k : k_keys)
        if (name == k.name) return &k;
    return nullptr;
}

}  // namespace

bool is_key_name(const std::string &name) { return find_key(name) != nullptr; }

void act(session *s, const std::string &key) {
    if (const key_action *k = find_key(key)) k->run(s);
    s->dirty = true;
}

// Keys that type a character come as text (so that "[" or "S" are found on any keyboard layout),
// the others as key presses.
std::string key_of_event(const SDL_Event &e) {
    if (e.type == SDL_TEXTINPUT) {
        const std::string text = e.text.text;
        return text.size() == 1 && text != " " && is_key_name(text) ? text : "";
    }
    if (e.type != SDL_KEYDOWN) return "";
    switch (e.key.keysym.sym) {
    case SDLK_SPACE: return "space";
    case SDLK_LEFT: return "left";
    case SDLK_RIGHT: return "right";
    case SDLK_UP: return "up";
    case SDLK_DOWN: return "down";
    case SDLK_PAGEUP: return "pgup";
    case SDLK_PAGEDOWN: return "pgdn";
    case SDLK_BACKSPACE: return "backspace";
    case SDLK_ESCAPE: return "q";
    default: return "";
    }
}
