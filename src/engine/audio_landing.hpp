// Sound from the landing on: after the open, a seek or a newly selected stream, the first
// audio written begins at the time the clock restarts from, to the sample. Decoded audio before
// that time is cut (a whole frame passed over, or the head of the frame that holds the time),
// and a seek positions the demuxer a preroll before the target so that the decoder has run for
// a while when the target's sample comes: an audio decoder's first frames after a flush differ
// from what it gives out in the middle of a stream (overlapped transforms, a bit reservoir).
#pragma once
#include <cstdint>

#include "player/player.hpp"

struct AVFrame;
struct AVPacket;

// How far before a seek's target decoding starts for stream s: 0.2 s plus the codec's own
// seek preroll (80 ms for Opus).
int64_t tavo_audio_preroll_ticks(const tavo_stream *s);

// How far before a seek's target t the demuxer goes for the sound of `audio` (null: none
// selected) with `video` selected (may be null): the preroll for decoded sound; 0 for S/PDIF
// bursts (passed on whole), in key-frame mode with video (the landing stays on the key frame at
// or before the target), and when the video's index has a key frame within the preroll before
// the target (going back would decode a whole group of pictures more for a fraction of a
// second of sound: the sound then starts from what that key frame's position gives, still cut
// at the landing). Decides the passthrough mode of a stream that has not been decided yet.
int64_t tavo_audio_seek_back(tavo_player *p, tavo_stream *audio, const tavo_stream *video, int64_t t,
                             int32_t keyframe);

// The stream's decoded audio is cut before `from` (ticks) until its first sample at or after it.
void tavo_audio_trim_at(tavo_stream *s, int64_t from);

// Cuts the head of a decoded frame whose time is *t (ticks) that lies before the trim
// point, and moves *t to the sample it then begins with; a frame less than half a sample before
// the point begins at the point. False when the whole frame lies before it (pass it over).
bool tavo_audio_trim(tavo_player *p, tavo_stream *s, AVFrame *f, int64_t *t);

// A seek without a landing of the video (no video selected) brings the audio decoder from the
// demuxer's position (a preroll before t) to its first frame, stepping the demuxer back while
// that frame lies after the position, and holds the frame for the pump, which cuts up to t.
void tavo_audio_land(tavo_player *p, tavo_stream *s, int64_t t);

// While the video lands, the packets of the selected audio stream from a preroll before the
// earliest landing on go to its queue instead of being dropped. `user` is the player; a null
// packet says the demuxer was positioned again (what was kept goes).
struct tavo_audio_keep {
    tavo_player *p;
    tavo_stream *s;
    int64_t from;  // packets that end before this (ticks) are not kept
};
void tavo_audio_keep_packet(void *user, const AVPacket *pkt);
