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
//
// Pages go through the cipher many at a time. Whole pages written to a main
// file are kept, as the engine wrote them, until the engine syncs, truncates,
// unlocks or closes the file, reads them back, or they pass a bound; then
// they are enciphered together (SIMD lanes, threads for large batches) and
// written in runs of contiguous pages, each below 128 KiB, and the first
// error of those writes comes back from the call that wrote them (normally
// the sync). The engine writes main-file pages only after it has synced the
// journal that protects them, so writing them later keeps that order. Before
// a journal is deleted or truncated, whatever main-file pages are kept or
// not yet synced are written and synced: a crash never finds the journal gone
// before the pages it protects are on disk. Journal writes are kept the same
// way and written before any main-file page. Sequential page reads grow a
// read-ahead window deciphered as one batch; it is dropped whenever the
// lock is given up or taken again and whenever pages are written. Deciphered
// pages are kept (4096 per file) for as long as page 1's stored bytes are
// what this file last read or wrote there: every commit changes page 1, and
// the engine reads it at every transaction before any other page. Pages
// written are not kept (the engine's own cache has them), only forgotten.
#include "foundation/PageCodec.h"

#include "foundation/Md5.h"
#include "foundation/Xxtea.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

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

struct CipherFile;

// The most one write stores: the unix layer keeps only the low 17 bits of a
// write's length, so 128 KiB would go as nothing.
constexpr size_t kMaxRunBytes = (size_t(128) << 10) - 1;
std::atomic<size_t> g_maxKeptMainBytes{size_t(32) << 20};  // main-file pages kept, at most
std::atomic<size_t> g_maxKeptJournalBytes{size_t(8) << 20};
constexpr int kMaxReadAheadPages = 64;
constexpr size_t kCachedPages = 4096;

// What a main file or its journal keeps between the engine's calls.
struct Batch {
    // Main file: pages written and not yet stored, as the engine wrote them.
    std::unordered_map<sqlite3_int64, size_t> kept;  // offset -> slot
    std::vector<sqlite3_int64> keptOffsets;          // slot -> offset
    std::vector<unsigned char> keptPages;            // the slots' pages
    sqlite3_int64 keptEnd = 0;                       // end of the highest kept page
    bool unsynced = false;                           // stored writes since the last sync
    int lock = SQLITE_LOCK_NONE;
    // Read-ahead: deciphered pages [aheadStart, aheadStart + aheadPages).
    sqlite3_int64 aheadStart = -1;
    int aheadPages = 0;
    std::vector<unsigned char> ahead;
    // Runs of reads that go on where they ended, one per table or so being
    // read at once (the engine steps several cursors in turn).
    struct Stream {
        sqlite3_int64 next = -1;
        int window = 1;
        uint64_t used = 0;
    };
    static constexpr int kStreams = 4;
    Stream streams[kStreams];
    uint64_t reads = 0;
    // Deciphered pages, kept while page 1's stored bytes stay as this file
    // last read or wrote them (the engine checks page 1 at every
    // transaction, and every commit changes it): replaced in turn.
    // A page's slot is its number modulo kCachedPages; a page that comes
    // takes its slot.
    std::vector<sqlite3_int64> cachedOffsets;  // -1: the slot is free
    std::vector<unsigned char> cachedPages;
    // Page 1 as last read or written: its stored bytes and what the engine sees.
    bool pageOneKnown = false;
    unsigned char pageOneStored[kCodecPageSize];
    unsigned char pageOnePlain[kCodecPageSize];
    // Journal: writes not yet stored, in order, and the page images in them.
    struct JournalWrite {
        sqlite3_int64 offset;
        std::vector<unsigned char> bytes;
        std::vector<size_t> images;  // offsets in bytes where a page image starts
    };
    std::vector<JournalWrite> journal;
    size_t journalBytes = 0;
    CipherFile* journalFile = nullptr;  // main file: its open journal
    CipherFile* mainFile = nullptr;     // journal: its main file
};

