// How the journal is kept safe under the cipher. The engine plays a hot
// journal back as soon as a connection first reads the file, before it has
// looked at page 1; under a key that doesn't fit, the page images would come
// back as noise, be written over the file, and the journal would be deleted.
// So before any journal is seen the main file's stored page 1 is checked: it
// must decipher to "QVR\0" under the connection's key. When it doesn't, the
// journal does not exist for that connection (xAccess) and cannot be opened,
// and the main file takes no write or truncate; the engine then finds page 1
// foreign and refuses the file with 26, and the right key later rolls the
// journal back as usual.
#include "foundation/PageCodec.h"

#include "foundation/Md5.h"
#include "foundation/Xxtea.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

constexpr char kVfsName[] = "tarvel-cipher";
constexpr unsigned char kStoredHeader[16] = {'Q', 'V', 'R', 0};
constexpr char kEngineHeader[16] = "SQLite format 3";  // 15 characters and the NUL

std::mutex g_passphraseMutex;
std::string g_passphrase = "Rovask_jel_7350";

struct KeyInfo {
    bool encipher = false;
    PageKey key{};
};

// The key of the connection being opened on this thread; the main database
// file takes it in xOpen.
thread_local const KeyInfo* t_openingKey = nullptr;

enum class FileKind { Plain, MainDb, MainJournal };
// Whether a main file's stored page 1 deciphers under the connection's key.
enum class KeyFit { Unknown, Fits, Foreign };

struct CipherFile {
    sqlite3_file base;
    sqlite3_file* real;
    FileKind kind;
    KeyInfo keyInfo;
    const char* mainName;           // registry key of a main database file
    KeyFit keyFit;                  // main file: known once it has a whole page 1
    sqlite3_int64 lastFourByteEnd;  // journal: end of the last 4-byte write or read, else -1
    unsigned char page[kCodecPageSize];
};

// Open main database files by the name pointer their pager hands to xOpen, so
// that the pager's journal, opened or looked for later under a name that
// leads back to the same pointer, finds its database. A file is only ever
// used on the thread of the connection that owns it.
std::mutex g_mainFilesMutex;
std::unordered_map<const char*, CipherFile*> g_mainFiles;

// The engine hands out file objects aligned for pointers only.
static_assert(sizeof(CipherFile) % alignof(void*) == 0 && alignof(CipherFile) <= alignof(void*));

sqlite3_vfs* g_realVfs = nullptr;
sqlite3_vfs g_vfs;

CipherFile* AsCipher(sqlite3_file* f) { return reinterpret_cast<CipherFile*>(f); }

