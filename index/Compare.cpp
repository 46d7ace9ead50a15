/*
 * Decides the order of two keys given as length and bytes: one order settles on the lengths before
 * it looks at a byte, the other walks little-endian 16-bit units up to the first difference.
 */
#include "index/Compare.h"

#include <cstring>

int CCompare::Compare(int len1, const void* key1, int len2, const void* key2) const {
    if (len1 != len2) return len1 - len2;
    if (len1 <= 0) return 0;
    int c = std::memcmp(key1, key2, static_cast<size_t>(len1));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CStrCompare::Compare(int len1, const void* key1, int len2, const void* key2) const {
    if (len1 <= 0 || len2 <= 0) return -1;
    const unsigned char* a = static_cast<const unsigned char*>(key1);
    const unsigned char* b = static_cast<const unsigned char*>(key2);
    const int units1 = len1 / 2, units2 = len2 / 2;
    for (int i = 0;; ++i) {
        // A text ends at its NUL or where its key ends, whichever comes first.
        unsigned u1 = i < units1 ? unsigned(a[2 * i] | (a[2 * i + 1] << 8)) : 0u;
        unsigned u2 = i < units2 ? unsigned(b[2 * i] | (b[2 * i + 1] << 8)) : 0u;
        if (u1 != u2) return u1 < u2 ? -1 : 1;
        // "ab" against "ab" NUL <id> reads 0 on both sides at i = 2 and ends here as equal.
        if (u1 == 0) return 0;
    }
}
