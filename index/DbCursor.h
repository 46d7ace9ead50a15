// Cursor over one table of a CDatabase. Key-only tables: the key bytes are the
// entry. Integer-key tables: no key bytes, the integer stands in the length
// argument, and reads return the value.
//
// Key-only tables keep their entries in the order CStrCompare gives texts
// (an empty key first), whichever comparator a cursor is given; keys whose
// texts are equal are the same entry.
#pragma once

#include "index/EntryCodec.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

class CCompare;
class CDatabase;

class CDbCursor {
public:
    CDbCursor(CDatabase* db, uint32_t root, bool write, const CCompare* comparator);
    ~CDbCursor();
    CDbCursor(const CDbCursor&) = delete;
    CDbCursor& operator=(const CDbCursor&) = delete;

    bool Open(uint32_t root, bool write, const CCompare* comparator);
    bool IsOpen() const { return m_root != 0; }
    bool IsKeyOnly() const { return m_keyOnly; }
    // 0 on an equal entry; negative on the entry before the key's place (or
    // none for an empty table); positive on the entry after it; the engine's
    // code (positive) on failure.
    int Seek(const void* key, int64_t length);
    // Seek for an equal entry only: true on it; otherwise on no entry.
    bool SeekExact(const void* key, int64_t length);
    bool First();
    bool Next();
    bool OnEntry() const { return m_onEntry; }
    // Bytes available after offset (key or value), of which up to n are copied.
    int ReadAfter(void* out, int offset, int n);
    // The current key's UTF-16 text up to its NUL (bounded by the key length);
    // returns the key's length in bytes, 0 for integer keys or no entry.
    int ReadKeyText(std::u16string* out);
    // Whole current key or value without copying (valid until the cursor moves).
    const unsigned char* Bytes(int* size);
    int64_t IntegerKey() const;
    bool Insert(const void* key, int64_t length, const void* value, int valueLength);
    // Value of the current entry in sequence; -1 when empty, exhausted or unreadable.
    int ReadChunk(void* out, int n);
    void Close();

    // The current integer-key entry's value read as a list: an 8-byte count,
    // then as many of that many items as the value holds (none for a count
    // below 1). False when the cursor is on no entry.
    bool ReadList(std::vector<uint64_t>* items);
    // The current value's list items appended to out without a copy of the
    // whole list (the same rules); the number appended.
    size_t AppendList(std::vector<uint64_t>* out);

private:
    void ResetActive();
    bool Stale() const;
    // Takes the row the active statement is on; false (and on no entry) when it has none.
    bool TakeRow(int stepResult);
    bool DecodeEntry();  // the entry at m_entryEnd becomes current
    bool AtRowEnd() const { return m_entryEnd >= m_row.size(); }
    bool NextRow();
    int CompareSought(const unsigned char* key, size_t length, int64_t integer) const;
    int SeekFresh(const unsigned char* key, size_t length, int64_t integer);
    void SetStatus(int rc);

    CDatabase* m_db;
    uint32_t m_root = 0;
    bool m_write = false;
    bool m_keyOnly = false;
    bool m_packed = true;
    int m_valueSize = -1;
    int m_readOffset = 0;
    sqlite3_stmt* m_active = nullptr;  // statement whose rows the cursor walks
    int m_activeKind = 0;
    bool m_rowsDone = false;  // the active statement has no further row
    bool m_onEntry = false;
    uint64_t m_generation = 0;  // the table's when the row was taken

    // The row the cursor is in: its key and its entries as stored.
    int64_t m_rowInteger = 0;
    std::string m_rowKey;
    std::string m_row;
    size_t m_entryEnd = 0;  // offset in m_row after the current entry

    // The current entry.
    int64_t m_key = 0;
    std::string m_keyBytes;
    kvcodec::ValueView m_value;
    std::string m_plain;  // the value as callers see it, made on demand
    bool m_plainReady = false;
};
