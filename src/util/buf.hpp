// Growable NUL-terminated text buffer that every text result is built in.
#pragma once
#include <cstdint>

struct tavo_buf {
    char *data;    // owned; null until the first append that grows the buffer
    uint64_t len;  // text bytes, not counting the NUL
    uint64_t cap;  // bytes allocated at data
};

void tavo_buf_reset(tavo_buf *b);
void tavo_buf_put(tavo_buf *b, const void *bytes, uint64_t n);
void tavo_buf_puts(tavo_buf *b, const char *s);
void tavo_buf_printf(tavo_buf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void tavo_buf_json_str(tavo_buf *b, const char *s);
void tavo_buf_free(tavo_buf *b);

// The buffer's text, or the given fallback literal when nothing is allocated.
inline const char *tavo_buf_text(const tavo_buf *b, const char *fallback) {
    return b->data ? b->data : fallback;
}
