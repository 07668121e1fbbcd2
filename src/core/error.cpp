/*
 * Keeps the code and message of a failed open per thread, because such an open returns null and
 * leaves no handle to ask. tavo_set_open_err stores both together and the two getters read them
 * back on the same thread. They stay until the thread stores another error, so they are meaningful
 * only right after a failed open.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/core.hpp"
#include "util/text.hpp"

// The open error lives per thread: a failed open on one thread never overwrites another's.
thread_local int32_t g_open_err_code = 0;
thread_local char g_open_err[512] = "";

void tavo_set_open_err(int32_t code, const char *label, int32_t averr) {
    g_open_err_code = code;
    char text[64] = {0};
    if (averr != 0) av_strerror(averr, text, sizeof text);
    // With an FFmpeg error the text reads like "avformat_open_input: No such file or directory";
    // with averr 0 it is the label alone. snprintf returns the length the full text needed, so n
    // of 512 or more means it was cut to 511 bytes.
    int n = averr == 0 ? snprintf(g_open_err, sizeof g_open_err, "%s", label)
                       : snprintf(g_open_err, sizeof g_open_err, "%s: %s", label, text);
    // a message cut to fit ends before a split character
    if (n >= static_cast<int>(sizeof g_open_err)) g_open_err[tavo_utf8_whole(g_open_err, sizeof g_open_err - 1)] = '\0';
}

extern "C" {

// Points into the calling thread's buffer, which its next stored error overwrites.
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

}  // extern "C"
