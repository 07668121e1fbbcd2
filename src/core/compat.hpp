// The few FFmpeg calls that changed between 5.1 and current releases, behind one face.
#pragma once
#include <cstring>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

// Coded side data of a stream: on the codec parameters since libavcodec 60.30 (FFmpeg 6.1),
// on the stream itself before.
inline const uint8_t *tavo_stream_side_data(const AVStream *st, enum AVPacketSideDataType type,
                                            size_t *size) {
    *size = 0;
    if (!st || !st->codecpar) return nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 30, 100)
    const AVPacketSideData *sd = av_packet_side_data_get(st->codecpar->coded_side_data,
                                                         st->codecpar->nb_coded_side_data, type);
    if (!sd) return nullptr;
    *size = sd->size;
    return sd->data;
#else
    for (int i = 0; i < st->nb_side_data; i++) {
        if (st->side_data[i].type == type) {
            *size = st->side_data[i].size;
            return st->side_data[i].data;
        }
    }
    return nullptr;
#endif
}

// Adds a zero-filled coded side-data entry of size bytes to a stream; null on failure.
inline uint8_t *tavo_stream_add_side_data(AVStream *st, enum AVPacketSideDataType type, size_t size) {
    if (!st || !st->codecpar) return nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 30, 100)
    AVPacketSideData *sd = av_packet_side_data_new(&st->codecpar->coded_side_data,
                                                   &st->codecpar->nb_coded_side_data, type, size, 0);
    if (!sd) return nullptr;
    memset(sd->data, 0, size);
    return sd->data;
#else
    uint8_t *data = av_stream_new_side_data(st, type, size);
    if (data) memset(data, 0, size);
    return data;
#endif
}

// Display duration of a decoded frame in its time base.
inline int64_t tavo_frame_duration(const AVFrame *f) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return f->duration;
#else
    return f->pkt_duration;
#endif
}
