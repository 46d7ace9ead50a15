/*
 * Walks and searches one store table through SQLite statements, copying one row at a time and
 * decoding the run of entries in it. Seek and First choose a statement and take a row. Next moves
 * inside that copy and asks the engine for another row only at its end, and the read methods work
 * on the entry reached. The table's generation, noted when a row is taken, tells whether the copy
 * is out of date; the place is then sought afresh. Insert gives up the position and writes through
 * a TableWriter. Failures go to the database's last status, which tells them from a table's end.
 */
#include "index/DbCursor.h"

#include "index/Compare.h"
#include "index/Database.h"
#include "index/TableWriter.h"

#include <climits>
#include <cstring>

// A failed Open shows only in IsOpen() and the database's status. The cursor keeps a plain pointer
// to the database and uses it again when it closes, so the database must outlive it.
CDbCursor::CDbCursor(CDatabase* db, uint32_t root, bool write, const CCompare* comparator) : m_db(db) {
    Open(root, write, comparator);
}

CDbCursor::~CDbCursor() { Close(); }

// Refuses while a table is open: Close must come first. The table's kind is copied here and
// decides for all later calls whether a length argument is a byte count or the integer key itself.
bool CDbCursor::Open(uint32_t root, bool write, const CCompare* /*comparator*/) {
    if (m_root != 0) return false;
    CDatabase::TableInfo* info = m_db->Table(root);
    if (!info) {
        if (m_db->m_lastStatus == SQLITE_OK) m_db->m_lastStatus = SQLITE_ERROR;
        return false;
    }
    m_root = root;
    m_write = write;
    m_keyOnly = info->keyOnly;
    m_packed = info->packed;
    m_valueSize = -1;
    m_readOffset = 0;
    return true;
}

// Gives the statement back and drops the row copy, so pointers got from Bytes may no longer be
// used. It needs m_root and m_activeKind as they were when the statement was acquired, which is
// why Close clears m_root only afterwards.
void CDbCursor::ResetActive() {
    if (m_active) m_db->ReleaseStmt(m_root, static_cast<CDatabase::StmtKind>(m_activeKind), m_active);
    m_active = nullptr;
    m_rowsDone = false;
    m_onEntry = false;
    m_row.clear();
    m_entryEnd = 0;
    m_plainReady = false;
}

void CDbCursor::Close() {
    ResetActive();
    m_root = 0;
    m_valueSize = -1;
    m_readOffset = 0;
}

void CDbCursor::SetStatus(int rc) { m_db->m_lastStatus = rc; }

// A table that is no longer known counts as stale too, so its old row copy is not trusted for
// further moves.
bool CDbCursor::Stale() const {
    const CDatabase::TableInfo* info = m_db->KnownTable(m_root);
    return !info || info->generation != m_generation;
}

// Takes the result of sqlite3_step. The plain end of the rows leaves the status alone and only
// real errors are stored, so callers set SQLITE_OK beforehand to tell the two apart.
bool CDbCursor::TakeRow(int rc) {
    if (rc != SQLITE_ROW) {
        m_rowsDone = true;
        if (rc != SQLITE_DONE) SetStatus(rc);
        return false;
    }
    const CDatabase::TableInfo* info = m_db->KnownTable(m_root);
    m_generation = info ? info->generation : 0;
    if (m_keyOnly) {
        m_rowKey.assign(static_cast<const char*>(sqlite3_column_blob(m_active, 0)),
                        size_t(sqlite3_column_bytes(m_active, 0)));
        // Each key is built on the one before it. The first in a row must start from nothing, or a
        // key left from another row could supply its shared bytes.
        m_keyBytes.clear();
    } else {
        m_rowInteger = sqlite3_column_int64(m_active, 0);
        // The first entry's stored distance is 0, so decoding starts from the row's own key.
        m_key = m_rowInteger;
    }
    // A copy: the engine's bytes last only until its next step.
    const void* d = sqlite3_column_blob(m_active, 1);
    // SQLite gives a null pointer for an empty blob. Such a row has no entry to decode and ends as
    // SQLITE_CORRUPT below.
    m_row.assign(d ? static_cast<const char*>(d) : "", size_t(sqlite3_column_bytes(m_active, 1)));
    m_entryEnd = 0;
    return DecodeEntry();
}

