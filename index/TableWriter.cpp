/*
 * Merges entries that arrive in rising key order into a table whose rows can pack many entries,
 * and builds such rows in memory beforehand. A put first moves to the region of its key, one
 * stored row and the span up to the next, and copies the stored entries below the key to the
 * output. The new entry follows and replaces a stored one with the same key. Output goes to the
 * table row by row, and Finish writes the rest. After the first error the later puts fail.
 */
#include "index/TableWriter.h"

#include "index/Database.h"

TableWriter::TableWriter(CDatabase* db, uint32_t root) : m_db(db), m_root(root) {
    CDatabase::TableInfo* info = db->Table(root);
    if (!info) {
        m_ok = false;
        if (db->m_lastStatus == SQLITE_OK) db->m_lastStatus = SQLITE_ERROR;
        db->FailTransaction(db->m_lastStatus);
        return;
    }
    m_keyOnly = info->keyOnly;
    m_packed = info->packed;
    m_target = m_keyOnly ? kMaxKeyRowBytes : kMaxRowBytes;
    // The reference layout: one entry per row.
    if (!m_packed) m_target = 1;
    if (!db->CheckWrite()) {
        m_ok = false;
        db->FailTransaction(db->m_lastStatus);
    }
}

TableWriter::~TableWriter() {
    if (!m_finished) Finish();
}

// Only the first failure sets the database's status and fails the transaction; the result is false
// so that callers can return it directly.
bool TableWriter::Fail(int rc) {
    if (m_ok) {
        m_ok = false;
        m_db->m_lastStatus = rc ? rc : SQLITE_ERROR;
        m_db->FailTransaction(m_db->m_lastStatus);
    }
    return false;
}

// Binds the key as parameter 1, an integer when blobKey is null, and data as 2. SQLITE_STATIC
// makes no copy, so the strings must live until the statement is released.
bool TableWriter::Run(int kind, const std::string* blobKey, int64_t intKey, const std::string* data) {
    const auto k = static_cast<CDatabase::StmtKind>(kind);
    sqlite3_stmt* s = m_db->AcquireStmt(m_root, k);
    if (!s) return Fail(m_db->m_lastStatus);
    if (blobKey)
        sqlite3_bind_blob(s, 1, blobKey->data(), int(blobKey->size()), SQLITE_STATIC);
    else
        sqlite3_bind_int64(s, 1, intKey);
    if (data) sqlite3_bind_blob(s, 2, data->data(), int(data->size()), SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    m_db->ReleaseStmt(m_root, k, s, rc != SQLITE_DONE);
    if (rc != SQLITE_DONE) return Fail(rc);
    if (CDatabase::TableInfo* info = m_db->KnownTable(m_root)) ++info->generation;
    return true;
}

// Gate for the puts and Existing: bytes must be given exactly when the table is key-only, and keys
// must rise strictly, so repeating the last put key fails too.
bool TableWriter::Ready(int64_t key, const unsigned char* bytes, size_t n) {
    if (!m_ok || m_finished) return false;
    if (m_keyOnly != (bytes != nullptr)) return Fail(SQLITE_MISUSE);
    if (m_keyOnly) {
        if (m_anyPut && kvcodec::CompareKeys(bytes, n, reinterpret_cast<const unsigned char*>(m_lastKey.data()),
                                             m_lastKey.size()) <= 0)
            return Fail(SQLITE_MISUSE);
        kvcodec::SortKey(bytes, n, &m_sortKey);
    } else if (m_anyPut && key <= m_lastInt) {
        return Fail(SQLITE_MISUSE);
    }
    return Reach(key, bytes, n, m_sortKey);
}

int TableWriter::CompareOld(int64_t key, const unsigned char* bytes, size_t n) const {
    if (m_keyOnly)
        return kvcodec::CompareKeys(reinterpret_cast<const unsigned char*>(m_oldKeyBytes.data()), m_oldKeyBytes.size(),
                                    bytes, n);
    return m_oldKey < key ? -1 : (m_oldKey > key ? 1 : 0);
}

// With stored rows at 10 and 50, keys 10 to 49 share one region and 50 opens the next. Closing
// comes first because OpenRegion drops the unread old entries. Afterwards the old cursor stands at
// an entry not below key, or at none.
bool TableWriter::Reach(int64_t key, const unsigned char* bytes, size_t n, const std::string& sortKey) {
    const bool pastRegion = m_hasNext && (m_keyOnly ? !(sortKey < m_nextKey) : key >= m_nextInt);
    if (!m_inRegion || pastRegion) {
        if (m_inRegion && !CloseRegion()) return false;
        if (!OpenRegion(key, sortKey)) return false;
    }
    while (m_oldValid && CompareOld(key, bytes, n) < 0)
        if (!CopyOld()) return false;
    return true;
}

// Takes the first row that kFloor yields as the region's old row and the key of the second as its
// end; without a second row the region has no end.
bool TableWriter::OpenRegion(int64_t key, const std::string& sortKey) {
    m_inRegion = true;
    m_hasOldRow = m_oldRowGone = m_hasNext = m_oldValid = false;
    m_old.clear();
    m_oldPos = 0;
    sqlite3_stmt* s = m_db->AcquireStmt(m_root, CDatabase::kFloor);
    if (!s) return Fail(m_db->m_lastStatus);
    if (m_keyOnly)
        sqlite3_bind_blob(s, 1, sortKey.data(), int(sortKey.size()), SQLITE_STATIC);
    else
        sqlite3_bind_int64(s, 1, key);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        m_hasOldRow = true;
        if (m_keyOnly)
            m_oldRowKey.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)), size_t(sqlite3_column_bytes(s, 0)));
        else
            m_oldRowInt = sqlite3_column_int64(s, 0);
        // Copied before the next step, which ends the life of the column pointers. An empty blob
        // comes back as null.
        const void* d = sqlite3_column_blob(s, 1);
        m_old.assign(d ? static_cast<const char*>(d) : "", size_t(sqlite3_column_bytes(s, 1)));
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            m_hasNext = true;
            if (m_keyOnly)
                m_nextKey.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                                 size_t(sqlite3_column_bytes(s, 0)));
            else
                m_nextInt = sqlite3_column_int64(s, 0);
        }
    }
    m_db->ReleaseStmt(m_root, CDatabase::kFloor, s, rc != SQLITE_ROW && rc != SQLITE_DONE);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(rc);
    // Deltas count from the row's own key and the previous key starts empty, just as BeginIntEntry
    // and AddKeyEntry begin a row.
    m_oldKey = m_oldRowInt;
    m_oldKeyBytes.clear();
    return NextOld();
}

