/*
 * tavo: media playback engine, public C interface.
 *
 * Every time that crosses this interface is an int64 count of 100 ns ticks (10,000,000 per
 * second) on the player timeline; settings, budgets and timeouts are in milliseconds.
 * Functions return 0 or a non-negative count on success and a negative TAVO_ERR_ code on
 * failure. Every text returned belongs to the library and stays valid until the next call
 * that writes the same buffer, or until tavo_close.
 *
 * The library creates no threads: all calls on one player must come from one thread at a time,
 * and every backend callback runs on the thread of the call that triggered it.
 */
#ifndef TAVO_H
#define TAVO_H

#include <stdint.h>
#include <stddef.h>

#if defined(TAVO_BUILDING_LIBRARY)
#define TAVO_API __attribute__((visibility("default")))
#else
#define TAVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes. */
#define TAVO_ERR_OPEN (-2)
#define TAVO_ERR_DECODE (-3)
#define TAVO_ERR_ARG (-4)
#define TAVO_ERR_NOMEM (-5)
#define TAVO_ERR_RANGE (-6)
#define TAVO_ERR_SEEK (-7)
#define TAVO_ERR_UNAVAILABLE (-8)
#define TAVO_ERR_UNSUPPORTED (-9)
#define TAVO_ERR_CLOSED (-10)
#define TAVO_ERR_IO (-11)
#define TAVO_ERR_REFUSED (-12)

/* Stream kinds. */
#define TAVO_KIND_UNKNOWN 0
#define TAVO_KIND_VIDEO 1
#define TAVO_KIND_AUDIO 2
#define TAVO_KIND_SUBTITLE 3
#define TAVO_KIND_DATA 4

/* Results of tavo_pump. */
#define TAVO_PUMP_PROGRESS 0 /* something was read, decoded, presented or written */
#define TAVO_PUMP_IDLE 1     /* nothing to do now */
#define TAVO_PUMP_ENDED 2    /* playback has ended */

/* Selection values for tavo_select, and the index returned when nothing is selected. */
#define TAVO_SELECT_UNCHANGED (-1) /* keep the current selection of this kind */
#define TAVO_SELECT_NONE (-2)      /* select no stream of this kind */
#define TAVO_NO_STREAM (-1)        /* an index result meaning "none" */

/* The slots of tavo_selected. */
#define TAVO_SELECTED_VIDEO 0
#define TAVO_SELECTED_AUDIO 1
#define TAVO_SELECTED_SUB_PRIMARY 2
#define TAVO_SELECTED_SUB_SECONDARY 3

/* Reasons of a fallback from hardware to software (the status report's "fallbacks"). */
#define TAVO_FALLBACK_DECLINED 1    /* the backend declined the stream */
#define TAVO_FALLBACK_OPEN_FAILED 2 /* the hardware decoder failed to open */
#define TAVO_FALLBACK_RUNTIME 3     /* hardware decoding or S/PDIF writing failed while running */

/* Backend table versions. */
#define TAVO_BACKEND_ABI_MIN 1
#define TAVO_BACKEND_ABI_MAX 2

typedef struct tavo_player tavo_player;
struct AVCodecParameters;

/* A byte stream supplied by the host. Copied whole at open. */
typedef struct tavo_io {
    void *user;
    int32_t (*read)(void *user, uint8_t *dst, int32_t size);
    int64_t (*seek)(void *user, int64_t offset, int32_t whence);
    int64_t (*size)(void *user);
    int32_t (*interrupt)(void *user);
    void *reserved[4];
} tavo_io;

/* HDR description of a video stream. */
typedef struct tavo_hdr {
    int32_t present;
    int32_t transfer; /* 1 PQ, 2 HLG, 0 other */
    int32_t primaries;
    int32_t matrix;
    int32_t full_range;
    int32_t has_mastering;
    int32_t prim_x[3];
    int32_t prim_y[3];
    int32_t wp_x;
    int32_t wp_y;
    int64_t min_lum;
    int64_t max_lum;
    int32_t has_cll;
    uint32_t max_cll;
    uint32_t max_fall;
    int32_t has_dovi;
    int32_t dovi_profile;
    int32_t dovi_level;
    int32_t dovi_bl_compatibility_id;
    int32_t dovi_rpu_present;
} tavo_hdr;

