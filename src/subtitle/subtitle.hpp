// Subtitles: cue store, libass setup and rendering, queries, external files.
#pragma once
#include <cstddef>
#include <cstdint>
#include "engine/subs_hooks.hpp"
#include "player/player.hpp"
#include "subtitle/cue.hpp"

struct AVSubtitle;
struct AVCodecContext;
struct AVCodecParameters;
struct AVPacket;
struct AVStream;

// Loading (subtitle/loader.cpp). The first call that passes the slot check starts the loader:
// a path or URL source is read in a second demuxer context of its own (every other stream
// discarded), so playback is never moved; custom input hands its subtitle packets over from the
// demux pump, and its lists hold what has been read so far.
int32_t tavo_subs_load(tavo_player *p, tavo_stream *s);
// Reads on in the second context until the lists hold every cue that starts from a little
// before at_ticks up to until_ticks (subtitle time; INT64_MIN: from the start), the source ends
// (the lists are then complete) or budget_ns have passed. The first reading with a time at_ticks
// well into the source begins near it, by the container's index; the rest of the source follows
// later. Returns the number of packets read; 0 when there is nothing left to read.
int32_t tavo_subs_scan(tavo_player *p, int64_t at_ticks, int64_t until_ticks, int64_t budget_ns);
// Whether every cue of the source is in the lists (custom input: never before its end).
bool tavo_subs_complete(const tavo_player *p);
// The demux pump's hook: a packet it read and does not queue; subtitle packets of custom input
// become cues.
void tavo_subs_take_packet(tavo_player *p, const AVPacket *pkt);
// Starts a subtitle decoder for a stream's parameters with the configured character set; null
// when there is no decoder or it cannot be opened.
AVCodecContext *tavo_sub_decoder_open(const tavo_player *p, const AVStream *st, int32_t *recode);
// Decodes one packet; with recode, a packet that is not UTF-8 is read as CP1252. *used is the
// packet as decoded (recoded or the original). Returns what avcodec_decode_subtitle2 returns.
int tavo_sub_decode(AVCodecContext *ctx, int32_t recode, AVSubtitle *sub, int *got, const AVPacket *pkt,
                    AVPacket *scratch, const AVPacket **used);
void tavo_cue_free(tavo_cue *c);
// Image cue of a decoded bitmap event: the union geometry, its canvas (the decoder's size, else
// the stream's, else 720 x 576) and a copy of the packet, decoded again when it is drawn.
void tavo_cue_set_image(tavo_cue *c, const AVSubtitle *sub, const AVPacket *pkt, const AVCodecContext *ctx,
                        const AVCodecParameters *cp);
// Releases the loader, the drawing decoders and what is on screen (at close).
void tavo_subs_rt_free(tavo_player *p);

// Cue lists (subtitle/cues.cpp): at most k_max_cues per stream, grown from 64 by doubling.
constexpr int32_t k_max_cues = 4096;
// A NUL-terminated malloc'd copy of size bytes (a packet's text); nullptr when out of memory.
char *tavo_copy_bytes(const uint8_t *data, int size);
// Stores the cue at the end of the stream's list; -5 (cue freed) when the list cannot grow.
int32_t tavo_cue_append(tavo_stream *s, tavo_cue *c);
// Appends like tavo_cue_append; in a bitmap stream the previous picture ends where this starts.
int32_t tavo_cue_store(tavo_stream *s, tavo_cue *c, bool bitmap);
// Whether the list already holds this event (same start, kind, packet and text).
bool tavo_cue_known(const tavo_stream *s, const tavo_cue *c);
// Image geometry of a decoded event: the union of all its rectangles; an event without picture
// stays an empty cue.
void tavo_cue_set_geometry(tavo_cue *c, const AVSubtitle *sub);
// Millisecond display span of a decoded event in ticks (0 when the end is not after the start).
int64_t tavo_sub_span_ticks(const AVSubtitle *sub);
// Length of a decoded event in ticks: the packet's duration when packet_first and it is above
// 0, else the decoder's display span. 0 when both say the event lasts nothing (a file's cue
// from 1 s to 1 s: never on screen), k_length_missing when its end is not known.
constexpr int64_t k_length_missing = -1;
int64_t tavo_sub_length_ticks(const AVPacket *pkt, const AVSubtitle *sub, AVRational tb, bool packet_first);
// Start of a decoded event in ticks: the packet's pts in the stream's time base, else the event's
// own pts (microseconds). With a player the source's start time is subtracted.
int64_t tavo_sub_start_ticks(const tavo_player *p, const AVStream *st, const AVPacket *pkt, const AVSubtitle *sub);
// A bitmap stream shows each picture until its next event: cut every cue at the next start.
void tavo_cues_end_at_next(tavo_stream *s);

// Character sets (subtitle/charenc.cpp).
bool tavo_utf8_valid(const uint8_t *s, size_t n);
// The decoder options of a text codec's character set: a named set goes to the decoder's
// sub_charenc; returns 1 when "auto" asks for tavo_sub_recode on every packet of this codec.
int32_t tavo_sub_charenc_options(int32_t codec_id, const char *charenc, AVDictionary **opts);
// A CP1252 packet as UTF-8 into out (props copied): 1 converted, 0 already UTF-8, -1 no memory.
int32_t tavo_sub_recode(const AVPacket *in, AVPacket *out);
// The payload of a text packet as a NUL-terminated copy, in UTF-8 when a named character set
// says how to read it; null when out of memory.
char *tavo_sub_text_copy(const AVPacket *pkt, const char *charenc);

// The plain text of an event line or text (subtitle/plain.cpp): malloc'd, null without memory.
char *tavo_plain_text(const char *src);

int32_t tavo_libass_init(tavo_player *p, int32_t w, int32_t h);
void tavo_libass_close(tavo_player *p);

inline void tavo_subs_init(tavo_sub_state *st) {
    for (auto &id : st->ass_track_stream) id = -1;
    for (auto &c : st->last_cue) c = -1;
}
// Close steps: a slot's cues; the external sources (with the loader and drawing state).
void tavo_cues_close(tavo_stream *s);
void tavo_subs_close_external(tavo_player *p);
