#include "index/DbCursor.h"

#include "index/Compare.h"
#include "index/Database.h"

#include <climits>
#include <cstring>

CDbCursor::CDbCursor(CDatabase* db, uint32_t root, bool write, const CCompare* comparator) : m_db(db) {
    Open(root, write, comparator);
}

CDbCursor::~CDbCursor() { Close(); }

bool CDbCursor::Open(uint32_t root, bool write, const CCompare* comparator) {
    if (m_root != 0) return false;
    bool keyOnly = false;
    if (!m_db->KindOf(root, &keyOnly)) {
        if (m_db->m_lastStatus == SQLITE_OK) m_db->m_lastStatus = SQLITE_ERROR;
        return false;
    }
    m_root = root;
    m_write = write;
    m_keyOnly = keyOnly;
    m_comparator = comparator ? comparator : m_db->DefaultComparator();
    m_valueSize = -1;
    m_readOffset = 0;
    return true;
}

void CDbCursor::ResetActive() {
    if (m_active) m_db->ReleaseStmt(m_root, static_cast<CDatabase::StmtKind>(m_activeKind), m_active);
    m_active = nullptr;
    m_onEntry = false;
}

void CDbCursor::Close() {
    ResetActive();
    m_root = 0;
    m_valueSize = -1;
    m_readOffset = 0;
}

int CDbCursor::Step(sqlite3_stmt* stmt) {
    m_db->m_activeComparator = m_comparator;
    int rc = sqlite3_step(stmt);
    m_db->m_activeComparator = nullptr;
    return rc;
}

void CDbCursor::BindKey(sqlite3_stmt* stmt, const void* key, int64_t length) {
    if (m_keyOnly)
        sqlite3_bind_text(stmt, 1, key ? static_cast<const char*>(key) : "", static_cast<int>(length), SQLITE_STATIC);
    else
        sqlite3_bind_int64(stmt, 1, length);
}

int CDbCursor::CompareCurrent(const void* key, int64_t length) {
    if (!m_keyOnly) {
        int64_t id = sqlite3_column_int64(m_active, 0);
        return id < length ? -1 : (id > length ? 1 : 0);
    }
    const void* cur = sqlite3_column_blob(m_active, 0);
    int len = sqlite3_column_bytes(m_active, 0);
    m_db->m_activeComparator = m_comparator;
    int r = CDatabase::CollateThunk(m_db, len, cur, static_cast<int>(length), key);
    m_db->m_activeComparator = nullptr;
    return r;
}

int CDbCursor::Seek(const void* key, int64_t length) {
    ResetActive();
    m_valueSize = -1;
    m_readOffset = 0;
    if (m_root == 0 || !m_db->m_db)
        return m_db->m_lastStatus = (m_db->m_lastStatus ? m_db->m_lastStatus : SQLITE_ERROR);
    if (m_keyOnly && (length < 0 || length > INT_MAX)) return m_db->m_lastStatus = SQLITE_TOOBIG;
    sqlite3_stmt* s = m_db->AcquireStmt(m_root, m_keyOnly, CDatabase::kSeekGE);
    if (!s) return m_db->m_lastStatus;
    BindKey(s, key, length);
    int rc = Step(s);
    if (rc == SQLITE_ROW) {
        m_active = s;
        m_activeKind = CDatabase::kSeekGE;
        m_onEntry = true;
        m_db->m_lastStatus = SQLITE_OK;
        return CompareCurrent(key, length) == 0 ? 0 : 1;
    }
    m_db->ReleaseStmt(m_root, CDatabase::kSeekGE, s);
    if (rc != SQLITE_DONE) return m_db->m_lastStatus = rc;
    // Nothing at or after the key: land on the last entry, if any.
    s = m_db->AcquireStmt(m_root, m_keyOnly, CDatabase::kLast);
    if (!s) return m_db->m_lastStatus;
    rc = Step(s);
    if (rc == SQLITE_ROW) {
        m_active = s;
        m_activeKind = CDatabase::kLast;
        m_onEntry = true;
    } else {
        m_db->ReleaseStmt(m_root, CDatabase::kLast, s);
        if (rc != SQLITE_DONE) return m_db->m_lastStatus = rc;
    }
    m_db->m_lastStatus = SQLITE_OK;
    return -1;
}