/* What the engine asks a hardware decoder for; valid only during hw_probe / hw_open. */
typedef struct tavo_hw_request {
    const char *codec;
    const uint8_t *extradata;
    int32_t extradata_size;
    int32_t width;
    int32_t height;
    int32_t profile;
    int32_t level;
    int32_t format;
    int32_t bit_depth;
    int32_t sample_rate;
    int32_t channels;
    int32_t color_primaries;
    int32_t color_trc;
    int32_t color_space;
    int32_t color_range;
    int32_t time_base_num;
    int32_t time_base_den;
    const struct AVCodecParameters *codecpar;
} tavo_hw_request;

/* A picture decoded by the backend; pts in ticks on the stream's own timeline. */
typedef struct tavo_hw_frame {
    void *handle;
    int32_t width;
    int32_t height;
    int32_t format;
    int64_t pts;
    uint8_t reserved[8];
} tavo_hw_frame;

/* A picture decoded by the library; planes point into the decoder's frame. */
typedef struct tavo_video_frame {
    int32_t width;
    int32_t height;
    int32_t format;
    const uint8_t *planes[4];
    int32_t strides[4];
} tavo_video_frame;

/* The host's callback table. Owned by the host; must stay valid while installed. A null slot
 * means the service is not provided. Results of slots the engine does not examine (hw_flush,
 * video_present, video_set_hdr, audio_write, audio_flush, subtitle_overlay, subtitle_clear,
 * audio_discontinuity) are ignored; return 0. */
typedef struct tavo_backend {
    int32_t abi;
    const char *name;
    void *user;
    int32_t (*hw_probe)(void *user, const tavo_hw_request *req);
    void *(*hw_open)(void *user, const tavo_hw_request *req);
    int32_t (*hw_submit)(void *user, void *dec, const uint8_t *data, int32_t size, int64_t pts,
                         int64_t dts, int32_t key);
    int32_t (*hw_receive)(void *user, void *dec, tavo_hw_frame *out);
    int32_t (*hw_flush)(void *user, void *dec);
    void (*hw_close)(void *user, void *dec);
    void (*hw_frame_free)(void *user, tavo_hw_frame *frame);
    int32_t (*video_present)(void *user, const tavo_hw_frame *hw, const tavo_video_frame *sw, int64_t pts_ticks,
                             int64_t duration_ticks);
    int32_t (*video_set_hdr)(void *user, const tavo_hdr *hdr);
    int32_t (*audio_configure)(void *user, int32_t sample_rate, int32_t channels,
                               int32_t sample_format, const char *layout);
    int32_t (*audio_write)(void *user, uint8_t *const *data, const int32_t *bytes, int32_t frames, int64_t pts_ticks);
    int64_t (*audio_clock)(void *user);
    int32_t (*audio_flush)(void *user);
    int32_t (*subtitle_overlay)(void *user, const uint8_t *rgba, int32_t width, int32_t height, int32_t stride,
                                int32_t x, int32_t y, int64_t start_ticks, int64_t duration_ticks);
    int32_t (*subtitle_clear)(void *user);
    void (*reserved_cb[3])(void);
    /* ABI 2 */
    int32_t (*audio_configure_ex)(void *user, int32_t transport_rate, int32_t transport_channels,
                                  int32_t sample_format, const char *layout, const char *codec,
                                  const uint8_t *extradata, int32_t extradata_size);
    int32_t (*audio_discontinuity)(void *user, int64_t position_ticks);
    void *reserved[8];
} tavo_backend;

/* Lifecycle and errors */
TAVO_API const char *tavo_version(void);
TAVO_API tavo_player *tavo_open_path(const char *path, const char *config_json);
TAVO_API tavo_player *tavo_open_io(const tavo_io *io, const char *name, const char *config_json);
TAVO_API void tavo_close(tavo_player *p);
TAVO_API int32_t tavo_is_closed(const tavo_player *p);
TAVO_API const char *tavo_last_error(const tavo_player *p);
TAVO_API int32_t tavo_last_error_code(const tavo_player *p);
TAVO_API const char *tavo_last_open_error(void);
TAVO_API int32_t tavo_last_open_error_code(void);
/* A fixed English text for a result code: "success" for 0 and non-negative counts, a short
 * description for each TAVO_ERR_ code, "unknown error" for any other negative value. The text
 * is static and never freed. */
