// The player's backend, in the order a frame, a sound and a subtitle travel:
//   1. video: video_present copies the engine's picture into an SDL texture;
//   2. the picture is shown once the playback clock reaches its time (host_advance);
//   3. audio: audio_configure opens an SDL device, audio_write queues interleaved float PCM;
//   4. clock: audio_clock says which sample is being heard now;
//   5. overlays: subtitle_overlay turns an RGBA picture into a blended texture.
// Everything runs on the player's one thread: the engine calls these slots from tavo_pump,
// tavo_seek and friends, and the main loop calls the host_ functions in between.
#include "backend.hpp"

extern "C" {
#include <libavutil/pixfmt.h>  // names of RGB formats beyond tavo.h's list, and of colour matrices
}

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace {

constexpr int64_t k_ticks_per_second = 10000000;

host *self(void *user) { return static_cast<host *>(user); }

// ---- 1. Video -------------------------------------------------------------------------------

// The SDL texture format that shows a decoded picture as it is, or UNKNOWN. Anything else is
// converted by the engine when the player asks for a "video_format" (see main.cpp).
uint32_t sdl_format_of(int32_t av_format) {
    switch (av_format) {
    case TAVO_PIX_FMT_YUV420P:
    case TAVO_PIX_FMT_YUVJ420P: return SDL_PIXELFORMAT_IYUV;
    case TAVO_PIX_FMT_NV12: return SDL_PIXELFORMAT_NV12;
    case TAVO_PIX_FMT_NV21: return SDL_PIXELFORMAT_NV21;
    case TAVO_PIX_FMT_RGBA: return SDL_PIXELFORMAT_RGBA32;  // bytes R, G, B, A in memory
    case TAVO_PIX_FMT_BGRA: return SDL_PIXELFORMAT_BGRA32;
    case TAVO_PIX_FMT_RGB24: return SDL_PIXELFORMAT_RGB24;
    default: return SDL_PIXELFORMAT_UNKNOWN;
    }
}

// SDL converts YUV textures with the matrix and range picture_plan chose for the stream: the
// stream's own, which SDL has for BT.601 limited or full and BT.709 limited. Other colours, and
// the tone-mapped pictures of PQ and HLG, arrive here converted to BGRA.
void choose_yuv_matrix(const host *h) { SDL_SetYUVConversionMode(h->picture.yuv_mode); }

bool ensure_texture(host *h, host_picture *pic, int width, int height, uint32_t format) {
    if (pic->texture && pic->width == width && pic->height == height && pic->sdl_format == format) return true;
    if (pic->texture) SDL_DestroyTexture(pic->texture);
    choose_yuv_matrix(h);
    pic->texture = SDL_CreateTexture(h->renderer, format, SDL_TEXTUREACCESS_STREAMING, width, height);
    pic->width = width;
    pic->height = height;
    pic->sdl_format = format;
    if (!pic->texture) fprintf(stderr, "tavo-player: cannot make a %dx%d texture: %s\n", width, height, SDL_GetError());
    return pic->texture != nullptr;
}

bool upload(host_picture *pic, const tavo_video_frame *f) {
    switch (pic->sdl_format) {
    case SDL_PIXELFORMAT_IYUV:
        return SDL_UpdateYUVTexture(pic->texture, nullptr, f->planes[0], f->strides[0], f->planes[1], f->strides[1],
                                    f->planes[2], f->strides[2]) == 0;
    case SDL_PIXELFORMAT_NV12:
    case SDL_PIXELFORMAT_NV21:
        return SDL_UpdateNVTexture(pic->texture, nullptr, f->planes[0], f->strides[0], f->planes[1], f->strides[1]) == 0;
    default: return SDL_UpdateTexture(pic->texture, nullptr, f->planes[0], f->strides[0]) == 0;
    }
}

// The engine hands a frame over up to one frame duration before its time, and the pixels are
// only valid during the call: copy them into the pending texture now, show them later.
int32_t video_present(void *user, const tavo_hw_frame *hw, const tavo_video_frame *sw, int64_t pts,
                      int64_t duration) {
    host *h = self(user);
    if (hw || !sw) return 0;  // this backend decodes nothing in hardware
    // colours SDL cannot convert, and HDR, go through the player's own conversion first
    tavo_video_frame converted;
    if (!picture_convert(&h->picture, sw, &converted)) converted = *sw;
    sw = &converted;
    const uint32_t format = sdl_format_of(sw->format);
    if (format == SDL_PIXELFORMAT_UNKNOWN) {
        if (h->warned_format != sw->format)
            fprintf(stderr, "tavo-player: pixel format %d cannot be shown\n", static_cast<int>(sw->format));
        h->warned_format = sw->format;
        return 0;
    }
    // A pending picture that was not shown yet is due by now: the engine presents the next
    // frame only once the clock has reached the previous one.
    if (h->has_pending) {
        std::swap(h->shown, h->pending);
        h->has_pending = false;
        h->show_next_at_once = false;
        h->picture_changed = true;
    }
    if (!ensure_texture(h, &h->pending, sw->width, sw->height, format) || !upload(&h->pending, sw)) return 0;
    h->pending.pts = pts;
    h->pending.duration = duration;
    h->has_pending = true;
    return 0;
}

// The HDR description of the stream, sent with decoded frames that carry its side data: the
// tone mapping of PQ and HLG pictures needs the content's light levels.
int32_t video_set_hdr(void *user, const tavo_hdr *hdr) {
    picture_set_hdr(&self(user)->picture, hdr);
    return 0;
}

// ---- 3. Audio -------------------------------------------------------------------------------

void close_device(host *h) {
    if (h->device) SDL_CloseAudioDevice(h->device);
    h->device = 0;
    h->device_running = false;
    h->position_known = false;
}

// PCM arrives as interleaved 32-bit float (TAVO_SAMPLE_FMT_FLT).
// The device opens stopped and starts with the first audio written.
int32_t audio_configure(void *user, int32_t rate, int32_t channels, int32_t sample_format, const char *layout) {
    host *h = self(user);
    (void)layout;
    if (sample_format != TAVO_SAMPLE_FMT_FLT || rate <= 0 || channels <= 0) return -1;
    if (h->device && h->rate == rate && h->channels == channels) return 0;
    close_device(h);
    if (!SDL_WasInit(SDL_INIT_AUDIO)) return -1;
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = rate > 24000 ? 1024 : 512;  // about 20 ms
    h->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts to what the device takes
    if (!h->device) {
        fprintf(stderr, "tavo-player: no audio device: %s\n", SDL_GetError());
        return -1;
    }
    h->rate = rate;
    h->channels = channels;
    h->device_frames = have.samples;
    printf("audio %d Hz, %d channels, device buffer %d frames\n", rate, channels, h->device_frames);
    fflush(stdout);
    return 0;
}

int32_t audio_write(void *user, uint8_t *const *data, const int32_t *bytes, int32_t frames, int64_t pts) {
    host *h = self(user);
    (void)bytes;  // the buffer may be larger than the frames it holds
    if (!h->device || frames <= 0) return 0;
    if (pts >= 0) {
        if (!h->position_known) h->first_ticks = pts;
        h->base_ticks = pts;
        h->frames_since_base = 0;
        h->position_known = true;
    }
    SDL_QueueAudio(h->device, data[0], static_cast<Uint32>(frames) * h->channels * sizeof(float));
    h->frames_since_base += frames;
    h->frames_written += frames;
    h->dry_since_ms = 0;
    h->dry_ms = 0;
    if (!h->device_running && !h->user_paused) {
        SDL_PauseAudioDevice(h->device, 0);
        h->device_running = true;
        h->taken_at_ms = SDL_GetTicks64();
    }
    return 0;
}

// A seek or flush: what is queued belongs to the old position, and until audio of the new one
// is written there is no position to report.
int32_t audio_flush(void *user) {
    host *h = self(user);
    if (h->device) SDL_ClearQueuedAudio(h->device);
    h->frames_written = h->frames_taken = 0;
    h->frozen_since_take_ms = 0;
    h->position_known = false;
    h->frames_since_base = 0;
    h->dry_since_ms = 0;
    h->dry_ms = 0;
    return 0;
}

// ---- 4. Clock -------------------------------------------------------------------------------

// How far the device has played into the buffer it took last: the wall time since the take,
// at most one buffer; frozen while the device is stopped.
int64_t played_since_take_ms(const host *h, uint64_t now) {
    if (!h->device_running) return h->frozen_since_take_ms;
    const int64_t buffer_ms = static_cast<int64_t>(h->device_frames) * 1000 / h->rate;
    const int64_t since = static_cast<int64_t>(now - h->taken_at_ms);
    return since < buffer_ms ? since : buffer_ms;
}

// The time of the sample being heard now: the end of what was written, minus what SDL still
// holds in its queue, minus the device's own buffer. SDL takes audio from its queue a device
// buffer at a time, so between two takes the position moves on with the wall clock (at most one
// buffer's worth). It never reads before the first sample written since the last flush. When
// the queue runs dry (the audio ended, or an underrun) the device plays silence in real time
// and the clock goes on with it; while paused it stands.
int64_t audio_clock(void *user) {
    host *h = self(user);
    if (!h->device || !h->position_known) return -1;
    const int64_t end = h->base_ticks + h->frames_since_base * k_ticks_per_second / h->rate;
    const int64_t queued = host_audio_queued_frames(h);
    const uint64_t now = SDL_GetTicks64();
    const int64_t taken = h->frames_written - queued;
    if (taken != h->frames_taken) {
        h->frames_taken = taken;
        h->taken_at_ms = now;
    }
    int64_t heard = end - (queued + h->device_frames) * k_ticks_per_second / h->rate;
    heard += played_since_take_ms(h, now) * (k_ticks_per_second / 1000);
    if (queued == 0 && h->device_running && h->dry_since_ms == 0) h->dry_since_ms = now;
    uint64_t dry = h->dry_ms;
    if (h->dry_since_ms) dry += now - h->dry_since_ms;
    heard += static_cast<int64_t>(dry) * (k_ticks_per_second / 1000);
    return heard > h->first_ticks ? heard : h->first_ticks;
}

// ---- 5. Overlays ----------------------------------------------------------------------------

void drop_overlay(host_overlay *o) {
    if (o->texture) SDL_DestroyTexture(o->texture);
    *o = host_overlay{};
}

// Straight-alpha RGBA, blended over the picture. A new picture takes the place of one whose
// span is over by its start (the previous cue of the same stream), else of the oldest.
int32_t subtitle_overlay(void *user, const uint8_t *rgba, int32_t width, int32_t height, int32_t stride, int32_t x,
                         int32_t y, int64_t start, int64_t duration) {
    host *h = self(user);
    if (width <= 0 || height <= 0) return 0;
    host_overlay *slot = nullptr;
    for (host_overlay &o : h->overlays)
        if (!o.texture || o.end <= start) slot = slot ? slot : &o;
    if (!slot) {
        slot = &h->overlays[0];
        for (host_overlay &o : h->overlays)
            if (o.start < slot->start) slot = &o;
    }
    drop_overlay(slot);
    slot->texture = SDL_CreateTexture(h->renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, width, height);
    if (!slot->texture) return 0;
    SDL_UpdateTexture(slot->texture, nullptr, rgba, stride);
    SDL_SetTextureBlendMode(slot->texture, SDL_BLENDMODE_BLEND);
    slot->x = x;
    slot->y = y;
    slot->width = width;
    slot->height = height;
    slot->start = start;
    slot->end = start + duration;
    h->overlays_changed = true;
    return 0;
}

int32_t subtitle_clear(void *user) {
    host *h = self(user);
    for (host_overlay &o : h->overlays) drop_overlay(&o);
    h->overlays_changed = true;
    return 0;
}

}  // namespace