bool TableWriter::NextOld() {
    m_oldValid = false;
    if (m_oldPos >= m_old.size()) return true;
    const unsigned char* base = reinterpret_cast<const unsigned char*>(m_old.data());
    const unsigned char* p = base + m_oldPos;
    const unsigned char* end = base + m_old.size();
    if (m_keyOnly) {
        if (!kvcodec::GetKey(p, end, &m_oldKeyBytes)) return Fail(SQLITE_CORRUPT);
    } else {
        uint64_t delta = 0;
        if (!kvcodec::GetVarint(p, end, &delta) || !kvcodec::GetValue(p, end, &m_oldValue)) return Fail(SQLITE_CORRUPT);
        // Row key 10 with deltas 0, 5, 2 gives 10, 15, 17. The unsigned sum wraps, so negative
        // keys work too.
        m_oldKey = static_cast<int64_t>(static_cast<uint64_t>(m_oldKey) + delta);
    }
    m_oldPos = size_t(p - base);
    m_oldValid = true;
    return true;
}

// With a target of 100, say, and 80 bytes pending, 25 more would make 105, so the pending row is
// written first. An empty output takes an entry of any size, which lets an oversized one have its
// own row.
bool TableWriter::MakeRoom(size_t coming) { return m_outEmpty || m_out.size() + coming <= m_target || WriteChunk(); }

bool TableWriter::EmitValue(int64_t key) {
    // Room is made before the delta is formed: WriteChunk may empty the output, and the entry then
    // starts a row with delta 0.
    if (!MakeRoom(m_value.size() + 10)) return false;  // 10: the key's delta, at most
    BeginIntEntry(key);
    m_out.append(m_value);
    m_anyPut = true;
    m_lastInt = key;
    return true;
}

void TableWriter::BeginIntEntry(int64_t key) {
    if (m_outEmpty) {
        m_outFirst = m_outPrev = key;
        m_outEmpty = false;
    }
    kvcodec::AppendVarint(m_out, static_cast<uint64_t>(key) - static_cast<uint64_t>(m_outPrev));
    m_outPrev = key;
}

void TableWriter::AddKeyEntry(const unsigned char* bytes, size_t n) {
    if (m_outEmpty) {
        m_outFirstKey.assign(reinterpret_cast<const char*>(bytes), n);
        m_outPrevKey.clear();
        m_outEmpty = false;
    }
    kvcodec::AppendKey(m_out, bytes, n, m_outPrevKey, m_packed);
    m_outPrevKey.assign(reinterpret_cast<const char*>(bytes), n);
}

// The old entries come from the copy in m_old, so this can go on after the stored row has been
// overwritten.
bool TableWriter::CopyOld() {
    if (!MakeRoom(m_keyOnly ? m_oldKeyBytes.size() + 12 : m_oldValue.size + 30)) return false;
    if (m_keyOnly) {
        AddKeyEntry(reinterpret_cast<const unsigned char*>(m_oldKeyBytes.data()), m_oldKeyBytes.size());
    } else {
        BeginIntEntry(m_oldKey);
        kvcodec::AppendView(m_out, m_oldValue);  // as it is stored
    }
    return NextOld();
}

