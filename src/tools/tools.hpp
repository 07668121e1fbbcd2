// Offline tools: frame grab, frame checksums, combine.
#pragma once
#include <cstdint>
#include "player/player.hpp"
#include "util/owners.hpp"

// The frame grab into a file: PNG when png is true and FFmpeg has the encoder (1), else a binary
// PPM of the same pixels (2), as a build without the PNG encoder writes; negative on failure.
int32_t tavo_grab_to_file(tavo_player *p, int64_t time_ticks, int32_t width, int32_t height, const char *path,
                          bool png);

// Width and height of a grab of the stream after defaulting to the upright size (the coded size,
// its sides exchanged for a clip shown turned a quarter), and the image size n in bytes; false
// when they are not usable or the image does not fit a positive int32.
bool tavo_grab_size(const tavo_stream *s, int32_t *w, int32_t *h, int32_t *n);

// The scaler of a run of grabs, kept while the pictures keep their size and pixel format.
struct tavo_grab_scaler {
    tavo_sws_ptr sws;
    tavo_frame_ptr rgba;  // the scaler's own output, copied into the caller's rows
    int32_t src_w = 0, src_h = 0, src_format = -1;
};

// The frame turned clockwise by quarters (0..3) and scaled into w x h packed RGBA rows at out:
// 0, or a negative code with the error set.
int32_t tavo_grab_picture(tavo_player *p, tavo_grab_scaler *sc, const AVFrame *frame, int32_t quarters, int32_t w,
                          int32_t h, uint8_t *out);

// Grabs the selected video stream at count times (negative: the clock now) into count pictures
// of w x h RGBA, n bytes each, one after the other at out, with one decoder that visits the
// times in order. keyframe takes the key frame nearest to each time instead of the exact frame.
// A picture that could not be grabbed is left zero. Returns the number grabbed, or the code of
// the last failure when none was; the last error tells the last failure. The player's demuxer
// is left wherever the walk ended.
int32_t tavo_grab_batch(tavo_player *p, const int64_t *times, int32_t count, int32_t w, int32_t h, int32_t n,
                        bool keyframe, uint8_t *out);