inline void LoadWords(uint32_t* words, const unsigned char* bytes, int n) {
    for (int i = 0; i < n; ++i)
        words[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                   uint32_t(bytes[4 * i + 3]) << 24;
}
inline void StoreWords(unsigned char* bytes, const uint32_t* words, int n) {
    for (int i = 0; i < n; ++i) {
        bytes[4 * i] = (unsigned char)words[i];
        bytes[4 * i + 1] = (unsigned char)(words[i] >> 8);
        bytes[4 * i + 2] = (unsigned char)(words[i] >> 16);
        bytes[4 * i + 3] = (unsigned char)(words[i] >> 24);
    }
}

void TransformPage(unsigned char* page, int size, const PageKey& key, bool encipher) {
    // Through a word array: page buffers are bytes, and reading them as
    // words in place would break aliasing rules.
    const int n = size / 4;
    uint32_t words[kCodecPageSize / 4];
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(words, page, size_t(n) * 4);
    else
        LoadWords(words, page, n);
    XxteaBlock(words, encipher ? n : -n, key.data());
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(page, words, size_t(n) * 4);
    else
        StoreWords(page, words, n);
}

// Page 1 as the engine wants to see it: its own header text when the stored
// page carries ours, else a header it will refuse (code 26).
void ToEngineHeader(unsigned char* page) {
    if (std::memcmp(page, kStoredHeader, 4) == 0)
        std::memcpy(page, kEngineHeader, 16);
    else
        std::memset(page, 0, 16);
}

// Reads one whole page at a page boundary into out, deciphered, with the
// engine's header on page 1. Missing bytes give zeros and SHORT_READ.
int ReadMainPage(CipherFile* f, unsigned char* out, sqlite3_int64 offset) {
    int rc = f->real->pMethods->xRead(f->real, out, kCodecPageSize, offset);
    if (rc == SQLITE_IOERR_SHORT_READ) {
        // A partial page cannot be deciphered; treat it as absent.
        std::memset(out, 0, kCodecPageSize);
        return rc;
    }
    if (rc != SQLITE_OK) return rc;
    if (f->keyInfo.encipher) TransformPage(out, kCodecPageSize, f->keyInfo.key, false);
    if (offset == 0) ToEngineHeader(out);
    return SQLITE_OK;
}

int WriteMainPage(CipherFile* f, const unsigned char* data, sqlite3_int64 offset) {
    std::memcpy(f->page, data, kCodecPageSize);
    if (offset == 0) std::memcpy(f->page, kStoredHeader, 16);
    if (f->keyInfo.encipher) TransformPage(f->page, kCodecPageSize, f->keyInfo.key, true);
    return f->real->pMethods->xWrite(f->real, f->page, kCodecPageSize, offset);
}

// Whether the main file's stored page 1 deciphers to our header under its
// key. A file without a whole first page has nothing a journal could spoil.
bool KeyFitsFile(CipherFile* f) {
    if (f->keyFit != KeyFit::Unknown) return f->keyFit == KeyFit::Fits;
    unsigned char page[kCodecPageSize];
    int rc = f->real->pMethods->xRead(f->real, page, kCodecPageSize, 0);
    if (rc == SQLITE_IOERR_SHORT_READ) return true;  // asked again once the page is there
    bool fits = rc == SQLITE_OK;
    if (fits) {
        if (f->keyInfo.encipher) TransformPage(page, kCodecPageSize, f->keyInfo.key, false);
        fits = std::memcmp(page, kStoredHeader, 4) == 0;
    }
    std::memset(page, 0, sizeof page);
    if (rc == SQLITE_OK) f->keyFit = fits ? KeyFit::Fits : KeyFit::Foreign;
    return fits;
}

// The main file whose pager uses this journal name, or null. Only pointer
// equality counts: the name is the pager's own.
CipherFile* MainFileOfJournal(const char* journalName) {
    if (!journalName) return nullptr;
    std::lock_guard<std::mutex> lock(g_mainFilesMutex);
    for (const auto& [name, file] : g_mainFiles)
        if (sqlite3_filename_journal(name) == journalName) return file;
    return nullptr;
}

int xClose(sqlite3_file* file) {
    CipherFile* f = AsCipher(file);
    int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    if (f->kind == FileKind::MainDb) {
        std::lock_guard<std::mutex> lock(g_mainFilesMutex);
        g_mainFiles.erase(f->mainName);
    }
    f->keyInfo = KeyInfo{};  // leave no key behind in freed memory
    std::memset(f->page, 0, sizeof f->page);
    return rc;
}

int xRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    CipherFile* f = AsCipher(file);
    unsigned char* out = static_cast<unsigned char*>(buffer);
    switch (f->kind) {
    case FileKind::Plain:
        return f->real->pMethods->xRead(f->real, buffer, amount, offset);
    case FileKind::MainJournal: {
        // A page image is the page-sized read right after its 4-byte page number.
        bool pageImage = f->keyInfo.encipher && amount == kCodecPageSize && f->lastFourByteEnd == offset;
        f->lastFourByteEnd = amount == 4 ? offset + 4 : -1;
        int rc = f->real->pMethods->xRead(f->real, buffer, amount, offset);
        if (rc == SQLITE_OK && pageImage) TransformPage(out, kCodecPageSize, f->keyInfo.key, false);
        return rc;
    }
    case FileKind::MainDb:
        break;
    }
    if (amount == kCodecPageSize && offset % kCodecPageSize == 0) return ReadMainPage(f, out, offset);
    int result = SQLITE_OK;
    sqlite3_int64 pos = offset;
    const sqlite3_int64 end = offset + amount;
    while (pos < end) {
        sqlite3_int64 pageStart = pos - pos % kCodecPageSize;
        int rc = ReadMainPage(f, f->page, pageStart);
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
        if (rc == SQLITE_IOERR_SHORT_READ) result = rc;
        sqlite3_int64 chunkEnd = std::min(end, pageStart + kCodecPageSize);
        std::memcpy(out + (pos - offset), f->page + (pos - pageStart), size_t(chunkEnd - pos));
        pos = chunkEnd;
    }
    return result;
}

int xWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    CipherFile* f = AsCipher(file);
    const unsigned char* data = static_cast<const unsigned char*>(buffer);
    switch (f->kind) {
    case FileKind::Plain:
        return f->real->pMethods->xWrite(f->real, buffer, amount, offset);
    case FileKind::MainJournal: {
        bool pageImage = f->keyInfo.encipher && amount == kCodecPageSize && f->lastFourByteEnd == offset;
        f->lastFourByteEnd = amount == 4 ? offset + 4 : -1;
        if (!pageImage) return f->real->pMethods->xWrite(f->real, buffer, amount, offset);
        std::memcpy(f->page, data, kCodecPageSize);
        TransformPage(f->page, kCodecPageSize, f->keyInfo.key, true);
        return f->real->pMethods->xWrite(f->real, f->page, kCodecPageSize, offset);
    }
    case FileKind::MainDb:
        break;
    }
    if (f->keyFit == KeyFit::Foreign) return SQLITE_NOTADB;
    if (amount == kCodecPageSize && offset % kCodecPageSize == 0) return WriteMainPage(f, data, offset);
    // The engine writes whole pages; anything else is merged page by page.
    sqlite3_int64 pos = offset;
    const sqlite3_int64 end = offset + amount;
    unsigned char merged[kCodecPageSize];
    while (pos < end) {
        sqlite3_int64 pageStart = pos - pos % kCodecPageSize;
        int rc = ReadMainPage(f, merged, pageStart);
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
        sqlite3_int64 chunkEnd = std::min(end, pageStart + kCodecPageSize);
        std::memcpy(merged + (pos - pageStart), data + (pos - offset), size_t(chunkEnd - pos));
        rc = WriteMainPage(f, merged, pageStart);
        if (rc != SQLITE_OK) return rc;
        pos = chunkEnd;
    }
    return SQLITE_OK;
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (AsCipher(f)->keyFit == KeyFit::Foreign) return SQLITE_NOTADB;
    return AsCipher(f)->real->pMethods->xTruncate(AsCipher(f)->real, size);
}
int xSync(sqlite3_file* f, int flags) { return AsCipher(f)->real->pMethods->xSync(AsCipher(f)->real, flags); }
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return AsCipher(f)->real->pMethods->xFileSize(AsCipher(f)->real, size);
}
int xLock(sqlite3_file* f, int level) { return AsCipher(f)->real->pMethods->xLock(AsCipher(f)->real, level); }
int xUnlock(sqlite3_file* f, int level) { return AsCipher(f)->real->pMethods->xUnlock(AsCipher(f)->real, level); }
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return AsCipher(f)->real->pMethods->xCheckReservedLock(AsCipher(f)->real, out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    if (op == SQLITE_FCNTL_MMAP_SIZE) {
        // No memory-mapped I/O through the cipher.
        if (arg) *static_cast<sqlite3_int64*>(arg) = 0;
        return SQLITE_OK;
    }
    return AsCipher(f)->real->pMethods->xFileControl(AsCipher(f)->real, op, arg);
}
int xSectorSize(sqlite3_file* f) { return AsCipher(f)->real->pMethods->xSectorSize(AsCipher(f)->real); }
int xDeviceCharacteristics(sqlite3_file* f) {
    return AsCipher(f)->real->pMethods->xDeviceCharacteristics(AsCipher(f)->real);
}

