// Bringing a decoder to a time: the one routine behind the seek's landing, the frame grab and
// the frame checksums, so that they cannot disagree about which frame lies at a time.
#pragma once
#include <cstdint>

#include "player/player.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

enum tavo_position_result : int32_t {
    k_position_found = 0,          // a frame was taken
    k_position_none = 1,           // the input ended (decoder drained) with no frame to take
    k_position_limit = 2,          // the time or step limit ran out first
    k_position_seek_failed = -1,   // the demuxer could not be positioned (av_error holds why)
    k_position_decode_failed = -2, // the decoder failed (av_error holds why)
};

struct tavo_position_req {
    AVCodecContext *dec;   // the decoder to feed, flushed whenever the demuxer is repositioned
    const AVStream *st;    // its demuxer stream
    int64_t target;        // ticks on the player timeline
    int64_t take_from;     // the first frame at or after this time is taken
    int32_t first_frame;   // take the first frame decoded, whatever its time (key-frame mode)
    int32_t positioned;    // the demuxer already sits at the target (no first repositioning)
    int64_t deadline_ns;   // monotonic deadline; 0 = none
    int32_t max_steps;     // packets read, end-of-input signals and frames passed over
    // Packets of the other streams go here (may be null: they are dropped); a null packet when
    // the demuxer is positioned again.
    void (*other_packet)(void *user, const AVPacket *pkt);
    void *other_user;
    int32_t resume;        // go on from where the last call left this decoder and demuxer: no
                           // repositioning, no flush, no stepping back
    int64_t counted;       // with resume: frames decoded since the beginning (no timestamps)
    int32_t skip_unused;   // a packet whose pictures all lie before take_from is decoded without
                           // its non-reference pictures, which no later picture depends on
    // Each decoded frame passed over on the way goes here with its time before it is released
    // (may be null); times go down again when the demuxer was positioned again.
    void (*passed_frame)(void *user, const AVFrame *f, int64_t ticks);
    void *passed_user;
};

struct tavo_position_out {
    int64_t frame_ticks;   // time of the frame taken
    int32_t steps;         // steps spent
    int av_error;          // FFmpeg's code for the two failures
    int32_t frames;        // frames that came out of the decoder, the one taken included
    int32_t fed;           // a packet of the stream went in: the last one's file position and
    int64_t last_pos;      // decoding time (else presentation time, stream time base)
    int64_t last_ts;
    int64_t counted;       // frames decoded since the beginning, for a call that resumes
};

// Positions the demuxer at the target (a target at or before the start, or a source without
// timestamps, goes to the very beginning), steps back while the first frame decoded lies more
// than half a frame after the target, then decodes forward, draining the decoder at the end of
// the input, until a frame qualifies. The frame is left in `frame`. A call that resumes goes on
// with the frames after the one the last call took, as one continuous decode would.
tavo_position_result tavo_position(tavo_player *p, const tavo_position_req *rq, AVFrame *frame,
                                   tavo_position_out *out);

// Repositions the demuxer at x ticks on the player timeline, on the key frame at or before it;
// x <= 0, or a source without timestamps, goes to the first packet. The fallback stream (may be
// null) is tried by its own time base when the seek on the default stream fails. 0 or FFmpeg's
// error code.
int tavo_demux_position(tavo_player *p, int64_t x, const AVStream *fallback);

// Half a frame of the stream by its average frame rate, or 20 ms when the rate is unknown.
int64_t tavo_half_frame_ticks(const AVStream *st);
