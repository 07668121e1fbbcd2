/*
 * Appends JSON text to a caller's buffer piece by piece, keeping only a depth and two flags per
 * open level. Each value first passes through lead, which settles the comma and key, then adds its
 * own text. Opening a container pushes a level and tavo_jw_end pops it, so the calls must nest.
 * The numbers go through std::to_chars, which ignores the locale.
 */
#include "util/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// The comma before a member or element, then the key when there is one.
void lead(tavo_jw *w, const char *key) {
    // At depth 0 there is no enclosing level, so the root gets no comma. In {"a":1,"b":2}, a finds
    // the flag false and sets it, and b then finds it true.
    if (w->depth > 0 && w->depth <= k_jw_depth) {
        if (w->has_item[w->depth - 1]) tavo_buf_put(w->b, ",", 1);
        w->has_item[w->depth - 1] = true;
    }
    if (key) {
        tavo_buf_json_str(w->b, key);
        tavo_buf_put(w->b, ":", 1);
    }
}

// lead must run before depth rises, so that the new container counts as an item of its parent.
void open(tavo_jw *w, const char *key, char c) {
    lead(w, key);
    tavo_buf_put(w->b, &c, 1);
    if (w->depth < k_jw_depth) {
        w->has_item[w->depth] = false;
        w->is_arr[w->depth] = c == '[';
    }
    // Rises even past k_jw_depth, so that later tavo_jw_end calls still pair with their opens.
    w->depth++;
}

template <typename T>
void put_int(tavo_jw *w, const char *key, T v) {
    // A 64-bit integer needs at most 20 characters, so the conversion cannot fail.
    char out[32];
    auto r = std::to_chars(out, out + sizeof out, v);
    lead(w, key);
    tavo_buf_put(w->b, out, static_cast<uint64_t>(r.ptr - out));
}

}  // namespace

void tavo_jw_obj(tavo_jw *w, const char *key) { open(w, key, '{'); }
void tavo_jw_arr(tavo_jw *w, const char *key) { open(w, key, '['); }

void tavo_jw_end(tavo_jw *w) {
    if (w->depth <= 0) return;
    w->depth--;
    const bool arr = w->depth < k_jw_depth && w->is_arr[w->depth];
    tavo_buf_put(w->b, arr ? "]" : "}", 1);
}

void tavo_jw_int(tavo_jw *w, const char *key, int64_t v) { put_int(w, key, v); }
void tavo_jw_uint(tavo_jw *w, const char *key, uint64_t v) { put_int(w, key, v); }

void tavo_jw_bool(tavo_jw *w, const char *key, bool v) {
    lead(w, key);
    tavo_buf_puts(w->b, v ? "true" : "false");
}

int tavo_fmt_fixed(char *out, int n, double v, int decimals) {
    if (n < 2) {
        if (n == 1) out[0] = '\0';
        return 0;
    }
    if (!std::isfinite(v)) v = 0;
    if (decimals < 0) decimals = 0;
    if (decimals > 17) decimals = 17;
    auto r = std::to_chars(out, out + n - 1, v, std::chars_format::fixed, decimals);
    // A number that does not fit becomes "0", not cut digits: 12.5 with 2 decimals needs 5
    // characters, but n = 4 leaves 3.
    if (r.ec != std::errc()) {
        out[0] = '0';
        out[1] = '\0';
        return 1;
    }
    *r.ptr = '\0';
    return static_cast<int>(r.ptr - out);
}

int tavo_fmt_int(char *out, int n, int64_t v) {
    if (n < 1) return 0;
    auto r = std::to_chars(out, out + n - 1, v);
    if (r.ec != std::errc()) {
        out[0] = '\0';
        return 0;
    }
    *r.ptr = '\0';
    return static_cast<int>(r.ptr - out);
}

void tavo_buf_int(tavo_buf *b, int64_t v) {
    char out[24];
    tavo_buf_put(b, out, static_cast<uint64_t>(tavo_fmt_int(out, sizeof out, v)));
}

void tavo_jw_real(tavo_jw *w, const char *key, double v, int decimals) {
    // Sign, 309 digits, point and 17 decimals make 328 characters, plus the NUL.
    char out[352];  // DBL_MAX in fixed notation with 17 decimals fits
    int len = tavo_fmt_fixed(out, sizeof out, v, decimals);
    lead(w, key);
    tavo_buf_put(w->b, out, static_cast<uint64_t>(len));
}

void tavo_jw_real_short(tavo_jw *w, const char *key, double v) {
    char out[40];
    // JSON has no infinity or NaN.
    if (!std::isfinite(v)) v = 0;
    auto r = std::to_chars(out, out + sizeof out, v);
    lead(w, key);
    tavo_buf_put(w->b, out, static_cast<uint64_t>(r.ptr - out));
}

void tavo_jw_str(tavo_jw *w, const char *key, const char *s) {
    lead(w, key);
    tavo_buf_json_str(w->b, s);
}

void tavo_jw_null(tavo_jw *w, const char *key) {
    lead(w, key);
    tavo_buf_puts(w->b, "null");
}

void tavo_jw_raw(tavo_jw *w, const char *key, const char *json) {
    lead(w, key);
    // Null or empty text becomes null, so a key is not left without a value.
    tavo_buf_puts(w->b, json && *json ? json : "null");
}