TAVO_API const char *tavo_strerror(int32_t code);

/* Configuration */
TAVO_API int32_t tavo_set_config(tavo_player *p, const char *config_json);
TAVO_API const char *tavo_get_config(tavo_player *p);
TAVO_API int32_t tavo_set_timeouts(tavo_player *p, int32_t open_timeout_ms, int32_t read_timeout_ms);
TAVO_API int32_t tavo_timeouts(const tavo_player *p, int32_t *open_timeout_ms, int32_t *read_timeout_ms);

/* Description */
TAVO_API const char *tavo_info_json(tavo_player *p);
TAVO_API const char *tavo_stream_json(tavo_player *p, int32_t index);
TAVO_API int32_t tavo_nb_streams(const tavo_player *p);
TAVO_API int32_t tavo_stream_index_at(const tavo_player *p, int32_t position);
TAVO_API int64_t tavo_duration_ticks(const tavo_player *p);
TAVO_API int64_t tavo_start_time_ticks(const tavo_player *p);
TAVO_API int64_t tavo_bytes_read(const tavo_player *p);
TAVO_API int64_t tavo_last_seek_landed_ticks(const tavo_player *p);

/* Chapters and attachments */
TAVO_API int32_t tavo_chapter_count(const tavo_player *p);
TAVO_API const char *tavo_chapter_field(tavo_player *p, int32_t chapter, const char *name);
TAVO_API int32_t tavo_attachment_count(const tavo_player *p);
TAVO_API const char *tavo_attachment_field(tavo_player *p, int32_t attachment, const char *name);
TAVO_API int32_t tavo_attachment_data(const tavo_player *p, int32_t attachment, void *dst, int32_t dst_size);

/* Status */
TAVO_API const char *tavo_status_json(tavo_player *p);
TAVO_API const char *tavo_buffer_status(tavo_player *p);
TAVO_API int32_t tavo_source_epoch(const tavo_player *p);

/* Backend */
TAVO_API int32_t tavo_install_backend(tavo_player *p, const tavo_backend *backend);
TAVO_API const char *tavo_backend_name(const tavo_player *p);

/* Fake backend */
TAVO_API int32_t tavo_install_fake_backend(tavo_player *p, const char *options_json);
TAVO_API const char *tavo_fake_log_json(tavo_player *p);
TAVO_API int32_t tavo_fake_last_overlay(const tavo_player *p, int32_t *width, int32_t *height,
                                        int32_t *x, int32_t *y, int32_t *hash);
TAVO_API int32_t tavo_fake_video_frames(const tavo_player *p);
TAVO_API int32_t tavo_fake_counters(const tavo_player *p, int32_t *frames, int32_t *dropped,
                                    int32_t *repeated, int32_t *overlays);

/* Selection */
TAVO_API int32_t tavo_select(tavo_player *p, int32_t video, int32_t audio, int32_t sub_primary,
                             int32_t sub_secondary);
TAVO_API int32_t tavo_selected(const tavo_player *p, int32_t which);

/* Playback */
TAVO_API int32_t tavo_pump(tavo_player *p, int32_t budget_ms);

/* Clock */
TAVO_API int32_t tavo_play(tavo_player *p);
TAVO_API int32_t tavo_pause(tavo_player *p);
TAVO_API int32_t tavo_is_playing(const tavo_player *p);
TAVO_API int32_t tavo_eof(const tavo_player *p);
TAVO_API int32_t tavo_set_rate(tavo_player *p, double rate);
TAVO_API int32_t tavo_set_audio_delay(tavo_player *p, int64_t delay_ticks);
TAVO_API int64_t tavo_clock_now(tavo_player *p);

/* Decoding */
TAVO_API int32_t tavo_codec_supported(tavo_player *p, const char *codec_name);

/* Seek */
TAVO_API int32_t tavo_seek(tavo_player *p, int64_t target_ticks, int32_t keyframe);
TAVO_API int32_t tavo_flush(tavo_player *p);

