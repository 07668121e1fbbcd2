// Placeholder: the video pump lands here.
#include "engine/engine.hpp"

int32_t tavo_pump_video(tavo_player *) { return 1; }
int32_t tavo_decode_video_frame(tavo_player *, tavo_stream *, AVFrame *) { return TAVO_ERR_UNAVAILABLE; }
