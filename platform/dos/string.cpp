// GCC emits calls to these for copies and fills; string instructions keep them
// from being compiled back into calls to themselves. ES = DS throughout, and n
// stays below 64 KiB: everything lies in the one segment.
#include <string.h>

void *memcpy(void *dst, const void *src, size_t n) {
    void *d = dst;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
    if (dst <= src) return memcpy(dst, src, n);
    void *d = static_cast<char *>(dst) + n - 1;
    src = static_cast<const char *>(src) + n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}

void *memset(void *dst, int c, size_t n) {
    void *d = dst;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(a),
                        *q = static_cast<const unsigned char *>(b);
    for (; n; n--, p++, q++)
        if (*p != *q) return *p - *q;
    return 0;
}
