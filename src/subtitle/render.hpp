// Subtitle rendering internals: palette expansion, libass compositing, the ASS script built
// from a stream's cues, and the font registration behind the libass renderer.
#pragma once
#include <cstdint>
#include <memory>

extern "C" {
#include <ass/ass.h>
}

#include "player/player.hpp"
#include "util/buf.hpp"
#include "subtitle/cue.hpp"
#include "subtitle/runtime.hpp"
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

// Dialogue lines of cues [from, n) only (appended to a track that holds the ones before).
void tavo_script_events(tavo_buf *b, const tavo_cue *cues, int32_t from, int32_t n);

// Pictures of image cues (subtitle/picture.cpp).
bool tavo_pic_alloc(tavo_sub_pic *pic, int32_t x, int32_t y, int32_t w, int32_t h);  // transparent
void tavo_pic_free(tavo_sub_pic *pic);
// The active image cues idx[0..n) of stream s painted into one picture spanning all their
// rectangles, on the stream's canvas; compressed cues are decoded now. false: nothing to show.
bool tavo_pic_image_cues(tavo_player *p, tavo_stream *s, const int32_t *idx, int32_t n, tavo_sub_pic *out);
// Scales picture and position by sx, sy (bilinear); false when out of memory.
bool tavo_pic_scale(tavo_sub_pic *pic, double sx, double sy);
// One picture spanning both, `over` laid over `under`; false when out of memory.
bool tavo_pic_over(const tavo_sub_pic *under, const tavo_sub_pic *over, tavo_sub_pic *out);

// Rendering at time T (subtitle/render.cpp): TAVO_SUB_SHOWN when a selected stream shows
// something at T, TAVO_SUB_NOTHING when nothing is shown; *changed tells whether a picture was
// handed over or taken down.
int32_t tavo_subs_render(tavo_player *p, int64_t time_ticks, bool *changed);
// The text renderer of `which` (the secondary one is made on first use) configured for w x h.
ASS_Renderer *tavo_libass_renderer_for(tavo_player *p, int32_t which, int32_t w, int32_t h);

// Fonts (subtitle/fonts.cpp).
bool tavo_font_name(const char *name);  // last extension is .ttf/.otf/.ttc/.otc, any case
int32_t tavo_font_dir_load(tavo_player *p, const char *path, unsigned depth);
int32_t tavo_font_attachments_load(tavo_player *p);  // number of attachment streams registered
// The family text falls back on: DejaVu Sans when it is installed, else "sans-serif".
const char *tavo_font_default_family();