// Entries can only be read forward, as each depends on the one before: a row with key 100 and
// distances 0, 5, 3 holds the keys 100, 105 and 108. m_value points into m_row and is good only as
// long as that copy is.
bool CDbCursor::DecodeEntry() {
    const unsigned char* base = reinterpret_cast<const unsigned char*>(m_row.data());
    const unsigned char* p = base + m_entryEnd;
    const unsigned char* end = base + m_row.size();
    bool ok;
    if (m_keyOnly) {
        ok = kvcodec::GetKey(p, end, &m_keyBytes);
    } else {
        uint64_t delta = 0;
        ok = kvcodec::GetVarint(p, end, &delta) && kvcodec::GetValue(p, end, &m_value);
        // Added as unsigned because a run may go from negative to positive keys, where a signed
        // sum of a large distance could overflow.
        if (ok) m_key = static_cast<int64_t>(static_cast<uint64_t>(m_key) + delta);
    }
    m_plainReady = false;
    m_valueSize = -1;
    m_readOffset = 0;
    if (!ok) {
        // A damaged row ends the table here.
        m_onEntry = false;
        m_entryEnd = m_row.size();
        SetStatus(SQLITE_CORRUPT);
        return false;
    }
    m_entryEnd = size_t(p - base);
    m_onEntry = true;
    return true;
}

