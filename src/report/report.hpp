// Reports: description, chapters and attachments, status, HDR metadata.
#pragma once
#include <cstdint>
#include "core/player.hpp"

struct AVFrame;

int32_t tavo_stream_json_into(tavo_player *p, tavo_buf *b, int32_t index);
void tavo_hdr_from_params(tavo_player *p, tavo_stream *s);
void tavo_hdr_from_frame(tavo_player *p, tavo_stream *s, const AVFrame *frame);
void hdr_from_frame(tavo_player *p, tavo_stream *s, const AVFrame *frame);