bool TableWriter::WriteChunk() {
    if (m_outEmpty) return true;
    std::string rowKey;
    if (m_keyOnly)
        kvcodec::SortKey(reinterpret_cast<const unsigned char*>(m_outFirstKey.data()), m_outFirstKey.size(), &rowKey);
    bool ok;
    if (m_hasOldRow && !m_oldRowGone) {
        // The first row of a region takes the place of the row it was read from.
        m_oldRowGone = true;
        // If a row keyed 20 now starts at 15, it must be deleted and inserted anew; with an equal
        // key an update is enough.
        const bool same = m_keyOnly ? rowKey == m_oldRowKey : m_outFirst == m_oldRowInt;
        if (same)
            ok = Run(CDatabase::kUpdate, m_keyOnly ? &rowKey : nullptr, m_outFirst, &m_out);
        else
            ok = Run(CDatabase::kDelete, m_keyOnly ? &m_oldRowKey : nullptr, m_oldRowInt, nullptr) &&
                 Run(CDatabase::kInsert, m_keyOnly ? &rowKey : nullptr, m_outFirst, &m_out);
    } else {
        ok = Run(CDatabase::kInsert, m_keyOnly ? &rowKey : nullptr, m_outFirst, &m_out);
    }
    m_out.clear();
    m_outEmpty = true;
    return ok;
}

// The unread old entries must be copied out before the region is left, because its first chunk
// replaces the whole stored row.
bool TableWriter::CloseRegion() {
    while (m_oldValid)
        if (!CopyOld()) return false;
    if (!WriteChunk()) return false;
    // A stored row that gave no entry at all goes.
    if (m_hasOldRow && !m_oldRowGone) {
        m_oldRowGone = true;
        if (!Run(CDatabase::kDelete, m_keyOnly ? &m_oldRowKey : nullptr, m_oldRowInt, nullptr)) return false;
    }
    m_inRegion = false;
    return true;
}

// Copies out the old entries below key, so the next put must not go below it. The result points at
// m_oldValue, which the next advance overwrites; without a put for key the entry is kept.
const kvcodec::ValueView* TableWriter::Existing(int64_t key) {
    if (!Ready(key, nullptr, 0)) return nullptr;
    return m_oldValid && m_oldKey == key ? &m_oldValue : nullptr;
}

bool TableWriter::PutList(int64_t key, const uint64_t* items, size_t n) {
    if (!Ready(key, nullptr, 0)) return false;
    if (m_oldValid && m_oldKey == key && !NextOld()) return false;  // replaced
    m_value.clear();
    kvcodec::AppendList(m_value, items, n, m_packed);
    return EmitValue(key);
}

bool TableWriter::PutBytes(int64_t key, const void* bytes, size_t n) {
    if (!Ready(key, nullptr, 0)) return false;
    if (m_oldValid && m_oldKey == key && !NextOld()) return false;
    m_value.clear();
    kvcodec::AppendValue(m_value, static_cast<const unsigned char*>(bytes), n, m_packed);
    return EmitValue(key);
}

// The bytes are stored as given, so they must already be one value in the packed form.
bool TableWriter::PutEncoded(int64_t key, const void* encoded, size_t n) {
    if (!m_packed) return Fail(SQLITE_MISUSE);
    if (!Ready(key, nullptr, 0)) return false;
    if (m_oldValid && m_oldKey == key && !NextOld()) return false;
    m_value.assign(static_cast<const char*>(encoded), n);
    return EmitValue(key);
}

bool TableWriter::PutKey(const void* key, size_t n) {
    const unsigned char* bytes = static_cast<const unsigned char*>(key);
    // Null bytes would tell Ready that this is an integer key. A null key stands for the empty
    // key, and n must then be 0.
    if (!bytes) bytes = reinterpret_cast<const unsigned char*>("");
    if (!Ready(0, bytes, n)) return false;
    if (m_oldValid && CompareOld(0, bytes, n) == 0 && !NextOld()) return false;
    if (!MakeRoom(n + 12)) return false;
    AddKeyEntry(bytes, n);
    m_anyPut = true;
    m_lastKey.assign(reinterpret_cast<const char*>(bytes), n);
    return true;
}

// v must not be the object that Existing returned: NextOld may overwrite it before it is appended.
bool TableWriter::PutView(int64_t key, const kvcodec::ValueView& v) {
    if (!Ready(key, nullptr, 0)) return false;
    if (m_oldValid && m_oldKey == key && !NextOld()) return false;
    m_value.clear();
    kvcodec::AppendView(m_value, v);
    return EmitValue(key);
}

