// UTF-8 text helpers: finding well-formed characters and cutting text without splitting one.
#pragma once
#include <cstdint>

// Bytes of the UTF-8 character that starts at s when it is well formed (1 to 4), else 0 with
// *bad set to the length of its maximal ill-formed prefix (at least 1): the lead byte and the
// continuation bytes that were still acceptable when the sequence broke off. A NUL ends any
// sequence, so a walk over a C string never passes its end.
int tavo_utf8_seq(const unsigned char *s, int *bad);

// The longest prefix of s, at most max bytes, that does not end inside a UTF-8 character.
uint64_t tavo_utf8_cut(const char *s, uint64_t max);

// For text of len bytes that was cut off (snprintf into a full buffer): the length without
// the character the cut split, if it split one.
uint64_t tavo_utf8_whole(const char *s, uint64_t len);
