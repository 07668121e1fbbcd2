#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/core.hpp"

int32_t g_open_err_code = 0;
char g_open_err[512] = "";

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
    if (averr == 0) {
        snprintf(g_open_err, sizeof g_open_err, "%s", label);
        return;
    }
    char text[64] = {0};
    av_strerror(averr, text, sizeof text);
    snprintf(g_open_err, sizeof g_open_err, "%s: %s", label, text);
}

extern "C" {

TAVO_API const char *tavo_last_open_error(void) { return g_open_err; }

TAVO_API int32_t tavo_last_open_error_code(void) { return g_open_err_code; }

TAVO_API const char *tavo_last_error(const tavo_player *p) {
    if (!p) return "";
    return tavo_buf_text(&p->err_buf, "");
}

TAVO_API int32_t tavo_last_error_code(const tavo_player *p) { return p ? p->last_err : TAVO_ERR_ARG; }

}  // extern "C"
