// The ground floor: FFmpeg and JSON boilerplate written once. Nothing here knows the player;
// callers turn the results into their own messages and error codes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "util/owners.hpp"

// Where opening a software decoder stopped.
enum tavo_dec_step : int32_t {
    k_dec_ok = 0,
    k_dec_no_codec,   // FFmpeg has no decoder for the codec id
    k_dec_no_memory,  // the context could not be allocated
    k_dec_params,     // the stream parameters were refused
    k_dec_open,       // avcodec_open2 failed (its code in *averr)
};

// Opens FFmpeg's software decoder for the stream parameters. The packet time base is set before
// avcodec_open2; threads is FFmpeg's thread count as it is: 1 decodes on the caller's thread, 0
// lets FFmpeg choose a count from the number of processors. opts, when given, are decoder
// options for avcodec_open2 (those it does not take are left in it).
tavo_dec_step tavo_open_sw_decoder(const AVCodecParameters *cp, AVRational pkt_timebase, int threads,
                                   tavo_codec_ptr *out, int *averr, AVDictionary **opts = nullptr);

// Brings the demuxer back to its first packet. A source without timestamps (a raw elementary
// stream: no start time) goes back by bytes, as a seek by time cannot work there and would
// leave the demuxer at the end. Others seek by time to the earlier of the start time and 0: a
// target at or below the first timestamp lands on the first packet, while the start time
// itself (the earliest presentation time over all streams) can lie after the first decoding
// time, where MPEG-TS would land past the first key frame. When neither time is in the
// demuxer's index it goes back by bytes after all. 0, or FFmpeg's error when no way back worked.
int tavo_rewind_demuxer(AVFormatContext *fmt, int64_t start_time_us);
// A source whose packets carry no usable timestamps (a raw elementary stream).
bool tavo_untimed(const AVFormatContext *fmt);
// A demuxer fed by the host's own bytes opens nothing else: a resource it names (a playlist
// entry, a file referenced by a movie) is refused, and a nested demuxer gets no protocol at all.
// 0, or AVERROR(ENOMEM).
int tavo_refuse_nested_opens(AVFormatContext *fmt);

// Duration of one frame of the stream in ticks by its average frame rate; 0 when unknown.
int64_t tavo_rate_frame_ticks(const AVStream *st);
// The default frame duration: by the average frame rate, else 40 ms (25 frames a second).
int64_t tavo_default_frame_ticks(const AVStream *st);

// JSON members of an object. Each leaves the field as it is when the member is missing or of
// another type. An integer gives its low 32 bits; with bools, true and false give 1 and 0.
void tavo_json_int32(yyjson_val *obj, const char *key, int32_t *field, bool bools);
// A boolean, or an integer read as non-zero; low32 narrows the integer to 32 bits first.
void tavo_json_flag(yyjson_val *obj, const char *key, int32_t *field, bool low32);
// The string up to its first NUL, cut to size - 1 bytes.
void tavo_json_text(yyjson_val *obj, const char *key, char *field, size_t size);
// The root object of a JSON text, parsed into doc; null when the text is not a JSON object.
yyjson_val *tavo_json_object(const char *json, tavo_json_ptr *doc);

// Colour description of codec parameters or frames, read as integers. A demuxer may store a
// number that is none of FFmpeg's values (Matroska copies the file's numbers unchecked), and
// loading such a field as its enum type is undefined; so the field is read through its address.
// A value FFmpeg has no name for becomes unspecified (AVCOL_*_UNSPECIFIED: 2, for the range 0).
int32_t tavo_color_primaries(const AVColorPrimaries *field);
int32_t tavo_color_transfer(const AVColorTransferCharacteristic *field);
int32_t tavo_color_matrix(const AVColorSpace *field);
int32_t tavo_color_range(const AVColorRange *field);
