// Key orders of the key-only tables of the index store.
#pragma once

#include <cstdint>

// Orders keys by length first, then by their bytes as unsigned values.
class CCompare {
public:
    virtual ~CCompare() = default;
    // The sign orders key1 against key2 (the stored key comes first).
    virtual int Compare(int len1, const void* key1, int len2, const void* key2) const;
};

// Keys are NUL-terminated UTF-16 texts; bytes after the NUL do not count, so
// "word" NUL <id> equals "word" NUL. Reads never go past either length.
class CStrCompare : public CCompare {
public:
    int Compare(int len1, const void* key1, int len2, const void* key2) const override;
};
