/**
 * @file tavo.h
 * @brief tavo: media playback engine, public C interface.
 *
 * A host opens a source (tavo_open_path() or tavo_open_io()), reads its description as JSON
 * (tavo_info_json()), installs a backend (tavo_install_backend(), or the built-in fake with
 * tavo_install_fake_backend()), selects streams (tavo_select()), starts the clock (tavo_play())
 * and then calls tavo_pump() from its own loop until it returns #TAVO_PUMP_ENDED. The engine
 * demuxes and decodes with FFmpeg, paces video against its clock and hands frames, audio and
 * subtitle pictures to the backend's callbacks. docs/backend.md walks through a complete host.
 *
 * @par Time
 * Every time that crosses this interface is an int64 count of 100 ns ticks (10,000,000 per
 * second) on the player timeline: demuxer time minus the source's start time when that start
 * time is positive (see tavo_start_time_ticks()). Settings, budgets and timeouts are in
 * milliseconds.
 *
 * @par Results
 * Functions that return int32_t return 0 or a non-negative count on success and a negative
 * TAVO_ERR_ code on failure. A failure that has a player records its own code and
 * message, read with tavo_last_error() and tavo_last_error_code(), argument checks included, so
 * the message read right after a failing call is always about that call; success never clears
 * it. Getters given a null player return a neutral value (0, -1, "" or "{}") instead of an
 * error. Failures of tavo_open_path() and tavo_open_io(), which have no player yet, are read
 * with tavo_last_open_error().
 *
 * @par Texts
 * Every text returned belongs to the library; the host never frees it and copies what it wants
 * to keep. A text stays valid and unchanged until the next call that writes the same buffer, or
 * until tavo_close(). Each player has these buffers:
 * - the report buffer: tavo_info_json(), tavo_stream_json(), tavo_status_json(),
 *   tavo_sub_json();
 * - the field buffer: tavo_chapter_field(), tavo_attachment_field(), tavo_get_config(),
 *   tavo_buffer_status();
 * - the checksum buffer: tavo_framemd5_text() (rewritten by tavo_framemd5());
 * - the error buffer: tavo_last_error() (rewritten by the next failure on the player);
 * - the fake backend's log: tavo_fake_log_json();
 * - the event buffer: tavo_next_event().
 * So `tavo_info_json()` followed by `tavo_status_json()` leaves the first pointer showing the
 * status text. Other texts: tavo_sub_text() points into the cue (valid until tavo_close()),
 * tavo_backend_name() returns the table's own `name`, tavo_version() and tavo_strerror() are
 * static, tavo_last_open_error() and tavo_combine_last_error() are per-thread static buffers.
 * No function returns a null text. Every JSON text is valid JSON in valid UTF-8, whatever the
 * source holds: a byte sequence that is not UTF-8 (a Latin-1 tag, say) becomes U+FFFD, and a
 * string cut to fit (a setting, a file name, a message) ends before a split character.
 *
 * @par Threads
 * The library creates no threads and takes no locks. All calls on one player must come from
 * one thread at a time, and every backend and custom-input callback runs synchronously on the
 * thread of the call that triggered it. Different players may be used from different threads.
 * With the setting "decode_threads" other than 1, FFmpeg's software decoders run threads of
 * their own inside decoding: the rule then holds for the library's own code, and every callback
 * still runs on the thread of the host's call, except the log function of tavo_set_log(),
 * which FFmpeg's threads may call too.
 *
 * @par Calling the library from a callback
 * A backend or custom-input callback runs inside a call on its player, in the middle of the
 * engine's work. From inside one it may read reports of that player, and it may not change it:
 * - refused with #TAVO_ERR_UNAVAILABLE and the last error "FUNCTION: not allowed from inside a
 *   callback of this player; call it after the callback returns" and a "warning" event
 *   "callback_refused" (tavo_next_event()), the player left as it was:
 *   tavo_close() (which then returns with the player still open: the record is never freed
 *   under the callback), tavo_pump(), tavo_seek(), tavo_flush(), tavo_select(), tavo_play(),
 *   tavo_pause(), tavo_step(), tavo_set_rate(), tavo_set_audio_delay(), tavo_set_loop(),
 *   tavo_set_config(),
 *   tavo_set_timeouts(), tavo_install_backend(), tavo_install_fake_backend(),
 *   tavo_render_subtitle(), tavo_set_subtitle_delay(), tavo_add_external_subtitle(),
 *   tavo_add_external_subtitle_io(), tavo_grab_frame(), tavo_grab_frame_to_file(),
 *   tavo_grab_frames(), tavo_framemd5(), tavo_queue_next() and tavo_queue_next_io();
 * - allowed: every other function, i.e. the reports and getters (tavo_status_json(),
 *   tavo_buffer_status(), tavo_info_json(), tavo_stream_json(), tavo_clock_now(),
 *   tavo_selected(), tavo_get_config(), tavo_timeouts(), tavo_next_event(), the chapter,
 *   attachment, subtitle query and fake backend functions, tavo_next_subtitle(),
 *   tavo_codec_supported(), tavo_framemd5_text(), the last-error functions ...). A text they
 *   return may be rebuilt by the engine once the callback returns: copy what is kept.
 * A host that wants to stop, seek or close because of what a callback saw sets a flag there
 * and makes the call from its loop. Calls on another player are not affected.
 *
 * @par Ownership
 * The host owns the backend table (tavo_backend), the custom input record's callbacks and
 * every user pointer; the library never frees them. The library owns every text it returns and
 * every pointer it passes to a callback, which is valid only during that callback.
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

/**
 * @name Error codes
 * Negative results. tavo_strerror() gives a short English text for each; tavo_last_error()
 * gives the detailed message of the last failure on a player.
 * @{
 */
#define TAVO_ERR_OPEN (-2)        /**< a source or side file failed to open or to be probed */
#define TAVO_ERR_DECODE (-3)      /**< a decoder, resampler, subtitle renderer or bitstream writer failed */
#define TAVO_ERR_ARG (-4)         /**< invalid argument: null handle or pointer, wrong stream kind, bad JSON */
#define TAVO_ERR_NOMEM (-5)       /**< memory ran out, or a fixed table is full */
#define TAVO_ERR_RANGE (-6)       /**< index out of range, or no stream of the needed kind */
#define TAVO_ERR_SEEK (-7)        /**< the demuxer failed to seek, or the source cannot seek */
#define TAVO_ERR_UNAVAILABLE (-8) /**< what was asked for does not exist now (no fake backend), or a call that changes the player came from inside one of its callbacks */
#define TAVO_ERR_UNSUPPORTED (-9) /**< backend ABI version not supported, or S/PDIF not possible */
#define TAVO_ERR_CLOSED (-10)     /**< reserved, never returned: tavo_close() frees the handle, so no
                                       later call can meet a closed one */
#define TAVO_ERR_IO (-11)         /**< reading the source failed, a demux guard tripped, or an output write failed */
#define TAVO_ERR_REFUSED (-12)    /**< internal: the backend refused an audio format; never returned by an exported function */
/** @} */

/**
 * @name Stream kinds
 * The "kind" of a stream in tavo_stream_json() ("unknown", "video", "audio", "subtitle",
 * "data"). Attachment streams (fonts, cover files) are of kind unknown.
 * @{
 */
#define TAVO_KIND_UNKNOWN 0
#define TAVO_KIND_VIDEO 1
#define TAVO_KIND_AUDIO 2
#define TAVO_KIND_SUBTITLE 3
#define TAVO_KIND_DATA 4
/** @} */

/**
 * @name Results of tavo_pump
 * @{
 */
#define TAVO_PUMP_PROGRESS 0 /**< something was read, decoded, presented or written: call again soon */
#define TAVO_PUMP_IDLE 1     /**< nothing could be done now (the next frame is not due yet): call again later */
#define TAVO_PUMP_ENDED 2    /**< playback has ended: everything was presented and written (written
                                  audio may still be playing in the device: see tavo_pump()) */
/** @} */

/**
 * @name Selection values
 * Arguments of tavo_select(), and the result of tavo_selected() for an empty slot.
 * @{
 */
#define TAVO_SELECT_UNCHANGED (-1) /**< keep the current selection of this kind */
#define TAVO_SELECT_NONE (-2)      /**< select no stream of this kind */
#define TAVO_NO_STREAM (-1)        /**< an index result meaning "none" */
/** @} */

/**
 * @name Slots of tavo_selected
 * @{
 */
#define TAVO_SELECTED_VIDEO 0
#define TAVO_SELECTED_AUDIO 1
#define TAVO_SELECTED_SUB_PRIMARY 2
#define TAVO_SELECTED_SUB_SECONDARY 3
/** @} */

/**
 * @name Fallback reasons
 * The "reason" of an entry of the status report's "fallbacks" array and a decoder's
 * "fallback_reason" (tavo_status_json()): why a stream went from hardware to software.
 * @{
 */
#define TAVO_FALLBACK_DECLINED 1    /**< the backend's hw_probe declined the stream */
#define TAVO_FALLBACK_OPEN_FAILED 2 /**< the backend has no hw_open, or hw_open returned null */
#define TAVO_FALLBACK_RUNTIME 3     /**< hardware decoding or S/PDIF writing failed while running */
/** @} */

/**
 * @name Backend table versions
 * Accepted values of tavo_backend.abi. Version 2 adds audio_configure_ex and
 * audio_discontinuity.
 * @{
 */
#define TAVO_BACKEND_ABI_MIN 1
#define TAVO_BACKEND_ABI_MAX 2
/** @} */

/**
 * @name Pixel formats
 * tavo_video_frame.format, tavo_hw_request.format and the stream JSON's "pix_fmt" are FFmpeg
 * `AVPixelFormat` values. These are the ones software decoding commonly produces (the values
 * of FFmpeg 5.x, libavutil 57); a decoder may hand over any other AVPixelFormat, so a host
 * that meets an unknown value converts it (for example with libswscale) or skips the frame.
 * @{
 */
#define TAVO_PIX_FMT_NONE (-1)        /**< AV_PIX_FMT_NONE: unknown */
#define TAVO_PIX_FMT_YUV420P 0        /**< AV_PIX_FMT_YUV420P: planar Y, U, V; chroma halved both ways (most 8-bit video) */
#define TAVO_PIX_FMT_RGB24 2          /**< AV_PIX_FMT_RGB24: packed R, G, B */
#define TAVO_PIX_FMT_YUV422P 4        /**< AV_PIX_FMT_YUV422P: planar, chroma halved horizontally */
#define TAVO_PIX_FMT_YUV444P 5        /**< AV_PIX_FMT_YUV444P: planar, full-size chroma */
#define TAVO_PIX_FMT_GRAY8 8          /**< AV_PIX_FMT_GRAY8: one luma plane */
#define TAVO_PIX_FMT_YUVJ420P 12      /**< AV_PIX_FMT_YUVJ420P: as YUV420P, full range (JPEG) */
#define TAVO_PIX_FMT_YUVJ422P 13      /**< AV_PIX_FMT_YUVJ422P: as YUV422P, full range */
#define TAVO_PIX_FMT_YUVJ444P 14      /**< AV_PIX_FMT_YUVJ444P: as YUV444P, full range */
#define TAVO_PIX_FMT_NV12 23          /**< AV_PIX_FMT_NV12: Y plane, then one plane of interleaved U, V */
#define TAVO_PIX_FMT_NV21 24          /**< AV_PIX_FMT_NV21: as NV12 with V before U */
#define TAVO_PIX_FMT_RGBA 26          /**< AV_PIX_FMT_RGBA: packed R, G, B, A (the frame grab's output) */
#define TAVO_PIX_FMT_BGRA 28          /**< AV_PIX_FMT_BGRA: packed B, G, R, A */
#define TAVO_PIX_FMT_YUV420P10LE 62   /**< AV_PIX_FMT_YUV420P10LE: as YUV420P, 10 bits in 16-bit little-endian words */
#define TAVO_PIX_FMT_YUV422P10LE 64   /**< AV_PIX_FMT_YUV422P10LE */
#define TAVO_PIX_FMT_YUV444P10LE 68   /**< AV_PIX_FMT_YUV444P10LE */
#define TAVO_PIX_FMT_YUV420P12LE 123  /**< AV_PIX_FMT_YUV420P12LE */
#define TAVO_PIX_FMT_P010LE 159       /**< AV_PIX_FMT_P010LE: as NV12, 10 bits in the high bits of 16-bit words */
/** @} */

/**
 * @name Sample formats
 * FFmpeg `AVSampleFormat` values. The engine hands PCM to audio_write always as
 * #TAVO_SAMPLE_FMT_FLT (interleaved 32-bit float) and S/PDIF bitstreams as
 * #TAVO_SAMPLE_FMT_S16 frames; the stream JSON's "sample_fmt" is the source's format (often
 * a planar one).
 * @{
 */
