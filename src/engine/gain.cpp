// The gain of the PCM written to the backend: the "volume" and "mute" settings and the
// ReplayGain of the playing stream, multiplied into the interleaved float samples right before
// audio_write. S/PDIF passthrough writes compressed bursts and never comes here.
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/replaygain.h>
}

#include "core/compat.hpp"
#include "engine/engine.hpp"

namespace {

// A gain or peak tag as written by taggers: "-8.50 dB", "+6 dB", "0.988";
// read without the host's locale. False when the text does not start with a number.
bool parse_tag_number(const char *s, double *out) {
    if (!s) return false;
    while (*s == ' ' || *s == '\t') s++;
    double sign = 1.0;
    if (*s == '+' || *s == '-') sign = *s++ == '-' ? -1.0 : 1.0;
    double v = 0.0;
    bool digits = false;
    for (; *s >= '0' && *s <= '9'; s++, digits = true) v = v * 10.0 + (*s - '0');
    if (*s == '.' || *s == ',') {
        double scale = 0.1;
        for (s++; *s >= '0' && *s <= '9'; s++, scale /= 10.0, digits = true) v += (*s - '0') * scale;
    }
    if (!digits || !std::isfinite(v)) return false;
    *out = sign * v;
    return true;
}

// A tag of the stream, else of the container (keys compared without case).
bool tag_number(const AVStream *st, const AVFormatContext *fmt, const char *key, double *out) {
    const AVDictionaryEntry *e = st ? av_dict_get(st->metadata, key, nullptr, 0) : nullptr;
    if (e && parse_tag_number(e->value, out)) return true;
    e = fmt ? av_dict_get(fmt->metadata, key, nullptr, 0) : nullptr;
    return e && parse_tag_number(e->value, out);
}

struct gain_peak {
    bool has_gain = false, has_peak = false;
    double gain_db = 0.0, peak = 0.0;
};

// The track's or album's gain and peak: FFmpeg's ReplayGain side data where it gives them (it
// is FFmpeg's own reading of the tags, or of the LAME header of an MP3), else the tags.
gain_peak read_gain(const AVStream *st, const AVFormatContext *fmt, bool album) {
    gain_peak g;
    size_t size = 0;
    const uint8_t *sd = tavo_stream_side_data(st, AV_PKT_DATA_REPLAYGAIN, &size);
    if (sd && size >= sizeof(AVReplayGain)) {
        AVReplayGain rg;
        memcpy(&rg, sd, sizeof rg);
        const int32_t gain = album ? rg.album_gain : rg.track_gain;
        const uint32_t peak = album ? rg.album_peak : rg.track_peak;
        if (gain != INT32_MIN) {
            g.has_gain = true;
            g.gain_db = gain / 100000.0;
        }
        if (peak != 0) {
            g.has_peak = true;
            g.peak = peak / 100000.0;
        }
    }
    if (!g.has_gain) g.has_gain = tag_number(st, fmt, album ? "REPLAYGAIN_ALBUM_GAIN" : "REPLAYGAIN_TRACK_GAIN", &g.gain_db);
    if (!g.has_peak) g.has_peak = tag_number(st, fmt, album ? "REPLAYGAIN_ALBUM_PEAK" : "REPLAYGAIN_TRACK_PEAK", &g.peak);
    return g;
}

}  // namespace

double tavo_replaygain_factor(const tavo_player *p, const tavo_stream *s) {
    const char *mode = p->cfg.replaygain;
    const bool album = !strcmp(mode, "album");
    if ((!album && strcmp(mode, "track") != 0) || !s || !s->st) return 1.0;
    gain_peak g = read_gain(s->st, p->src.fmt, album);
    if (album && !g.has_gain) g = read_gain(s->st, p->src.fmt, false);  // no album gain: the track's
    if (!g.has_gain) return 1.0;
    double factor = std::pow(10.0, (g.gain_db + p->cfg.replaygain_preamp) / 20.0);
    if (p->cfg.replaygain_clip && g.has_peak && g.peak > 0.0 && g.peak * factor > 1.0) factor = 1.0 / g.peak;
    return std::isfinite(factor) ? factor : 1.0;
}

double tavo_audio_gain_db(const tavo_player *p) {
    const int32_t a = p->eng.sel_audio;
    if (a < 0 || a >= p->nb_streams || p->streams[a].pt.pt_mode == k_pt_bitstream) return 0.0;
    return 20.0 * std::log10(tavo_replaygain_factor(p, &p->streams[a]));
}

void tavo_audio_gain_apply(const tavo_player *p, const tavo_stream *s, float *pcm, int64_t count) {
    const double volume = p->cfg.mute ? 0.0 : p->cfg.volume;
    const float g = static_cast<float>(volume * tavo_replaygain_factor(p, s));
    if (g == 1.0f || !pcm) return;
    for (int64_t i = 0; i < count; i++) pcm[i] *= g;
}
