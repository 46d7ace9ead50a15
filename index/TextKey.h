// The bytes of a key-only entry of the index's tables: the text as UTF-16LE
// units, a NUL unit, then for words and document keys an 8-byte id. The one
// place where these keys are built and read.
#pragma once

#include "foundation/ByteOrder.h"

#include <cstdint>
#include <string>
#include <string_view>

// Key bytes of text, NUL and, when id is given, the id.
inline void MakeTextKey(std::string& key, std::u16string_view text, const uint64_t* id) {
    key.resize(text.size() * 2 + 2 + (id ? 8 : 0));
    unsigned char* p = reinterpret_cast<unsigned char*>(key.data());
    for (size_t i = 0; i < text.size(); ++i) {
        p[2 * i] = static_cast<unsigned char>(text[i]);
        p[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
    }
    p[text.size() * 2] = p[text.size() * 2 + 1] = 0;
    if (id) PutLE64(p + text.size() * 2 + 2, *id);
}

inline std::string TextKey(std::u16string_view text, const uint64_t* id) {
    std::string key;
    MakeTextKey(key, text, id);
    return key;
}

// The text of size key bytes at p, up to its NUL and at most limit units;
// true when the NUL was reached, so an id may follow it.
inline bool ReadKeyText(const unsigned char* p, int size, std::u16string* text, size_t limit = SIZE_MAX) {
    text->clear();
    for (int i = 0; p && i + 1 < size && text->size() < limit; i += 2) {
        const char16_t u = static_cast<char16_t>(GetLE16(p + i));
        if (u == 0) return true;
        text->push_back(u);
    }
    return false;
}
