// The plain text of a subtitle event: the text field of a decoder's event line with override
// blocks and drawings removed and ASS line breaks as new lines.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "subtitle/subtitle.hpp"

namespace {

// The Text field of "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text", or null
// when the line is not one (fewer than eight commas, or the first two fields are not numbers).
const char *event_text(const char *line) {
    const char *q = line;
    for (int field = 0; field < 8; field++) {
        const char *comma = strchr(q, ',');
        if (!comma) return nullptr;
        if (field < 2) {
            if (comma == q) return nullptr;
            for (const char *d = q; d < comma; d++)
                if (!isdigit(static_cast<unsigned char>(*d)) && *d != '-') return nullptr;
        }
        q = comma + 1;
    }
    return q;
}

// The drawing scale of a \p tag inside an override block at q (just after "\p"), else -1.
int drawing_scale(const char *q) {
    if (!isdigit(static_cast<unsigned char>(*q))) return -1;
    return atoi(q);
}

}  // namespace

char *tavo_plain_text(const char *src) {
    if (!src) return nullptr;
    const char *q = event_text(src);
    if (!q) q = src;
    // the plain text is never longer than its source: tags go, escapes become one character
    auto *out = static_cast<char *>(malloc(strlen(q) + 1));
    if (!out) return nullptr;
    size_t n = 0;
    bool drawing = false;
    while (*q) {
        if (*q == '{') {
            const char *end = strchr(q, '}');
            if (!end) break;  // an unclosed block hides the rest, as libass does
            for (const char *t = q; t < end; t++)
                if (t[0] == '\\' && t[1] == 'p') {
                    int scale = drawing_scale(t + 2);
                    if (scale >= 0) drawing = scale > 0;
                }
            q = end + 1;
            continue;
        }
        if (q[0] == '\\' && (q[1] == 'N' || q[1] == 'n' || q[1] == 'h')) {
            if (!drawing) out[n++] = q[1] == 'h' ? ' ' : '\n';
            q += 2;
            continue;
        }
        if (!drawing && *q != '\r') out[n++] = *q;
        q++;
    }
    out[n] = '\0';
    return out;
}