/* Subtitles
 *
 * Cues are loaded the first time they are needed, without touching playback. A source opened
 * by path or URL is read a second time, in a demuxer context of its own that skips every other
 * stream; the first query waits a bounded time (about a second) for it, and the rest of the
 * cues arrive with later queries and while a subtitle stream is selected and pumped. A source
 * read through tavo_io is read once only, by playback: its cues are taken from the packets
 * tavo_pump reads, so the queries answer from what has been read so far.
 *
 * Pictures: every cue active at the time, of the primary and the secondary stream together, is
 * composed into one RGBA picture (the secondary laid out at the top). A new picture goes to
 * subtitle_overlay whenever the set of active cues changes, with start = the time of that change
 * and duration = the time to the next change; subtitle_clear is called when neither stream shows
 * anything. While a video stream is selected, pictures are in that video frame's pixels (image
 * cues scaled from their stream's canvas); without video, image cues keep their canvas and text
 * is drawn on a 1280x720 frame. A picture that stays on screen unchanged is no work for
 * tavo_pump; animated text is drawn again while libass reports that it changes. */

/* Draws what is on screen at time_ticks (playback clock): 0 when something is shown, 1 when
 * nothing is (a shown picture is taken down), TAVO_ERR_ARG for a null player. */
TAVO_API int32_t tavo_render_subtitle(tavo_player *p, int64_t time_ticks);
/* Cues over all subtitle streams, numbered in stream-table order; 0 for a null player. */
TAVO_API int32_t tavo_sub_count(tavo_player *p);
/* Stream index of cue number `cue`, or -1; loads nothing. */
TAVO_API int32_t tavo_sub_index_at(tavo_player *p, int32_t cue);
/* One cue as JSON: stream, start_ticks, end_ticks (subtitle delay added), kind, w, h, x, y,
 * text (the packet payload), ass (the decoder's event line) and, for image cues, canvas_w and
 * canvas_h (the canvas that x, y, w, h lie on); "{}" when there is no such cue. */
TAVO_API const char *tavo_sub_json(tavo_player *p, int32_t cue);
/* The plain text of a cue: override tags and drawings removed, \N as a line break; "" for image
 * cues. Valid until tavo_close. */
TAVO_API const char *tavo_sub_text(tavo_player *p, int32_t cue);
/* Shifts every subtitle by delay_ticks (clamped to +-600 s); a positive delay shows them later. */
TAVO_API int32_t tavo_set_subtitle_delay(tavo_player *p, int64_t delay_ticks);
TAVO_API int64_t tavo_subtitle_delay(const tavo_player *p);
/* Walks the cues of one stream (negative: the selected primary) in list order, skipping cues that
 * ended before the last seek position: 0 and the cue's JSON in buf, 2 when no further cue is
 * loaded (yet), TAVO_ERR_ARG for a buffer too small (the cue is kept), TAVO_ERR_RANGE for a bad
 * stream. */
TAVO_API int32_t tavo_next_subtitle(tavo_player *p, int32_t stream, char *buf, int32_t buf_size);
/* Adds a subtitle file as one more stream and decodes it whole; the new stream index. Text that
 * is not UTF-8 is read by the "sub_charenc" setting. */
TAVO_API int32_t tavo_add_external_subtitle(tavo_player *p, const char *path);
TAVO_API int32_t tavo_add_external_subtitle_io(tavo_player *p, const tavo_io *io, const char *name);

/* Tools */
TAVO_API int32_t tavo_grab_frame(tavo_player *p, int64_t time_ticks, int32_t width, int32_t height,
                                 uint8_t *out, int32_t out_size);
TAVO_API int32_t tavo_grab_frame_to_file(tavo_player *p, int64_t time_ticks, int32_t width,
                                         int32_t height, const char *path);
TAVO_API int32_t tavo_framemd5(tavo_player *p, int32_t stream, const char *pix_fmt);
TAVO_API const char *tavo_framemd5_text(tavo_player *p);
TAVO_API int32_t tavo_combine(const char *video_path, const char *audio_path, const char *out_path,
                              const char *format_name);
TAVO_API const char *tavo_combine_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_H */