#define TAVO_SAMPLE_FMT_NONE (-1) /**< AV_SAMPLE_FMT_NONE */
#define TAVO_SAMPLE_FMT_U8 0      /**< AV_SAMPLE_FMT_U8: unsigned 8-bit, interleaved */
#define TAVO_SAMPLE_FMT_S16 1     /**< AV_SAMPLE_FMT_S16: signed 16-bit, interleaved (IEC 61937 transport) */
#define TAVO_SAMPLE_FMT_S32 2     /**< AV_SAMPLE_FMT_S32: signed 32-bit, interleaved */
#define TAVO_SAMPLE_FMT_FLT 3     /**< AV_SAMPLE_FMT_FLT: 32-bit float, interleaved (every PCM write) */
#define TAVO_SAMPLE_FMT_DBL 4     /**< AV_SAMPLE_FMT_DBL: 64-bit float, interleaved */
#define TAVO_SAMPLE_FMT_U8P 5     /**< AV_SAMPLE_FMT_U8P: planar */
#define TAVO_SAMPLE_FMT_S16P 6    /**< AV_SAMPLE_FMT_S16P: planar */
#define TAVO_SAMPLE_FMT_S32P 7    /**< AV_SAMPLE_FMT_S32P: planar */
#define TAVO_SAMPLE_FMT_FLTP 8    /**< AV_SAMPLE_FMT_FLTP: planar float (AAC, Opus, Vorbis decoders) */
#define TAVO_SAMPLE_FMT_DBLP 9    /**< AV_SAMPLE_FMT_DBLP: planar */
/** @} */

/**
 * @name HDR transfer codes
 * tavo_hdr.transfer and the stream JSON's "hdr" "transfer_code".
 * @{
 */
#define TAVO_TRANSFER_SDR 0 /**< any transfer other than the two below, SDR included */
#define TAVO_TRANSFER_PQ 1  /**< SMPTE ST 2084 (HDR10, Dolby Vision) */
#define TAVO_TRANSFER_HLG 2 /**< ARIB STD-B67 hybrid log-gamma */
/** @} */

/**
 * @name Seek modes
 * The keyframe argument of tavo_seek().
 * @{
 */
#define TAVO_SEEK_ACCURATE 0 /**< decode forward to the frame at the target (software video) */
#define TAVO_SEEK_KEYFRAME 1 /**< land on the first frame decoded from the key frame at or before the target */
/** @} */

/**
 * @name Results of tavo_codec_supported
 * @{
 */
#define TAVO_CODEC_UNSUPPORTED 0 /**< neither FFmpeg nor the backend can decode it */
#define TAVO_CODEC_SOFTWARE 1    /**< FFmpeg has a software decoder */
#define TAVO_CODEC_HARDWARE 2    /**< the installed backend claims hardware decoding */
/** @} */

/**
 * @name Results of tavo_grab_frame_to_file
 * @{
 */
#define TAVO_GRAB_PNG 1 /**< the file was written as PNG */
#define TAVO_GRAB_PPM 2 /**< the file was written as binary PPM ("P6"): FFmpeg has no PNG encoder */
/** @} */

/**
 * @name Flags of tavo_grab_frames
 * @{
 */
#define TAVO_GRAB_KEYFRAME 1 /**< the key frame at or before each time instead of the exact frame */
/** @} */

/**
 * @name Results of the subtitle calls
 * tavo_render_subtitle() returns #TAVO_SUB_SHOWN or #TAVO_SUB_NOTHING; tavo_next_subtitle()
 * returns #TAVO_SUB_SHOWN (a cue was written) or #TAVO_SUB_END.
 * @{
 */
#define TAVO_SUB_SHOWN 0   /**< a cue is on screen / a cue was written */
#define TAVO_SUB_NOTHING 1 /**< no cue is current at that time */
#define TAVO_SUB_END 2     /**< the stream has no further cue */
/** @} */

/** An open source: created by tavo_open_path() or tavo_open_io(), released by tavo_close(). */
typedef struct tavo_player tavo_player;
/** FFmpeg's codec parameters; only backends built on FFmpeg look inside. */
struct AVCodecParameters;

/**
 * A byte stream supplied by the host, for tavo_open_io() and tavo_add_external_subtitle_io().
 *
 * The record is copied whole at the call, so the host may discard it afterwards; the callbacks
 * and whatever `user` points at must stay valid until tavo_close(). The callbacks run on the
 * thread of the library call that reads the source (the open, tavo_pump(), tavo_seek(), the
 * tools); the subtitle queries never read a custom input, they answer from what tavo_pump()
 * has read since the stream was selected or first asked about (a subtitle stream that nothing
 * selected or queried is not decoded). An external subtitle file is read only inside the add call.
 * Reads are bounded by the player's deadlines: "open_timeout_ms" while opening, and
 * "read_timeout_ms" (5 s by default) for each packet tavo_pump() reads. A read asked for after
 * its deadline is not passed to the host; the open fails, or the pump's read-time guard trips.
 */
typedef struct tavo_io {
    /** Passed unchanged as the first argument of every callback. */
    void *user;
    /** Required. Copies up to `size` bytes to `dst`; returns the number of bytes written (more
     *  than 0, at most `size`), 0 at the end of the input, or a negative value on error. The
     *  demux pump records #TAVO_ERR_IO "av_read_frame: ..." for an error and reads again on its
     *  next pass; errors that go on for "read_timeout_ms" (5 s by default) or 50 passes in a
     *  row end the input (tavo_eof() 1, the last error kept), and playback then ends as at a
     *  clean end. A result above `size` is a host error: it is never handed to FFmpeg and counts
     *  as a failed read with #TAVO_ERR_IO "custom input: read returned N bytes, more than the M
     *  asked for" (during an open, the open fails with that code). With a seek callback, once
     *  it returned 0 it is not called again until a seek moves before that end. */
    int32_t (*read)(void *user, uint8_t *dst, int32_t size);
    /** Optional. Moves to `offset` (`whence` as in fseek: SEEK_SET, SEEK_CUR, SEEK_END, possibly
     *  with FFmpeg's AVSEEK_FORCE bit 0x20000 set) and returns the new position, or a negative
     *  value. Called with (0, SEEK_CUR) to ask for the position. Null: the source cannot seek,
     *  and tavo_seek() fails with #TAVO_ERR_SEEK; a source that keeps its index behind its
     *  media data (an MP4 with the moov atom last) then cannot be played, and tavo_open_io()
     *  fails saying so. */
    int64_t (*seek)(void *user, int64_t offset, int32_t whence);
    /** Optional. The total size in bytes, or 0 or less when unknown. Called once at open (a
     *  known size arms a guard against demuxers that loop: after 16 times the size, at least
     *  64 MiB, reading stops) and whenever FFmpeg asks for the size. */
    int64_t (*size)(void *user);
    /** Optional. Non-zero asks the library to abandon the blocking read in progress: the open
     *  fails, during playback the read-time guard trips (tavo_eof() becomes 1), and an external
     *  subtitle being added on this player (by path or by callbacks) is not added. Polled before
     *  every read and between FFmpeg's own steps; keep it cheap. */
    int32_t (*interrupt)(void *user);
    /** Set to null; not used. */
    void *reserved[4];
} tavo_io;

/**
 * HDR description of a video stream, passed to tavo_backend.video_set_hdr and printed as the
 * stream JSON's "hdr". Filled from the container at open and completed from the side data of
 * software-decoded frames; flags only ever go from 0 to 1.
 */
typedef struct tavo_hdr {
    int32_t present;      /**< 1 when transfer is PQ or HLG or any has_ flag is set, else 0 */
    int32_t transfer;     /**< #TAVO_TRANSFER_PQ (1), #TAVO_TRANSFER_HLG (2) or #TAVO_TRANSFER_SDR (0) */
    int32_t primaries;    /**< colour primaries, FFmpeg AVColorPrimaries (ITU-T H.273 code point; 9 = BT.2020; 2 unspecified, also for a number FFmpeg has no name for) */
    int32_t matrix;       /**< matrix coefficients, FFmpeg AVColorSpace (H.273 code point; 2 unspecified, as primaries) */
    int32_t full_range;   /**< 1 for full range (AVCOL_RANGE_JPEG), 0 for limited range */
    int32_t has_mastering; /**< 1 once mastering display metadata (SMPTE ST 2086) was found */
    int32_t prim_x[3];    /**< x chromaticity of the red, green, blue primaries, in 0.00002 units (numerators of FFmpeg's rationals) */
    int32_t prim_y[3];    /**< y chromaticity of the same primaries, in 0.00002 units */
    int32_t wp_x;         /**< white point x, in 0.00002 units (D65: 15635) */
    int32_t wp_y;         /**< white point y, in 0.00002 units (D65: 16450) */
    int64_t min_lum;      /**< display minimum luminance, in 0.0001 cd/m2 */
    int64_t max_lum;      /**< display maximum luminance, in 0.0001 cd/m2 (1000 cd/m2: 10,000,000) */
    int32_t has_cll;      /**< 1 once content light level metadata was found */
    uint32_t max_cll;     /**< maximum content light level, cd/m2 */
    uint32_t max_fall;    /**< maximum frame-average light level, cd/m2 */
    int32_t has_dovi;     /**< 1 once a Dolby Vision configuration or Dolby Vision frame metadata was found */
    int32_t dovi_profile; /**< Dolby Vision profile of the configuration record (0 when only frames told) */
    int32_t dovi_level;   /**< Dolby Vision level of the configuration record */
    int32_t dovi_bl_compatibility_id; /**< base-layer signal compatibility id */
    int32_t dovi_rpu_present;         /**< 1 when an RPU is present (configuration or frames) */
} tavo_hdr;

/**
 * What the engine asks a hardware decoder for, in tavo_backend.hw_probe and hw_open. The record
 * and every pointer in it are valid only during that call. For tavo_codec_supported() only
 * `codec` is set and every other field is zero or null.
 */
typedef struct tavo_hw_request {
    const char *codec;         /**< FFmpeg codec descriptor name: "h264", "hevc", "av1", "vp9", "mpeg2video", ...; "unknown" */
    const uint8_t *extradata;  /**< codec configuration record (avcC, hvcC, ...), may be null */
    int32_t extradata_size;    /**< its size in bytes */
    int32_t width;             /**< coded width in pixels */
    int32_t height;            /**< coded height in pixels */
    int32_t profile;           /**< FFmpeg profile number, or -99 when unknown */
    int32_t level;             /**< FFmpeg level number, or -99 when unknown */
    int32_t format;            /**< the stream's AVPixelFormat (TAVO_PIX_FMT_), -1 when unknown */
    int32_t bit_depth;         /**< bits per sample, 8 when the container does not say */
    int32_t sample_rate;       /**< 0 for video */
    int32_t channels;          /**< 0 for video */
    int32_t color_primaries;   /**< FFmpeg AVColorPrimaries; a number FFmpeg has no name for (a file may store any) reads as 2, unspecified */
    int32_t color_trc;         /**< FFmpeg AVColorTransferCharacteristic; unnamed numbers read as 2, unspecified */
    int32_t color_space;       /**< FFmpeg AVColorSpace; unnamed numbers read as 2, unspecified */
    int32_t color_range;       /**< FFmpeg AVColorRange: 0 unknown, 1 limited, 2 full; any other number reads as 0 */
    int32_t time_base_num;     /**< numerator of the stream time base in which hw_submit timestamps are given */
    int32_t time_base_den;     /**< denominator of that time base */
    const struct AVCodecParameters *codecpar; /**< the stream's FFmpeg codec parameters, for backends built on FFmpeg */
} tavo_hw_request;

/**
 * A picture decoded by the backend's hardware decoder. hw_receive fills it; the engine holds
 * it, passes it to video_present and gives it back exactly once through hw_frame_free (after
 * presenting, or when it is dropped, seeked over, flushed or the player closes).
 */
typedef struct tavo_hw_frame {
    void *handle;      /**< the backend's own picture (surface, texture, FFmpeg frame ...); the engine never looks inside */
    int32_t width;     /**< picture width in pixels; passed back unchanged */
    int32_t height;    /**< picture height in pixels; passed back unchanged */
    int32_t format;    /**< any format code of the backend's; passed back unchanged (the fake backend stores an AVPixelFormat) */
    int64_t pts;       /**< written by hw_receive: presentation time in ticks on the stream's own timeline (packet
                            timestamp x time_base_num x 10,000,000 / time_base_den, source start not removed);
                            the engine then rewrites it to the player timeline before video_present */
    uint8_t reserved[8]; /**< left alone by the engine */
} tavo_hw_frame;

/**
 * A picture decoded by FFmpeg's software decoder, passed to video_present. The record, the
 * planes and the pixels are valid only during that call: the engine frees the decoder's frame
 * as soon as video_present returns, so a backend that shows the picture later copies it.
 */
