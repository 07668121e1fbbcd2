// The event queue's part of the player record (report/events.cpp is its only writer): a fixed
// ring of small records that the engine fills through tavo_event_post and the host empties with
// tavo_next_event, which formats one record as JSON at a time.
#pragma once
#include <cstdint>

#include "util/buf.hpp"

// Events held until the host reads them. Events are rare (a seek, a fallback, an error, a
// change of buffering, the end), so a host that reads between pumps never comes near the
// bound; a host that does not read at all loses the oldest first and keeps the newest, the end
// of playback included, with the count of those lost on the next event it reads. 64 records
// are 16 KB of the player record and no allocation ever.
constexpr int32_t k_event_ring = 64;
constexpr int32_t k_event_text = 192;  // message bytes kept per event, cut before a split character

enum tavo_event_kind : int32_t {
    k_event_end = 1,         // playback ended (reason, code, message)
    k_event_error,           // a failure (code, message, stream, whether playback goes on)
    k_event_warning,         // something was skipped or replaced (what, stream, value, ticks)
    k_event_selection,       // the engine changed the selection (what = why)
    k_event_seek,            // a seek landed (ticks = target, value = landed)
    k_event_buffering_start, // a selected queue ran empty before the end of the input (stream)
    k_event_buffering_end,   // playback goes on (value = the wait in ms)
    k_event_subtitle_added,  // an external subtitle became a stream (stream, text = its file)
    k_event_reconnect,       // a network source is opened again (value = byte offset, code = attempt)
    k_event_source_changed,  // the queued source took over (value = source_index, text = its name)
    k_event_loop,            // a loop jumped back (ticks = to, value = from, code = jumps still to make)
};

// Why playback ended: "end_reason" of the status and "reason" of the end event.
enum tavo_end_reason : int32_t {
    k_end_none = 0,          // playback has not ended
    k_end_of_input,          // the input ended (or a demux guard stopped a looping container)
    k_end_read_error,        // reading the source failed and kept failing
    k_end_timeout,           // a read did not end within its deadline
    k_end_interrupted,       // the host cut the read short
    k_end_nothing_playable,  // no selected stream could be decoded
};

// The "what" of a warning, and the "why" of a selection change.
enum tavo_event_what : int32_t {
    k_warn_fallback = 1,      // stream moved from hardware to software (value = TAVO_FALLBACK_*)
    k_warn_damaged_packet,    // a damaged packet was skipped (value = skipped so far on the stream)
    k_warn_late_audio,        // audio came late and was dropped or trimmed (value = ticks dropped)
    k_warn_decoder_missing,   // a stream has no decoder (code, message)
    k_warn_callback_refused,  // a call from inside a callback was refused (code, message)
    k_sel_no_decoder = 101,   // a stream that cannot be decoded was dropped from the selection
    k_sel_default,            // the engine made its default choice
};

struct tavo_event {
    int32_t kind;
    int32_t what;
    int32_t stream;
    int32_t code;
    int32_t sel[4];       // selection events: video, audio, primary and secondary subtitle
    int64_t ticks;
    int64_t value;
    int64_t clock_ticks;  // the clock's last reading when the event was posted
    uint32_t epoch;
    char text[k_event_text];
};

struct tavo_events {
    tavo_event ring[k_event_ring];
    int32_t head;   // the oldest event
    int32_t count;  // events waiting
    int64_t lost;   // events dropped since the last one read
    // the end of the input as the demux step saw it, and the end of playback once reached
    int32_t input_end;     // tavo_end_reason, k_end_none while the input goes on
    int32_t input_code;
    char input_text[k_event_text];
    int32_t end_reason;    // k_end_none until tavo_pump reported the end
    // the last error event, so that a failure repeated pass after pass is told once
    int32_t last_err_code;
    char last_err_text[k_event_text];
    // the last warning, so that a fallback made again on every pump is told once
    int32_t last_warn_what, last_warn_stream, last_warn_code;
    int64_t last_warn_value;
    tavo_buf text;  // the text of the last tavo_next_event
};
