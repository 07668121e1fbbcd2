// Reports: description, chapters and attachments, status, HDR metadata.
#pragma once
#include <cstdint>
#include "player/player.hpp"

struct AVFrame;

// Close step: the cached chapter and attachment texts.
void tavo_reports_close(tavo_player *p);
int32_t tavo_stream_json_into(tavo_player *p, tavo_buf *b, int32_t index);
// "bit_depth" of a video stream object: the raw sample bits when known, else by pixel format.
int32_t tavo_video_bit_depth(int32_t bits_per_raw_sample, int32_t pix_fmt);