typedef struct tavo_video_frame {
    int32_t width;             /**< picture width in pixels */
    int32_t height;            /**< picture height in pixels */
    int32_t format;            /**< FFmpeg AVPixelFormat of the planes (TAVO_PIX_FMT_, usually #TAVO_PIX_FMT_YUV420P): the
                                    decoder's, or the "video_format" setting's when the host asked for one */
    const uint8_t *planes[4];  /**< plane pointers as FFmpeg lays them out for that format (Y, U, V for planar YUV;
                                    Y then UV for NV12); unused entries are null */
    int32_t strides[4];        /**< bytes from one row of each plane to the next (FFmpeg's linesize; at least the
                                    row's width in bytes, may include padding); 0 for unused planes */
} tavo_video_frame;

/**
 * The host's callback table: everything that leaves the engine for a device goes through it.
 *
 * The host fills the table, sets `abi`, and installs it with tavo_install_backend(). The engine
 * keeps the pointer, not a copy, and reads a slot each time it calls it, so the table and the
 * `name` text must stay valid until another table is installed or the player is closed. A null
 * slot means the service is not provided and the engine skips it (except hw_submit and
 * hw_receive, see below). Every slot receives `user` first and runs synchronously, on the
 * host's thread, inside the library call that needs it (mostly tavo_pump()). Pointers passed to
 * a slot are valid only during that call.
 *
 * The results of hw_flush, video_present, video_set_hdr, audio_write, audio_flush,
 * subtitle_overlay, subtitle_clear and audio_discontinuity are ignored; return 0.
 * docs/backend.md describes when each slot is called and what the engine does with the answer.
 */
typedef struct tavo_backend {
    /** Table version: 1, or 2 for a table that also provides audio_configure_ex and
     *  audio_discontinuity (read only from version 2 tables). */
    int32_t abi;
    /** The backend's name, reported by tavo_backend_name() and the status JSON; may be null. */
    const char *name;
    /** Handed unchanged as the first argument of every slot. */
    void *user;
    /** Can the backend decode this video stream in hardware? Non-zero: yes (hw_open follows);
     *  0: the stream is decoded by FFmpeg and a fallback with reason #TAVO_FALLBACK_DECLINED is
     *  logged. Called when the selected video stream's decoder opens (first tavo_pump(), a seek)
     *  unless "force_sw" is set, and by tavo_codec_supported(). Null: no hardware decoding. */
    int32_t (*hw_probe)(void *user, const tavo_hw_request *req);
    /** Opens a hardware decoder for the stream just accepted by hw_probe and returns its
     *  handle, or null for failure (software decoding, reason #TAVO_FALLBACK_OPEN_FAILED). The
     *  handle lives until hw_close. */
    void *(*hw_open)(void *user, const tavo_hw_request *req);
    /** Gives one demuxed packet to decoder `dec`: `data`/`size` valid only during the call,
     *  `pts`/`dts` in the request's time base (INT64_MIN, FFmpeg's AV_NOPTS_VALUE, when the
     *  packet has none), `key` 1 for a key frame. Negative: failure, the engine closes the
     *  decoder and goes on in software (reason #TAVO_FALLBACK_RUNTIME); 0 or more: accepted.
     *  Required when hw_open can return a handle (a table without it falls back at once). The
     *  first packet after hw_flush comes from a new position: drop what is still in flight. */
    int32_t (*hw_submit)(void *user, void *dec, const uint8_t *data, int32_t size, int64_t pts,
                         int64_t dts, int32_t key);
    /** Takes one decoded picture from `dec` into `*out` (handle, width, height, format, pts).
     *  0: a picture was written; positive: none now; negative: failure (software fallback,
     *  reason #TAVO_FALLBACK_RUNTIME). Called after every hw_submit, and at the end of input
     *  after hw_flush until it returns non-zero, which ends the stream. Required as hw_submit. */
    int32_t (*hw_receive)(void *user, void *dec, tavo_hw_frame *out);
    /** Called once at the end of input (then hand out the pictures still inside through
     *  hw_receive), and on tavo_seek() / tavo_flush() (discard what is in flight; packets from
     *  the new position follow on the same handle). Null at the end of input: the pictures the
     *  decoder still holds are never shown. */
    int32_t (*hw_flush)(void *user, void *dec);
    /** Closes decoder `dec`: on a fallback to software, after the last picture at the end of
     *  input, when tavo_framemd5() takes the stream, and at tavo_close(). */
    void (*hw_close)(void *user, void *dec);
    /** Gives back a picture that hw_receive produced: release what `frame->handle` names. The
     *  pointer may be the engine's record or a copy of it; each picture comes back exactly
     *  once. */
    void (*hw_frame_free)(void *user, tavo_hw_frame *frame);
    /** Shows a frame now. Exactly one of `hw` (picture from hw_receive) and `sw` (picture from
     *  FFmpeg) is non-null. `pts_ticks` is the frame's time on the player timeline,
     *  `duration_ticks` how long it is shown. Both records and the pixels are valid only during
     *  the call. Null: frames are still decoded, paced and counted as presented. When only
     *  video plays the clock moves to the end of each presented frame, so the time this slot
     *  takes paces playback (see docs/backend.md, "The clock"). */
    int32_t (*video_present)(void *user, const tavo_hw_frame *hw, const tavo_video_frame *sw, int64_t pts_ticks,
                             int64_t duration_ticks);
    /** The selected video stream's HDR description, sent for every software-decoded frame that
     *  carries side data (often every frame): compare with what you have. Valid during the call. */
    int32_t (*video_set_hdr)(void *user, const tavo_hdr *hdr);
    /** Sets up PCM output: the stream's declared sample rate and channel count (0 when the
     *  container does not say), `sample_format` always #TAVO_SAMPLE_FMT_FLT, `layout` FFmpeg's
     *  description of the channel layout ("stereo", "5.1(side)"; "" when unknown; valid during
     *  the call). Called on every audio pump step until the first frame is converted (so
     *  usually several times), again after a return from S/PDIF to PCM. The writes that follow
     *  carry the decoded rate (48000 when 0 was declared) and channels (2 when 0). The audio
     *  pump ignores the result. */
    int32_t (*audio_configure)(void *user, int32_t sample_rate, int32_t channels,
                               int32_t sample_format, const char *layout);
    /** Plays audio. `data` points to an array of one plane pointer; `bytes` points to one int32,
     *  the size of that buffer. PCM: `frames` interleaved float sample frames of all channels
     *  (frames x channels x 4 bytes are valid; `*bytes` may be larger). Bitstream: `frames`
     *  16-bit transport frames, `*bytes` = frames x 2 x transport channels exactly, beginning
     *  with the IEC 61937 preamble. `pts_ticks`: player-timeline time of the first sample, or -1
     *  when unknown (continue from the previous write); never otherwise negative. The first PCM
     *  write after the open, a seek or the selection of another audio stream begins where the
     *  clock starts from (0, the landing, the clock), to the sample: decoded sound before that
     *  is cut, and sound less than half a sample early (a start rounded to the container's
     *  precision) begins there. The buffer is released when the call
     *  returns: copy it. The engine writes while the audio written ends less than 0.3 s after
     *  the clock, so the device holds about 0.3 s; at #TAVO_PUMP_ENDED that much is still to
     *  play: keep the device running until audio_clock reaches the end of the last write
     *  ("audio_written_ahead_ticks" 0 in tavo_buffer_status()). Null: audio is decoded and
     *  dropped. */
    int32_t (*audio_write)(void *user, uint8_t *const *data, const int32_t *bytes, int32_t frames, int64_t pts_ticks);
    /** Where playback is: the player-timeline time, in ticks, of the sample being heard now
     *  (the last written pts plus what was played of it, minus the device latency). Negative:
     *  no position (before the first write, after audio_flush until the next write). While the
     *  host's device is paused the value stands still. Called on every reading of the clock
     *  while an audio stream is selected and "clock_system" is false: many times per pump, and
     *  from tavo_clock_now(), tavo_play(), tavo_pause(), tavo_set_rate(), the status reports,
     *  tavo_flush() and the frame grab. The engine subtracts the audio delay and keeps the
     *  last non-negative value until a seek or flush. Null: the clock runs on the system clock. */
    int64_t (*audio_clock)(void *user);
    /** Drop buffered audio at once (tavo_seek(), tavo_flush(), tavo_select() of another audio
     *  stream); the next writes start at a new position. */
    int32_t (*audio_flush)(void *user);
    /** Shows a subtitle picture, replacing the one shown: `rgba` is width x height pixels of 4
     *  bytes R, G, B, A with straight (not premultiplied) alpha, rows `stride` (= width x 4)
     *  bytes apart, valid only during the call, to be drawn at (x, y). One picture holds every
     *  cue active on the primary and the secondary stream (the secondary at the top). With a
     *  video stream selected it lies in that video frame's pixels (its coded size): text
     *  covers the whole frame at (0, 0), picture cues (PGS, DVB, DVD) are scaled from their
     *  stream's canvas; without video, text is drawn on a 1280 x 720 frame and picture cues keep
     *  their canvas coordinates. Sent when the set of active cues changes (and while an animated
     *  text cue changes): it belongs on screen from `start_ticks` (player timeline, subtitle
     *  delay included) for `duration_ticks`, until the next change; subtitle_clear or the next
     *  overlay takes it down. An unchanged picture is not sent again. */
    int32_t (*subtitle_overlay)(void *user, const uint8_t *rgba, int32_t width, int32_t height, int32_t stride,
                                int32_t x, int32_t y, int64_t start_ticks, int64_t duration_ticks);
    /** Removes the subtitle picture shown, if any: when neither subtitle stream has anything to
     *  show any more, and on tavo_select(), tavo_seek() and tavo_set_subtitle_delay(). */
    int32_t (*subtitle_clear)(void *user);
    /** Set to null; never called. */
    void (*reserved_cb[3])(void);
    /* ABI 2 */
    /** ABI 2. Offers an S/PDIF (IEC 61937) bitstream output for an AC-3, E-AC-3, DTS or TrueHD
     *  stream the "passthrough" setting names: `transport_rate` (the stream rate; 4 x for
     *  E-AC-3 and TrueHD), `transport_channels` (2; 8 for TrueHD), `sample_format`
     *  #TAVO_SAMPLE_FMT_S16, `layout`, `codec` ("ac3", "eac3", "dts", "truehd"), the stream's
     *  extradata. 0 accepts: audio_write then receives bursts; non-zero refuses and the
     *  stream is decoded to PCM (audio_configure follows). Called once per stream, on its
     *  first audio pump step. */
    int32_t (*audio_configure_ex)(void *user, int32_t transport_rate, int32_t transport_channels,
                                  int32_t sample_format, const char *layout, const char *codec,
                                  const uint8_t *extradata, int32_t extradata_size);
    /** ABI 2. The audio timeline restarts at `position_ticks`: called right after audio_flush,
     *  with the seek target (tavo_seek()) or the clock (tavo_flush(), and tavo_select() of
     *  another audio stream). Without audio_flush before it (a loop's jump, tavo_set_loop()):
     *  the device keeps what it holds and the media jumps at device time `position_ticks`,
     *  where the next audio_write begins; the device's clock goes on. */
    int32_t (*audio_discontinuity)(void *user, int64_t position_ticks);
    /** Set to null; never read. */
    void *reserved[8];
} tavo_backend;

/* ------------------------------------------------------------------------------------------ */
/** @name Lifecycle and errors
 * @{ */

/** The library version, the constant text "1.1.0". Static; never freed. */
TAVO_API const char *tavo_version(void);

/**
 * Opens a file or URL and probes it.
 *
 * @param path        a path or URL handed unchanged to FFmpeg's demuxer (file, http(s), ...).
 * @param config_json the configuration as a JSON object (docs/configuration.md), or null or
 *                    "" for the defaults. Text that is not a JSON object is ignored and the
 *                    defaults apply.
 * @return a new player, or null. Null with the open error unchanged for a null or empty path
 *         or when memory runs out; null with tavo_last_open_error_code() #TAVO_ERR_OPEN and
 *         tavo_last_open_error() "avformat_open_input: <FFmpeg's text>" when the source cannot
 *         be opened (also when "open_timeout_ms" passes), or "probe failed" when its streams
 *         cannot be read; null with code #TAVO_ERR_NOMEM and "probe: no memory for a queue of
 *         N packets" when a stream's packet queue ("video_queue") cannot be allocated.
 *
 * A demuxer that opens further resources by itself (the entries of an HLS playlist, the files
 * a movie references) uses FFmpeg's own opens, each bounded like the source: by the open
 * deadline during the open, by the read deadline during tavo_pump(), else by the read timeout
 * ("read_timeout_ms", 5 s by default), and abandoned when the deadline passes.
 *
 * The probe fills the stream table (at most 64 streams; stream index = position in the table)
 * and selects what a viewer expects: the first video stream; the first audio stream in the
 * "audio_lang" order, else the one the file flags as default, else the first; as the primary
 * subtitle the first in the "sub_lang" order, else a forced track in the audio's language (or
 * without one), else a track flagged default, else none (docs/configuration.md). No backend
 * is installed and the clock stands paused at 0. For PQ and HLG video without container HDR
 * metadata the first frame is decoded during the open. "ca_file" and "tls_verify" apply to
 * TLS sources. No callback is made. Release the player with tavo_close().
 */
