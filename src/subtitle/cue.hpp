// One decoded subtitle event.
#pragma once
#include <cstdint>

enum tavo_cue_kind : int32_t { k_cue_text = 0, k_cue_image = 1 };

struct tavo_cue {
    int32_t kind;  // a tavo_cue_kind
    int64_t start_ticks;
    int64_t end_ticks;
    char *text;
    char *ass;
    // Image cues made by hand keep their pixels here; image cues loaded from a stream keep their
    // packet instead (below) and are decoded when they are drawn.
    uint8_t *bitmap;
    uint32_t *palette;
    int32_t nb_colors;
    int32_t w, h, x, y;  // image cues: the union of all rectangles, on the stream's canvas
    // the compressed event of an image cue, decoded again when the cue is drawn
    uint8_t *pkt;
    int32_t pkt_size;
    int64_t pkt_pts;
    // image cues: the size of the canvas that x, y, w, h lie on
    int32_t canvas_w, canvas_h;
    // the plain text of a text cue, made on first use (tags and drawings removed)
    char *plain;
};
