// Writes entries into one table of a CDatabase in key order, many at a time.
//
// A table's SQL rows each hold a run of consecutive entries and are keyed by
// the run's first key; a row covers the keys from its own up to the next
// row's. The writer takes entries in ascending order, reads each row that
// they fall into once, merges them into it and writes the result back, cut
// into rows of at most kMaxRowBytes, so that a row fits in one page of the
// file (a row of one large entry is larger). Entries past the last row go
// straight into new rows. An entry
// whose key is stored already replaces it; keys of key-only tables are equal
// when their texts are (see DbCursor.h).
//
// Used by CDbCursor::Insert for one entry and by the index for whole sorted
// lists. Needs a write transaction; the first failure fails it.
#pragma once

#include "index/EntryCodec.h"

#include <cstdint>
#include <string>
#include <vector>

class CDatabase;

class TableWriter {
public:
    // A row's entries, at most: with the engine's own bytes a row then fits in
    // one 1 KiB page (992 usable), so rewriting it writes one page.
    static constexpr size_t kMaxRowBytes = 880;
    // Key-only tables take few new entries per added document (new words, a
    // new key): their rows may spill onto a few overflow pages.
    static constexpr size_t kMaxKeyRowBytes = 3500;

    TableWriter(CDatabase* db, uint32_t root);
    ~TableWriter();
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;

    // Integer-key tables; each key above every key given before.
    // The stored value of key, or none; valid until the next call.
    const kvcodec::ValueView* Existing(int64_t key);
    // The value "n, items" (8-byte little-endian each), stored compactly.
    bool PutList(int64_t key, const uint64_t* items, size_t n);
    bool PutBytes(int64_t key, const void* bytes, size_t n);
    // A value already in its stored form (kvcodec::AppendList with compact
    // set); only for packed tables (Compact()).
    bool PutEncoded(int64_t key, const void* encoded, size_t n);
    bool Compact() const { return m_packed; }

    // Key-only tables; each key's text above every text given before.
    bool PutKey(const void* key, size_t n);

    // A run of entries already in their stored form, coded as a row's
    // (RowBuilder), whose first and last keys are given. Stored as a row of
    // its own when no stored entry and no row boundary falls inside it;
    // otherwise its entries are merged one by one.
    bool PutRow(int64_t first, int64_t last, const std::string& row);
    bool PutKeyRow(const std::string& first, const std::string& last, const std::string& row);

    // Writes what is left; false when any write failed.
    bool Finish();
    bool Ok() const { return m_ok; }

private:
    bool Ready(int64_t key, const unsigned char* bytes, size_t n);
    bool Reach(int64_t key, const unsigned char* bytes, size_t n, const std::string& sortKey);
    bool OpenRegion(int64_t key, const std::string& sortKey);
    bool CloseRegion();
    bool NextOld();
    bool CopyOld();
    int CompareOld(int64_t key, const unsigned char* bytes, size_t n) const;
    void BeginIntEntry(int64_t key);
    void AddKeyEntry(const unsigned char* bytes, size_t n);
    bool MakeRoom(size_t coming);  // writes the row being built when coming would overfill it
    bool EmitValue(int64_t key);   // the entry key, m_value
    bool WriteChunk();
    bool Run(int kind, const std::string* blobKey, int64_t intKey, const std::string* data);
    bool Fail(int rc);
    bool PutView(int64_t key, const kvcodec::ValueView& value);
    bool Spread(const std::string& row);

    CDatabase* m_db;
    uint32_t m_root;
    bool m_keyOnly = false;
    bool m_packed = true;
    size_t m_target = kMaxRowBytes;
    std::string m_value;  // the value of the entry being put, encoded
    bool m_ok = true;
    bool m_finished = false;

    bool m_anyPut = false;  // order check
    int64_t m_lastInt = 0;
    std::string m_lastKey;
    std::string m_sortKey;  // of the entry being put

    // The region: the stored row the coming keys fall into, read whole.
    bool m_inRegion = false;
    bool m_hasOldRow = false;
    bool m_oldRowGone = false;  // its SQL row was replaced or deleted
    int64_t m_oldRowInt = 0;
    std::string m_oldRowKey;
    bool m_hasNext = false;  // the row after it: where the region ends
    int64_t m_nextInt = 0;
    std::string m_nextKey;
    std::string m_old;
    size_t m_oldPos = 0;
    bool m_oldValid = false;  // an old entry waits at m_oldKey
    int64_t m_oldKey = 0;
    std::string m_oldKeyBytes;
    kvcodec::ValueView m_oldValue;

    // The row being built.
    std::string m_out;
    bool m_outEmpty = true;
    int64_t m_outFirst = 0;
    int64_t m_outPrev = 0;
    std::string m_outFirstKey;
    std::string m_outPrevKey;
};

// Builds rows of a packed table in the writer's form: entries in ascending
// order, cut into rows of at most TableWriter::kMaxRowBytes. Used where rows
// of new entries are made apart from the writer (in parallel).
class RowBuilder {
public:
    struct Row {
        int64_t first = 0, last = 0;    // integer keys
        std::string firstKey, lastKey;  // key-only keys
        std::string bytes;
    };
    explicit RowBuilder(bool keyOnly)
        : m_keyOnly(keyOnly), m_max(keyOnly ? TableWriter::kMaxKeyRowBytes : TableWriter::kMaxRowBytes) {}
    // An integer-key entry whose value is already encoded (tag and payload).
    void AddEncoded(int64_t key, const char* value, size_t n);
    void AddKey(const unsigned char* key, size_t n);
    // The rows made, the last one included.
    std::vector<Row>& Finish();

private:
    void Start();
    bool m_keyOnly;
    size_t m_max;
    std::vector<Row> m_rows;
    bool m_open = false;
    int64_t m_prev = 0;
};
