// The player's tavo backend: the table of callbacks that turns what the engine hands over
// (decoded pictures, PCM audio, subtitle pictures) into SDL textures and SDL audio, and reports
// the audio clock back. backend.cpp is meant to be read top to bottom by anyone writing a host.
#pragma once
#include <SDL.h>

#include <cstdint>

#include "picture.hpp"
#include "tavo.h"

// A picture held as an SDL texture, with the time span it belongs to on the player timeline.
struct host_picture {
    SDL_Texture *texture = nullptr;
    int width = 0, height = 0;
    uint32_t sdl_format = SDL_PIXELFORMAT_UNKNOWN;
    int64_t pts = -1, duration = 0;
};

// A subtitle picture, shown while the clock is inside [start, end). A text picture covers the
// engine's canvas (the video's coded size, 1280x720 without video); a bitmap cue is placed in
// the coordinate space of its subtitle stream.
struct host_overlay {
    SDL_Texture *texture = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
    int64_t start = 0, end = 0;
};

constexpr int k_max_overlays = 2;  // a primary and a secondary subtitle

struct host {
    tavo_backend table{};  // what the player installs with tavo_install_backend
    SDL_Renderer *renderer = nullptr;

    // video: the picture on screen and the next one, handed over early by the engine
    host_picture shown, pending;
    bool has_pending = false;
    bool show_next_at_once = false;  // set by a seek
    bool picture_changed = false;    // the shown picture was replaced inside video_present
    int warned_format = -1;  // a pixel format already reported as not showable
    picture_path picture;    // how pictures get their colours (set up by picture_plan)

    // audio: an SDL device fed with SDL_QueueAudio, and what the clock needs to know
    SDL_AudioDeviceID device = 0;
    int rate = 0, channels = 0, device_frames = 0;
    bool device_running = false;  // unpaused
    bool user_paused = false;     // the viewer paused: the device stays stopped
    bool position_known = false;  // false after a flush until audio with a time is written
    int64_t base_ticks = 0;       // time of the last write that carried one
    int64_t frames_since_base = 0;
    int64_t frames_written = 0;   // since the last flush; minus what is queued = what SDL took
    int64_t frames_taken = 0;
    uint64_t taken_at_ms = 0;     // when SDL last took audio from its queue
    int64_t frozen_since_take_ms = 0;  // how far into that take the device was when it stopped
    int64_t first_ticks = 0;      // time of the first write after a flush
    uint64_t dry_since_ms = 0;    // when the device queue was seen empty while running, else 0
    uint64_t dry_ms = 0;          // silence played dry before the last pause

    // subtitle pictures
    host_overlay overlays[k_max_overlays];
    bool overlays_changed = false;
    bool overlay_was_visible[k_max_overlays] = {};
};

// The "video_format" to ask the engine for so that pictures of this FFmpeg pixel format can be
// shown: "" when SDL shows them as decoded, else a format it shows.
const char *host_video_format_for(int32_t av_format);
// Fills the table and the state; the renderer makes the textures.
void host_init(host *h, SDL_Renderer *renderer);
// Releases textures and closes the audio device.
void host_close(host *h);
// Makes the pending picture the shown one once the clock has reached it (the first one after a
// seek at once); true when what is on screen changed (picture or overlay visibility).
bool host_advance(host *h, int64_t clock_ticks);
// Whether overlay i is on screen at this clock.
bool host_overlay_visible(const host *h, int i, int64_t clock_ticks);
// The viewer paused or resumed: stops or restarts the audio device.
void host_set_paused(host *h, bool paused);
// Before a seek: the pending picture belongs to the old position.
void host_after_seek(host *h);
// Audio still waiting in the device queue, in frames.
int64_t host_audio_queued_frames(const host *h);
