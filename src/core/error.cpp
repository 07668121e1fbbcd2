#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/core.hpp"

// The open error lives per thread: a failed open on one thread never overwrites another's.
thread_local int32_t g_open_err_code = 0;
thread_local char g_open_err[512] = "";

int32_t tavo_set_err(tavo_player *p, int32_t code, const char *fmt, ...) {
    if (!p) return code;
    p->last_err = code;
    tavo_buf_reset(&p->err_buf);
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (n < 0) msg[0] = '\0';
    // a message cut to fit ends before a split character
    if (n >= static_cast<int>(sizeof msg)) msg[tavo_utf8_cut(msg, sizeof msg - 1)] = '\0';
    tavo_buf_puts(&p->err_buf, msg);
    return code;
}

int32_t tavo_set_err_av(tavo_player *p, int32_t code, int32_t averr, const char *label) {
    char text[64] = {0};
    av_strerror(averr, text, sizeof text);
    return tavo_set_err(p, code, "%s: %s", label, text);
}

void set_open_err(int32_t code, const char *label, int32_t averr) {
    g_open_err_code = code;
    char text[64] = {0};
    if (averr != 0) av_strerror(averr, text, sizeof text);
    int n = averr == 0 ? snprintf(g_open_err, sizeof g_open_err, "%s", label)
                       : snprintf(g_open_err, sizeof g_open_err, "%s: %s", label, text);
    // a message cut to fit ends before a split character
    if (n >= static_cast<int>(sizeof g_open_err)) g_open_err[tavo_utf8_cut(g_open_err, sizeof g_open_err - 1)] = '\0';
}

extern "C" {

TAVO_API const char *tavo_last_open_error(void) { return g_open_err; }

TAVO_API const char *tavo_strerror(int32_t code) {
    if (code >= 0) return "success";
    switch (code) {
    case TAVO_ERR_OPEN: return "cannot open the source";
    case TAVO_ERR_DECODE: return "decoding failed";
    case TAVO_ERR_ARG: return "invalid argument";
    case TAVO_ERR_NOMEM: return "out of memory or table full";
    case TAVO_ERR_RANGE: return "out of range";
    case TAVO_ERR_SEEK: return "seek failed";
    case TAVO_ERR_UNAVAILABLE: return "not available";
    case TAVO_ERR_UNSUPPORTED: return "not supported";
    case TAVO_ERR_CLOSED: return "player is closed";
    case TAVO_ERR_IO: return "read, demux guard or write failure";
    case TAVO_ERR_REFUSED: return "refused";
    default: return "unknown error";
    }
}

TAVO_API int32_t tavo_last_open_error_code(void) { return g_open_err_code; }

TAVO_API const char *tavo_last_error(const tavo_player *p) {
    if (!p) return "";
    return tavo_buf_text(&p->err_buf, "");
}

TAVO_API int32_t tavo_last_error_code(const tavo_player *p) { return p ? p->last_err : TAVO_ERR_ARG; }

}  // extern "C"