TAVO_API tavo_player *tavo_open_path(const char *path, const char *config_json);

/**
 * Opens a path or URL as tavo_open_path() does, with an interrupt callback of the host: a way
 * to cut a blocking open short (a server that does not answer, a user who gave up) and, later,
 * any blocking read of the player.
 *
 * @param path        as for tavo_open_path().
 * @param config_json as for tavo_open_path().
 * @param interrupt   optional: polled by every blocking wait of the open and, for the player's
 *                    whole life, of every call that reads the source (tavo_pump(), tavo_seek(),
 *                    the tools, external subtitles), about every 100 ms while FFmpeg waits for
 *                    the network. Non-zero abandons the wait: the open fails with
 *                    tavo_last_open_error() "open interrupted by the host" (or "probe
 *                    interrupted by the host"), and a read during playback fails as with
 *                    tavo_io's `interrupt`. It runs on the thread of the call it interrupts;
 *                    keep it cheap. A GUI host may look at its window's events in it.
 * @param user        handed to `interrupt`; must stay valid until tavo_close().
 * @return as tavo_open_path().
 */
TAVO_API tavo_player *tavo_open_path_cb(const char *path, const char *config_json, int32_t (*interrupt)(void *user),
                                        void *user);

/**
 * Cuts short the call that is blocked reading the source of this player (tavo_pump(),
 * tavo_seek(), a tool), or the next such call when none is running. **The one function that
 * may be called from another thread** while a call on the same player runs (it only sets a
 * flag); it must not race with tavo_close().
 *
 * The interrupted wait fails at once (FFmpeg looks at the request about every 100 ms while it
 * waits for data): tavo_pump() returns what it did so far, with tavo_last_error() "read
 * interrupted by the host"; the interruption does not end the input by itself (tavo_eof()
 * stays 0), so a later tavo_pump() reads on as far as the demuxer can (a network read cut
 * short may leave the connection closed: the input then ends, or a seek opens it again). The
 * request is used up when the call it cut short returns.
 * @return 0; #TAVO_ERR_ARG for a null player.
 */
TAVO_API int32_t tavo_interrupt(tavo_player *p);

/**
 * Opens a byte stream supplied by the host through callbacks, and probes it.
 *
 * @param io          the callbacks (read required; seek, size, interrupt optional). Copied at
 *                    the call; the callbacks and `io->user` must stay valid until tavo_close().
 * @param name        a name for the source, used by FFmpeg only as a hint to detect the format
 *                    from its extension ("movie.mkv"); null or "" gives "input".
 * @param config_json the configuration, as for tavo_open_path() ("read_size" sets the read
 *                    buffer; "ca_file" and "tls_verify" do not apply).
 * @return a new player, or null: for a null record or a null `read` (open error unchanged),
 *         when memory runs out, or with tavo_last_open_error() "avformat_open_input(io): ..."
 *         or "probe failed" (code #TAVO_ERR_OPEN), or "probe: the index is at the end of the
 *         source and the input cannot seek back to the media data (give the custom input a seek
 *         callback)" (#TAVO_ERR_OPEN) for a source whose index follows its media data (an MP4
 *         without "faststart") opened without `seek`. An `interrupt` that returns non-zero, or
 *         "open_timeout_ms" passing, makes the open fail. A `read` that returns more bytes than
 *         it was asked for fails the open with code #TAVO_ERR_IO and "custom input: read
 *         returned N bytes, more than the M asked for", even when FFmpeg got over the error.
 *         A packet queue that cannot be allocated fails it with #TAVO_ERR_NOMEM, as for
 *         tavo_open_path().
 *
 * The callbacks are called during this function (the probe reads the start of the stream),
 * and later by every call that reads the source. See tavo_io for the callback contract.
 *
 * The source consists of the bytes the callbacks deliver and nothing else: nested opens are
 * refused. A demuxer that names further resources (the entries of a playlist, the files a movie
 * references) opens none of them, so no file is read and no connection made on the source's
 * behalf; such a source opens with what its own bytes hold, or fails.
 */
TAVO_API tavo_player *tavo_open_io(const tavo_io *io, const char *name, const char *config_json);

/**
 * Releases a player and everything it holds; does nothing for null.
 *
 * Hardware pictures still held go back through hw_frame_free and hardware decoders are closed
 * with hw_close; no other callback is made (no audio_flush, no subtitle_clear). The host's
 * backend table and tavo_io callbacks are not touched. Every text the player returned becomes
 * invalid, and the handle must not be used again. Called from inside a callback of the
 * same player it does nothing but record #TAVO_ERR_UNAVAILABLE as the last error: the
 * player stays open and is closed by a later call from the host's loop.
 */
TAVO_API void tavo_close(tavo_player *p);

/**
 * Queues the next source: a path or URL, opened and probed now, that plays on without a gap
 * when playback of the current source ends (a playlist, a music album). The call blocks as
 * tavo_open_path() does. A second call replaces the source queued before (closing it); a null
 * path clears the queue.
 *
 * At the end of playback (when tavo_pump() would return #TAVO_PUMP_ENDED: the input exhausted,
 * every selected stream has presented or written all it had), tavo_pump() instead closes the
 * current source's demuxer, decoders and stream table (hardware decoders and pictures go back
 * through hw_close and hw_frame_free, the subtitle picture comes down through subtitle_clear)
 * and goes on with the queued one, returning #TAVO_PUMP_PROGRESS. The backend stays installed
 * and its audio device is not flushed: audio_flush is not called, the audio written of the old
 * source plays out, and the new source's sound is written right after it, so that sound encoded
 * without gaps (MP3 with its encoder delay and padding, AAC in MP4 with its edit list, Opus with
 * its pre-skip) joins sample for sample, as FFmpeg decodes each file. audio_configure is called
 * for the new stream as after an open (a host keeps its device for the same format). The times
 * handed to audio_write go on from those of the old source (the device's own timeline, see
 * docs/backend.md); the clock, the positions and every report follow the new source's timeline,
 * which starts at its start: the clock reads the new start until the device has played out the
 * old sound, then runs on from there. From the change on, the stream table, the selection (made
 * by the probe's default rules and the new settings), tavo_info_json(), tavo_stream_json(), the
 * chapters, attachments, duration and tavo_eof() are the new source's; external subtitles of the
 * old one are dropped, the subtitle delay stays, the source epoch rises by 1 and the status's
 * "source_index" by 1 (its last member; 0 for the source opened first), with an event
 * "source_changed". The play state, rate, audio delay, volume and the status's frame counters
 * go on. A source queued while the current one has already ended plays at the next tavo_pump().
 *
 * @param p           the player.
 * @param path        as for tavo_open_path(); null clears the queue. The interrupt callback
 *                    of tavo_open_path_cb(), when the player was opened with one, also bounds
 *                    this open and the new source's reads.
 * @param config_json the settings of the queued source: the current settings of the player
 *                    with the members of this JSON object on top (null or "" keeps them;
 *                    text that is not an object is ignored); they become the player's settings
 *                    at the change.
 * @return 0 when queued (or cleared); #TAVO_ERR_ARG for a null player or an empty path;
 *         #TAVO_ERR_NOMEM; the open's code (#TAVO_ERR_OPEN ...) when the
 *         source cannot be opened, with the last error "next source: " and the open error's
 *         text (tavo_last_open_error() holds it too), and an "error" event with "continues" 1:
 *         nothing is queued then, and playback of the current source ends as without a queue.
 *         Refused from inside a callback.
 */
TAVO_API int32_t tavo_queue_next(tavo_player *p, const char *path, const char *config_json);

/**
 * Queues the next source read through custom input callbacks, as tavo_open_io() opens one;
 * everything else as tavo_queue_next().
 *
 * @param io          the callbacks, copied; they and `io->user` must stay valid until the
 *                    source is replaced, cleared, or played and followed by another one, or
 *                    until tavo_close(). Its callbacks are called during this function (the
 *                    probe) and, after the change, by the calls that read the source. Null
 *                    clears the queue.
 * @param name        as for tavo_open_io(); also the "name" of the "source_changed" event.
 * @param config_json as for tavo_queue_next().
 * @return as tavo_queue_next(); #TAVO_ERR_ARG for a record without `read`.
 */
TAVO_API int32_t tavo_queue_next_io(tavo_player *p, const tavo_io *io, const char *name, const char *config_json);

/** 1 for a null player, else 0: a live handle is never closed (after tavo_close() the handle
 *  is gone and must not be passed here). */
TAVO_API int32_t tavo_is_closed(const tavo_player *p);

/**
 * The message of the last failure recorded on the player ("stream 1 is not video",
 * "avcodec_open2: Invalid data found when processing input"); "" for a null player or before
 * any failure. Success does not clear it, so read it right after a call returned a negative
 * code. The text lives in the player's error buffer: valid until the next failure on this
 * player or tavo_close().
 */
TAVO_API const char *tavo_last_error(const tavo_player *p);

/** The code of the last failure recorded on the player, 0 before any; #TAVO_ERR_ARG for null. */
TAVO_API int32_t tavo_last_error_code(const tavo_player *p);

/**
 * The message of the last failed tavo_open_path() / tavo_open_io() on this thread, "" before
 * any. At most 511 bytes, cut before a split UTF-8 character, in a per-thread static buffer:
 * valid until the next failed open on the same thread, and never touched by opens on other
 * threads. A successful open leaves it as it was.
 */
TAVO_API const char *tavo_last_open_error(void);

/** The code of the last failed open on this thread, 0 before any failure: #TAVO_ERR_OPEN (the
 *  source could not be opened or probed), #TAVO_ERR_NOMEM (a packet queue could not be
 *  allocated) or #TAVO_ERR_IO (a custom input's read returned more than it was asked for). */
TAVO_API int32_t tavo_last_open_error_code(void);

/**
 * A fixed English text for a result code: "success" for 0 and non-negative counts, a short
 * description for each TAVO_ERR_ code ("invalid argument", "seek failed", ...), "unknown
 * error" for any other negative value. The text is static and never freed; use it together
 * with tavo_last_error(), which says what failed.
 */
