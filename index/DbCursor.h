// Cursor over one table of a CDatabase. Key-only tables: the key bytes are the
// entry. Integer-key tables: no key bytes, the integer stands in the length
// argument, and reads return the value.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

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

private:
    int Step(sqlite3_stmt* stmt);
    void ResetActive();
    void BindKey(sqlite3_stmt* stmt, const void* key, int64_t length);
    int CompareCurrent(const void* key, int64_t length);

    CDatabase* m_db;
    uint32_t m_root = 0;
    bool m_write = false;
    bool m_keyOnly = false;
    const CCompare* m_comparator = nullptr;
    int m_valueSize = -1;
    int m_readOffset = 0;
    sqlite3_stmt* m_active = nullptr;  // statement whose row the cursor is on
    int m_activeKind = 0;
    bool m_onEntry = false;
};
