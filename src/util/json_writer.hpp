// The one writer of every JSON text the library returns: members written key next to value,
// commas placed by the writer, numbers formatted without the C locale (a host that called
// setlocale(LC_ALL, "") under a comma-decimal locale still gets "1.500"), strings through
// tavo_buf_json_str. No whitespace is written; the caller decides the member order.
//
//     tavo_jw w = tavo_jw_start(buf);      // appends to buf (reset it first for a new text)
//     tavo_jw_obj(&w, nullptr);            // the root object
//     tavo_jw_int(&w, "presented", n);
//     tavo_jw_real(&w, "rate", rate, 3);   // three decimals, always with a point: "1.500"
//     tavo_jw_arr(&w, "fallbacks");  ...  tavo_jw_end(&w);
//     tavo_jw_end(&w);
//
// Inside an array the key is null. A writer holds no allocation of its own; nesting deeper
// than k_jw_depth levels is a programming error (the extra levels lose their commas).
#pragma once
#include <cstdint>

#include "util/buf.hpp"

constexpr int k_jw_depth = 16;

struct tavo_jw {
    tavo_buf *b;
    int depth;                  // open objects and arrays
    bool has_item[k_jw_depth];  // a member or element was written at this level
    bool is_arr[k_jw_depth];    // the level is an array (else an object)
};

inline tavo_jw tavo_jw_start(tavo_buf *b) { return tavo_jw{b, 0, {}, {}}; }

void tavo_jw_obj(tavo_jw *w, const char *key);  // opens an object (a member, or an element)
void tavo_jw_arr(tavo_jw *w, const char *key);  // opens an array
void tavo_jw_end(tavo_jw *w);                   // closes the innermost object or array
void tavo_jw_int(tavo_jw *w, const char *key, int64_t v);
void tavo_jw_uint(tavo_jw *w, const char *key, uint64_t v);
void tavo_jw_bool(tavo_jw *w, const char *key, bool v);
// A real with a fixed number of decimals (0 to 17), rounded as printf's "%.Nf" rounds; not a
// finite number is written as 0.
void tavo_jw_real(tavo_jw *w, const char *key, double v, int decimals);
// A real in its shortest form that reads back to the same double ("0.1", "2.5", "1e+300").
void tavo_jw_real_short(tavo_jw *w, const char *key, double v);
void tavo_jw_str(tavo_jw *w, const char *key, const char *s);  // null writes ""
void tavo_jw_null(tavo_jw *w, const char *key);
// An already formed JSON value (a cached text), written as it is.
void tavo_jw_raw(tavo_jw *w, const char *key, const char *json);

// Locale-free number formatting for texts that are not JSON (but are read by programs).
// Writes v with the given decimals into out (size n, at least 2), NUL-terminated; returns the
// length.
int tavo_fmt_fixed(char *out, int n, double v, int decimals);
// The same for an integer in decimal ("-12"); out of at least 21 bytes holds every value.
int tavo_fmt_int(char *out, int n, int64_t v);
// Appends an integer in decimal to a text that is not JSON (a single report field).
void tavo_buf_int(tavo_buf *b, int64_t v);
