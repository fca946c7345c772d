/* Bounded text copies shared by the achievement runtimes (internal). */
#ifndef KORVANE_QS_TEXT_H
#define KORVANE_QS_TEXT_H

#include <stddef.h>
#include <string.h>

/* Longest prefix of at most `max` bytes that does not split a UTF-8 sequence,
 * so a cut text still prints as valid JSON. */
static inline size_t utf8_cut(const char* s, size_t max) {
    size_t n = strnlen(s, max + 1);
    if (n <= max) return n;
    n = max;
    while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80) n--;
    return n;
}

static inline void copy_text(char* dst, size_t size, const char* src) {
    size_t n = src ? utf8_cut(src, size - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
}

#endif
