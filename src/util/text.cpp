#include "util/text.hpp"

int tavo_utf8_seq(const unsigned char *s, int *bad) {
    const unsigned char c = s[0];
    int len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // no overlong forms
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        *bad = 1;  // a continuation byte without a lead, or a byte that never occurs
        return 0;
    }
    for (int i = 1; i < len; i++) {
        const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
        if (s[i] < min || s[i] > max) {
            *bad = i;
            return 0;
        }
    }
    return len;
}

uint64_t tavo_utf8_cut(const char *s, uint64_t max) {
    if (!s) return 0;
    const auto *u = reinterpret_cast<const unsigned char *>(s);
    uint64_t at = 0;
    while (u[at]) {
        int bad = 0;
        const int n = tavo_utf8_seq(u + at, &bad);
        const uint64_t step = static_cast<uint64_t>(n ? n : bad);
        if (at + step > max) break;
        at += step;
    }
    return at;
}

uint64_t tavo_utf8_whole(const char *s, uint64_t len) {
    const auto *u = reinterpret_cast<const unsigned char *>(s);
    uint64_t start = len;  // the start of the last character: back over its continuation bytes
    int tail = 0;
    while (start > 0 && tail < 3 && (u[start - 1] & 0xC0) == 0x80) {
        start--;
        tail++;
    }
    if (start == 0) return len;
    const unsigned char lead = u[start - 1];
    const int need = (lead >= 0xF0 && lead <= 0xF4) ? 4 : (lead >= 0xE0 && lead <= 0xEF) ? 3 : (lead >= 0xC2 && lead <= 0xDF) ? 2 : 1;
    return need > tail + 1 ? start - 1 : len;
}
