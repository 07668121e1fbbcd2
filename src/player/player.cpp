// The player's last error and its timeline.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "player/player.hpp"
#include "util/text.hpp"

// Keeps the player's latest error and moves demuxer times onto the player's timeline. Each setter
// ends in record, which replaces code and text together, and hands back the code it was given, so
// a caller can record and return in one statement. The timeline functions subtract a positive
// start offset from the time.
static void record(tavo_player *p, int32_t code, const char *fmt, va_list ap) {
    p->err.last_err = code;
    tavo_buf_reset(&p->err.err_buf);
    char msg[1024];
    int n = vsnprintf(msg, sizeof msg, fmt, ap);
    if (n < 0) msg[0] = '\0';
    // a message cut to fit ends before a split character
    if (n >= static_cast<int>(sizeof msg)) msg[tavo_utf8_whole(msg, sizeof msg - 1)] = '\0';
    tavo_buf_puts(&p->err.err_buf, msg);
}

int32_t tavo_set_err(tavo_player *p, int32_t code, const char *fmt, ...) {
    if (!p) return code;
    va_list ap;
    va_start(ap, fmt);
    record(p, code, fmt, ap);
    va_end(ap);
    return code;
}

int32_t tavo_set_err_const(const tavo_player *p, int32_t code, const char *fmt, ...) {
    if (!p) return code;
    va_list ap;
    va_start(ap, fmt);
    record(const_cast<tavo_player *>(p), code, fmt, ap);  // every player is made writable by its open
    va_end(ap);
    return code;
}

int32_t tavo_set_err_av(tavo_player *p, int32_t code, int32_t averr, const char *label) {
    char text[64] = {0};
    av_strerror(averr, text, sizeof text);
    return tavo_set_err(p, code, "%s: %s", label, text);
}

static int64_t start_offset(const tavo_player *p) {
    // A negative start counts as 0, so INT64_MIN + off in tavo_pts_ticks cannot overflow.
    return (p && p->media.start_time_ticks > 0) ? p->media.start_time_ticks : 0;
}

int64_t tavo_pts(const tavo_player *p, AVRational tb, int64_t t) { return tavo_pts_ticks(p, tavo_ts(tb, t)); }

int64_t tavo_pts_ticks(const tavo_player *p, int64_t ticks) {
    const int64_t off = start_offset(p);
    // With an offset of 500, 1500 becomes 1000 and 200 becomes -300.
    return ticks < INT64_MIN + off ? INT64_MIN : ticks - off;  // saturates instead of wrapping
}

extern "C" {

TAVO_API const char *tavo_last_error(const tavo_player *p) {
    if (!p) return "";
    return tavo_buf_text(&p->err.err_buf, "");
}

TAVO_API int32_t tavo_last_error_code(const tavo_player *p) { return p ? p->err.last_err : TAVO_ERR_ARG; }

}  // extern "C"

tavo_stream *tavo_stream_add(tavo_player *p, int32_t index, AVStream *st, int32_t kind) {
    tavo_stream *s = &p->streams[p->nb_streams++];
    // Pointers left in the slot are overwritten, not freed.
    memset(s, 0, sizeof *s);
    s->index = index;
    s->st = st;
    s->kind = kind;
    return s;
}