// Version 1: no shared memory (so no WAL) and no xFetch (so no mmap).
const sqlite3_io_methods g_ioMethods = {1,
                                        xClose,
                                        xRead,
                                        xWrite,
                                        xTruncate,
                                        xSync,
                                        xFileSize,
                                        xLock,
                                        xUnlock,
                                        xCheckReservedLock,
                                        xFileControl,
                                        xSectorSize,
                                        xDeviceCharacteristics,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    CipherFile* f = AsCipher(file);
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->kind = FileKind::Plain;
    f->keyInfo = KeyInfo{};
    f->mainName = nullptr;
    f->keyFit = KeyFit::Unknown;
    f->lastFourByteEnd = -1;

    if (flags & SQLITE_OPEN_MAIN_DB) {
        if (!t_openingKey || !name) return SQLITE_CANTOPEN;  // only through OpenCipherDatabase
        f->kind = FileKind::MainDb;
        f->keyInfo = *t_openingKey;
        f->mainName = name;
    } else if (flags & SQLITE_OPEN_MAIN_JOURNAL) {
        // Without its database's key, a journal could take plain page images.
        CipherFile* main = MainFileOfJournal(name);
        if (!main) return SQLITE_CANTOPEN;
        if (!KeyFitsFile(main)) return SQLITE_NOTADB;
        f->kind = FileKind::MainJournal;
        f->keyInfo = main->keyInfo;
    }

    int rc = g_realVfs->xOpen(g_realVfs, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        f->keyInfo = KeyInfo{};
        return rc;
    }
    if (f->kind == FileKind::MainDb) {
        std::lock_guard<std::mutex> lock(g_mainFilesMutex);
        g_mainFiles[f->mainName] = f;
    }
    f->base.pMethods = &g_ioMethods;
    return SQLITE_OK;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) { return g_realVfs->xDelete(g_realVfs, name, syncDir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    // A journal is not there for a connection whose key doesn't fit the file.
    if (CipherFile* main = MainFileOfJournal(name); main && !KeyFitsFile(main)) {
        *out = 0;
        return SQLITE_OK;
    }
    return g_realVfs->xAccess(g_realVfs, name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_realVfs->xFullPathname(g_realVfs, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return g_realVfs->xDlOpen(g_realVfs, name); }
void xDlError(sqlite3_vfs*, int n, char* out) { g_realVfs->xDlError(g_realVfs, n, out); }
void (*xDlSym(sqlite3_vfs*, void* handle, const char* sym))(void) { return g_realVfs->xDlSym(g_realVfs, handle, sym); }
void xDlClose(sqlite3_vfs*, void* handle) { g_realVfs->xDlClose(g_realVfs, handle); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return g_realVfs->xRandomness(g_realVfs, n, out); }
int xSleep(sqlite3_vfs*, int us) { return g_realVfs->xSleep(g_realVfs, us); }
int xCurrentTime(sqlite3_vfs*, double* out) { return g_realVfs->xCurrentTime(g_realVfs, out); }
int xGetLastError(sqlite3_vfs*, int n, char* out) {
    return g_realVfs->xGetLastError ? g_realVfs->xGetLastError(g_realVfs, n, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_realVfs->xCurrentTimeInt64(g_realVfs, out); }

int RegisterVfs() {
    static std::once_flag once;
    static int result = SQLITE_OK;
    std::call_once(once, [] {
        g_realVfs = sqlite3_vfs_find("unix");
        if (!g_realVfs) {
            result = SQLITE_ERROR;
            return;
        }
        std::memset(&g_vfs, 0, sizeof g_vfs);
        g_vfs.iVersion = 2;
        g_vfs.szOsFile = int(sizeof(CipherFile)) + g_realVfs->szOsFile;
        g_vfs.mxPathname = g_realVfs->mxPathname;
        g_vfs.zName = kVfsName;
        g_vfs.xOpen = xOpen;
        g_vfs.xDelete = xDelete;
        g_vfs.xAccess = xAccess;
        g_vfs.xFullPathname = xFullPathname;
        g_vfs.xDlOpen = xDlOpen;
        g_vfs.xDlError = xDlError;
        g_vfs.xDlSym = xDlSym;
        g_vfs.xDlClose = xDlClose;
        g_vfs.xRandomness = xRandomness;
        g_vfs.xSleep = xSleep;
        g_vfs.xCurrentTime = xCurrentTime;
        g_vfs.xGetLastError = xGetLastError;
        g_vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
        result = sqlite3_vfs_register(&g_vfs, 0);
    });
    return result;
}

}  // namespace

std::string CodecPassphrase() {
    std::lock_guard<std::mutex> lock(g_passphraseMutex);
    return g_passphrase;
}

void SetCodecPassphrase(const std::string& passphrase) {
    std::lock_guard<std::mutex> lock(g_passphraseMutex);
    g_passphrase = passphrase;
}

bool CodecDeriveKey(const char* bytes, int length, PageKey* key) {
    if (!bytes || length < 1) return false;
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const unsigned char*>(bytes), unsigned(length));
    unsigned char digest[16];
    MD5Final(digest, &context);
    LoadWords(key->data(), digest, 4);
    std::memset(digest, 0, sizeof digest);
    return true;
}

void EncipherPage(unsigned char* page, int size, const PageKey& key) { TransformPage(page, size, key, true); }
void DecipherPage(unsigned char* page, int size, const PageKey& key) { TransformPage(page, size, key, false); }

int OpenCipherDatabase(const std::string& path, const std::string& passphrase, int flags, sqlite3** db,
                       std::string* error) {
    *db = nullptr;
    int rc = RegisterVfs();
    if (rc != SQLITE_OK) {
        if (error) *error = "cipher layer unavailable";
        return rc;
    }
    KeyInfo keyInfo;
    keyInfo.encipher = CodecDeriveKey(passphrase.data(), int(passphrase.size()), &keyInfo.key);

    sqlite3* handle = nullptr;
    t_openingKey = &keyInfo;
    rc = sqlite3_open_v2(path.c_str(), &handle, flags, kVfsName);
    t_openingKey = nullptr;
    keyInfo = KeyInfo{};
    if (rc == SQLITE_OK) {
        // None of these reads the file, so a foreign file is still refused at
        // the first statement rather than here.
        rc = sqlite3_exec(handle, "PRAGMA page_size=1024;PRAGMA temp_store=MEMORY;", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        if (error) *error = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close(handle);
        return rc;
    }
    *db = handle;
    return SQLITE_OK;
}
