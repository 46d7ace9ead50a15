// Compact forms of the store's entries inside the SQL rows that hold them.
//
// A row holds a run of consecutive entries of one table. Integer-key rows:
// per entry the key's distance from the previous entry's (0 for the first,
// whose key is the row's), then its value: either a list ("count, items" as
// 8-byte little-endian values, items strictly ascending) as the count, the
// byte length of the items and the items' varint deltas, or any other value
// as its length and bytes. The lengths let a reader step over a value.
// Key-only rows: per entry the bytes it shares with the previous key, then
// the rest; a key that ends in its text's NUL and 8 bytes (word NUL id) keeps
// those 8 bytes as a varint.
//
// Key-only tables are ordered as CStrCompare orders texts; SortKey gives
// bytes whose memcmp order is that order, so the engine orders rows by its
// own comparison and never needs a callback.
#pragma once

#include "foundation/ByteOrder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kvcodec {

inline void AppendVarint(std::string& out, uint64_t v) {
    unsigned char b[10];
    int n = 0;
    while (v >= 0x80) {
        b[n++] = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    b[n++] = static_cast<unsigned char>(v);
    out.append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
}

// Writes v at out (room for 10 bytes); returns the bytes written.
inline size_t PutVarint(unsigned char* out, uint64_t v) {
    size_t n = 0;
    while (v >= 0x80) {
        out[n++] = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    out[n++] = static_cast<unsigned char>(v);
    return n;
}

// False (p unchanged) when the bytes end inside the varint or it is too long.
inline bool GetVarint(const unsigned char*& p, const unsigned char* end, uint64_t* v) {
    uint64_t r = 0;
    const unsigned char* q = p;
    for (int shift = 0; shift < 64 && q < end; shift += 7) {
        const unsigned char b = *q++;
        r |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            *v = r;
            p = q;
            return true;
        }
    }
    return false;
}

// Bytes of a key's text: UTF-16LE units up to the first NUL unit, or up to
// the last whole unit when there is none.
inline size_t TextBytes(const unsigned char* key, size_t len) {
    size_t i = 0;
    for (; i + 1 < len; i += 2)
        if (key[i] == 0 && key[i + 1] == 0) return i;
    return i;
}

// memcmp order of the result = CStrCompare order of the keys; an empty key
// comes first (and equals only another empty key).
inline void SortKey(const unsigned char* key, size_t len, std::string* out) {
    out->clear();
    if (len == 0) return;
    const size_t text = TextBytes(key, len);
    out->resize(text + 2);
    char* o = out->data();
    for (size_t i = 0; i < text; i += 2) {
        o[i] = static_cast<char>(key[i + 1]);
        o[i + 1] = static_cast<char>(key[i]);
    }
    o[text] = o[text + 1] = 0;
}

// The same order as SortKey's bytes, on the keys themselves.
inline int CompareKeys(const unsigned char* a, size_t alen, const unsigned char* b, size_t blen) {
    if (alen == 0 || blen == 0) return (alen != 0) - (blen != 0);
    const size_t ua = alen / 2, ub = blen / 2;
    for (size_t i = 0;; ++i) {
        const unsigned x = i < ua ? unsigned(a[2 * i] | (a[2 * i + 1] << 8)) : 0u;
        const unsigned y = i < ub ? unsigned(b[2 * i] | (b[2 * i + 1] << 8)) : 0u;
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

// Parses a stored list value as the index reads one: an 8-byte count, then
// that many items, as many as the bytes hold; a negative count is none.
inline void ParseListBytes(const unsigned char* p, size_t size, std::vector<uint64_t>* items) {
    items->clear();
    if (!p || size < 8) return;
    int64_t count = static_cast<int64_t>(GetLE64(p));
    const int64_t stored = static_cast<int64_t>((size - 8) / 8);
    if (count > stored) count = stored;
    if (count <= 0) return;
    items->resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) (*items)[size_t(i)] = GetLE64(p + 8 + 8 * i);
}

// One integer-key entry's value as stored in a row.
struct ValueView {
    bool list = false;
    uint64_t count = 0;                   // list: number of items
    const unsigned char* data = nullptr;  // list: the item varints; raw: the bytes
    size_t size = 0;                      // bytes at data

    // Size of the value as the store's callers see it.
    size_t PlainSize() const { return list ? 8 + 8 * count : size; }
    // Writes the value as callers see it (PlainSize() bytes).
    void Materialize(unsigned char* out) const {
        if (!list) {
            if (size) std::memcpy(out, data, size);
            return;
        }
        PutLE64(out, count);
        ForEachItem([out](uint64_t i, uint64_t v) { PutLE64(out + 8 + 8 * i, v); });
    }
    // The value read as a list (ParseListBytes' rules).
    void Items(std::vector<uint64_t>* items) const {
        if (!list) return ParseListBytes(data, size, items);
        items->resize(static_cast<size_t>(count));
        ForEachItem([items](uint64_t i, uint64_t v) { (*items)[size_t(i)] = v; });
    }
    // list: f(i, item) for each item, decoded from its delta.
    template <typename F>
    void ForEachItem(F&& f) const {
        const unsigned char* p = data;
        const unsigned char* end = data + size;
        uint64_t v = 0, d = 0;
        for (uint64_t i = 0; i < count; ++i) {
            GetVarint(p, end, &d);
            v = i == 0 ? d : v + d;
            f(i, v);
        }
    }
};

inline size_t VarintSize(uint64_t v) { return v < 0x80 ? 1 : (size_t(std::bit_width(v)) + 6) / 7; }

// Appends the list form of items that strictly ascend (the caller checked):
// tag, byte length, item deltas.
template <typename T>
void AppendAscending(std::string& out, const T* items, size_t n) {
    size_t bytes = 0;
    for (size_t i = 0; i < n; ++i)
        bytes += VarintSize(i == 0 ? uint64_t(items[0]) : uint64_t(items[i]) - uint64_t(items[i - 1]));
    AppendVarint(out, (uint64_t(n) << 1) | 1);
    AppendVarint(out, bytes);
    const size_t at = out.size();
    out.resize(at + bytes);
    unsigned char* p = reinterpret_cast<unsigned char*>(out.data()) + at;
    for (size_t i = 0; i < n; ++i)
        p += PutVarint(p, i == 0 ? uint64_t(items[0]) : uint64_t(items[i]) - uint64_t(items[i - 1]));
}

// Appends the encoded value of a list "n, items"; a list whose items do not
// strictly ascend (or any list, unless compact) goes as its plain bytes.
inline void AppendList(std::string& out, const uint64_t* items, size_t n, bool compact) {
    bool ascending = compact;
    for (size_t i = 1; ascending && i < n; ++i) ascending = items[i] > items[i - 1];
    if (ascending) return AppendAscending(out, items, n);
    AppendVarint(out, uint64_t(8 + 8 * n) << 1);
    const size_t at = out.size();
    out.resize(at + 8 + 8 * n);
    unsigned char* p = reinterpret_cast<unsigned char*>(out.data()) + at;
    PutLE64(p, n);
    for (size_t i = 0; i < n; ++i) PutLE64(p + 8 + 8 * i, items[i]);
}

// Appends the encoded form of a value given as its plain bytes: the list
// form when the bytes are one (and compact is set), else the bytes.
inline void AppendValue(std::string& out, const unsigned char* bytes, size_t size, bool compact) {
    if (compact && size >= 8 && (size - 8) % 8 == 0 && GetLE64(bytes) == (size - 8) / 8) {
        std::vector<uint64_t> items;
        ParseListBytes(bytes, size, &items);
        if (std::adjacent_find(items.begin(), items.end(), std::greater_equal<uint64_t>()) == items.end())
            return AppendAscending(out, items.data(), items.size());
    }
    AppendVarint(out, uint64_t(size) << 1);
    out.append(reinterpret_cast<const char*>(bytes), size);
}

// Reads one encoded value at p; false when the row is damaged.
inline bool GetValue(const unsigned char*& p, const unsigned char* end, ValueView* v) {
    uint64_t tag, size;
    const unsigned char* q = p;
    if (!GetVarint(q, end, &tag)) return false;
    v->list = tag & 1;
    v->count = v->list ? tag >> 1 : 0;
    if (v->list) {
        if (!GetVarint(q, end, &size)) return false;
    } else {
        size = tag >> 1;
    }
    if (size > uint64_t(end - q)) return false;
    v->data = q;
    v->size = size_t(size);
    p = q + size;
    return true;
}

// Appends a value as read from a row (GetValue): its stored form again.
inline void AppendView(std::string& out, const ValueView& v) {
    if (v.list) {
        AppendVarint(out, (v.count << 1) | 1);
        AppendVarint(out, v.size);
    } else {
        AppendVarint(out, uint64_t(v.size) << 1);
    }
    out.append(reinterpret_cast<const char*>(v.data), v.size);
}

// A key-only entry's form after its shared prefix: tag (rest length << 1 |
// word form), rest bytes, and for the word form the id as a varint.
inline bool IsWordForm(const unsigned char* key, size_t len) {
    const size_t text = TextBytes(key, len);
    return text + 10 == len && key[text] == 0 && key[text + 1] == 0;
}

inline void AppendKey(std::string& out, const unsigned char* key, size_t len, const std::string& prev, bool compact) {
    size_t shared = 0;
    if (compact) {
        const size_t limit = std::min(len, prev.size());
        while (shared < limit && prev[shared] == static_cast<char>(key[shared])) ++shared;
    }
    const bool word = compact && IsWordForm(key, len);
    const size_t end = word ? len - 10 : len;
    if (shared > end) shared = end;
    AppendVarint(out, shared);
    AppendVarint(out, (uint64_t(end - shared) << 1) | (word ? 1 : 0));
    out.append(reinterpret_cast<const char*>(key) + shared, end - shared);
    if (word) AppendVarint(out, GetLE64(key + len - 8));
}

// Decodes the key at p into key (which holds the previous key on entry).
inline bool GetKey(const unsigned char*& p, const unsigned char* end, std::string* key) {
    uint64_t shared, tag;
    const unsigned char* q = p;
    if (!GetVarint(q, end, &shared) || !GetVarint(q, end, &tag)) return false;
    const uint64_t rest = tag >> 1;
    if (shared > key->size() || rest > uint64_t(end - q)) return false;
    key->resize(size_t(shared));
    key->append(reinterpret_cast<const char*>(q), size_t(rest));
    q += rest;
    if (tag & 1) {
        uint64_t id;
        if (!GetVarint(q, end, &id)) return false;
        unsigned char tail[10] = {0, 0};
        PutLE64(tail + 2, id);
        key->append(reinterpret_cast<const char*>(tail), 10);
    }
    p = q;
    return true;
}

}  // namespace kvcodec
