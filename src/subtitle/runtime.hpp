// The working state of the subtitle subsystem that lives behind one pointer of the player
// (subs_rt): the cue loader (a second demuxer context for path sources, or the packets the
// demux pump reads for custom input), the decoders that turn compressed image cues into
// pictures when they are drawn, and what is on screen for the primary [0] and secondary [1]
// stream.
#pragma once
#include <cstdint>

#include "player/player.hpp"

struct AVCodecContext;
struct AVPacket;
struct AVFormatContext;
struct ass_renderer;

// A subtitle decoder of one stream slot.
struct tavo_sub_dec {
    AVCodecContext *ctx;
    int32_t bitmap;  // palette pictures (DVB, PGS, XSUB, DVD)
    int32_t recode;  // "auto" character set: packets that are not UTF-8 are read as CP1252
    int32_t wanted;  // custom input: a query asked for this stream's cues
};

// The picture one selected stream contributes, in the space it is handed over in.
struct tavo_sub_pic {
    uint8_t *rgba;  // null: nothing to show
    int32_t w, h, x, y;
};

struct tavo_sub_slot {
    int32_t stream;              // the stream the state below was made for; -1 none
    int32_t cue_count;           // its cue count then (a grown list is looked at again)
    int64_t delay_ticks;         // the subtitle delay then
    int32_t out_w, out_h;        // the picture space then
    int64_t from_ticks, to_ticks;  // subtitle time span over which its set of active cues holds
    int32_t animated;            // an active text cue moves or fades: libass is asked for changes
    uint64_t set_hash;           // the active cues and the space they were drawn for
    tavo_sub_pic pic;
};

// Where the second context reads. A loader started during playback (from the subtitle pump)
// begins near the playback position, by the container's index, and reads on to the end; it then
// reads from the start up to where it began. Queries that come first read from the start.
enum tavo_scan_phase : int32_t {
    k_scan_whole = 0,   // from the start to the end
    k_scan_ahead = 1,   // from a key frame a little before the playback position to the end
    k_scan_behind = 2,  // from the start up to where the ahead part began
};

enum tavo_load_mode : int32_t {
    k_load_none = 0,    // nothing started
    k_load_scan = 1,    // reading a second demuxer context of the source
    k_load_gather = 2,  // taking the packets the demux pump reads
    k_load_done = 3,    // every cue of the source is in the lists
};

struct tavo_subs_rt {
    // loading
    int32_t mode;
    tavo_sub_dec load_dec[k_max_streams];  // by slot; ctx null for streams not loaded
    AVFormatContext *scan_fmt;
    int32_t scan_map[k_max_streams];  // scan context stream -> slot, -1 for streams skipped
    int32_t scan_streams;                // streams of the scan context already looked at
    int64_t scan_deadline_ns;  // bounds a read of the scan context
    int64_t scan_pos_ticks;    // latest cue start the loader has seen
    int32_t scan_phase;        // tavo_scan_phase
    int32_t scan_reads;        // packets read in the second context
    int64_t ahead_start_ticks;  // where the ahead part began (subtitle time)
    int64_t ahead_from_pos;     // file position of its first packet, -1 unknown
    int64_t behind_pos_ticks;   // latest cue start the behind part has seen
    int32_t ahead_count[k_max_streams];  // cues of each list when the behind part began
    int64_t ahead_first[k_max_streams];  // earliest cue start of each list in the ahead part
    AVPacket *read_pkt;        // the scan's packet, reused from read to read
    AVPacket *recode_pkt;      // a packet read again in another character set
    // drawing
    tavo_sub_dec draw_dec[k_max_streams];  // decoders of image cues, by slot
    int32_t draw_next[k_max_streams];      // cue after the last one fed to draw_dec
    int32_t track_cues[2];                    // cues of the stream in ass_track[which]
    struct ass_renderer *renderer2;           // the secondary stream's renderer (laid out at the top)
    int32_t renderer2_w, renderer2_h;
    tavo_sub_slot slot[2];
};

// The state of a player, made on first use; null when out of memory.
tavo_subs_rt *tavo_subs_rt_get(tavo_player *p);
