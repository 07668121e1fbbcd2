// The window and what is drawn into it.
#include "view.hpp"

#include "cli/png.hpp"  // the PNG writer shared with the tavo program

#include <vector>

bool view_open(view *v, const char *title, int width, int height, std::string *err) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    v->window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                 SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!v->window) {
        *err = SDL_GetError();
        return false;
    }
    v->renderer = SDL_CreateRenderer(v->window, -1, SDL_RENDERER_ACCELERATED);
    if (!v->renderer) v->renderer = SDL_CreateRenderer(v->window, -1, SDL_RENDERER_SOFTWARE);
    if (!v->renderer) {
        *err = SDL_GetError();
        SDL_DestroyWindow(v->window);
        v->window = nullptr;
        return false;
    }
    return true;
}

void view_close(view *v) {
    if (v->renderer) SDL_DestroyRenderer(v->renderer);
    if (v->window) SDL_DestroyWindow(v->window);
    v->renderer = nullptr;
    v->window = nullptr;
}

void view_toggle_fullscreen(view *v) {
    v->fullscreen = !v->fullscreen;
    SDL_SetWindowFullscreen(v->window, v->fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

SDL_Rect view_picture_rect(const view *v) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(v->renderer, &w, &h);
    SDL_Rect r{0, 0, w, h};
    if (w <= 0 || h <= 0 || v->aspect_num <= 0 || v->aspect_den <= 0) return r;
    // the wider side gets bars: compare w / h with num / den without rounding
    if (static_cast<int64_t>(w) * v->aspect_den > static_cast<int64_t>(h) * v->aspect_num) {
        r.w = static_cast<int>(static_cast<int64_t>(h) * v->aspect_num / v->aspect_den);
        r.x = (w - r.w) / 2;
    } else {
        r.h = static_cast<int>(static_cast<int64_t>(w) * v->aspect_den / v->aspect_num);
        r.y = (h - r.h) / 2;
    }
    return r;
}

namespace {

// The picture and its subtitle pictures in the rectangle pic of the current render target.
void draw_scene(view *v, const host *h, int64_t clock, const SDL_Rect &pic) {
    SDL_Renderer *r = v->renderer;
    if (h->shown.texture && v->quarters == 0) SDL_RenderCopy(r, h->shown.texture, nullptr, &pic);
    if (h->shown.texture && v->quarters != 0) {
        // the stored picture is drawn turned about the centre of the upright rectangle: for a
        // quarter turn its unturned rectangle has the upright one's sides exchanged
        SDL_Rect stored = pic;
        if (v->quarters % 2) {
            stored.w = pic.h;
            stored.h = pic.w;
            stored.x = pic.x + (pic.w - pic.h) / 2;
            stored.y = pic.y + (pic.h - pic.w) / 2;
        }
        SDL_RenderCopyEx(r, h->shown.texture, nullptr, &stored, 90.0 * v->quarters, nullptr, SDL_FLIP_NONE);
    }

    // subtitle pictures: the engine hands them in the video frame's pixels, scaled here to the
    // picture rectangle. Text stays upright on a turned picture: a canvas of the stored shape is
    // scaled to the upright picture's width and stands on its bottom edge.
    SDL_Rect canvas = pic;
    if (v->quarters % 2 && v->canvas_w > 0) {
        canvas.h = static_cast<int>(static_cast<int64_t>(pic.w) * v->canvas_h / v->canvas_w);
        canvas.y = pic.y + pic.h - canvas.h;
    }
    for (int i = 0; i < k_max_overlays; i++) {
        if (!host_overlay_visible(h, i, clock)) continue;
        const host_overlay &o = h->overlays[i];
        const int cw = v->canvas_w, ch = v->canvas_h;
        auto sx = [&](int64_t x) { return static_cast<int>(canvas.x + x * canvas.w / cw); };
        auto sy = [&](int64_t y) { return static_cast<int>(canvas.y + y * canvas.h / ch); };
        SDL_Rect dst{sx(o.x), sy(o.y), 0, 0};
        dst.w = sx(static_cast<int64_t>(o.x) + o.width) - dst.x;
        dst.h = sy(static_cast<int64_t>(o.y) + o.height) - dst.y;
        SDL_RenderCopy(r, o.texture, nullptr, &dst);
    }

}

// One line of the font, white on a dark box k_osd_line_h high whose top left corner is at x, y;
// in half size when the line would be wider than the window.
void draw_line(SDL_Renderer *r, int x, int y, int window_w, const char *text) {
    const int pad = 4;
    const int scale = osd_text_width(text, 2) + 2 * pad <= window_w ? 2 : 1;
    SDL_Rect box{x, y, osd_text_width(text, scale) + 2 * pad, k_osd_line_h};
    SDL_SetRenderDrawColor(r, 16, 16, 16, 255);
    SDL_RenderFillRect(r, &box);
    SDL_SetRenderDrawColor(r, 255, 255, 255, 255);
    osd_draw_text(r, box.x + pad, box.y + (k_osd_line_h - 7 * scale) / 2, scale, text);
}

}  // namespace

void view_draw(view *v, const host *h, int64_t clock, const char *osd, const char *message) {
    SDL_Renderer *r = v->renderer;
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    draw_scene(v, h, clock, view_picture_rect(v));
    // the position line at the bottom left, what a key changed at the top left
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(r, &out_w, &out_h);
    if (osd && *osd) draw_line(r, 0, out_h - k_osd_line_h, out_w, osd);
    if (message && *message) draw_line(r, 0, 0, out_w, message);
}

void view_present(view *v) { SDL_RenderPresent(v->renderer); }

bool view_screenshot(view *v, const std::string &path) {
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(v->renderer, &w, &h) != 0 || w <= 0 || h <= 0) return false;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    if (SDL_RenderReadPixels(v->renderer, nullptr, SDL_PIXELFORMAT_RGBA32, rgba.data(), w * 4) != 0) return false;
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;  // the window is opaque
    return cli_write_png(path, rgba.data(), w, h, w * 4);
}

bool view_capture_picture(view *v, const host *h, int64_t clock, std::vector<uint8_t> *rgba, int *width, int *height) {
    if (!h->shown.texture || v->picture_w <= 0 || v->picture_h <= 0) return false;
    const int w = v->picture_w, ht = v->picture_h;
    SDL_Renderer *r = v->renderer;
    SDL_Texture *target = SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, w, ht);
    if (!target) return false;
    bool ok = SDL_SetRenderTarget(r, target) == 0;
    if (ok) {
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        draw_scene(v, h, clock, SDL_Rect{0, 0, w, ht});
        rgba->assign(static_cast<size_t>(w) * ht * 4, 0);
        ok = SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_RGBA32, rgba->data(), w * 4) == 0;
        SDL_SetRenderTarget(r, nullptr);
    }
    SDL_DestroyTexture(target);
    for (size_t i = 3; ok && i < rgba->size(); i += 4) (*rgba)[i] = 255;
    *width = w;
    *height = ht;
    return ok;
}
