// Words for `tavo play`: the one-line summary at the end of a run and the details of its
// progress line, both read from the status JSON.
#include <yyjson.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli.hpp"
#include "json.hpp"

namespace {

long long num(yyjson_val *obj, const char *key) { return cli_json_int(obj, key); }
std::string str(yyjson_val *obj, const char *key) { return cli_json_str(obj, key); }

std::string codec_of(tavo_player *p, long long index) {
    // The parsed stream is freed on return, so the codec is handed back as a string of its own.
    cli_json s(tavo_stream_json(p, static_cast<int32_t>(index)));
    return str(s.root(), "codec");
}

// The decoders entry of a stream, or null.
yyjson_val *decoder_of(yyjson_val *status, long long index) {
    // The entry returned belongs to the parsed status and must not be used after it is freed.
    // Without a decoders array the loop does not run and the result is null.
    size_t i, n;
    yyjson_val *d;
    yyjson_arr_foreach(yyjson_obj_get(status, "decoders"), i, n, d) {
        if (num(d, "index") == index) return d;
    }
    return nullptr;
}

// One fallback of the log in words. A backend that does not claim a codec is the normal case
// of a host without that hardware decoder, and is said so, not reported as a failure.
std::string fallback_text(tavo_player *p, yyjson_val *f, long long video) {
    const long long stream = num(f, "stream");
    const std::string at = cli_clock_text(num(f, "at_ticks"));
    const std::string what = "stream " + std::to_string(stream) + " (" + codec_of(p, stream) + ")";
    switch (num(f, "reason")) {
    case TAVO_FALLBACK_DECLINED:
        return what + " decoded in software: the backend does not decode it in hardware";
    case TAVO_FALLBACK_OPEN_FAILED:
        return "the hardware decoder of " + what + " failed to open; decoded in software";
    case TAVO_FALLBACK_RUNTIME:
        // The same reason covers two cases, told apart by the stream: the selected video lost its
        // hardware decoder, any other stream lost its S/PDIF output.
        if (stream == video) return "hardware decoding of " + what + " failed at " + at + "; went on in software";
        return "S/PDIF output of " + what + " failed at " + at + "; went on as PCM";
    // A reason this switch does not know still gets a neutral sentence with its time.
    default:
        return what + " fell back at " + at;
    }
}

}  // namespace

std::string play_end_words(const std::string &reason) {
    if (reason == "read_error") return "reading the input failed";
    if (reason == "timeout") return "a read of the input timed out";
    if (reason == "interrupted") return "reading the input was interrupted";
    if (reason == "nothing_playable") return "no selected stream could be decoded";
    // Other reasons pass through unchanged, so a code without words here still shows up in the
    // summary.
    return reason;
}

// An empty reason and end_of_input count as success. Any other value is a failure, including one
// that play_end_words has no words for.
bool play_end_failed(const std::string &reason) { return !reason.empty() && reason != "end_of_input"; }

std::string play_summary(tavo_player *p, long long played_from) {
    // One parsed status serves the whole summary, so its figures belong to the same moment and the
    // later codec_of calls cannot overwrite them.
    cli_json st(tavo_status_json(p));
    yyjson_val *root = st.root();
    yyjson_val *sel = yyjson_obj_get(root, "selected");
    // A negative index stands for no stream. 0 is a real stream, which is why the tests below use
    // >= 0.
    const long long video = num(sel, "video"), audio = num(sel, "audio");
    const long long clock = num(root, "clock_ticks"), duration = num(root, "duration_ticks");
    const std::string reason = str(root, "end_reason");
    std::string out = "played " + cli_clock_text(played_from) + " to " + cli_clock_text(clock) + " of " +
                      cli_clock_text(duration);
    // A failure is reported ahead of the end of the file, so a run with both shows only the reason
    // it stopped.
    if (play_end_failed(reason)) out += " (stopped: " + play_end_words(reason) + ")";
    else if (num(root, "eof")) out += " (the end)";
    if (video >= 0) {
        out += ": " + std::to_string(num(root, "presented")) + " frames presented, " +
               std::to_string(num(root, "dropped")) + " dropped";
        if (num(root, "repeated")) out += ", " + std::to_string(num(root, "repeated")) + " repeated";
        yyjson_val *d = decoder_of(root, video);
        // Without a decoder entry the video is described as decoded in software.
        const bool sw = d ? num(d, "software") != 0 : true;
        const std::string codec = codec_of(p, video);
        out += "; video " + codec + (sw ? " decoded in software" : " decoded in hardware");
        if (sw && d && num(d, "fallback_reason") == TAVO_FALLBACK_DECLINED)
            out += " (the backend does not decode " + codec + " in hardware)";
    } else {
        out += ": no video";
    }
    if (audio >= 0) {
        const std::string mode = str(root, "audio_out");
        // 10 is the length of "bitstream:", so only the prefix is compared. A shorter or empty
        // mode simply differs and is called PCM.
        out += "; audio " + codec_of(p, audio) + " as " + (mode.compare(0, 10, "bitstream:") == 0 ? "an S/PDIF bitstream" : "PCM");
    }
    size_t i, n;
    yyjson_val *f;
    yyjson_arr_foreach(yyjson_obj_get(root, "fallbacks"), i, n, f) {
        if (num(f, "reason") == TAVO_FALLBACK_DECLINED && num(f, "stream") == video) continue;  // said above
        out += "; " + fallback_text(p, f, video);
    }
    if (num(root, "demux_guard_tripped")) out += "; reading stopped early: " + std::string(tavo_last_error(p));
    return out;
}

std::string play_progress_extra(tavo_player *p, double *fraction, long long from, long long until) {
    cli_json st(tavo_status_json(p));
    yyjson_val *root = st.root();
    // This return leaves *fraction untouched, so the caller must give it a value beforehand.
    if (!yyjson_is_obj(root)) return "";
    const long long pos = num(root, "clock_ticks"), dur = num(root, "duration_ticks");
    // The run ends at until when that is set (not negative) and lies before the duration, or when
    // the duration is unknown. From 10 s with until 30 s in a 100 s file, a clock at 15 s gives 5
    // / 20 = 0.25. With no usable end the fraction is 0. It may leave the range 0 to 1 when the
    // clock is outside the span; cli_progress::update clamps it.
    const long long end = until >= 0 && (dur <= 0 || until < dur) ? until : dur;
    *fraction = end > from ? static_cast<double>(pos - from) / static_cast<double>(end - from) : 0.0;
    const long long video = num(yyjson_obj_get(root, "selected"), "video");
    // The dash stays when the video has no decoder entry or its decoder is not open.
    const char *decoder = "-";
    if (yyjson_val *d = decoder_of(root, video))
        if (num(d, "open")) decoder = num(d, "software") ? "sw" : "hw";
    const std::string audio = str(root, "audio_out");
    char buf[256];
    // Ticks are ten millionths of a second: 25000000 prints as 2.50. Text beyond the buffer is cut
    // off.
    snprintf(buf, sizeof buf, "%.2f / %.2f s  presented %lld  dropped %lld  video %s  audio %s", pos / 1e7, dur / 1e7,
             num(root, "presented"), num(root, "dropped"), decoder, audio.empty() ? "-" : audio.c_str());
    return buf;
}