// Rows are found by their first key, so the current row's key, not the current entry's, is what
// the new statement must start after.
bool CDbCursor::NextRow() {
    // A lookup's statement gives one row: the rows after it come from another.
    if (Stale() || m_activeKind == CDatabase::kAtOrBelow) {
        // (Also when the table was written since: the row after this one afresh.)
        std::string rowKey = m_rowKey;
        int64_t rowInteger = m_rowInteger;
        if (m_active) m_db->ReleaseStmt(m_root, static_cast<CDatabase::StmtKind>(m_activeKind), m_active);
        m_active = m_db->AcquireStmt(m_root, CDatabase::kAfter);
        m_activeKind = CDatabase::kAfter;
        m_rowsDone = false;
        if (!m_active) return false;
        if (m_keyOnly)
            sqlite3_bind_blob(m_active, 1, rowKey.data(), int(rowKey.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_int64(m_active, 1, rowInteger);
    }
    // Stepping a statement that has already returned SQLITE_DONE could run it again from its
    // start, hence the flag.
    if (!m_active || m_rowsDone) return false;
    return TakeRow(sqlite3_step(m_active));
}

// Negative when the current entry lies below the sought key. For key-only tables the comparison
// stops at the text's NUL, so bytes behind it do not count.
int CDbCursor::CompareSought(const unsigned char* key, size_t length, int64_t integer) const {
    if (m_keyOnly)
        return kvcodec::CompareKeys(reinterpret_cast<const unsigned char*>(m_keyBytes.data()), m_keyBytes.size(), key,
                                    length);
    return m_key < integer ? -1 : (m_key > integer ? 1 : 0);
}

// Finds the place without using the current row. With rows {5, 8} and {20, 22}, seeking 8 gives 0;
// seeking 10 passes 5 and 8, goes to the next row and gives 1 on 20; seeking 30 stays on 22 and
// gives -1.
int CDbCursor::SeekFresh(const unsigned char* key, size_t length, int64_t integer) {
    ResetActive();
    // The row whose first key is the last not above the key holds the key's
    // place, unless the key lies past its last entry.
    m_active = m_db->AcquireStmt(m_root, CDatabase::kAtOrBelow);
    m_activeKind = CDatabase::kAtOrBelow;
    if (!m_active) return m_db->m_lastStatus ? m_db->m_lastStatus : SQLITE_ERROR;
    if (m_keyOnly) {
        std::string sortKey;
        kvcodec::SortKey(key, length, &sortKey);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because sortKey is gone
        // before the statement is stepped.
        sqlite3_bind_blob(m_active, 1, sortKey.data(), int(sortKey.size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_int64(m_active, 1, integer);
    }
    int rc = sqlite3_step(m_active);
    if (rc == SQLITE_DONE) {
        // Below every row (or none at all): the first row, if any, is after the key.
        m_db->ReleaseStmt(m_root, CDatabase::kAtOrBelow, m_active);
        m_active = m_db->AcquireStmt(m_root, CDatabase::kAll);
        m_activeKind = CDatabase::kAll;
        if (!m_active) return m_db->m_lastStatus ? m_db->m_lastStatus : SQLITE_ERROR;
        rc = sqlite3_step(m_active);
        if (rc == SQLITE_DONE) {
            m_rowsDone = true;
            SetStatus(SQLITE_OK);
            return -1;  // an empty table
        }
    }
    if (!TakeRow(rc)) return m_db->m_lastStatus ? m_db->m_lastStatus : SQLITE_ERROR;
    for (;;) {
        const int c = CompareSought(key, length, integer);
        if (c >= 0) {
            SetStatus(SQLITE_OK);
            return c == 0 ? 0 : 1;
        }
        if (!AtRowEnd()) {
            if (!DecodeEntry()) return m_db->m_lastStatus;
            continue;
        }
        // The row ends below the key: the next row's first entry is after it.
        // Its state stays the current one when there is no next row.
        const std::string rowKey = m_rowKey;
        const int64_t rowInteger = m_rowInteger;
        m_db->ReleaseStmt(m_root, static_cast<CDatabase::StmtKind>(m_activeKind), m_active);
        m_active = m_db->AcquireStmt(m_root, CDatabase::kAfter);
        m_activeKind = CDatabase::kAfter;
        if (!m_active) return m_db->m_lastStatus ? m_db->m_lastStatus : SQLITE_ERROR;
        if (m_keyOnly)
            sqlite3_bind_blob(m_active, 1, rowKey.data(), int(rowKey.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_int64(m_active, 1, rowInteger);
        const int step = sqlite3_step(m_active);
        // The row is taken only once it is known to exist, since TakeRow overwrites the copy that
        // the -1 result below still stands on.
        if (step == SQLITE_ROW) {
            if (!TakeRow(step)) return m_db->m_lastStatus;
            SetStatus(SQLITE_OK);
            return 1;
        }
        m_rowsDone = true;
        if (step != SQLITE_DONE) return m_db->m_lastStatus = step;
        SetStatus(SQLITE_OK);
        return -1;  // on the last entry
    }
}

int CDbCursor::Seek(const void* key, int64_t length) {
    m_valueSize = -1;
    m_readOffset = 0;
    // The result must not be 0 here, as that would mean an equal entry; an earlier error code is
    // kept if there is one.
    if (m_root == 0 || !m_db->IsOpen()) {
        ResetActive();
        return m_db->m_lastStatus = (m_db->m_lastStatus ? m_db->m_lastStatus : SQLITE_ERROR);
    }
    // Only key-only tables limit the length, as SQLite's bind call takes an int. For integer keys
    // it is the key and may be negative.
    if (m_keyOnly && (length < 0 || length > INT_MAX)) {
        ResetActive();
        return m_db->m_lastStatus = SQLITE_TOOBIG;
    }
    const unsigned char* k = static_cast<const unsigned char*>(key);
    const size_t klen = m_keyOnly ? size_t(length) : 0;
    if (m_keyOnly && !k) {
        k = reinterpret_cast<const unsigned char*>("");
    }
    const int64_t integer = m_keyOnly ? 0 : length;
    // Seeks that move forward inside the row the cursor is in need no engine call.
    if (m_onEntry && !Stale()) {
        int c = CompareSought(k, klen, integer);
        // Forward only. On 5 in a row {5, 8, 12}, seeking 9 decodes 8, then 12, and gives 1.
        // Seeking 20 runs out of the row, and seeking 3 lies behind the cursor, so both go to the
        // engine.
        if (c <= 0) {
            while (c < 0 && !AtRowEnd()) {
                if (!DecodeEntry()) return m_db->m_lastStatus;
                c = CompareSought(k, klen, integer);
            }
            if (c >= 0) {
                SetStatus(SQLITE_OK);
                return c == 0 ? 0 : 1;
            }
        }
    }
    return SeekFresh(k, klen, integer);
}

// Seek also stops on neighbours of a missing key; the reset keeps a caller from reading one of
// them as a match.
bool CDbCursor::SeekExact(const void* key, int64_t length) {
    if (Seek(key, length) == 0 && m_onEntry) return true;
    ResetActive();
    return false;
}

bool CDbCursor::First() {
    ResetActive();
    m_valueSize = -1;
    m_readOffset = 0;
    if (m_root == 0 || !m_db->IsOpen()) return false;
    m_active = m_db->AcquireStmt(m_root, CDatabase::kAll);
    m_activeKind = CDatabase::kAll;
    if (!m_active) return false;
    // Cleared before the step, so that an empty table returns false with SQLITE_OK and not with an
    // older error.
    SetStatus(SQLITE_OK);
    if (TakeRow(sqlite3_step(m_active))) return true;
    const int status = m_db->m_lastStatus;
    ResetActive();
    SetStatus(status);
    return false;
}

bool CDbCursor::Next() {
    m_valueSize = -1;
    m_readOffset = 0;
    if (!m_onEntry) return false;
    if (Stale()) {
        // Written since this row was taken: find the current entry again.
        const std::string keyBytes = m_keyBytes;
        const int64_t key = m_key;
        const unsigned char* k = reinterpret_cast<const unsigned char*>(keyBytes.data());
        // The key passed in must be a copy, because SeekFresh overwrites m_keyBytes while it
        // searches. If the entry is still there, the result is 0 and the normal step below
        // follows.
        const int r = SeekFresh(k, keyBytes.size(), key);
        if (!m_onEntry || r < 0 || r > 1) {
            ResetActive();
            return false;
        }
        if (r == 1) return true;  // it went: the entry after its place is next
    }
    SetStatus(SQLITE_OK);
    if (!AtRowEnd()) {
        if (DecodeEntry()) return true;
        const int status = m_db->m_lastStatus;
        ResetActive();
        SetStatus(status);
        return false;
    }
    if (NextRow()) {
        SetStatus(SQLITE_OK);
        return true;
    }
    const int status = m_db->m_lastStatus;
    ResetActive();
    SetStatus(status);
    return false;
}

// Null means no entry, while an empty value gives a valid pointer with size 0. A stored list is
// expanded to its plain form once per entry: the items 7, 10, 15 become a count and three values,
// 32 bytes.
const unsigned char* CDbCursor::Bytes(int* size) {
    *size = 0;
    if (!m_onEntry) return nullptr;
    if (m_keyOnly) {
        *size = static_cast<int>(m_keyBytes.size());
        return reinterpret_cast<const unsigned char*>(m_keyBytes.data());
    }
    if (!m_value.list) {
        *size = static_cast<int>(m_value.size);
        return m_value.data ? m_value.data : reinterpret_cast<const unsigned char*>("");
    }
    if (!m_plainReady) {
        m_plain.resize(m_value.PlainSize());
        m_value.Materialize(reinterpret_cast<unsigned char*>(m_plain.data()));
        m_plainReady = true;
    }
    *size = static_cast<int>(m_plain.size());
    return reinterpret_cast<const unsigned char*>(m_plain.data());
}

int64_t CDbCursor::IntegerKey() const {
    if (!m_onEntry || m_keyOnly) return 0;
    return m_key;
}

bool CDbCursor::ReadList(std::vector<uint64_t>* items) {
    items->clear();
    if (!m_onEntry || m_keyOnly) return false;
    m_value.Items(items);
    return true;
}

// Adds up the stored differences directly in out, without the expanded copy Bytes would make: 7,
// 3, 5 become 7, 10, 15. Items already in out are kept.
size_t CDbCursor::AppendList(std::vector<uint64_t>* out) {
    if (!m_onEntry || m_keyOnly) return 0;
    const size_t before = out->size();
    if (m_value.list) {
        out->resize(before + size_t(m_value.count));
        const unsigned char* p = m_value.data;
        const unsigned char* end = m_value.data + m_value.size;
        uint64_t v = 0, d = 0;
        for (uint64_t i = 0; i < m_value.count; ++i) {
            kvcodec::GetVarint(p, end, &d);
            v = i == 0 ? d : v + d;
            (*out)[before + size_t(i)] = v;
        }
    } else {
        std::vector<uint64_t> items;
        kvcodec::ParseListBytes(m_value.data, m_value.size, &items);
        out->insert(out->end(), items.begin(), items.end());
    }
    return out->size() - before;
}

// The result is what lies after offset, not what was copied: with 20 bytes, offset 8 and n 4, it
// copies 4 and returns 12. A null out just asks for the size.
int CDbCursor::ReadAfter(void* out, int offset, int n) {
    int size = 0;
    const unsigned char* p = Bytes(&size);
    if (!p || offset < 0 || offset >= size) return 0;
    int avail = size - offset;
    int copy = n < avail ? n : avail;
    if (copy > 0 && out) std::memcpy(out, p + offset, static_cast<size_t>(copy));
    return avail;
}

// The length returned covers the whole key, not just the text: "ab", its NUL and 8 further bytes
// give the text "ab" and 14.
int CDbCursor::ReadKeyText(std::u16string* out) {
    out->clear();
    if (m_keyOnly == false) return 0;
    int size = 0;
    const unsigned char* p = Bytes(&size);
    if (!p) return 0;
    for (int i = 0; i + 1 < size; i += 2) {
        char16_t u = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (u == 0) break;
        out->push_back(u);
    }
    return size;
}

// Continues where the last call stopped; moving the cursor starts over. Chunks of 8 from a 20-byte
// value return 8, 8, 4 and then -1.
int CDbCursor::ReadChunk(void* out, int n) {
    if (m_keyOnly) return -1;
    int size = 0;
    const unsigned char* p = Bytes(&size);
    if (!p) return -1;
    if (m_valueSize < 0) m_valueSize = size;
    if (m_valueSize == 0 || m_readOffset >= m_valueSize || n <= 0) return -1;
    int copy = m_valueSize - m_readOffset;
    if (n < copy) copy = n;
    std::memcpy(out, p + m_readOffset, static_cast<size_t>(copy));
    m_readOffset += copy;
    return copy;
}

bool CDbCursor::Insert(const void* key, int64_t length, const void* value, int valueLength) {
    // The position is given up even if the insert fails, so seek again before reading.
    ResetActive();
    if (m_root == 0) {
        m_db->m_lastStatus = SQLITE_ERROR;
        return false;
    }
    if (!m_write) {
        m_db->m_lastStatus = SQLITE_PERM;
        // A refused write also marks the running transaction as failed, so its other writes are
        // rolled back with it.
        m_db->FailTransaction(SQLITE_PERM);
        return false;
    }
    if (!m_db->CheckWrite()) return false;
    if ((m_keyOnly && (length < 0 || length > INT_MAX)) || valueLength < 0) {
        m_db->m_lastStatus = SQLITE_TOOBIG;
        m_db->FailTransaction(SQLITE_TOOBIG);
        return false;
    }
    TableWriter writer(m_db, m_root);
    if (m_keyOnly)
        writer.PutKey(key ? key : "", size_t(length));
    else
        writer.PutBytes(length, value ? value : "", size_t(valueLength));
    // Entries handed to the writer count as stored only when Finish succeeds.
    if (!writer.Finish()) return false;
    m_db->m_lastStatus = SQLITE_OK;
    return true;
}