bool CDbCursor::SeekExact(const void* key, int64_t length) {
    ResetActive();
    m_valueSize = -1;
    m_readOffset = 0;
    if (m_root == 0 || !m_db->m_db) {
        if (m_db->m_lastStatus == SQLITE_OK) m_db->m_lastStatus = SQLITE_ERROR;
        return false;
    }
    if (m_keyOnly && (length < 0 || length > INT_MAX)) {
        m_db->m_lastStatus = SQLITE_TOOBIG;
        return false;
    }
    sqlite3_stmt* s = m_db->AcquireStmt(m_root, m_keyOnly, CDatabase::kSeekGE);
    if (!s) return false;
    BindKey(s, key, length);
    int rc = Step(s);
    m_active = s;
    m_activeKind = CDatabase::kSeekGE;
    m_onEntry = rc == SQLITE_ROW;
    m_db->m_lastStatus = (rc == SQLITE_ROW || rc == SQLITE_DONE) ? SQLITE_OK : rc;
    if (m_onEntry && CompareCurrent(key, length) == 0) return true;
    ResetActive();
    return false;
}

bool CDbCursor::First() {
    ResetActive();
    m_valueSize = -1;
    m_readOffset = 0;
    if (m_root == 0 || !m_db->m_db) return false;
    sqlite3_stmt* s = m_db->AcquireStmt(m_root, m_keyOnly, CDatabase::kAll);
    if (!s) return false;
    int rc = Step(s);
    if (rc == SQLITE_ROW) {
        m_active = s;
        m_activeKind = CDatabase::kAll;
        m_onEntry = true;
        m_db->m_lastStatus = SQLITE_OK;
        return true;
    }
    m_db->ReleaseStmt(m_root, CDatabase::kAll, s);
    m_db->m_lastStatus = rc == SQLITE_DONE ? SQLITE_OK : rc;
    return false;
}

bool CDbCursor::Next() {
    m_valueSize = -1;
    m_readOffset = 0;
    if (!m_active || !m_onEntry) return false;
    int rc = Step(m_active);
    if (rc == SQLITE_ROW) {
        m_db->m_lastStatus = SQLITE_OK;
        return true;
    }
    m_db->m_lastStatus = rc == SQLITE_DONE ? SQLITE_OK : rc;
    ResetActive();
    return false;
}

const unsigned char* CDbCursor::Bytes(int* size) {
    *size = 0;
    if (!m_onEntry || !m_active) return nullptr;
    int col = m_keyOnly ? 0 : 1;
    const unsigned char* p = static_cast<const unsigned char*>(sqlite3_column_blob(m_active, col));
    *size = sqlite3_column_bytes(m_active, col);
    return p;
}

int64_t CDbCursor::IntegerKey() const {
    if (!m_onEntry || !m_active || m_keyOnly) return 0;
    return sqlite3_column_int64(m_active, 0);
}

int CDbCursor::ReadAfter(void* out, int offset, int n) {
    int size = 0;
    const unsigned char* p = Bytes(&size);
    if (!p || offset < 0 || offset >= size) return 0;
    int avail = size - offset;
    int copy = n < avail ? n : avail;
    if (copy > 0 && out) std::memcpy(out, p + offset, static_cast<size_t>(copy));
    return avail;
}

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
    ResetActive();
    if (m_root == 0) {
        m_db->m_lastStatus = SQLITE_ERROR;
        return false;
    }
    if (!m_write) {
        m_db->m_lastStatus = SQLITE_PERM;
        m_db->FailTransaction(SQLITE_PERM);
        return false;
    }
    if (!m_db->CheckWrite()) return false;
    if ((m_keyOnly && (length < 0 || length > INT_MAX)) || valueLength < 0) {
        m_db->m_lastStatus = SQLITE_TOOBIG;
        m_db->FailTransaction(SQLITE_TOOBIG);
        return false;
    }
    sqlite3_stmt* s = m_db->AcquireStmt(m_root, m_keyOnly, CDatabase::kInsert);
    if (!s) {
        m_db->FailTransaction(m_db->m_lastStatus);
        return false;
    }
    BindKey(s, key, length);
    if (!m_keyOnly) sqlite3_bind_blob(s, 2, value ? value : "", valueLength, SQLITE_STATIC);
    int rc = Step(s);
    m_db->ReleaseStmt(m_root, CDatabase::kInsert, s);
    if (rc != SQLITE_DONE) {
        m_db->m_lastStatus = rc;
        m_db->FailTransaction(rc);
        return false;
    }
    m_db->m_lastStatus = SQLITE_OK;
    return true;
}
