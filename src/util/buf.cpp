/*
 * Appends text to a growable buffer the caller owns. Raw bytes, C strings, formatted text and JSON
 * strings all go through one append, which makes room, copies and puts the NUL back. An append
 * that gets no memory is dropped whole and leaves the earlier text as it was. Starting from a
 * zeroed struct is enough, since the first append allocates.
 */
#include "util/buf.hpp"

#include "util/text.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Makes room for n more bytes plus the NUL; capacities are 512 times a power of two.
// A request whose size cannot be represented is refused like a failed allocation.
bool grow(tavo_buf *b, uint64_t n) {
    if (n > UINT64_MAX - 1 - b->len) return false;
    uint64_t need = b->len + n + 1;
    // A fresh buffer has cap 0 and need is at least 1, so even an empty append allocates and
    // leaves a valid empty string.
    if (b->cap >= need) return true;
    uint64_t cap = b->cap ? b->cap : 512;
    // With len 500 and n 600, need is 1101 and cap goes from 512 to 2048.
    while (cap < need) {
        if (cap > UINT64_MAX / 2) return false;
        cap *= 2;
    }
    // The old block stays valid when realloc fails, so data is replaced only after the check.
    char *d = static_cast<char *>(realloc(b->data, cap));
    if (!d) return false;
    b->data = d;
    b->cap = cap;
    return true;
}

}  // namespace


// Keeps the allocation for the next text.
void tavo_buf_reset(tavo_buf *b) {
    if (!b) return;
    b->len = 0;
    if (b->data && b->cap) b->data[0] = '\0';
}

void tavo_buf_put(tavo_buf *b, const void *bytes, uint64_t n) {
    if (!b || !bytes) return;
    if (!grow(b, n)) return;
    if (n) memcpy(b->data + b->len, bytes, n);
    b->len += n;
    b->data[b->len] = '\0';
}

void tavo_buf_puts(tavo_buf *b, const char *s) {
    if (!b || !s) return;
    tavo_buf_put(b, s, strlen(s));
}

void tavo_buf_printf(tavo_buf *b, const char *fmt, ...) {
    if (!b || !fmt) return;
    char stack[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(stack, sizeof stack, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // n leaves out the NUL: 2047 bytes still fit, 2048 go to the heap.
    if (n < static_cast<int>(sizeof stack)) {
        tavo_buf_put(b, stack, static_cast<uint64_t>(n));
        return;
    }
    char *heap = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (!heap) return;
    // The first vsnprintf used up ap, so it is started again.
    va_start(ap, fmt);
    vsnprintf(heap, static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    tavo_buf_put(b, heap, static_cast<uint64_t>(n));
    free(heap);
}

void tavo_buf_json_str(tavo_buf *b, const char *s) {
    if (!b) return;
    tavo_buf_put(b, "\"", 1);
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(s ? s : ""); *c; c++) {
        if (*c >= 0x80) {
            // well-formed characters pass whole; each ill-formed piece becomes U+FFFD
            int bad = 0;
            int n = tavo_utf8_seq(c, &bad);
            if (n) tavo_buf_put(b, c, static_cast<uint64_t>(n));
            else tavo_buf_put(b, "\xEF\xBF\xBD", 3);
            // The loop's own c++ adds the last byte: a three-byte character moves c by 2 here.
            c += (n ? n : bad) - 1;
            continue;
        }
        switch (*c) {
        case 0x08: tavo_buf_put(b, "\\b", 2); break;
        case 0x09: tavo_buf_put(b, "\\t", 2); break;
        case 0x0A: tavo_buf_put(b, "\\n", 2); break;
        case 0x0C: tavo_buf_put(b, "\\f", 2); break;
        case 0x0D: tavo_buf_put(b, "\\r", 2); break;
        case 0x22: tavo_buf_put(b, "\\\"", 2); break;
        case 0x5C: tavo_buf_put(b, "\\\\", 2); break;
        default:
            if (*c < 0x20) tavo_buf_printf(b, "\\u%04x", *c);
            else tavo_buf_put(b, c, 1);
        }
    }
    tavo_buf_put(b, "\"", 1);
}

// Leaves the struct zeroed, so it can be filled or freed again.
void tavo_buf_free(tavo_buf *b) {
    if (!b) return;
    free(b->data);
    b->data = nullptr;
    b->len = 0;
    b->cap = 0;
}
