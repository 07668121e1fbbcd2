// Subtitle rendering internals: palette expansion, libass compositing, the ASS script built
// from a stream's cues, and the font registration behind the libass renderer.
#pragma once
#include <cstdint>
#include <memory>

extern "C" {
#include <ass/ass.h>
}

#include "player/player.hpp"
#include "report/buf.hpp"
#include "subtitle/cue.hpp"
#include "util/owners.hpp"

struct AVCodecParameters;

// Pictures (subtitle/compose.cpp). Both return a malloc'd RGBA block (stride = width x 4) or null.
uint8_t *tavo_palette_rgba(const tavo_cue *c);
uint8_t *tavo_images_rgba(const ASS_Image *img, int32_t w, int32_t h, int32_t *stride);

// The ASS script of a stream (subtitle/script.cpp): the stream's own header when cp is an
// ASS/SSA stream with extradata, else the default header with a play resolution of w x h; then
// one Dialogue line per text cue. cp may be null.
void tavo_script_build(tavo_buf *b, const AVCodecParameters *cp, const tavo_cue *cues, int32_t n,
                      int32_t w, int32_t h);
// "H:MM:SS.CC" of a tick count, into out (at least 48 bytes).
void tavo_script_timestamp(char *out, size_t size, int64_t ticks);

// Drawing one selected stream at time T (subtitle/render.cpp): TAVO_PUMP_PROGRESS shown,
// TAVO_PUMP_IDLE nothing to show, TAVO_ERR_DECODE libass failure, TAVO_ERR_NOMEM memory or an
// image cue without pixels.
int32_t tavo_render_one(tavo_player *p, tavo_stream *s, int64_t t, int32_t which);

// Fonts (subtitle/fonts.cpp).
bool tavo_font_name(const char *name);  // last extension is .ttf/.otf/.ttc/.otc, any case
int32_t tavo_font_dir_load(tavo_player *p, const char *path, unsigned depth);
int32_t tavo_font_attachments_load(tavo_player *p);  // number of attachment streams registered