// A run that cannot be stored whole: its entries one by one.
bool TableWriter::Spread(const std::string& row) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(row.data());
    const unsigned char* end = p + row.size();
    if (m_keyOnly) {
        std::string key;
        while (p < end) {
            if (!kvcodec::GetKey(p, end, &key)) return Fail(SQLITE_CORRUPT);
            if (!PutKey(key.data(), key.size())) return false;
        }
        return true;
    }
    return Fail(SQLITE_MISUSE);  // integer runs are spread by PutRow
}

bool TableWriter::PutRow(int64_t first, int64_t last, const std::string& row) {
    if (!m_packed || m_keyOnly || last < first) return Fail(SQLITE_MISUSE);
    if (!Ready(first, nullptr, 0)) return false;
    // Stored whole only if no old entry lies in first..last and last is below the next row. For
    // 10..20, an old entry at 15 or a next row at 18 means that the entries go in one by one.
    const bool whole = !(m_oldValid && m_oldKey <= last) && !(m_hasNext && last >= m_nextInt);
    if (!whole) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(row.data());
        const unsigned char* end = p + row.size();
        int64_t key = first;
        while (p < end) {
            uint64_t delta;
            kvcodec::ValueView v;
            if (!kvcodec::GetVarint(p, end, &delta) || !kvcodec::GetValue(p, end, &v)) return Fail(SQLITE_CORRUPT);
            key = static_cast<int64_t>(static_cast<uint64_t>(key) + delta);
            if (!PutView(key, v)) return false;
        }
        return true;
    }
    if (!WriteChunk() || !Run(CDatabase::kInsert, nullptr, first, &row)) return false;
    m_anyPut = true;
    m_lastInt = last;
    return true;
}

bool TableWriter::PutKeyRow(const std::string& first, const std::string& last, const std::string& row) {
    if (!m_packed || !m_keyOnly) return Fail(SQLITE_MISUSE);
    const unsigned char* f = reinterpret_cast<const unsigned char*>(first.data());
    const unsigned char* l = reinterpret_cast<const unsigned char*>(last.data());
    if (kvcodec::CompareKeys(l, last.size(), f, first.size()) < 0) return Fail(SQLITE_MISUSE);
    if (!Ready(0, f, first.size())) return false;
    const std::string rowKey = m_sortKey;
    std::string lastSort;
    kvcodec::SortKey(l, last.size(), &lastSort);
    // The same test as in PutRow, but the region's end is compared by sort key, since rows are
    // stored under that.
    const bool whole = !(m_oldValid && CompareOld(0, l, last.size()) <= 0) && !(m_hasNext && !(lastSort < m_nextKey));
    if (!whole) return Spread(row);
    if (!WriteChunk() || !Run(CDatabase::kInsert, &rowKey, 0, &row)) return false;
    m_anyPut = true;
    m_lastKey = last;
    return true;
}

void RowBuilder::Start() {
    m_rows.emplace_back();
    m_open = true;
}

// Keys must come in rising order. A new row's first delta is 0, as PutRow expects when it counts
// from first; the 10 spare bytes are for the delta.
void RowBuilder::AddEncoded(int64_t key, const char* value, size_t n) {
    if (!m_open || m_rows.back().bytes.size() + n + 10 > m_max) {
        Start();
        m_rows.back().first = m_prev = key;
    }
    Row& row = m_rows.back();
    kvcodec::AppendVarint(row.bytes, static_cast<uint64_t>(key) - static_cast<uint64_t>(m_prev));
    row.bytes.append(value, n);
    row.last = m_prev = key;
}

void RowBuilder::AddKey(const unsigned char* key, size_t n) {
    const bool fresh = !m_open || m_rows.back().bytes.size() + n + 12 > m_max;
    if (fresh) {
        Start();
        m_rows.back().firstKey.assign(reinterpret_cast<const char*>(key), n);
    }
    Row& row = m_rows.back();
    static const std::string none;
    // A fresh row starts from an empty previous key, so it can be decoded without the row before
    // it.
    kvcodec::AppendKey(row.bytes, key, n, fresh ? none : row.lastKey, true);
    row.lastKey.assign(reinterpret_cast<const char*>(key), n);
}

// Closes the last row and hands out the builder's own list; a later add begins another row in it.
std::vector<RowBuilder::Row>& RowBuilder::Finish() {
    m_open = false;
    return m_rows;
}

bool TableWriter::Finish() {
    if (m_finished) return m_ok;
    // The result need not be kept here: a failure on the way has already cleared m_ok through
    // Fail.
    if (m_ok && m_inRegion) CloseRegion();
    m_finished = true;
    return m_ok;
}
