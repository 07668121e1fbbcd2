// How the pictures of the video stream reach an SDL texture with the right colours: as decoded
// when one of SDL's YUV conversions is the stream's own (its matrix and range), else through a
// libavfilter graph that knows the stream's colour description: to BGRA with the stream's
// matrix and range, or for PQ and HLG a tone mapping to SDR BT.709, then BGRA.
#pragma once
#include <SDL.h>

#include <cstdint>
#include <string>

#include "tavo.h"

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

// The colour description of the video stream, from its stream JSON ("matrix", "full_range",
// and the "hdr" object's "transfer_code" and "primaries"); FFmpeg's numbers.
struct picture_colours {
    int pix_fmt = -1;
    int matrix = 2;       // AVColorSpace, 2 unspecified
    int full_range = 0;
    int transfer = 0;     // TAVO_TRANSFER_*: 1 PQ, 2 HLG, 0 SDR
    int primaries = 2;    // AVColorPrimaries
    int height = 0;
};

enum class picture_route {
    as_decoded,  // SDL converts with yuv_mode (or the picture is RGB already)
    to_bgra,     // converted here with the stream's matrix and range
    tone_map,    // PQ / HLG tone-mapped here to SDR BT.709, then converted to BGRA
};

struct picture_path {
    picture_route route = picture_route::as_decoded;
    SDL_YUV_CONVERSION_MODE yuv_mode = SDL_YUV_CONVERSION_AUTOMATIC;  // for YUV textures
    picture_colours colours;
    std::string filters;  // the graph between the source frame and the output format
    // the light levels of the latest video_set_hdr, given to the tone mapping with every frame
    // (its curve reaches white at the content's peak: MaxCLL, else the mastering display's)
    tavo_hdr hdr{};
    // the graph, built for the size and format of the first frame, rebuilt when they change
    AVFilterGraph *graph = nullptr;
    AVFilterContext *source = nullptr, *sink = nullptr;
    AVFrame *out = nullptr;
    int width = 0, height = 0, format = -1;
    bool failed = false;  // reported once; frames then go out as decoded
};

// Chooses the route for a stream. Off the as-decoded route the frames are wanted as decoded
// (no "video_format"), so that the conversion starts from the decoder's own samples.
void picture_plan(picture_path *path, const picture_colours &c);
// The frame to upload: `in` itself on the as-decoded route, else the converted frame (valid
// until the next call). False when the conversion failed.
bool picture_convert(picture_path *path, const tavo_video_frame *in, tavo_video_frame *out);
void picture_close(picture_path *path);
// The stream's HDR description changed (video_set_hdr).
void picture_set_hdr(picture_path *path, const tavo_hdr *hdr);
