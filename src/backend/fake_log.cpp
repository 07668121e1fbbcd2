// The fake's video and subtitle sinks, its log JSON and the reporting functions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "backend/backend.hpp"
#include "player/player.hpp"
#include "util/json_writer.hpp"

namespace {

// The 32-bit FNV-1a parameters: the basis seeds the hash, and the prime multiplies it after each
// byte is XORed in.
constexpr uint32_t k_fnv_basis = 0x811C9DC5u;
constexpr uint32_t k_fnv_prime = 16777619u;

// Makes room for one more record; false (nothing changed) when the array cannot grow.
template <typename T>
bool room_for_one(T **log, int32_t count, int32_t *cap, int32_t first_cap) {
    // Capacity doubles from first_cap, so a log that starts at 256 records grows to 512, then
    // 1024, and appending stays cheap on average. The records are moved by realloc, so T must be a
    // type that can be copied byte for byte.
    if (count < *cap) return true;
    // Past this point the doubling below would overflow int32_t.
    if (*cap > INT32_MAX / 2) return false;
    int32_t want = *cap > 0 ? *cap * 2 : first_cap;
    // The result goes into its own pointer because a failed realloc leaves the old block alive.
    // Assigning null straight to *log would lose the records already kept.
    auto *grown = static_cast<T *>(realloc(*log, static_cast<size_t>(want) * sizeof(T)));
    if (!grown) return false;
    *log = grown;
    *cap = want;
    return true;
}

// Hashes only the width * 4 visible bytes of each row, so padding between rows does not change the
// result and the same picture hashes alike at different strides. A null picture, or a width or
// height of zero or less, yields the bare basis.
uint32_t overlay_hash(const uint8_t *rgba, int32_t width, int32_t height, int32_t stride) {
    uint32_t h = k_fnv_basis;
    if (!rgba || width <= 0) return h;
    size_t row_bytes = static_cast<size_t>(width) * 4;
    for (int32_t y = 0; y < height; y++) {
        // Widened before the multiplication so that a large y * stride is not computed in 32-bit
        // int.
        const uint8_t *row = rgba + static_cast<ptrdiff_t>(y) * stride;
        for (size_t i = 0; i < row_bytes; i++) h = (h ^ row[i]) * k_fnv_prime;
    }
    return h;
}

}  // namespace

int32_t tavo_fake_video_present(void *user, const tavo_hw_frame *hw, const tavo_video_frame *, int64_t pts_ticks,
                           int64_t duration_ticks) {
    auto *f = static_cast<tavo_fake *>(user);
    if (!f) return 0;
    // When the log cannot grow, the record is dropped but the frame is still counted below, so
    // presented can exceed frame_count.
    if (room_for_one(&f->frame_log, f->frame_count, &f->frame_cap, 256))
        f->frame_log[f->frame_count++] = tavo_fake_frame{pts_ticks, duration_ticks, hw ? 1 : 0};
    f->presented++;
    return 0;
}

int32_t tavo_fake_video_set_hdr(void *, const tavo_hdr *) { return 0; }

int32_t tavo_fake_subtitle_overlay(void *user, const uint8_t *rgba, int32_t width, int32_t height, int32_t stride, int32_t x,
                              int32_t y, int64_t start_ticks, int64_t) {
    auto *f = static_cast<tavo_fake *>(user);
    if (!f) return 0;
    // The pixels are reduced to a hash here and not kept, so the caller's buffer is not needed
    // after the return. Each call replaces the previous overlay.
    f->last_overlay = tavo_fake_overlay{overlay_hash(rgba, width, height, stride), width, height, x, y};
    if (room_for_one(&f->sub_log, f->sub_count, &f->sub_cap, 64))
        f->sub_log[f->sub_count++] = tavo_fake_sub{start_ticks, width, height};
    f->sub_overlays++;
    return 0;
}

// Clearing leaves last_overlay, the log and the overlay count as they were, so they can still be
// queried afterwards.
int32_t tavo_fake_subtitle_clear(void *) { return 0; }

