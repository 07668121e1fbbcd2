// Owners for the FFmpeg, libass and yyjson objects the library holds: std::unique_ptr with one
// deleter per type. A function that builds several objects can fail at any step and still
// release everything.
#pragma once
#include <memory>

extern "C" {
#include <ass/ass.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <yyjson.h>

// Frees a custom I/O context together with the buffer it holds now (FFmpeg may have replaced
// the one it was given); clears the pointer. Null is fine.
void tavo_free_avio(AVIOContext **io);

struct tavo_free_packet { void operator()(AVPacket *p) const { av_packet_free(&p); } };
struct tavo_free_frame { void operator()(AVFrame *f) const { av_frame_free(&f); } };
struct tavo_free_codec { void operator()(AVCodecContext *c) const { avcodec_free_context(&c); } };
struct tavo_close_input { void operator()(AVFormatContext *f) const { avformat_close_input(&f); } };
struct tavo_free_format { void operator()(AVFormatContext *f) const { avformat_free_context(f); } };
struct tavo_free_avio_ctx { void operator()(AVIOContext *io) const { tavo_free_avio(&io); } };
struct tavo_free_sws { void operator()(SwsContext *c) const { sws_freeContext(c); } };
struct tavo_free_ass_library { void operator()(ASS_Library *l) const { ass_library_done(l); } };
struct tavo_free_ass_renderer { void operator()(ASS_Renderer *r) const { ass_renderer_done(r); } };
struct tavo_free_json { void operator()(yyjson_doc *d) const { yyjson_doc_free(d); } };

using tavo_packet_ptr = std::unique_ptr<AVPacket, tavo_free_packet>;
using tavo_frame_ptr = std::unique_ptr<AVFrame, tavo_free_frame>;
using tavo_codec_ptr = std::unique_ptr<AVCodecContext, tavo_free_codec>;
using tavo_input_ptr = std::unique_ptr<AVFormatContext, tavo_close_input>;
using tavo_format_ptr = std::unique_ptr<AVFormatContext, tavo_free_format>;
using tavo_avio_ptr = std::unique_ptr<AVIOContext, tavo_free_avio_ctx>;
using tavo_sws_ptr = std::unique_ptr<SwsContext, tavo_free_sws>;
using tavo_ass_library_ptr = std::unique_ptr<ASS_Library, tavo_free_ass_library>;
using tavo_ass_renderer_ptr = std::unique_ptr<ASS_Renderer, tavo_free_ass_renderer>;
using tavo_json_ptr = std::unique_ptr<yyjson_doc, tavo_free_json>;
