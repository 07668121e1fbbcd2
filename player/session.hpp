// The player's state between its parts: the source being played, the window, the backend, and
// what the keys changed (pause, tracks, volume, speed, loop, subtitle delay, the message line).
#pragma once
#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "backend.hpp"
#include "options.hpp"
#include "picture.hpp"
#include "tavo.h"
#include "view.hpp"

constexpr int64_t k_second = 10000000;

// What the player needs to know about the source, read from the description JSON.
struct source_facts {
    int video = -1, width = 0, height = 0, sar_num = 0, sar_den = 0, pix_fmt = -1;
    int rotation = 0;  // degrees counter-clockwise, as the stream JSON gives them
    picture_colours colours;
    std::vector<int> audio, subtitles;
};

// The A-B loop key walks through these: the first press marks A, the second B, the third ends it.
enum class loop_mode { off, a_marked, a_to_b, whole_file };

struct session {
    options opt;
    tavo_player *p = nullptr;
    host h;
    view v;
    source_facts facts;
    bool paused = false, quit = false;
    int64_t duration = 0;
    int sub_choice = -1;     // position in facts.subtitles, -1 = off
    int sub2_choice = -1;    // the secondary subtitle's position in facts.subtitles, -1 = off
    int audio_choice = 0;    // position in facts.audio
    double volume = 1.0;     // the engine's "volume" setting, in steps of 0.1
    bool muted = false;
    double rate = 1.0;       // what tavo_set_rate was given last
    loop_mode loop = loop_mode::off;
    int64_t loop_a = 0, loop_b = 0;  // ticks
    int shot_number = 0;     // the last screenshot's number
    size_t playing = 0;      // position of the source playing in opt.files
    size_t queued = 0;       // position of the source queued after it (0: none)
    uint64_t start_ms = 0, osd_until_ms = 0;
    std::string message;     // what the last key changed, shown at the top left
    uint64_t message_until_ms = 0;
    bool engine_converts = false;      // "video_format" was set for the source playing
    bool system_clock_forced = false;  // "clock_system" was set for a source without sound
    bool dirty = true;       // the window needs drawing
    int64_t draws = 0;
};

inline double seconds_of(int64_t ticks) { return static_cast<double>(ticks) / k_second; }

// "mm:ss.d", or "h:mm:ss.d" from an hour on.
void format_time(char *out, size_t size, int64_t ticks);
// Shows text on the message line for two seconds, and prints it as "osd TEXT" on standard
// output for scripted runs.
void osd_say(session *s, const std::string &text);

// The source playing (s->playing in the file list) was opened, or took over from the one
// before: the engine's settings, the picture path and the track choices for it; 0, or an exit
// status when it has nothing to play (main.cpp).
int adapt_to_source(session *s);
// The window's view of the source playing: its upright display size (the window's size for it).
void fit_view(session *s, int *width, int *height);

// The file list (playlist.cpp): queues the first file after the one playing that opens
// (telling those that do not), and, after each tavo_pump, follows a change to the queued file
// (its events are read here: the player reads no other).
void playlist_queue_next(session *s);
void playlist_follow(session *s);

// Selects the subtitle track after the one shown (none after the last), as the s key does but
// without a message; the start of playback picks the first track this way.
void select_next_subtitles(session *s);
// Runs the action of a key by its name (the names --key accepts).
void act(session *s, const std::string &key);
// The key name of a window event ("" for an event that is not one of the player's keys).
std::string key_of_event(const SDL_Event &e);