extern "C" {

// Builds the report in f->log, which each call resets first, so a caller must copy the text before
// asking again. Without a fake it is an empty object.
TAVO_API const char *tavo_fake_log_json(tavo_player *p) {
    if (!p || !p->fake) return "{}";
    tavo_fake *f = p->fake;
    tavo_buf *b = &f->log;
    tavo_buf_reset(b);
    tavo_jw w = tavo_jw_start(b);
    tavo_jw_obj(&w, nullptr);
    tavo_jw_int(&w, "presented", f->presented);
    tavo_jw_int(&w, "audio_writes", f->audio_writes);
    tavo_jw_arr(&w, "frames");
    // The "frames" and "hw" arrays run in parallel: entry i of both describes the same frame. Two
    // frames at 0 and 400000 ticks, the second with a hardware frame, give [0,400000] and [0,1].
    for (int32_t i = 0; i < f->frame_count; i++) tavo_jw_int(&w, nullptr, f->frame_log[i].pts_ticks);
    tavo_jw_end(&w);
    tavo_jw_arr(&w, "hw");
    for (int32_t i = 0; i < f->frame_count; i++) tavo_jw_int(&w, nullptr, f->frame_log[i].hw);
    tavo_jw_end(&w);
    tavo_jw_arr(&w, "subtitles");
    for (int32_t i = 0; i < f->sub_count; i++) {
        const tavo_fake_sub &s = f->sub_log[i];
        tavo_jw_obj(&w, nullptr);
        tavo_jw_int(&w, "pts", s.pts_ticks);
        tavo_jw_int(&w, "w", s.width);
        tavo_jw_int(&w, "h", s.height);
        tavo_jw_end(&w);
    }
    tavo_jw_end(&w);
    tavo_jw_obj(&w, "audio");
    tavo_jw_str(&w, "spdif", f->bitstream_codec);
    tavo_jw_int(&w, "transport_rate", f->transport_rate);
    tavo_jw_int(&w, "transport_channels", f->transport_channels);
    tavo_jw_int(&w, "configure_ex", f->configure_ex);
    tavo_jw_int(&w, "refused", f->refused);
    tavo_jw_int(&w, "pcm_configures", f->pcm_configures);
    tavo_jw_int(&w, "bursts", f->bursts);
    tavo_jw_int(&w, "burst_bytes", f->burst_bytes);
    tavo_jw_int(&w, "preamble_ok", f->preamble_ok);
    tavo_jw_int(&w, "preamble_bad", f->preamble_bad);
    tavo_jw_int(&w, "discontinuities", f->discontinuities);
    // This closes the "audio" object and the next call closes the root.
    tavo_jw_end(&w);
    tavo_jw_end(&w);
    return tavo_buf_text(b, "{}");
}

TAVO_API int32_t tavo_fake_last_overlay(const tavo_player *p, int32_t *width, int32_t *height,
                                        int32_t *x, int32_t *y, int32_t *hash) {
    if (!p || !p->fake) return tavo_set_err_const(p, TAVO_ERR_UNAVAILABLE, "fake backend: not installed");
    const tavo_fake_overlay &o = p->fake->last_overlay;
    if (width) *width = o.width;
    if (height) *height = o.height;
    if (x) *x = o.x;
    if (y) *y = o.y;
    // The unsigned hash keeps its bits but may read as negative: the bare basis 0x811C9DC5 comes
    // out as -2128831035. Convert it back to uint32_t before comparing it with an unsigned value.
    if (hash) *hash = static_cast<int32_t>(o.hash);
    return 0;
}

// A missing player or fake also gives 0, so the result alone does not tell "no fake" from "nothing
// presented".
TAVO_API int32_t tavo_fake_video_frames(const tavo_player *p) {
    return (p && p->fake) ? p->fake->presented : 0;
}

TAVO_API int32_t tavo_fake_counters(const tavo_player *p, int32_t *frames, int32_t *dropped,
                                    int32_t *repeated, int32_t *overlays) {
    if (!p || !p->fake) return tavo_set_err_const(p, TAVO_ERR_UNAVAILABLE, "fake backend: not installed");
    const tavo_fake *f = p->fake;
    // the fake is never told of dropped or repeated frames
    if (frames) *frames = static_cast<int32_t>(static_cast<uint32_t>(f->presented) + static_cast<uint32_t>(f->audio_writes));
    if (dropped) *dropped = 0;
    if (repeated) *repeated = 0;
    if (overlays) *overlays = f->sub_overlays;
    return 0;
}

}  // extern "C"
