// The ASS script that libass renders a stream from: a header, then one Dialogue per text cue.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "subtitle/render.hpp"

namespace {

// PlayResX and PlayResY are printed right after this piece because they belong to [Script Info],
// which lasts until the tail opens [V4+ Styles].
const char k_header_head[] =
    "[Script Info]\nScriptType: v4.00+\nWrapStyle: 0\nScaledBorderAndShadow: yes\n\n";
const char k_header_tail[] =
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
    "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,"
    "1,2,10,10,10,1\n\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
// The leading newline keeps the section name on its own line when the stream's header ends without
// a line break. The Format order matches the fields of the Dialogue lines written below.
const char k_events_section[] =
    "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// A decoder event line "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text" turned
// into a Dialogue line; false when the text has fewer than eight commas or no scratch space.
bool put_event_line(tavo_buf *b, const char *text, const char *start, const char *end) {
    const char *comma[8];
    const char *q = text;
    for (int i = 0; i < 8; i++) {
        q = strchr(q, ',');
        if (!q) return false;
        comma[i] = q++;
    }
    // Length of the field between comma i and comma i + 1, so len(0) is Layer and i may go up to
    // 6.
    auto len = [&](int i) { return static_cast<int>(comma[i + 1] - comma[i] - 1); };
    // Dropping ReadOrder and adding the prefix, two times of at most 47 characters and two commas
    // grows the text by less than 128 bytes.
    size_t size = strlen(text) + 128;
    char *line = static_cast<char *>(malloc(size));
    if (!line) return false;
    // ReadOrder is dropped and the times go in after Layer: "3,0,Default,,0,0,0,,Hi, you" becomes
    // "Dialogue: 0,start,end,Default,,0,0,0,,Hi, you". Text is copied to the end of the string, so
    // its own commas survive.
    int n = snprintf(line, size, "Dialogue: %.*s,%s,%s,%.*s,%.*s,%.*s,%.*s,%.*s,%.*s,%s", len(0),
                     comma[0] + 1, start, end, len(1), comma[1] + 1, len(2), comma[2] + 1, len(3),
                     comma[3] + 1, len(4), comma[4] + 1, len(5), comma[5] + 1, len(6), comma[6] + 1,
                     comma[7] + 1);
    bool ok = n >= 0 && static_cast<size_t>(n) < size;
    if (ok) {
        tavo_buf_put(b, line, static_cast<uint64_t>(n));
        tavo_buf_puts(b, "\n");
    }
    free(line);
    return ok;
}

}  // namespace

// A tick is 100 ns, and fractions below a centisecond are cut, not rounded: 36612590000 ticks
// (3661.259 s) give "1:01:01.25".
void tavo_script_timestamp(char *out, size_t size, int64_t ticks) {
    long long t = ticks;
    snprintf(out, size, "%lld:%02lld:%02lld.%02lld", t / 36000000000LL, (t / 600000000LL) % 60,
             (t / 10000000LL) % 60, ((t / 10000LL) % 1000) / 10);
}

void tavo_script_build(tavo_buf *b, const AVCodecParameters *cp, const tavo_cue *cues, int32_t n,
                      int32_t w, int32_t h) {
    if (cp && cp->extradata && cp->extradata_size > 0 &&
        (cp->codec_id == AV_CODEC_ID_ASS || cp->codec_id == AV_CODEC_ID_SSA)) {
        // libass stops reading at a NUL byte, so a header ending in one would hide every event
        const void *nul = memchr(cp->extradata, 0, static_cast<size_t>(cp->extradata_size));
        size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - cp->extradata)
                         : static_cast<size_t>(cp->extradata_size);
        tavo_buf_put(b, cp->extradata, len);
    } else {
        tavo_buf_puts(b, k_header_head);
        tavo_buf_printf(b, "PlayResX: %d\nPlayResY: %d\n", w, h);
        tavo_buf_puts(b, k_header_tail);
    }
    // The default header already has this section, so this serves stream headers that stop before
    // it.
    if (!b->data || !strstr(b->data, "[Events]")) tavo_buf_puts(b, k_events_section);
    tavo_script_events(b, cues, 0, n);
}

void tavo_script_events(tavo_buf *b, const tavo_cue *cues, int32_t from, int32_t n) {
    for (int32_t i = from; i < n; i++) {
        const tavo_cue *c = &cues[i];
        if (c->kind != k_cue_text) continue;
        const char *text = c->ass ? c->ass : c->text;
        if (!text || !*text) continue;
        char start[48], end[48];
        // Times go in without the subtitle delay; tavo_subs_render subtracts it from the requested
        // time instead, so a cached track outlives a delay change.
        tavo_script_timestamp(start, sizeof start, c->start_ticks);
        tavo_script_timestamp(end, sizeof end, c->end_ticks);
        if (put_event_line(b, text, start, end)) continue;
        // Text without the eight commas of an event line becomes the Text field of a plain
        // Default-style event.
        tavo_buf_printf(b, "Dialogue: 0,%s,%s,Default,,0,0,0,,%s\n", start, end, text);
    }
}
