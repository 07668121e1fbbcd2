// FFmpeg's own way to a video frame, which the seek and step benchmarks measure against: one
// demuxer and one decoder on one thread, driven with libavformat and libavcodec directly.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct reference_decoder {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *dec = nullptr;
    AVPacket *pkt = nullptr;
    AVFrame *frame = nullptr;
    int stream = -1;
    int64_t decoded = 0;  // frames the decoder gave out

    reference_decoder() = default;
    reference_decoder(const reference_decoder &) = delete;
    reference_decoder &operator=(const reference_decoder &) = delete;
    ~reference_decoder() {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }

    // Opens the best video stream of path.
    bool open(const std::string &path) {
        if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(fmt, nullptr) < 0) return false;
        stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0) return false;
        const AVCodecParameters *cp = fmt->streams[stream]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(cp->codec_id);
        dec = avcodec_alloc_context3(codec);
        if (!dec || avcodec_parameters_to_context(dec, cp) < 0) return false;
        dec->pkt_timebase = fmt->streams[stream]->time_base;
        dec->thread_count = 1;
        if (avcodec_open2(dec, codec, nullptr) < 0) return false;
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
        return pkt && frame;
    }

    // The next frame's time in ticks (100 ns), or -1 after the last.
    int64_t next() {
        const AVStream *st = fmt->streams[stream];
        for (;;) {
            const int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                decoded++;
                const int64_t f = av_rescale_q(frame->best_effort_timestamp, st->time_base, AVRational{1, 10000000});
                av_frame_unref(frame);
                return f;
            }
            if (r != AVERROR(EAGAIN)) return -1;
            if (av_read_frame(fmt, pkt) < 0) {
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (pkt->stream_index == stream) avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
        }
    }

    // Seeks to the key frame at or before target (ticks) and decodes up to the first frame at
    // or after target - slack.
    bool land(int64_t target, int64_t slack = 0) {
        const AVStream *st = fmt->streams[stream];
        const int64_t ts = av_rescale_q(target, AVRational{1, 10000000}, st->time_base);
        if (av_seek_frame(fmt, stream, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(dec);
        for (;;) {
            const int64_t f = next();
            if (f < 0) return false;
            if (f >= target - slack) return true;
        }
    }
};
