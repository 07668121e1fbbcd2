// The window: the picture letterboxed into it, subtitle pictures scaled over it, the position
// line, screenshots. SDL only; what is drawn comes from the backend's state (backend.hpp).
#pragma once
#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "backend.hpp"

struct view {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    int aspect_num = 16, aspect_den = 9;   // display aspect ratio of the picture
    int picture_w = 0, picture_h = 0;      // its display size in pixels, upright (0: no video)
    int canvas_w = 1280, canvas_h = 720;   // the space of subtitle pictures: the video's size
    int quarters = 0;                      // clockwise quarter turns that show the picture upright
    bool fullscreen = false;
};

// Opens a resizable window of width x height; false (with SDL's message in err) when it cannot.
bool view_open(view *v, const char *title, int width, int height, std::string *err);
void view_close(view *v);
void view_toggle_fullscreen(view *v);
// The rectangle the upright picture takes in the window: as large as fits, centred, aspect kept.
SDL_Rect view_picture_rect(const view *v);
// Draws the frame into the back buffer (call view_present to show it): the position line osd at
// the bottom and the message line at the top, each null or "" for none.
void view_draw(view *v, const host *h, int64_t clock_ticks, const char *osd, const char *message);
void view_present(view *v);
// Reads the back buffer into a PNG file of the window's size.
bool view_screenshot(view *v, const std::string &path);
// The picture on screen with its subtitles, without bars or on-screen lines, drawn anew at the
// picture's display size (picture_w x picture_h) as RGBA; false when no picture
// is shown or the renderer cannot draw into a texture.
bool view_capture_picture(view *v, const host *h, int64_t clock, std::vector<uint8_t> *rgba, int *width, int *height);

// The bitmap font of the on-screen lines (osd_font.cpp); a line is this many pixels high.
constexpr int k_osd_line_h = 7 * 2 + 2 * 4;
int osd_text_width(const char *text, int scale);
void osd_draw_text(SDL_Renderer *r, int x, int y, int scale, const char *text);