TAVO_API const char *tavo_strerror(int32_t code);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Configuration
 * The keys, types, defaults and clamps are listed in docs/configuration.md.
 * @{ */

/**
 * Overlays settings from a JSON object: keys the text names change, all others keep their
 * values; unknown keys and values of the wrong type are ignored; the clamps are applied again.
 * Some settings take effect only at open ("read_size", "ca_file", "tls_verify", "video_queue"
 * as capacity; "open_timeout_ms" for the source, though it still bounds external subtitles
 * added later), when a decoder opens ("decode_threads", "force_sw") or when first needed
 * ("fonts_dir"); the others apply from their next use.
 *
 * @return 0; #TAVO_ERR_ARG for a null player or text that is not a JSON object (nothing
 *         changes; the message says the text was refused). Null or "" returns 0 and changes
 *         nothing.
 */
TAVO_API int32_t tavo_set_config(tavo_player *p, const char *config_json);

/**
 * The current settings as one JSON object, every key with its value, in the order of
 * docs/configuration.md; "{}" for a null player. The text lives in the field buffer: valid
 * until the next tavo_get_config(), tavo_chapter_field(), tavo_attachment_field(),
 * tavo_buffer_status() or tavo_close().
 */
TAVO_API const char *tavo_get_config(tavo_player *p);

/**
 * Sets "open_timeout_ms" and "read_timeout_ms"; a negative value leaves that one unchanged.
 * On an open player the open timeout still bounds the open of every external subtitle added
 * later (tavo_add_external_subtitle()); the read timeout applies from the next demuxer read,
 * to nested opens and to the reads of external subtitle files (docs/configuration.md).
 * @return 0, or #TAVO_ERR_ARG for a null player.
 */
TAVO_API int32_t tavo_set_timeouts(tavo_player *p, int32_t open_timeout_ms, int32_t read_timeout_ms);

/** Reads the two timeouts in milliseconds into the non-null pointers (0 = none / the built-in
 *  5000 ms read timeout). @return 0, or #TAVO_ERR_ARG for a null player. */
TAVO_API int32_t tavo_timeouts(const tavo_player *p, int32_t *open_timeout_ms, int32_t *read_timeout_ms);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Description
 * @{ */

/**
 * The description of the whole source as JSON: "format", "chapters", "attachments", "streams"
 * (one stream object per stream, as tavo_stream_json()), "selected" and "bytes_read"
 * (docs/json.md). "{}" for a null player. The text lives in the report buffer: valid until the
 * next tavo_info_json(), tavo_stream_json(), tavo_status_json(), tavo_sub_json() or
 * tavo_close().
 */
TAVO_API const char *tavo_info_json(tavo_player *p);

/**
 * One stream as a JSON object (index, kind, codec, language, title, then video, audio or
 * subtitle members; docs/json.md); "{}" for a null player or an index outside
 * 0..tavo_nb_streams()-1. Report buffer, as tavo_info_json(); the buffer is emptied even for a
 * bad index.
 */
TAVO_API const char *tavo_stream_json(tavo_player *p, int32_t index);

/** Number of streams in the table: the demuxer's streams (at most 64) plus the external
 *  subtitle files added; 0 for a null player. Stream indexes run from 0 to this minus 1. */
TAVO_API int32_t tavo_nb_streams(const tavo_player *p);

/** The stream index at a table position, which is the position itself when it lies in
 *  0..tavo_nb_streams()-1; #TAVO_NO_STREAM (-1) otherwise and for a null player. */
TAVO_API int32_t tavo_stream_index_at(const tavo_player *p, int32_t position);

/** The source's duration in ticks, 0 when the demuxer does not know it (live streams, some
 *  raw formats) or for a null player. */
TAVO_API int64_t tavo_duration_ticks(const tavo_player *p);

/** The source's start time in ticks as the demuxer reports it (0 when none). When it is
 *  positive it is subtracted from every time on the interface, so playback starts at 0. */
TAVO_API int64_t tavo_start_time_ticks(const tavo_player *p);

/** Bytes the custom input's read callback has delivered so far (tavo_open_io() sources); 0
 *  for sources opened by path and for a null player. Never reset. */
TAVO_API int64_t tavo_bytes_read(const tavo_player *p);

/** Where the last seek landed, in ticks: the time of the frame it shows first (software
 *  video, both seek modes), else the clamped target; 0 before any seek and for a null player. */
TAVO_API int64_t tavo_last_seek_landed_ticks(const tavo_player *p);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Chapters and attachments
 * The info JSON lists all chapters and attachments too; these give them one field at a time.
 * Only tavo_attachment_data() can fail; the others answer "" or 0 for what does not exist.
 * @{ */

/** Number of chapters, or 0 when the source has fewer than the "chapters_min" setting
 *  (default 2; a single chapter is usually not a real one); 0 for a null player. */
TAVO_API int32_t tavo_chapter_count(const tavo_player *p);

/**
 * One field of chapter `chapter` (0..tavo_chapter_count()-1) as text: "title" (the chapter's
 * title, unescaped, "" when none), "start_ticks", "end_ticks" (decimal ticks on the player
 * timeline) or "id" (the container's chapter id). "" for a null player or name, an out of
 * range chapter or an unknown name (names are case-sensitive). The text lives in the field
 * buffer, as tavo_get_config().
 */
TAVO_API const char *tavo_chapter_field(tavo_player *p, int32_t chapter, const char *name);

/** Number of attachment streams (fonts, pictures embedded in the container); 0 for null. */
TAVO_API int32_t tavo_attachment_count(const tavo_player *p);

/**
 * One field of attachment `attachment` (0..tavo_attachment_count()-1, counted over the
 * attachment streams in table order): "filename", "mimetype" (as the container stores them,
 * "" when absent), "bytes" (decimal size) or "stream" (its stream index). "" for invalid
 * arguments or an unknown name. Field buffer, as tavo_get_config().
 */
TAVO_API const char *tavo_attachment_field(tavo_player *p, int32_t attachment, const char *name);

/**
 * Copies the bytes of an attachment.
 * @param p        the player.
 * @param attachment the attachment number, 0..tavo_attachment_count()-1.
 * @param dst      destination, or null to ask for the size only.
 * @param dst_size size of `dst` in bytes; nothing is copied unless it holds the whole
 *                 attachment.
 * @return the attachment's size in bytes (whether or not it was copied), or #TAVO_ERR_RANGE for
 *         a null player or no such attachment ("attachment N out of range"). Call once with
 *         null to learn the size, then with a buffer of that size.
 */
TAVO_API int32_t tavo_attachment_data(const tavo_player *p, int32_t attachment, void *dst, int32_t dst_size);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Status
 * @{ */

/**
 * The playback status as JSON: playing, eof, rate, clock, counters of presented, dropped,
 * hardware and software frames, audio/video drift, the backend, the selection, the fallback
 * log, the audio output mode, each decoder, "ended" (1 once tavo_pump() returned
 * #TAVO_PUMP_ENDED, until a seek or more work), "end_reason" (why playback ended, "" until it
 * has: see tavo_next_event()), "skipped" (video frames the decoder skipped while behind:
 * presented + dropped + skipped is every frame played) and "decode_errors" (damaged packets
 * skipped; docs/json.md). "{}" for a null player. Reads the clock, so it may call
 * audio_clock. Report buffer, as tavo_info_json().
 */
TAVO_API const char *tavo_status_json(tavo_player *p);

/**
 * The buffering state as JSON: packets queued for the selected video and audio streams and
 * their capacity, how far queued video reaches ahead of the clock, bytes read, source size,
 * eof, guard, epoch and "audio_written_ahead_ticks", the audio written to the device and not
 * yet heard (what a host drains after #TAVO_PUMP_ENDED; docs/json.md). "{}" for null. May read the clock (audio_clock). Field
 * buffer, as tavo_get_config().
 */
TAVO_API const char *tavo_buffer_status(tavo_player *p);

/** The source epoch: 0 at open, plus 1 for every successful tavo_seek() and every
 *  tavo_flush(). Data (positions, buffer states) read under an older epoch no longer applies.
 *  0 for a null player. */
TAVO_API int32_t tavo_source_epoch(const tavo_player *p);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Events
 * What happened during playback, told in order and pulled by the host: the library never calls
 * the host to tell it. Events wait in a queue of 64 per player until tavo_next_event() reads
 * them; when a host lets more pile up, the oldest are dropped and the next event read says how
 * many ("lost"), so the newest, the end of playback included, are always kept. Events are rare
 * (seeks, fallbacks, errors, buffering changes, the end), so a host that reads until "" after
 * each tavo_pump() loses none. Posting an event copies a small record and allocates nothing;
 * the text is made when it is read. Every event is an object whose first members are "event"
 * (its name), "lost" and "clock_ticks" (the clock's last reading when it happened), then the
 * members of its kind (docs/json.md):
 * - "end": playback ended (tavo_pump() returned #TAVO_PUMP_ENDED), once until the next seek;
 *   "reason" is "end_of_input", "read_error" (reads kept failing), "timeout" (a read did not end
 *   within its deadline), "interrupted" (the host cut a read short) or "nothing_playable" (no
 *   selected stream could be decoded); "code" and "message" are the failure's (0 and "" for
 *   "end_of_input").
 * - "error": "code", "message", "stream" (-1 when no one stream), "continues" (1: playback goes
 *   on, the failing step is tried again or skipped; 0: it cannot go on). A failure repeated pass
 *   after pass (same code and message) is told once, until a seek or another error.
 * - "warning": "what" ("fallback": a stream moved from hardware to software, "value" is the
 *   #TAVO_FALLBACK_DECLINED ... reason; "damaged_packet": a damaged packet was skipped, "value"
 *   the count skipped so far on the stream; "late_audio": audio came late and was dropped or
 *   trimmed, "value" the ticks dropped; "decoder_missing": a stream has no decoder;
 *   "callback_refused": a call from inside a callback was refused), "stream", "code", "value",
 *   "ticks" (the media time concerned, 0 when none), "message".
 * - "selection": the engine changed the selection by itself ("why": "no_decoder" when a
 *   stream that cannot be decoded was dropped); "stream" and "selected" (as in the status).
 * - "seek": a seek landed (tavo_seek(), or the frame grab's return): "target_ticks",
 *   "landed_ticks", "epoch".
 * - "buffering_start" / "buffering_end": a selected queue ran empty before the end of the input
 *   and the clock waits / goes on: "stream", and for the end "waited_ms".
 * - "subtitle_added": tavo_add_external_subtitle() or tavo_add_external_subtitle_io() added
 *   "stream" from "file".
 * - "reconnect": a network source is opened again after a drop: "attempt", "offset" (the byte
 *   it resumes at), "message".
 * - "source_changed": the source queued with tavo_queue_next() or tavo_queue_next_io() took
 *   over at the end of playback of the one before: "source_index" (1 for the first change, as
 *   the status's), "name" (its path, or the name given for custom input). The events its own
 *   open posted (a default selection) follow it.
 * - "loop": a loop of tavo_set_loop() jumped back: "from_ticks" (B, or the end of the input),
 *   "to_ticks" (A), "remaining" (jumps still to make, -1 for ever); posted once the clock reads
 *   the new pass.
 * Names and members may be added in later versions: skip an unknown "event".
 * @{ */

/**
 * The oldest event waiting, as a JSON object (see above), removed from the queue; "" when none
 * waits, and for null. The text stays valid until the next tavo_next_event() on the player or
 * tavo_close() (a buffer of its own).
 */
TAVO_API const char *tavo_next_event(tavo_player *p);

/** The number of events waiting (0 to 64); 0 for null. */
TAVO_API int32_t tavo_event_count(const tavo_player *p);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Log
 * The library itself never logs: failures are results and last errors, happenings are events.
 * FFmpeg, which it runs, writes messages of its own ("co located POCs unavailable" after a
 * seek, "Unknown/unsupported AVCodecID" at an open), by default to standard error at its info
 * level. tavo_set_log() routes them to the host, or silences them. FFmpeg's log is one for the
 * whole process, so this setting is too: it covers every player, and any FFmpeg use of the host
 * itself in the same process.
 * @{ */

/** @name Log levels
 * The `level` of a log line and the `max_level` of tavo_set_log(), from FFmpeg's levels.
 * @{ */
#define TAVO_LOG_NONE 0    /**< as max_level: no line at all */
#define TAVO_LOG_ERROR 1   /**< AV_LOG_PANIC, AV_LOG_FATAL, AV_LOG_ERROR */
#define TAVO_LOG_WARNING 2 /**< AV_LOG_WARNING */
#define TAVO_LOG_INFO 3    /**< AV_LOG_INFO (FFmpeg's default level) */
#define TAVO_LOG_VERBOSE 4 /**< AV_LOG_VERBOSE */
#define TAVO_LOG_DEBUG 5   /**< AV_LOG_DEBUG, AV_LOG_TRACE */
/** @} */

/** A host's log function: `line` is one whole line as FFmpeg formats it ("[h264 @ 0x...] co
 *  located POCs unavailable"), without its newline, valid during the call; `level` is a
 *  TAVO_LOG_ level from #TAVO_LOG_ERROR to #TAVO_LOG_DEBUG. */
typedef void (*tavo_log_fn)(void *user, int32_t level, const char *line);

/**
 * Routes FFmpeg's log messages, process-wide, from now on.
 * @param fn        the host's function, or null for FFmpeg's own printer (standard error).
 * @param user      passed unchanged to `fn`.
 * @param max_level the least severe level passed on: #TAVO_LOG_NONE silences every message,
 *                  #TAVO_LOG_INFO is FFmpeg's default.
 * @return 0; #TAVO_ERR_ARG for a level outside #TAVO_LOG_NONE..#TAVO_LOG_DEBUG (nothing changes).
 *
 * Threads: may be called from any thread, at any time; once it returns, the function installed
 * before is not called again, so its `user` may be released. `fn` is called on the thread on
 * which FFmpeg logs: the thread of the host's library call, and, when the setting
 * "decode_threads" is not 1, also FFmpeg's own decoder threads while tavo_pump(), tavo_seek()
 * or a tool decodes. Calls never overlap (they are made under one lock, so a slow `fn` slows
 * those threads); `fn` may call tavo_set_log() but must not call into a player.
 */
TAVO_API int32_t tavo_set_log(tavo_log_fn fn, void *user, int32_t max_level);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Format names
 * FFmpeg's names of the values this interface carries as numbers, for hosts that use only this
 * header. Every returned text is FFmpeg's static text, valid for the life of the process.
 * @{ */

/** The FFmpeg name of a pixel format (tavo_video_frame.format, the stream JSON's "pix_fmt"):
 *  "yuv420p" for #TAVO_PIX_FMT_YUV420P; "" for a value FFmpeg does not know. */
TAVO_API const char *tavo_pix_fmt_name(int32_t format);

/** The pixel format named `name` ("rgb24", as the setting "video_format" and tavo_framemd5()
 *  take), or #TAVO_PIX_FMT_NONE for null, "" or a name FFmpeg does not know. */
TAVO_API int32_t tavo_pix_fmt_from_name(const char *name);

/** The FFmpeg name of a sample format (the stream JSON's "sample_fmt"): "fltp" for
 *  #TAVO_SAMPLE_FMT_FLTP; "" for a value FFmpeg does not know. */
TAVO_API const char *tavo_sample_fmt_name(int32_t format);

/** The muxer tavo_combine() would write with: the one named `format_name` when FFmpeg has it,
 *  else the one FFmpeg chooses for the extension of `path` ("matroska" for "out.mkv"); "" when
 *  there is none (either argument may be null). */
TAVO_API const char *tavo_guess_output_format(const char *format_name, const char *path);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Backend
 * @{ */

/**
 * Installs the host's callback table on the player, replacing the table installed before (the
 * fake backend's included; its recorded state stays readable). No callback is made now.
 *
 * @param p       the player.
 * @param backend the table; the engine keeps this pointer, so the table and its `name` must
 *                stay valid until another table is installed or the player is closed.
 * @return 0; #TAVO_ERR_ARG for a null player or table ("backend: no table given"); #TAVO_ERR_UNSUPPORTED
 *         with "backend abi N not in 1..2" when `abi` is not 1 or 2 (the earlier table stays).
 *
 * There is no way to remove a backend. Decoders and audio opened through an earlier table are
 * not re-examined, so replace a table only before playback or with one of the same backend.
 */
TAVO_API int32_t tavo_install_backend(tavo_player *p, const tavo_backend *backend);

/** The installed table's `name` (the host's own text, or "fake"), "" when none is installed,
 *  the name is null or the player is null. */
TAVO_API const char *tavo_backend_name(const tavo_player *p);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Fake backend
 * A built-in test double that answers every slot like a well-behaved device and records what it
 * was asked (docs/backend.md, "The fake backend").
 * @{ */

/**
 * Creates fresh fake backend state and installs the fake's table (ABI 2, name "fake"),
 * replacing any backend and any earlier fake state.
 * @param p            the player.
 * @param options_json JSON object with "hw", "hw_fail_frame", "spdif", "abi"
 *                     (docs/configuration.md, "Fake backend options"); null, "" or invalid
 *                     text gives the defaults: no hardware decoding, S/PDIF refused, ABI 2.
 * @return 0; #TAVO_ERR_ARG for a null player; #TAVO_ERR_NOMEM (the installed backend stays).
 */
TAVO_API int32_t tavo_install_fake_backend(tavo_player *p, const char *options_json);

/**
 * What the fake recorded, as JSON: frames presented (times and hardware flags), audio writes,
 * subtitle overlays and the audio/S/PDIF counters (docs/json.md). "{}" for a null player or
 * without fake state. The text lives in the fake's own buffer: valid until the next
 * tavo_fake_log_json(), the fake's next audio configuration (during tavo_pump()), a new
 * tavo_install_fake_backend() or tavo_close().
 */
TAVO_API const char *tavo_fake_log_json(tavo_player *p);

/**
 * The fake's last subtitle overlay: size, position and a 32-bit FNV-1a hash of its pixel rows
 * (0x811C9DC5, as int32 bits, for an empty picture), written through the non-null pointers;
 * all 0 before the first overlay.
 * @return 0, or #TAVO_ERR_UNAVAILABLE for a null player or without fake state.
 */
TAVO_API int32_t tavo_fake_last_overlay(const tavo_player *p, int32_t *width, int32_t *height,
                                        int32_t *x, int32_t *y, int32_t *hash);

/** Number of video_present calls the fake received; 0 for null or without fake state. */
TAVO_API int32_t tavo_fake_video_frames(const tavo_player *p);

/**
 * The fake's counters through the non-null pointers: `frames` = video_present calls plus
 * audio_write calls, `dropped` and `repeated` always 0 (the fake is never told of them; read
 * "dropped" from tavo_status_json()), `overlays` = subtitle_overlay calls.
 * @return 0, or #TAVO_ERR_UNAVAILABLE for a null player or without fake state.
 */
TAVO_API int32_t tavo_fake_counters(const tavo_player *p, int32_t *frames, int32_t *dropped,
                                    int32_t *repeated, int32_t *overlays);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Selection
 * @{ */

/**
 * Chooses the streams to play: one video, one audio, a primary and a secondary subtitle.
 *
 * Each argument is a stream index (0..tavo_nb_streams()-1) of the right kind,
 * #TAVO_SELECT_UNCHANGED (-1, also any negative value other than -2) to keep that selection,
 * or #TAVO_SELECT_NONE (-2) to play no stream of that kind. Note that -1 does not deselect.
 *
 * @return 0; #TAVO_ERR_ARG for a null player or a stream of the wrong kind ("stream N is not
 *         video" / "audio" / "a subtitle"); #TAVO_ERR_RANGE "stream index out of range" for an
 *         index at or beyond tavo_nb_streams(). On failure nothing changes.
 *
 * On success the subtitle picture on screen is taken down (subtitle_clear, called on every
 * success) and the next tavo_pump() works on the new streams, opening their decoders on first
 * use. A video or audio stream newly selected while the source is being played starts at the
 * clock: the demuxer goes back to a key frame at or before tavo_clock_now() (of the new video
 * stream, if one is selected), the new stream passes over what lies before the clock, and the
 * streams that stay selected skip the packets read again and play on without a break. A new
 * audio stream also calls audio_flush and (ABI 2) audio_discontinuity with the clock. No seek
 * is needed (one is harmless). Packets already queued for a stream no longer selected stay
 * until the next seek or flush. The clock source follows the selection (audio clock with
 * audio, presented frames without).
 * Selecting a subtitle stream starts loading the embedded cues if nothing did before; loading
 * never moves playback (see "Subtitles" below).
 */
TAVO_API int32_t tavo_select(tavo_player *p, int32_t video, int32_t audio, int32_t sub_primary,
                             int32_t sub_secondary);

/**
 * The selected stream of one slot: `which` is #TAVO_SELECTED_VIDEO, #TAVO_SELECTED_AUDIO,
 * #TAVO_SELECTED_SUB_PRIMARY or #TAVO_SELECTED_SUB_SECONDARY.
 * @return the stream index, or #TAVO_NO_STREAM (-1) when nothing is selected there, for a null
 *         player or for `which` outside 0..3.
 */
TAVO_API int32_t tavo_selected(const tavo_player *p, int32_t which);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Playback
 * @{ */

/**
 * Drives playback: the one call a host makes from its loop.
 *
 * One call runs at most 128 passes. Each pass reads at most one packet into the queues of the
 * selected video and audio streams (while they hold fewer than "video_queue" + 32 packets),
 * reads the clock, writes audio while less than 0.3 s is buffered ahead of it, presents, drops
 * or keeps the next video frame against the clock, and draws the current subtitles.
 *
 * @param p         the player.
 * @param budget_ms time budget in milliseconds. With a budget the call returns as soon as it
 *                  has done some work (passes go on while they make progress), or when the
 *                  next frame has become due and been presented, or when the budget is spent,
 *                  never before, except that it returns at once when playback has ended. While
 *                  it waits it sleeps: until the next frame is due with the system clock, the
 *                  whole budget while the system clock is paused (near zero CPU), in steps of
 *                  2 ms while the backend's audio clock rules. With 0 or less it returns after
 *                  the first pass that did nothing (never sleeps).
 * @return #TAVO_PUMP_PROGRESS (0) when something was done; #TAVO_PUMP_IDLE (1) when nothing
 *         could be done (the next frame is not due, the queues are full, the decoders still
 *         hold frames, or the input ended while packets of an unselected stream remain
 *         queued); #TAVO_PUMP_ENDED (2) when playback has ended: the input is exhausted, every
 *         packet queue is empty and every selected video and audio stream has presented or
 *         written all it had (decoders drained, no frame held), so a host may stop at the first
 *         2 without losing the last frames; a subtitle that lasts longer does not hold the end
 *         back, and a seek starts playback again. Written is not heard: audio is written
 *         while less than 0.3 s lies ahead of the clock, so at 2 the device still holds up to
 *         about 0.3 s. A host that must play it out keeps its device running until its
 *         audio_clock reaches the end of the last write, which tavo_buffer_status() tells as
 *         "audio_written_ahead_ticks" falling to 0 (poll it; no further tavo_pump() is
 *         needed), and only then stops the device or calls tavo_close(); #TAVO_ERR_ARG
 *         (null), or the code of a
 *         decoder that cannot run (#TAVO_ERR_DECODE when none can be opened, #TAVO_ERR_NOMEM)
 *         with its message in tavo_last_error().
 *
 * Read errors and the demux guards do not make it fail. A read error records #TAVO_ERR_IO in
 * tavo_last_error() and the next pass reads again; errors that go on for the read timeout
 * ("read_timeout_ms", 5 s by default) or for 50 passes in a row are taken as the end of the
 * input (tavo_eof() 1, the last error kept), so playback then ends as at a clean end. A demux
 * guard sets tavo_eof() at once, records #TAVO_ERR_IO and shows in the status JSON
 * ("demux_guard_tripped"). A packet that fails to decode (a damaged or cut download) does not
 * make it fail either: it is skipped, counted in the status JSON's "decode_errors" and its
 * message kept in tavo_last_error() (#TAVO_ERR_DECODE), and playback goes on to the end; a
 * stream whose every packet fails plays nothing and ends with the input. After a decoder
 * failure the next call goes on; a failure does not cut a call short of its budget (the
 * failing pass counts as one that did nothing, the other streams still take their turn, and
 * the first failure is returned when the call ends). A stream whose decoder cannot be opened
 * (no decoder for its codec, parameters refused) fails one call only: it is given up (its
 * packets are read past) and the other selected streams play on; if nothing selected can
 * play, the next call returns #TAVO_PUMP_ENDED. When no video or audio stream plays but a
 * subtitle stream is selected, playback ends once the input is read and the clock passes the
 * end of the last cue (subtitle delay included), or the duration if sooner; with nothing
 * selected it ends at once. Every backend slot may be called from here. Pausing is the host's
 * job: tavo_pause() stops only the system
 * clock, so while paused stop calling tavo_pump() (see docs/backend.md).
 */
TAVO_API int32_t tavo_pump(tavo_player *p, int32_t budget_ms);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Clock
 * The playback clock, in ticks on the player timeline, follows one of three sources, chosen on
 * every reading: the backend's audio_clock (an audio stream is selected and the backend answers),
 * the end of the last presented video frame (no audio selected), or the system clock scaled by
 * the rate (the "clock_system" setting, or audio without an answering audio_clock). See
 * docs/backend.md, "The clock".
 * @{ */

/** Starts the system clock from where it stands (0 after open, the landing after a seek); does
 *  nothing when already playing. May call audio_clock. @return 0, #TAVO_ERR_ARG for null. */
TAVO_API int32_t tavo_play(tavo_player *p);

/** Stops the system clock at its current value; does nothing when not playing. It does not
 *  stop the pumps, the audio device or a clock that follows audio or video: the host pauses
 *  its own device and stops calling tavo_pump(). May call audio_clock.
 *  @return 0, #TAVO_ERR_ARG for null. */
TAVO_API int32_t tavo_pause(tavo_player *p);

/** 1 between tavo_play() and tavo_pause(), else 0 (also for null). */
TAVO_API int32_t tavo_is_playing(const tavo_player *p);

/** 1 once the demuxer reached the end of the input or a demux guard tripped (nothing more is
 *  read until a seek); 0 otherwise and for null. This is the end of reading, which comes
 *  before the end of playback: what was read still plays until tavo_pump() returns
 *  #TAVO_PUMP_ENDED (the status JSON then says "ended":1). */
TAVO_API int32_t tavo_eof(const tavo_player *p);

/** Sets the playback rate: greater than 0 and at most 8.0 (1.0 = normal). The clock stays
 *  continuous across the change. The system clock runs rate times as fast. The sound is
 *  time-stretched to the rate with its pitch kept (setting "audio_tempo", default true; FFmpeg's
 *  atempo filter), so that the device plays it rate times as fast as the media and the audio
 *  clock, read as at rate 1, paces the picture at the rate; the host's backend needs nothing
 *  for it. The change reaches the sound after what the device already holds (about 0.3 s). With
 *  "audio_tempo" false, below 1/128, and for S/PDIF passthrough, nothing is written at a rate
 *  other than 1 and the clock runs by the system clock. Call from the player's thread, not
 *  from a callback. @return 0; #TAVO_ERR_ARG for null or a rate outside the range (NaN
 *  included). */
TAVO_API int32_t tavo_set_rate(tavo_player *p, double rate);

/** Sets the audio delay in ticks, subtracted from the backend's audio clock: positive shows
 *  video and subtitles later relative to the sound, negative earlier. Applies to the audio
 *  clock only. @return 0, #TAVO_ERR_ARG for null. */
TAVO_API int32_t tavo_set_audio_delay(tavo_player *p, int64_t delay_ticks);

/** The playback clock now, in ticks; 0 for null. May call audio_clock. */
TAVO_API int64_t tavo_clock_now(tavo_player *p);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Decoding
 * @{ */

/**
 * Can a codec be decoded?
 * @param p          a player whose installed backend is asked too (hw_probe with a request in
 *                   which only `codec` is set), or null to ask about FFmpeg alone.
 * @param codec_name an FFmpeg codec name ("h264", "hevc") or decoder name ("libdav1d").
 * @return #TAVO_CODEC_HARDWARE (2) when the backend claims it (a codec name, not a decoder
 *         name; "force_sw" is not consulted), #TAVO_CODEC_SOFTWARE (1) when FFmpeg has a
 *         decoder, #TAVO_CODEC_UNSUPPORTED (0) otherwise and for a null or empty name.
 */
TAVO_API int32_t tavo_codec_supported(tavo_player *p, const char *codec_name);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Seek
 * @{ */

/**
 * Moves playback to a new position.
 *
 * @param p            the player.
 * @param target_ticks the position on the player timeline, clamped to 0..tavo_duration_ticks()
 *                     (only to 0 when the duration is unknown).
 * @param keyframe     #TAVO_SEEK_ACCURATE (0): with software video, decode forward from the key
 *                     frame before the target and land on the first frame at or after the
 *                     target minus half a frame (at most 3 s of decoding), the last frames of
 *                     the file included; #TAVO_SEEK_KEYFRAME (any other value): land on the
 *                     first frame of that key frame. A target at or before the first key frame
 *                     starts at the very beginning, and when the demuxer puts the reading
 *                     position later than asked (MPEG-TS does), the seek steps back until the
 *                     first frame lies at or before the target, in both modes. With hardware
 *                     video, or when no frame was found in time, it lands on the clamped target
 *                     and the frames before the target minus half a frame are passed over, not
 *                     presented; without video it lands on the clamped target.
 * @return 0; #TAVO_ERR_ARG for null or no demuxer; #TAVO_ERR_SEEK when the
 *         demuxer cannot seek ("av_seek_frame: ..."; a custom input without seek callback),
 *         in which case nothing else happened.
 *
 * On success every queue and decoder is emptied, held frames are released (hw_flush,
 * hw_frame_free), the backend hears audio_flush then (ABI 2) audio_discontinuity with the
 * clamped target (and audio_configure if an S/PDIF output cannot restart), the subtitle picture
 * comes down (subtitle_clear), a video decoder that had finished opens again (hw_probe,
 * hw_open), tavo_eof() is cleared, the
 * clock stands at the landing (tavo_last_seek_landed_ticks()) and keeps playing or paused as it
 * was, the subtitle cursors restart there and the epoch rises by 1. Playback may end and start
 * again: after #TAVO_PUMP_ENDED a seek plays on from the landing. A decoding error during
 * the landing is recorded in tavo_last_error() but the seek still succeeds. Decoded sound
 * starts at the landing to the sample: the first audio_write after the seek carries the landing
 * as its pts and begins with the sample FFmpeg's decode of the whole file has there. To that
 * end the audio is decoded from a preroll before the target (0.2 s plus the codec's own seek
 * preroll) and cut: the demuxer is positioned that much earlier, except in
 * #TAVO_SEEK_KEYFRAME mode with video and when the video's index has a key frame within the
 * preroll before the target (rather than decode a whole group of pictures more, the sound then
 * starts from that key frame's position, its first frame possibly decoded without a preroll).
 * S/PDIF bursts are not cut.
 */
TAVO_API int32_t tavo_seek(tavo_player *p, int64_t target_ticks, int32_t keyframe);

/**
 * Throws away everything queued and decoded without moving the demuxer: queues and decoders
 * are emptied (hw_flush, hw_frame_free), then audio_flush and (ABI 2) audio_discontinuity with
 * the clock (read through audio_clock); the epoch rises by 1. Reading goes on from where the demuxer is, so what was queued
 * is skipped; tavo_eof() and the clock are unchanged. It does not test for a closed handle.
 * @return 0, or #TAVO_ERR_ARG for null.
 */
TAVO_API int32_t tavo_flush(tavo_player *p);

/**
 * Loops playback: when it reaches B the engine goes back to A by itself, without a flush.
 *
 * @param p       the player.
 * @param a_ticks where the loop starts on the player timeline, >= 0 and before the duration
 *                (when it is known).
 * @param b_ticks where it ends, after a_ticks; -1 for the end of the input (a_ticks 0 with
 *                b_ticks -1 loops the whole file).
 * @param count   0 turns the loop off (a_ticks and b_ticks are not checked then); -1 loops for
 *                ever; n >= 1 makes n more jumps back, after which playback goes on past B to
 *                the end.
 * @return 0; #TAVO_ERR_ARG for null, no source, count below -1, a_ticks negative or not before
 *         the duration, or b_ticks neither -1 nor after a_ticks; #TAVO_ERR_UNAVAILABLE from
 *         inside a callback.
 *
 * The jump is seamless. The demuxer reads ahead from the key frame at or before A while the
 * last of the pass before B still plays; the sound written up to B (cut at B to the sample) stays
 * in the device, no audio_flush is made, and the sound from A (cut at A to the sample) is
 * written right after it, announced by (ABI 2) audio_discontinuity with the device time at
 * which it begins (the pts of the next audio_write; see docs/backend.md). The clock reads the old
 * pass until the device plays the jump, then the new one; video frames at or after B are not
 * presented, and the first frame from A is decoded ahead and presented when the clock reaches
 * it. Without audio the clock jumps with the picture (clock "video") or at B (clock "system").
 * Each jump posts a "loop" event (tavo_next_event()) and counts in the status JSON's "loop"
 * member. The loop is armed while playback is before B (or, when it is set, less than 0.5 s
 * past B, so that a B marked at the position playing takes effect at once): a tavo_seek() past
 * B plays on to the end, a seek before B (or into the loop) loops again at B. tavo_set_rate() changes nothing of
 * the loop: the loop is on the media timeline. Setting or clearing the loop while the engine is
 * already reading from A for the next jump repositions playback at the clock, as tavo_seek()
 * does. Thread: the player's.
 */
TAVO_API int32_t tavo_set_loop(tavo_player *p, int64_t a_ticks, int64_t b_ticks, int32_t count);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Frame stepping
 * @{ */

/**
 * Moves the picture by whole frames while paused: `frames` > 0 forward, < 0 back, and presents
 * (video_present) the frame FFmpeg's decoder gives at that index, the same picture as the line
 * of `ffmpeg -i FILE -f framemd5 -` with that number.
 *
 * @param p      the player.
 * @param frames frames to move from the frame shown last (before any since the open or the last
 *               seek: from just before the frame that is due next, so +1 shows that frame).
 *               At most 4096 back; 0 only pauses.
 * @return the number of frames moved (0 to |frames|): fewer than asked when the first or the
 *         last frame was reached, where the step stops and that frame is shown; 0 when it was
 *         shown already (nothing is presented then). #TAVO_ERR_ARG for null or no demuxer;
 *         #TAVO_ERR_RANGE when no video stream is selected ("step: no video stream is
 *         selected") or for more than 4096 frames back; #TAVO_ERR_UNSUPPORTED when the video is
 *         decoded by the backend (stepping needs FFmpeg's decoder: "force_sw" plays in
 *         software); #TAVO_ERR_SEEK when the source cannot seek or has no timestamps (back
 *         only), or when no frame came out within 10 s of decoding; #TAVO_ERR_DECODE when the
 *         decoder failed; #TAVO_ERR_UNAVAILABLE inside a callback.
 *
 * A playing player is paused first (tavo_is_playing() gives 0 afterwards, as with tavo_pause()).
 * After the step the clock (tavo_clock_now(), the status's "clock_ticks") stands at the
 * presented frame's time, and until tavo_play() or tavo_seek() the pump presents no further
 * frame and writes no audio; a further step goes on from that frame. The sound starts again at
 * that time: the backend hears audio_flush and (ABI 2) audio_discontinuity with it (after a
 * step to a kept frame, see below, only at tavo_play()), and on tavo_play() the audio written
 * begins there to the sample, in step with the picture, which goes on with the next frame.
 *
 * Cost. A step forward decodes the frames it passes, from where playback stands. A step back
 * repositions the demuxer and decodes from the key frame at or before the frame wanted up to
 * it, like an accurate tavo_seek() (and, as a seek does, raises the epoch and takes the subtitle
 * picture down); crossing back over a key frame decodes the stretch before it once more to
 * learn its frame times. Two things make further steps cheaper, both released by tavo_close():
 * - the times of the frames decoded so (8 bytes a frame, at most 8192 frames): steps back
 *   within that stretch decode only up to the frame wanted;
 * - the last decoded frames before the frame a step back landed on, and that frame (at most 32
 *   frames and no more than 64 MiB of pictures: 21 at 1080p 4:2:0): a step to one of them, back
 *   or forward, shows it without decoding. The decoder is then brought to the frame shown when
 *   it is needed: by tavo_play() (its first tavo_pump() decodes from the key frame before it,
 *   as a seek does) or by a step forward beyond the kept frames.
 * With 10 s between key frames, stepping back one frame at a time at 1080p decodes about 10
 * frames a step on average, against some 95 for each landing from the key frame
 * (bench/step.cpp).
 * Runs on the caller's thread; backend callbacks run inside it.
 */
TAVO_API int32_t tavo_step(tavo_player *p, int32_t frames);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Subtitles
 * Loading never touches playback. A source opened by path or URL is opened a second time, in a
 * demuxer context of its own that skips the payloads of every other stream, and read from the
 * first call that needs cues (tavo_sub_count(), tavo_sub_json(), tavo_sub_text(),
 * tavo_next_subtitle(), tavo_render_subtitle(), or tavo_pump() with a subtitle stream selected)
 * to the end of the source, without a packet limit: a query waits at most about a second for
 * it, and what it has not reached by then arrives with later queries and while a selected
 * subtitle stream is pumped. When the loading starts from tavo_pump() or tavo_render_subtitle()
 * (a subtitle selected during playback), the reading begins 10 s before the position, at the
 * place the container's index gives, so that the first cue is drawn after little reading; it
 * goes on to the end, then reads the part before, and once it is done the cue lists are in
 * file order as if read from the start (cue numbers of tavo_sub_json() can change until then).
 * A source read through tavo_io is read once only, by playback: its
 * cues are taken from the packets tavo_pump() reads, so the queries answer from what has been
 * read so far (after a seek back, events read again are not stored twice). A path source that
 * cannot be opened a second time (standard input, "pipe:", a server that refuses) is loaded the
 * same way, from the pump's packets. The second open is bounded by "open_timeout_ms" (5 s when
 * it is 0) and each of its reads by "read_timeout_ms". At most 4096 cues are kept per stream.
 * Bitmap cues (DVB, PGS, DVD, XSUB) are kept compressed and decoded when they are drawn. Text
 * that is not UTF-8 is read by the "sub_charenc" setting. Reported cue times include the
 * subtitle delay.
 * @{ */

/**
 * Draws the subtitles of the selected primary and secondary streams at `time_ticks`
 * (player timeline) through the backend, as tavo_pump() does at the clock. Every cue active at
 * that time, of both streams, is in one RGBA picture (the secondary stream laid out at the top
 * of the frame, so the two never collide). A new picture goes to subtitle_overlay whenever the
 * set of active cues changes, with start = the time of that change and duration = the time to
 * the next change (the earliest end or start among the active and the next cues), and while
 * libass reports that an animated text cue (`\move`, `\fad`, karaoke) changes; subtitle_clear
 * only when neither stream shows anything. A picture that stays on screen unchanged is not
 * drawn again and is no work for tavo_pump().
 * While a video stream is selected, pictures come in that video frame's pixels (text drawn at
 * the frame size, image cues scaled from their stream's canvas); without video, text is drawn
 * on a 1280x720 frame and image cues keep their canvas coordinates.
 * @return #TAVO_SUB_SHOWN (0) when a cue is on screen, #TAVO_SUB_NOTHING (1) when none is
 *         (a rendering failure counts as nothing; its message is in tavo_last_error()),
 *         #TAVO_ERR_ARG for null.
 */
TAVO_API int32_t tavo_render_subtitle(tavo_player *p, int64_t time_ticks);

/** Number of cues over all subtitle streams (embedded and external, in table order); loads the
 *  cues (see above): for custom input, those read so far. 0 for null. Cue numbers run from 0
 *  to this minus 1. */
TAVO_API int32_t tavo_sub_count(tavo_player *p);

/** The stream index of the stream that holds cue number `cue`, or #TAVO_NO_STREAM (-1) for
 *  null, a negative or too large number. Does not load cues: -1 for every number before they
 *  are loaded. */
TAVO_API int32_t tavo_sub_index_at(tavo_player *p, int32_t cue);

/**
 * Cue number `cue` as JSON: "stream", "start_ticks", "end_ticks" (delay included), "kind"
 * ("text" or "image"), "w", "h", "x", "y" (picture cues: the union of all rectangles of the
 * event), "text", "ass", and for picture cues "canvas_w", "canvas_h" (the canvas that x, y, w,
 * h lie on) (docs/json.md); "{}" for null or no such cue. Loads the cues. Report buffer, as
 * tavo_info_json().
 */
TAVO_API const char *tavo_sub_json(tavo_player *p, int32_t cue);

/** Cue number `cue` as plain text: the text of the event with ASS override tags and drawings
 *  removed and `\N` as a line break (no event-line fields, no mov_text length prefix); "" for
 *  picture cues and for null. Loads the cues. Valid until tavo_close(). */
TAVO_API const char *tavo_sub_text(tavo_player *p, int32_t cue);

/** Shifts every subtitle by `delay_ticks`, clamped to -600 s..600 s (+-6,000,000,000 ticks):
 *  positive shows subtitles later. The picture on screen comes down (subtitle_clear) and the
 *  current cue is drawn again at the next pump. @return 0, #TAVO_ERR_ARG for null. */
TAVO_API int32_t tavo_set_subtitle_delay(tavo_player *p, int64_t delay_ticks);

/** The subtitle delay in ticks; 0 for null. */
TAVO_API int64_t tavo_subtitle_delay(const tavo_player *p);

/**
 * Walks the cues of one stream in order with a cursor of its own, copying each as a JSON
 * object (as tavo_sub_json() without "w", "h", "x", "y"; picture cues keep "canvas_w" and
 * "canvas_h") into the host's buffer.
 * @param p        the player.
 * @param stream   a subtitle stream index, or negative for the selected primary subtitle.
 * @param buf      receives the NUL-terminated JSON text.
 * @param buf_size size of `buf` in bytes.
 * @return #TAVO_SUB_SHOWN (0) when a cue was written and the cursor advanced; #TAVO_SUB_END (2)
 *         when the stream has no further cue; #TAVO_ERR_ARG for null arguments or a buffer too
 *         small for the text ("next subtitle: the cue needs N bytes"; the cursor stays: call
 *         again with a buffer of at least N bytes);
 *         #TAVO_ERR_RANGE for an index that is not a subtitle stream (or a negative index
 *         with no primary subtitle selected); #TAVO_ERR_NOMEM.
 *
 * Loads the cues. The walk starts at the first cue and returns only cues that end after the
 * last seek's landing (delay included): after every seek it restarts at the first cue still on
 * screen at the landing and skips, further on in the list, cues that ended before it.
 * #TAVO_SUB_END while a custom input has not been read further: cues read later come with
 * later calls.
 */
TAVO_API int32_t tavo_next_subtitle(tavo_player *p, int32_t stream, char *buf, int32_t buf_size);

/**
 * Adds a subtitle file (SRT, ASS, WebVTT, ... any format FFmpeg reads) as one more subtitle
 * stream at the end of the table; at most 8 files per player. The whole file is decoded now
 * (however long; other streams of the file are skipped) and not read again; text that is not
 * UTF-8 is read by the "sub_charenc" setting; the new stream is not selected (select it with
 * tavo_select()). The add is bounded like an open: opening the file and reading its stream
 * information by "open_timeout_ms" (by "read_timeout_ms", 5 s by default, when that is 0),
 * each packet read by "read_timeout_ms", and a custom input's `interrupt` on the player stops
 * it too. A FIFO or device is read without blocking, so a silent writer ends at the deadline.
 * @return the new stream index (the former tavo_nb_streams()); #TAVO_ERR_ARG for a null player
 *         or a null or empty path; #TAVO_ERR_NOMEM "external subtitle: 8 already added" or
 *         "... stream table full"; #TAVO_ERR_OPEN "external subtitle open: ..." (also when the
 *         open deadline passed), "external subtitle: no stream info" or "external subtitle: no
 *         subtitle stream"; #TAVO_ERR_DECODE "external subtitle: no decoder"; #TAVO_ERR_IO
 *         "external subtitle: reading stopped by the read timeout or the host" or "external
 *         subtitle: a read of the file failed" (a read that failed anywhere in the file: an
 *         incomplete file is not added, so nothing was added).
 */
TAVO_API int32_t tavo_add_external_subtitle(tavo_player *p, const char *path);

/**
 * Adds a subtitle file read through host callbacks, as tavo_add_external_subtitle(). The
 * callbacks are called only during this call (read required; seek, size and interrupt
 * optional), with the same deadlines; the record is copied, and `io->user` must stay valid
 * until tavo_close(). A `read` that returns more than it was asked for stops the add with
 * #TAVO_ERR_IO "custom input: read returned N bytes, more than the M asked for". As for
 * tavo_open_io(), the file consists of the bytes the callbacks deliver: a format that names
 * other resources (a playlist, an ffconcat list) is refused rather than opening them.
 * @param p    the player.
 * @param io   the callbacks, as for tavo_open_io().
 * @param name a file name used as a format hint and reported as the stream's "file"; null
 *             gives the hint "sub.srt" and the file name "external".
 * @return the new stream index or a negative code as tavo_add_external_subtitle()
 *         ("external subtitle (io) open: ..." when the format is not recognised).
 */
TAVO_API int32_t tavo_add_external_subtitle_io(tavo_player *p, const tavo_io *io, const char *name);

/** @} */
/* ------------------------------------------------------------------------------------------ */
/** @name Tools
 * Offline work inside one call; the frame grab and the checksums use the player's demuxer.
 * @{ */

/**
 * Decodes the selected video stream's first frame at or after `time_ticks` (the first frame of
 * the stream for a time before it) and scales it to RGBA (4 bytes per pixel R, G, B, A; rows
 * width x 4 bytes, no padding). The frame is found as a seek lands (tavo_seek()), on every
 * container, raw elementary streams included.
 * @param p          the player; its selected video stream is grabbed.
 * @param time_ticks position on the player timeline; negative means the clock now.
 * @param width      output width, 0 or less for the upright width.
 * @param height     output height, 0 or less for the upright height.
 * @param out        destination, or null to ask for the size.
 * @param out_size   size of `out` in bytes.
 * @return the image size width x height x 4: without decoding when `out` is null or smaller,
 *         else after writing it; #TAVO_ERR_ARG (null, no demuxer); #TAVO_ERR_RANGE "grab: no
 *         video stream" when no video is selected; #TAVO_ERR_OPEN when the size is unusable;
 *         #TAVO_ERR_SEEK "grab: seek failed"; #TAVO_ERR_DECODE ("grab: no frame decoded at N
 *         ticks" when no frame was found within 3 s of decoding, or no decoder).
 *
 * The picture is upright, as `ffmpeg` shows it: a stream whose display matrix turns it (the
 * stream JSON's "rotation" within a degree of a multiple of 90) is turned before it is scaled,
 * and its upright size is the coded size with width and height exchanged for a quarter turn.
 *
 * It decodes with a software decoder of its own (one thread), then seeks the player back to
 * the clock (read through audio_clock) in accurate mode, with that seek's callbacks
 * (audio_flush, subtitle_clear, ...) and epoch step. A failed grab keeps its own message as
 * the last error, whatever that seek back does.
 */
TAVO_API int32_t tavo_grab_frame(tavo_player *p, int64_t time_ticks, int32_t width, int32_t height,
                                 uint8_t *out, int32_t out_size);

/**
 * As tavo_grab_frame(), written to a file: PNG when FFmpeg has a PNG encoder, else binary PPM.
 * @return #TAVO_GRAB_PNG (1) or #TAVO_GRAB_PPM (2); #TAVO_ERR_IO "grab: cannot write PATH";
 *         #TAVO_ERR_ARG for a null path; the codes of tavo_grab_frame().
 */
TAVO_API int32_t tavo_grab_frame_to_file(tavo_player *p, int64_t time_ticks, int32_t width,
                                         int32_t height, const char *path);

/**
 * Grabs the selected video stream at many times in one call, as a contact sheet needs: the
 * times are visited in increasing order with one software decoder (one thread), which goes on
 * decoding forward from the frame it took last while no key frame lies before the next time,
 * and the player is seeked back to the clock once, at the end, as tavo_grab_frame() does.
 * Each picture is the one tavo_grab_frame() gives for its time, pixel for pixel.
 * @param p           the player; its selected video stream is grabbed.
 * @param times_ticks `count` positions on the player timeline, in any order, repeats allowed;
 *                    a negative one means the clock now.
 * @param count       number of times, at least 1.
 * @param width       output width of every picture, 0 or less for the upright width.
 * @param height      output height, 0 or less for the upright height.
 * @param flags       0, or #TAVO_GRAB_KEYFRAME: each picture is the key frame at or before its
 *                    time (the first key frame for a time before it), found by reading packets
 *                    and decoding that key frame alone, with no forward decode; a source
 *                    without timestamps (a raw elementary stream) gives the exact frames.
 * @param out         destination of `count` pictures of width x height x 4 bytes (RGBA as in
 *                    tavo_grab_frame()), one after the other in the order of `times_ticks`; null
 *                    to ask for the size of one picture.
 * @param out_size    size of `out` in bytes.
 * @return the number of pictures grabbed (1..count); a picture that could not be grabbed (a
 *         time after the last frame) is left all zero, alpha included, where a grabbed one is
 *         opaque, and the last error tells why. The size of one picture when `out` is null,
 *         without decoding. #TAVO_ERR_ARG (null player, no demuxer, no times, count < 1, an
 *         unknown flag, or `out_size` below count pictures); when no picture was grabbed, the
 *         code of the last failure, as tavo_grab_frame() reports it.
 */
TAVO_API int32_t tavo_grab_frames(tavo_player *p, const int64_t *times_ticks, int32_t count,
                                  int32_t width, int32_t height, int32_t flags, uint8_t *out,
                                  int64_t out_size);

/**
 * Lists an MD5 of every decoded frame of a video stream in FFmpeg's framemd5 format (the
 * output of `ffmpeg -i FILE -map 0:v:0 -f framemd5 -`), read with tavo_framemd5_text().
 * @param p       the player.
 * @param stream  a video stream index.
 * @param pix_fmt an FFmpeg pixel format name ("rgb24") to convert each frame to before
 *                hashing, or null / "" for the decoder's own format.
 * @return 0 when at least one frame was listed, 2 when none was; #TAVO_ERR_RANGE for a bad
 *         index; #TAVO_ERR_ARG for null, a stream that is not video or an unknown format name;
 *         a decoder open code; #TAVO_ERR_SEEK "framemd5: cannot go back to the first frame: ..."
 *         when the demuxer finds no way back to the start (the text then holds the header only).
 *
 * It goes back to the very first frame (positioned as a seek to 0, so an MPEG-TS file with a
 * start offset or a raw elementary stream is listed from its first frame), decodes the whole
 * stream in software with the stream's playback decoder ("decode_threads" does not change the
 * list; a hardware decoder on it is closed with hw_close, without a fallback entry), drains the
 * decoder at the end, and leaves the demuxer there: seek before playing again. The frames
 * are hashed as decoded, never turned by a display matrix: the frames and checksums are those
 * of `ffmpeg -noautorotate -threads 1 -i FILE -map 0:v:0 -f framemd5 -` (the option matters
 * only for a stream with a "rotation"). A source that cannot seek to its start by time (a
 * Matroska file cut short, without its index) is read again from its first byte; a packet that
 * fails to decode is skipped and the walk goes on, so a damaged or cut file lists every frame
 * that decodes; a frame that comes out without any timestamp is placed one frame duration
 * after the frame before it.
 */
TAVO_API int32_t tavo_framemd5(tavo_player *p, int32_t stream, const char *pix_fmt);

/** The text of the last tavo_framemd5(): header lines beginning with "#", then one line per
 *  frame "0, dts, pts, duration, size, md5". "" before any and for null. Valid until the next
 *  tavo_framemd5() or tavo_close(). */
TAVO_API const char *tavo_framemd5_text(tavo_player *p);

/**
 * Writes a new media file with the video of one file and the audio of another, without
 * decoding: the best video stream of `video_path` and the best audio stream of `audio_path`
 * are copied packet by packet, interleaved by decoding time. Needs no player.
 * @param video_path  the file whose best video stream is copied.
 * @param audio_path  the file whose best audio stream is copied.
 * @param out_path    the file to write (replaced when it exists).
 * @param format_name an FFmpeg muxer name ("matroska", "mp4"), or null (or a name FFmpeg does
 *                    not know) to choose it from the extension of `out_path`.
 * @return 0; #TAVO_ERR_ARG (a null path), #TAVO_ERR_OPEN (an input cannot be opened, no muxer,
 *         the header cannot be written), #TAVO_ERR_RANGE (no video / no audio in the input),
 *         #TAVO_ERR_NOMEM, #TAVO_ERR_IO (the output cannot be written); the message is in
 *         tavo_combine_last_error().
 */
TAVO_API int32_t tavo_combine(const char *video_path, const char *audio_path, const char *out_path,
                              const char *format_name);

/** The message of the last tavo_combine() on this thread ("no audio in b.mkv"), "" after a
 *  success. Per-thread static buffer: valid until the next tavo_combine() on that thread. */
TAVO_API const char *tavo_combine_last_error(void);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* TAVO_H */