// ---- The table, and what the main loop calls ------------------------------------------------

const char *host_video_format_for(int32_t av_format) {
    if (sdl_format_of(av_format) != SDL_PIXELFORMAT_UNKNOWN) return "";
    switch (av_format) {  // RGB sources keep their full chroma as BGRA
    case AV_PIX_FMT_GBRP:
    case AV_PIX_FMT_GBRP10LE:
    case AV_PIX_FMT_GBRP12LE:
    case AV_PIX_FMT_GBRAP:
    case AV_PIX_FMT_RGB48LE:
    case AV_PIX_FMT_RGBA64LE:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_RGB0:
    case AV_PIX_FMT_BGR0:
    case AV_PIX_FMT_0RGB:
    case AV_PIX_FMT_0BGR: return "bgra";
    default: return "yuv420p";
    }
}

void host_init(host *h, SDL_Renderer *renderer) {
    h->renderer = renderer;
    tavo_backend &t = h->table;
    t = tavo_backend{};
    t.abi = 1;
    t.name = "sdl";
    t.user = h;
    t.video_present = video_present;
    t.video_set_hdr = video_set_hdr;
    t.audio_configure = audio_configure;
    t.audio_write = audio_write;
    t.audio_clock = audio_clock;
    t.audio_flush = audio_flush;
    t.subtitle_overlay = subtitle_overlay;
    t.subtitle_clear = subtitle_clear;
}

