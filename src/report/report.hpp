// Reports: description, chapters and attachments, status, HDR metadata.
#pragma once
#include <cstdint>
#include "core/player.hpp"

struct AVFrame;

int32_t tavo_stream_json_into(tavo_player *p, tavo_buf *b, int32_t index);
// "bit_depth" of a video stream object: the raw sample bits when known, else by pixel format.
int32_t tavo_video_bit_depth(int32_t bits_per_raw_sample, int32_t pix_fmt);
void tavo_hdr_from_params(tavo_player *p, tavo_stream *s);
void tavo_hdr_from_frame(tavo_player *p, tavo_stream *s, const AVFrame *frame);