struct CipherFile {
    sqlite3_file base;
    sqlite3_file* real;
    FileKind kind;
    KeyInfo keyInfo;
    const char* mainName;           // registry key of a main database file
    KeyFit keyFit;                  // main file: known once it has a whole page 1
    sqlite3_int64 lastFourByteEnd;  // journal: end of the last 4-byte write or read, else -1
    Batch* batch;                   // main file and journal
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

// Many pages through the cipher at once: SIMD lanes, and threads when there
// are enough pages to pay for them.
void CipherPages(unsigned char* const* pages, size_t n, const PageKey& key, bool encipher) {
    constexpr size_t kPagesPerThread = 1024;
    static const size_t cores = std::max(1u, std::thread::hardware_concurrency());  // it reads a file each time
    const size_t threads = std::min<size_t>({n / kPagesPerThread, 8, cores});
    if (threads <= 1) {
        XxteaBlocks(pages, int(n), kCodecPageSize, key.data(), encipher);
        return;
    }
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back([=, &key] {
            const size_t from = n * t / threads, to = n * (t + 1) / threads;
            XxteaBlocks(pages + from, int(to - from), kCodecPageSize, key.data(), encipher);
        });
    XxteaBlocks(pages, int(n / threads), kCodecPageSize, key.data(), encipher);
    for (std::thread& t : helpers) t.join();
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

void ClearCache(Batch* b) {
    b->cachedOffsets.clear();
    b->cachedPages.clear();
}

size_t CacheSlot(sqlite3_int64 offset) { return size_t(offset / kCodecPageSize) % kCachedPages; }

void CachePage(Batch* b, sqlite3_int64 offset, const unsigned char* page) {
    if (b->cachedOffsets.empty()) {
        b->cachedOffsets.assign(kCachedPages, -1);
        b->cachedPages.resize(kCachedPages * kCodecPageSize);
    }
    const size_t slot = CacheSlot(offset);
    b->cachedOffsets[slot] = offset;
    std::memcpy(b->cachedPages.data() + slot * kCodecPageSize, page, kCodecPageSize);
}

const unsigned char* CachedPage(Batch* b, sqlite3_int64 offset) {
    if (b->cachedOffsets.empty()) return nullptr;
    const size_t slot = CacheSlot(offset);
    return b->cachedOffsets[slot] == offset ? b->cachedPages.data() + slot * kCodecPageSize : nullptr;
}

void ForgetPage(Batch* b, sqlite3_int64 offset) {
    if (b->cachedOffsets.empty()) return;
    const size_t slot = CacheSlot(offset);
    if (b->cachedOffsets[slot] == offset) b->cachedOffsets[slot] = -1;
}

void DropReadAhead(Batch* b) {
    b->aheadStart = -1;
    b->aheadPages = 0;
    for (Batch::Stream& s : b->streams) s = Batch::Stream{};
}

// A page read from what was deciphered before: the run that reached it goes on.
void ReadGoesOn(Batch* b, sqlite3_int64 offset) {
    for (Batch::Stream& s : b->streams)
        if (s.next == offset) {
            s.next = offset + kCodecPageSize;
            s.used = ++b->reads;
        }
}

// Stores a journal's kept writes, its page images enciphered together.
int StoreJournal(CipherFile* j) {
    Batch* b = j->batch;
    if (!b || b->journal.empty()) return SQLITE_OK;
    std::vector<unsigned char*> images;
    for (Batch::JournalWrite& w : b->journal)
        for (size_t at : w.images) images.push_back(w.bytes.data() + at);
    if (!images.empty()) CipherPages(images.data(), images.size(), j->keyInfo.key, true);
    int rc = SQLITE_OK;
    for (const Batch::JournalWrite& w : b->journal) {
        for (size_t done = 0; done < w.bytes.size() && rc == SQLITE_OK;) {
            const size_t n = std::min(kMaxRunBytes, w.bytes.size() - done);
            rc = j->real->pMethods->xWrite(j->real, w.bytes.data() + done, int(n), w.offset + sqlite3_int64(done));
            done += n;
        }
        if (rc != SQLITE_OK) break;
    }
    b->journal.clear();
    b->journalBytes = 0;
    return rc;
}

// Stores a main file's kept pages, its journal's writes first: enciphered
// together, written in runs of contiguous pages. Pages whose run fails stay kept.
int StoreMain(CipherFile* f) {
    Batch* b = f->batch;
    if (!b || b->keptOffsets.empty()) return SQLITE_OK;
    if (b->journalFile) {
        const int rc = StoreJournal(b->journalFile);
        if (rc != SQLITE_OK) return rc;
    }
    const size_t n = b->keptOffsets.size();
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [b](size_t x, size_t y) { return b->keptOffsets[x] < b->keptOffsets[y]; });
    std::vector<unsigned char> stored(n * kCodecPageSize);
    std::vector<unsigned char*> pages(n);
    for (size_t i = 0; i < n; ++i) {
        pages[i] = stored.data() + i * kCodecPageSize;
        const unsigned char* plain = b->keptPages.data() + order[i] * kCodecPageSize;
        std::memcpy(pages[i], plain, kCodecPageSize);
        if (b->keptOffsets[order[i]] == 0) {
            std::memcpy(pages[i], kStoredHeader, 16);
            std::memcpy(b->pageOnePlain, plain, kCodecPageSize);
        } else {
            ForgetPage(b, b->keptOffsets[order[i]]);  // the engine's own cache has the new page
        }
    }
    if (f->keyInfo.encipher) CipherPages(pages.data(), n, f->keyInfo.key, true);
    DropReadAhead(b);
    if (b->keptOffsets[order[0]] == 0) {
        // What this file writes as page 1 is what it will find there.
        std::memcpy(b->pageOneStored, pages[0], kCodecPageSize);
        b->pageOneKnown = true;
    }
    int rc = SQLITE_OK;
    size_t written = 0;
    while (written < n) {
        size_t end = written + 1;
        while (end < n && b->keptOffsets[order[end]] == b->keptOffsets[order[end - 1]] + kCodecPageSize &&
               (end - written + 1) * kCodecPageSize <= kMaxRunBytes)
            ++end;
        rc = f->real->pMethods->xWrite(f->real, pages[written], int((end - written) * kCodecPageSize),
                                       b->keptOffsets[order[written]]);
        if (rc != SQLITE_OK) {
            // Nothing is known of pages a failed write may have left half done.
            ClearCache(b);
            b->pageOneKnown = false;
            break;
        }
        b->unsynced = true;
        written = end;
    }
    if (written < n) {
        // Keep what was not stored, so that reads still see it.
        std::vector<sqlite3_int64> offsets;
        std::vector<unsigned char> keptPages;
        for (size_t i = written; i < n; ++i) {
            offsets.push_back(b->keptOffsets[order[i]]);
            keptPages.insert(keptPages.end(), b->keptPages.begin() + ptrdiff_t(order[i] * kCodecPageSize),
                             b->keptPages.begin() + ptrdiff_t((order[i] + 1) * kCodecPageSize));
        }
        b->keptOffsets.swap(offsets);
        b->keptPages.swap(keptPages);
        b->kept.clear();
        for (size_t i = 0; i < b->keptOffsets.size(); ++i) b->kept[b->keptOffsets[i]] = i;
        return rc;
    }
    b->kept.clear();
    b->keptOffsets.clear();
    b->keptPages.clear();
    b->keptEnd = 0;
    return SQLITE_OK;
}

// A main file's kept pages stored and synced, as a journal about to go needs them.
int MakeMainDurable(CipherFile* f) {
    if (!f || !f->batch) return SQLITE_OK;
    int rc = StoreMain(f);
    if (rc == SQLITE_OK && f->batch->unsynced) {
        rc = f->real->pMethods->xSync(f->real, SQLITE_SYNC_NORMAL);
        if (rc == SQLITE_OK) f->batch->unsynced = false;
    }
    return rc;
}

// Page 1 deciphered, with the engine's header; the last decipherment is
// reused while the stored page is unchanged (the engine reads it at every
// transaction to see whether the file changed).
int ReadPageOne(CipherFile* f, unsigned char* out) {
    Batch* b = f->batch;
    unsigned char stored[kCodecPageSize];
    int rc = f->real->pMethods->xRead(f->real, stored, kCodecPageSize, 0);
    if (rc == SQLITE_IOERR_SHORT_READ) {
        std::memset(out, 0, kCodecPageSize);
        return rc;
    }
    if (rc != SQLITE_OK) return rc;
    if (b->pageOneKnown && std::memcmp(stored, b->pageOneStored, kCodecPageSize) == 0) {
        std::memcpy(out, b->pageOnePlain, kCodecPageSize);
        return SQLITE_OK;
    }
    ClearCache(b);  // another connection changed the file
    std::memcpy(b->pageOneStored, stored, kCodecPageSize);
    std::memcpy(out, stored, kCodecPageSize);
    if (f->keyInfo.encipher) TransformPage(out, kCodecPageSize, f->keyInfo.key, false);
    ToEngineHeader(out);
    std::memcpy(b->pageOnePlain, out, kCodecPageSize);
    b->pageOneKnown = true;
    return SQLITE_OK;
}

// One whole page of a main file as the engine sees it: kept, read ahead, or read.
int GetPage(CipherFile* f, unsigned char* out, sqlite3_int64 offset) {
    Batch* b = f->batch;
    auto kept = b->kept.find(offset);
    if (kept != b->kept.end()) {
        std::memcpy(out, b->keptPages.data() + kept->second * kCodecPageSize, kCodecPageSize);
        return SQLITE_OK;
    }
    if (b->aheadPages > 0 && offset >= b->aheadStart &&
        offset < b->aheadStart + sqlite3_int64(b->aheadPages) * kCodecPageSize) {
        std::memcpy(out, b->ahead.data() + (offset - b->aheadStart), kCodecPageSize);
        ReadGoesOn(b, offset);
        return SQLITE_OK;
    }
    if (const unsigned char* cached = CachedPage(b, offset)) {
        std::memcpy(out, cached, kCodecPageSize);
        ReadGoesOn(b, offset);
        return SQLITE_OK;
    }
    if (offset == 0) return ReadPageOne(f, out);
    // Reads that go on where a run of them ended, or a little past, widen
    // its window; others take the run used longest ago and narrow it.
    Batch::Stream* run = nullptr;
    for (Batch::Stream& s : b->streams)
        if (s.next >= 0 && offset >= s.next && offset < s.next + sqlite3_int64(s.window) * kCodecPageSize) run = &s;
    if (run) {
        run->window = std::min(run->window * 2, kMaxReadAheadPages);
    } else {
        run = &b->streams[0];
        for (Batch::Stream& s : b->streams)
            if (s.used < run->used) run = &s;
        run->window = std::max(1, run->window / 4);
    }
    run->next = offset + kCodecPageSize;
    run->used = ++b->reads;
    const int window = run->window;
    sqlite3_int64 size = 0;
    if (window > 1 && f->real->pMethods->xFileSize(f->real, &size) == SQLITE_OK &&
        size >= offset + 2 * kCodecPageSize) {
        const int n = int(std::min<sqlite3_int64>(window, (size - offset) / kCodecPageSize));
        b->ahead.resize(size_t(n) * kCodecPageSize);
        b->aheadPages = 0;
        if (f->real->pMethods->xRead(f->real, b->ahead.data(), n * kCodecPageSize, offset) == SQLITE_OK) {
            if (f->keyInfo.encipher) {
                std::vector<unsigned char*> pages(size_t(n), nullptr);
                for (int i = 0; i < n; ++i) pages[size_t(i)] = b->ahead.data() + size_t(i) * kCodecPageSize;
                CipherPages(pages.data(), size_t(n), f->keyInfo.key, false);
            }
            b->aheadStart = offset;
            b->aheadPages = n;
            for (int i = 0; i < n; ++i)
                CachePage(b, offset + sqlite3_int64(i) * kCodecPageSize, b->ahead.data() + size_t(i) * kCodecPageSize);
            std::memcpy(out, b->ahead.data(), kCodecPageSize);
            return SQLITE_OK;
        }
    }
    const int rc = ReadMainPage(f, out, offset);
    if (rc == SQLITE_OK) CachePage(b, offset, out);
    return rc;
}

int xClose(sqlite3_file* file) {
    CipherFile* f = AsCipher(file);
    int stored = SQLITE_OK;
    if (f->kind == FileKind::MainDb) stored = StoreMain(f);
    if (f->kind == FileKind::MainJournal) {
        stored = StoreJournal(f);
        if (f->batch && f->batch->mainFile) f->batch->mainFile->batch->journalFile = nullptr;
    }
    int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    if (rc == SQLITE_OK) rc = stored;
    if (f->kind == FileKind::MainDb) {
        std::lock_guard<std::mutex> lock(g_mainFilesMutex);
        g_mainFiles.erase(f->mainName);
        if (f->batch && f->batch->journalFile) f->batch->journalFile->batch->mainFile = nullptr;
    }
    delete f->batch;
    f->batch = nullptr;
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
        if (int rc = StoreJournal(f); rc != SQLITE_OK) return rc;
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
    if (amount == kCodecPageSize && offset % kCodecPageSize == 0) return GetPage(f, out, offset);
    int result = SQLITE_OK;
    sqlite3_int64 pos = offset;
    const sqlite3_int64 end = offset + amount;
    unsigned char page[kCodecPageSize];
    while (pos < end) {
        sqlite3_int64 pageStart = pos - pos % kCodecPageSize;
        int rc = GetPage(f, page, pageStart);
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
        if (rc == SQLITE_IOERR_SHORT_READ) result = rc;
        sqlite3_int64 chunkEnd = std::min(end, pageStart + kCodecPageSize);
        std::memcpy(out + (pos - offset), page + (pos - pageStart), size_t(chunkEnd - pos));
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
        // Kept: contiguous writes in one buffer, page images enciphered when stored.
        Batch* b = f->batch;
        if (b->journal.empty() || b->journal.back().offset + sqlite3_int64(b->journal.back().bytes.size()) != offset)
            b->journal.push_back({offset, {}, {}});
        Batch::JournalWrite& w = b->journal.back();
        if (pageImage) w.images.push_back(w.bytes.size());
        w.bytes.insert(w.bytes.end(), data, data + amount);
        b->journalBytes += size_t(amount);
        return b->journalBytes >= g_maxKeptJournalBytes.load() ? StoreJournal(f) : SQLITE_OK;
    }
    case FileKind::MainDb:
        break;
    }
    if (f->keyFit == KeyFit::Foreign) return SQLITE_NOTADB;
    Batch* b = f->batch;
    if (amount == kCodecPageSize && offset % kCodecPageSize == 0) {
        auto [slot, fresh] = b->kept.emplace(offset, b->keptOffsets.size());
        if (fresh) {
            b->keptOffsets.push_back(offset);
            b->keptPages.resize(b->keptPages.size() + kCodecPageSize);
        }
        std::memcpy(b->keptPages.data() + slot->second * kCodecPageSize, data, kCodecPageSize);
        b->keptEnd = std::max(b->keptEnd, offset + kCodecPageSize);
        return b->keptPages.size() >= g_maxKeptMainBytes.load() ? StoreMain(f) : SQLITE_OK;
    }
    // The engine writes whole pages; anything else is merged page by page,
    // after what is kept.
    if (int rc = StoreMain(f); rc != SQLITE_OK) return rc;
    DropReadAhead(b);
    ClearCache(b);
    b->pageOneKnown = false;
    b->unsynced = true;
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

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
    CipherFile* f = AsCipher(file);
    if (f->kind == FileKind::MainDb) {
        if (f->keyFit == KeyFit::Foreign) return SQLITE_NOTADB;
        if (int rc = StoreMain(f); rc != SQLITE_OK) return rc;
        DropReadAhead(f->batch);
        ClearCache(f->batch);
        f->batch->pageOneKnown = false;
        f->batch->unsynced = true;
    } else if (f->kind == FileKind::MainJournal) {
        // A journal cut short protects nothing more: the main file first.
        if (int rc = MakeMainDurable(f->batch->mainFile); rc != SQLITE_OK) return rc;
        if (int rc = StoreJournal(f); rc != SQLITE_OK) return rc;
    }
    return f->real->pMethods->xTruncate(f->real, size);
}
int xSync(sqlite3_file* file, int flags) {
    CipherFile* f = AsCipher(file);
    int rc = f->kind == FileKind::MainDb        ? StoreMain(f)
             : f->kind == FileKind::MainJournal ? StoreJournal(f)
                                                : SQLITE_OK;
    if (rc != SQLITE_OK) return rc;
    rc = f->real->pMethods->xSync(f->real, flags);
    if (rc == SQLITE_OK && f->kind == FileKind::MainDb) f->batch->unsynced = false;
    return rc;
}
int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
    CipherFile* f = AsCipher(file);
    if (f->kind == FileKind::MainJournal)
        if (int rc = StoreJournal(f); rc != SQLITE_OK) return rc;
    int rc = f->real->pMethods->xFileSize(f->real, size);
    if (rc == SQLITE_OK && f->kind == FileKind::MainDb && !f->batch->keptOffsets.empty())
        *size = std::max(*size, f->batch->keptEnd);
    return rc;
}
int xLock(sqlite3_file* file, int level) {
    CipherFile* f = AsCipher(file);
    int rc = f->real->pMethods->xLock(f->real, level);
    if (rc == SQLITE_OK && f->kind == FileKind::MainDb) {
        // Another process may have written while we held no lock.
        if (f->batch->lock == SQLITE_LOCK_NONE) DropReadAhead(f->batch);
        f->batch->lock = std::max(f->batch->lock, level);
    }
    return rc;
}
int xUnlock(sqlite3_file* file, int level) {
    CipherFile* f = AsCipher(file);
    int stored = SQLITE_OK;
    if (f->kind == FileKind::MainDb) stored = StoreMain(f);
    int rc = f->real->pMethods->xUnlock(f->real, level);
    if (f->kind == FileKind::MainDb) {
        f->batch->lock = std::min(f->batch->lock, level);
        if (level == SQLITE_LOCK_NONE) DropReadAhead(f->batch);
    }
    return stored != SQLITE_OK ? stored : rc;
}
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
    f->batch = nullptr;
    CipherFile* main = nullptr;

    if (flags & SQLITE_OPEN_MAIN_DB) {
        if (!t_openingKey || !name) return SQLITE_CANTOPEN;  // only through OpenCipherDatabase
        f->kind = FileKind::MainDb;
        f->keyInfo = *t_openingKey;
        f->mainName = name;
    } else if (flags & SQLITE_OPEN_MAIN_JOURNAL) {
        // Without its database's key, a journal could take plain page images.
        main = MainFileOfJournal(name);
        if (!main) return SQLITE_CANTOPEN;
        if (!KeyFitsFile(main)) return SQLITE_NOTADB;
        f->kind = FileKind::MainJournal;
        f->keyInfo = main->keyInfo;
    }

    if (f->kind != FileKind::Plain) {
        f->batch = new (std::nothrow) Batch;
        if (!f->batch) return SQLITE_NOMEM;
    }
    int rc = g_realVfs->xOpen(g_realVfs, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        f->keyInfo = KeyInfo{};
        delete f->batch;
        f->batch = nullptr;
        return rc;
    }
    if (main) {
        f->batch->mainFile = main;
        main->batch->journalFile = f;
    }
    if (f->kind == FileKind::MainDb) {
        std::lock_guard<std::mutex> lock(g_mainFilesMutex);
        g_mainFiles[f->mainName] = f;
    }
    f->base.pMethods = &g_ioMethods;
    return SQLITE_OK;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
    // A journal goes only once the pages it protects are on disk.
    if (int rc = MakeMainDurable(MainFileOfJournal(name)); rc != SQLITE_OK) return rc;
    return g_realVfs->xDelete(g_realVfs, name, syncDir);
}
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

void SetCipherWriteBehindForTesting(size_t mainBytes, size_t journalBytes) {
    g_maxKeptMainBytes = mainBytes;
    g_maxKeptJournalBytes = journalBytes;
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