void host_close(host *h) {
    close_device(h);
    for (host_picture *pic : {&h->shown, &h->pending})
        if (pic->texture) SDL_DestroyTexture(pic->texture);
    for (host_overlay &o : h->overlays) drop_overlay(&o);
    picture_close(&h->picture);
    h->shown = h->pending = host_picture{};
    h->has_pending = false;
}

bool host_overlay_visible(const host *h, int i, int64_t clock) {
    const host_overlay &o = h->overlays[i];
    return o.texture && clock >= o.start && clock < o.end;
}

bool host_advance(host *h, int64_t clock) {
    bool changed = h->overlays_changed || h->picture_changed;
    h->overlays_changed = h->picture_changed = false;
    // the first picture after a seek shows at once, paused or not: it is the target; paused
    // before anything was shown, the first picture shows too
    const bool first_while_paused = h->user_paused && !h->shown.texture;
    if (h->has_pending && (h->show_next_at_once || first_while_paused || clock >= h->pending.pts)) {
        std::swap(h->shown, h->pending);
        h->has_pending = false;
        h->show_next_at_once = false;
        changed = true;
    }
    // an overlay that comes into or goes out of its span changes the picture too
    for (int i = 0; i < k_max_overlays; i++) {
        bool v = host_overlay_visible(h, i, clock);
        if (v != h->overlay_was_visible[i]) changed = true;
        h->overlay_was_visible[i] = v;
    }
    return changed;
}

void host_set_paused(host *h, bool paused) {
    h->user_paused = paused;
    if (!h->device) return;
    // silence played after the queue ran dry counts up to the pause, and on again after it
    if (h->dry_since_ms) h->dry_ms += SDL_GetTicks64() - h->dry_since_ms;
    h->dry_since_ms = 0;
    const bool run = !paused && h->position_known;
    if (run == h->device_running) return;
    const uint64_t now = SDL_GetTicks64();
    if (!run) h->frozen_since_take_ms = played_since_take_ms(h, now);  // the clock stands here
    SDL_PauseAudioDevice(h->device, run ? 0 : 1);
    if (run) h->taken_at_ms = now - h->frozen_since_take_ms;  // and goes on from here
    h->device_running = run;
}

void host_after_seek(host *h) {
    h->has_pending = false;
    h->show_next_at_once = true;
}

int64_t host_audio_queued_frames(const host *h) {
    if (!h->device || h->channels <= 0) return 0;
    return SDL_GetQueuedAudioSize(h->device) / (static_cast<int64_t>(h->channels) * sizeof(float));
}
