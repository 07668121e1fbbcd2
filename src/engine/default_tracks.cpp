// The streams a source plays when the host has chosen none: the video stream, the audio stream
// and a subtitle that the viewer is meant to see.
//
// Audio: the first stream in the viewer's language order ("audio_lang"), else the stream the
// file flags as default, else the first. Subtitles, in the manner of common players: the first
// in the "sub_lang" order; else a forced track (in the audio's language, or without one); else a
// track flagged default; else none. Forced subtitles carry the lines a viewer needs whatever
// the language (signs, foreign dialogue), so they are shown without being asked for.
#include <cctype>
#include <cstring>

#include "engine/audio_landing.hpp"
#include "engine/engine.hpp"
#include "player/player.hpp"

namespace {

// Two- and three-letter codes (ISO 639-1, 639-2/B, 639-2/T) of the common languages, so that
// "en" finds a track tagged "eng" and "de" one tagged "ger" or "deu".
constexpr const char *k_lang_codes[][3] = {
    {"en", "eng", "eng"}, {"de", "ger", "deu"}, {"fr", "fre", "fra"}, {"es", "spa", "spa"}, {"it", "ita", "ita"},
    {"pt", "por", "por"}, {"nl", "dut", "nld"}, {"sv", "swe", "swe"}, {"no", "nor", "nor"}, {"da", "dan", "dan"},
    {"fi", "fin", "fin"}, {"pl", "pol", "pol"}, {"cs", "cze", "ces"}, {"sk", "slo", "slk"}, {"hu", "hun", "hun"},
    {"ro", "rum", "ron"}, {"el", "gre", "ell"}, {"tr", "tur", "tur"}, {"ru", "rus", "rus"}, {"uk", "ukr", "ukr"},
    {"ja", "jpn", "jpn"}, {"zh", "chi", "zho"}, {"ko", "kor", "kor"}, {"ar", "ara", "ara"}, {"he", "heb", "heb"},
    {"hi", "hin", "hin"}, {"th", "tha", "tha"}, {"vi", "vie", "vie"}, {"id", "ind", "ind"}, {"fa", "per", "fas"},
    {"hr", "hrv", "hrv"}, {"sr", "srp", "srp"}, {"bg", "bul", "bul"}, {"ca", "cat", "cat"}, {"is", "ice", "isl"},
};

bool same_code(const char *a, size_t alen, const char *b) {
    if (strlen(b) != alen) return false;
    for (size_t i = 0; i < alen; i++)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Whether the track's language tag names the language of the code want (alen bytes).
bool lang_matches(const char *tag, const char *want, size_t alen) {
    if (!tag || !*tag || alen == 0) return false;
    if (same_code(want, alen, tag)) return true;
    for (const auto &row : k_lang_codes) {
        bool want_in = false, tag_in = false;
        for (const char *c : row) {
            want_in = want_in || same_code(want, alen, c);
            tag_in = tag_in || same_code(tag, strlen(tag), c);
        }
        if (want_in && tag_in) return true;
    }
    return false;
}

const char *lang_of(const tavo_stream &s) {
    const AVDictionaryEntry *e = s.st ? av_dict_get(s.st->metadata, "language", nullptr, 0) : nullptr;
    return e ? e->value : nullptr;
}

int disposition(const tavo_stream &s) { return s.st ? s.st->disposition : 0; }

// The first stream of the kind whose language comes earliest in the comma-separated list.
int32_t by_language(const tavo_player *p, int32_t kind, const char *list) {
    for (const char *piece = list; piece && *piece;) {
        while (*piece == ',' || *piece == ' ') piece++;
        size_t n = strcspn(piece, ", ");
        for (int32_t i = 0; n && i < p->nb_streams; i++)
            if (p->streams[i].kind == kind && lang_matches(lang_of(p->streams[i]), piece, n)) return i;
        piece += n;
    }
    return -1;
}

int32_t first_with(const tavo_player *p, int32_t kind, int flag) {
    for (int32_t i = 0; i < p->nb_streams; i++)
        if (p->streams[i].kind == kind && (flag == 0 || (disposition(p->streams[i]) & flag))) return i;
    return -1;
}

int32_t default_subtitle(const tavo_player *p) {
    int32_t s = by_language(p, TAVO_KIND_SUBTITLE, p->cfg.sub_lang);
    if (s >= 0) return s;
    const char *audio_lang = p->eng.sel_audio >= 0 ? lang_of(p->streams[p->eng.sel_audio]) : nullptr;
    for (int32_t i = 0; i < p->nb_streams; i++) {
        const tavo_stream &t = p->streams[i];
        if (t.kind != TAVO_KIND_SUBTITLE || !(disposition(t) & AV_DISPOSITION_FORCED)) continue;
        const char *l = lang_of(t);
        if (!l || !*l || !audio_lang || !*audio_lang || lang_matches(l, audio_lang, strlen(audio_lang))) return i;
    }
    return first_with(p, TAVO_KIND_SUBTITLE, AV_DISPOSITION_DEFAULT);
}

}  // namespace

void tavo_select_defaults(tavo_player *p) {
    tavo_engine_init(&p->eng);
    p->eng.sel_video = first_with(p, TAVO_KIND_VIDEO, 0);
    int32_t a = by_language(p, TAVO_KIND_AUDIO, p->cfg.audio_lang);
    if (a < 0) a = first_with(p, TAVO_KIND_AUDIO, AV_DISPOSITION_DEFAULT);
    if (a < 0) a = first_with(p, TAVO_KIND_AUDIO, 0);
    p->eng.sel_audio = a;
    p->eng.sel_sub_primary = default_subtitle(p);
    tavo_select_discard(p);
    // the timeline starts at 0: sound before it (a start rounded to the container's precision)
    // is cut, and the first write begins there
    for (int32_t i = 0; i < p->nb_streams; i++)
        if (p->streams[i].kind == TAVO_KIND_AUDIO) tavo_audio_trim_at(&p->streams[i], 0);
}
