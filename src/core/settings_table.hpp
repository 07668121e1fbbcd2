// Tables of settings: one row per JSON key with its kind, default, clamp range and the member of
// a record that it fills. The same rows set the defaults, read and clamp a JSON object, and
// write the record back as JSON members, so a new key is one row (and its member).
//
// Reading takes the rows in table order, each key by a search from the first member of the
// object (so the first occurrence of a key counts), and then clamps every clamped row in table
// order. A clamp touches its own member only, so clamping after all reads gives the same record
// as clamping right after each read.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>

#include "util/json_writer.hpp"
#include "util/owners.hpp"

enum tavo_setting_kind : int32_t {
    k_setting_number,    // int32: a JSON integer's low 32 bits, true/false as 1/0; clamped
    k_setting_integer,   // int32: a JSON integer's low 32 bits (no booleans); clamped
    k_setting_flag,      // int32 0/1: true/false, or an integer that is not 0
    k_setting_tls_flag,  // as a flag, but an integer counts by its low 32 bits
    k_setting_real,      // double: any JSON number, true/false as 1/0; clamped
    k_setting_text,      // char[size]: a string up to its first NUL, cut before a character that does not fit
    k_setting_text_or_default,  // as a text; an empty text becomes the default again on every read
    k_setting_alias,     // a string equal to the row's text sets the int32 member to 1; never written
    k_setting_pix_fmt,   // a text naming a pixel format swscale can write, else ""; the format in aux
    k_setting_object,    // char[size]: a JSON object whose members are all strings, kept as its text
};

struct tavo_setting {
    const char *name;
    tavo_setting_kind kind;
    size_t offset;     // the member it fills
    size_t size;       // that member's size in bytes
    double def;        // default of a number, flag or real
    const char *text;  // default of a text; the string an alias matches
    double min;        // clamp range of a number or real
    double max;
    size_t aux;        // pix_fmt: the int32 member that receives the AVPixelFormat
};

struct tavo_setting_table {
    const tavo_setting *rows;
    int count;
};

// Row makers; m is the member, given as offsetof and sizeof (see TAVO_SETTING_MEMBER).
constexpr tavo_setting tavo_setting_num(const char *name, size_t off, size_t size, int32_t def,
                                        int32_t lo = INT32_MIN, int32_t hi = INT32_MAX,
                                        tavo_setting_kind kind = k_setting_number) {
    return tavo_setting{name, kind, off, size, static_cast<double>(def), nullptr, static_cast<double>(lo),
                        static_cast<double>(hi), 0};
}
constexpr tavo_setting tavo_setting_real(const char *name, size_t off, size_t size, double def, double lo,
                                         double hi) {
    return tavo_setting{name, k_setting_real, off, size, def, nullptr, lo, hi, 0};
}
constexpr tavo_setting tavo_setting_flag(const char *name, size_t off, size_t size, bool def,
                                         tavo_setting_kind kind = k_setting_flag) {
    return tavo_setting{name, kind, off, size, def ? 1.0 : 0.0, nullptr, 0, 0, 0};
}
constexpr tavo_setting tavo_setting_text(const char *name, size_t off, size_t size, const char *def,
                                         tavo_setting_kind kind = k_setting_text) {
    return tavo_setting{name, kind, off, size, 0, def, 0, 0, 0};
}
constexpr tavo_setting tavo_setting_alias(const char *name, size_t off, size_t size, const char *match) {
    return tavo_setting{name, k_setting_alias, off, size, 0, match, 0, 0, 0};
}
constexpr tavo_setting tavo_setting_pix_fmt(const char *name, size_t off, size_t size, size_t format_off) {
    return tavo_setting{name, k_setting_pix_fmt, off, size, 0, "", 0, 0, format_off};
}
constexpr tavo_setting tavo_setting_object(const char *name, size_t off, size_t size) {
    return tavo_setting{name, k_setting_object, off, size, 0, "{}", 0, 0, 0};
}
#define TAVO_SETTING_MEMBER(record, m) offsetof(record, m), sizeof(record::m)

// The member size that each kind needs (text kinds: any size of at least 1).
constexpr bool tavo_setting_fits(const tavo_setting &r) {
    switch (r.kind) {
    case k_setting_real: return r.size == sizeof(double);
    case k_setting_text:
    case k_setting_text_or_default:
    case k_setting_pix_fmt: return r.size >= 1;
    case k_setting_object: return r.size >= 3;
    default: return r.size == sizeof(int32_t);
    }
}

// Sets every row's default (the record is zero-filled first by the caller).
void tavo_settings_defaults(const tavo_setting_table &t, void *record);
// Reads the members of a JSON object that the rows name, then applies the clamps.
void tavo_settings_read(const tavo_setting_table &t, yyjson_val *root, void *record);
// Writes one member per row (aliases excepted), in table order, into the open object of w.
void tavo_settings_write(const tavo_setting_table &t, const void *record, tavo_jw *w);
// The row of a key, or null.
const tavo_setting *tavo_setting_find(const tavo_setting_table &t, const char *name);

// The player's configuration keys (core/config.cpp).
extern const tavo_setting_table g_cfg_settings;
