/*
 * Carries settings between JSON and a plain record, driven by table rows that give each member's
 * kind and byte offset. Defaults are written first, a read then overlays the keys it finds and
 * clamps the result, and a write turns the record back into JSON. All access to the record goes
 * through untyped offsets, so a row's kind must match the real type of its member. Nothing is kept
 * here between calls; the state is in the caller's record.
 */
#include "core/settings_table.hpp"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "util/ff.hpp"

namespace {

int32_t *int_at(void *record, size_t off) { return reinterpret_cast<int32_t *>(static_cast<char *>(record) + off); }
double *real_at(void *record, size_t off) { return reinterpret_cast<double *>(static_cast<char *>(record) + off); }
char *text_at(void *record, size_t off) { return static_cast<char *>(record) + off; }
const void *at(const void *record, size_t off) { return static_cast<const char *>(record) + off; }

// Cuts by bytes and always terminates: with size 4, "abcdef" becomes "abc". A size of 0 would wrap
// in size - 1, so it must be at least 1.
void set_text(char *field, size_t size, const char *s) {
    const size_t n = strnlen(s, size - 1);
    memcpy(field, s, n);
    field[n] = '\0';
}

// A pixel format name that swscale can write; anything else (an unknown name, a hardware
// format, a name too long for the member) sets "", so that the report shows what is in effect.
void read_pix_fmt(const tavo_setting &r, yyjson_val *root, void *record) {
    yyjson_val *v = yyjson_obj_get(root, r.name);
    if (!v || !yyjson_is_str(v)) return;
    const char *name = yyjson_get_str(v);
    const AVPixelFormat f = av_get_pix_fmt(name);
    // The strict comparison leaves room for the terminating NUL, so an accepted name is never cut
    // into a different one.
    const bool usable = strlen(name) < r.size && f != AV_PIX_FMT_NONE && sws_isSupportedOutput(f);
    char *field = text_at(record, r.offset);
    // Cleared before the test of usable, so that a rejected name does not leave the earlier one
    // beside an aux member that says AV_PIX_FMT_NONE.
    field[0] = '\0';
    if (usable) tavo_json_text(root, r.name, field, r.size);
    *int_at(record, r.aux) = usable ? f : AV_PIX_FMT_NONE;
}

// An object of strings, kept as its compact text when it fits; anything else (another type, a
// member that is not a string, a text too long for the member) changes nothing.
void read_object(const tavo_setting &r, yyjson_val *root, void *record) {
    yyjson_val *v = yyjson_obj_get(root, r.name);
    if (!v || !yyjson_is_obj(v)) return;
    size_t i, n;
    yyjson_val *k, *val;
    // All members are checked before anything is written, so a bad one late in the object still
    // leaves the old text whole.
    yyjson_obj_foreach(v, i, n, k, val) {
        if (!yyjson_is_str(val)) return;
    }
    size_t len = 0;
    char *text = yyjson_val_write(v, 0, &len);
    if (text && len < r.size) set_text(text_at(record, r.offset), r.size, text);
    // yyjson_val_write allocates the text with malloc and leaves it to the caller; free also
    // accepts the null of a failed write.
    free(text);
}

void read_row(const tavo_setting &r, yyjson_val *root, void *record) {
    switch (r.kind) {
    case k_setting_number:
    case k_setting_integer:
        tavo_json_int32(root, r.name, int_at(record, r.offset), r.kind == k_setting_number);
        break;
    case k_setting_flag:
    case k_setting_tls_flag:
        tavo_json_flag(root, r.name, int_at(record, r.offset), r.kind == k_setting_tls_flag);
        break;
    case k_setting_real: {
        // yyjson reads numbers itself, whatever the C locale says a decimal point is
        yyjson_val *v = yyjson_obj_get(root, r.name);
        // yyjson does not count booleans as numbers, hence the separate branch. A missing key or
        // another type leaves the member unchanged.
        if (v && yyjson_is_num(v)) *real_at(record, r.offset) = yyjson_get_num(v);
        else if (v && yyjson_is_bool(v)) *real_at(record, r.offset) = yyjson_get_bool(v) ? 1 : 0;
        break;
    }
    case k_setting_text:
    case k_setting_text_or_default:
        tavo_json_text(root, r.name, text_at(record, r.offset), r.size);
        break;
    case k_setting_alias: {
        yyjson_val *v = yyjson_obj_get(root, r.name);
        // The match is exact, case included, and a mismatch does not reset the member to 0. An
        // alias that shares its member with another row therefore depends on table order: the
        // later row has the last word.
        if (v && yyjson_is_str(v) && strcmp(yyjson_get_str(v), r.text) == 0) *int_at(record, r.offset) = 1;
        break;
    }
    case k_setting_pix_fmt: read_pix_fmt(r, root, record); break;
    case k_setting_object: read_object(r, root, record); break;
    }
}

// Both bounds are inclusive: with a range of 0 to 100, -5 becomes 0 and 250 becomes 100. Flags,
// plain texts, aliases, pixel formats and objects pass through untouched.
void clamp_row(const tavo_setting &r, void *record) {
    switch (r.kind) {
    case k_setting_number:
    case k_setting_integer: {
        int32_t *v = int_at(record, r.offset);
        if (*v < r.min) *v = static_cast<int32_t>(r.min);
        if (*v > r.max) *v = static_cast<int32_t>(r.max);
        break;
    }
    case k_setting_real: {
        double *v = real_at(record, r.offset);
        if (*v < r.min) *v = r.min;
        if (*v > r.max) *v = r.max;
        break;
    }
    case k_setting_text_or_default: {
        char *field = text_at(record, r.offset);
        if (!field[0]) set_text(field, r.size, r.text);
        break;
    }
    default: break;
    }
}

}  // namespace

// An alias sets nothing here, since its member gets its default from whichever row owns it.
// Numbers and flags share the double def, which holds every int32 exactly, so the cast back loses
// nothing.
void tavo_settings_defaults(const tavo_setting_table &t, void *record) {
    for (int i = 0; i < t.count; i++) {
        const tavo_setting &r = t.rows[i];
        switch (r.kind) {
        case k_setting_number:
        case k_setting_integer:
        case k_setting_flag:
        case k_setting_tls_flag: *int_at(record, r.offset) = static_cast<int32_t>(r.def); break;
        case k_setting_real: *real_at(record, r.offset) = r.def; break;
        case k_setting_text:
        case k_setting_text_or_default: set_text(text_at(record, r.offset), r.size, r.text ? r.text : ""); break;
        case k_setting_alias: break;
        // Unlike the plain text kinds, object and pixel format rows have no null fallback, so
        // their text must be set; the row makers supply it.
        case k_setting_object: set_text(text_at(record, r.offset), r.size, r.text); break;
        case k_setting_pix_fmt:
            set_text(text_at(record, r.offset), r.size, r.text);
            *int_at(record, r.aux) = r.text[0] ? av_get_pix_fmt(r.text) : AV_PIX_FMT_NONE;
            break;
        }
    }
}

// The clamp pass covers every row, including keys absent from the JSON, so values already in the
// record are brought into range too.
void tavo_settings_read(const tavo_setting_table &t, yyjson_val *root, void *record) {
    for (int i = 0; i < t.count; i++) read_row(t.rows[i], root, record);
    for (int i = 0; i < t.count; i++) clamp_row(t.rows[i], record);
}

void tavo_settings_write(const tavo_setting_table &t, const void *record, tavo_jw *w) {
    for (int i = 0; i < t.count; i++) {
        const tavo_setting &r = t.rows[i];
        const void *m = at(record, r.offset);
        switch (r.kind) {
        case k_setting_number:
        case k_setting_integer: tavo_jw_int(w, r.name, *static_cast<const int32_t *>(m)); break;
        case k_setting_flag:
        case k_setting_tls_flag: tavo_jw_bool(w, r.name, *static_cast<const int32_t *>(m) != 0); break;
        case k_setting_real: tavo_jw_real_short(w, r.name, *static_cast<const double *>(m)); break;
        case k_setting_text:
        case k_setting_text_or_default:
        case k_setting_pix_fmt: tavo_jw_str(w, r.name, static_cast<const char *>(m)); break;
        // The member already holds JSON text, so it goes out as it is; written as a string it
        // would be quoted and no longer read back as an object.
        case k_setting_object: tavo_jw_raw(w, r.name, static_cast<const char *>(m)); break;
        case k_setting_alias: break;
        }
    }
}

// Returns a pointer into the table, valid as long as its rows. Alias rows are found too, and the
// first of several equal names wins.
const tavo_setting *tavo_setting_find(const tavo_setting_table &t, const char *name) {
    for (int i = 0; i < t.count; i++)
        if (strcmp(t.rows[i].name, name) == 0) return &t.rows[i];
    return nullptr;
}
