// How the import's threads share the work.
//
// Readers (Preparer) read, extract and compress the files ahead of the
// writer, in any order, and hand them over in file order. They hold at most
// four files per reader and aheadBytes of memory (estimated while a file is
// being prepared, then counted) ready or being made, except that the file
// the writer waits for always goes through, so one file larger than the
// bound can't stall the import.
//
// The writer (ImportRun, on the caller's thread) makes the folder rows first,
// by depth, then one document row per file in file order, each under a
// savepoint: a row the engine refuses fails alone and the transaction goes
// on, unless the engine rolled the whole transaction back, which ends the
// import.
//
// The index thread (IndexFeeder) owns the indexer from Open to Close, as the
// index's transaction lock belongs to the thread that took it, and takes
// each stored document's text from a queue bounded by kIndexQueueBytes, so
// a slow index holds the writer back instead of the texts piling up.
//
// A file counts as stored only once both commits are through: when the
// import fails, every file reported stored is reported again as not stored,
// and the files not reached yet as not imported.
#include "tree/FolderImport.h"

#include "foundation/CppSQLite3.h"
#include "foundation/Utf8.h"
#include "index/Indexer.h"
#include "platform/TextExtractor.h"
#include "tree/DocumentDb.h"
#include "tree/DocumentIntake.h"
#include "tree/IndexSync.h"
#include "tree/LocalFile.h"
#include "tree/LzoBlock.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Entry names of the folder, "." and ".." left out, in byte order; false when
// it cannot be listed. The chosen folder may be a symbolic link the user
// picked; below it none is followed.
bool ListFolder(const std::string& path, bool followLink, std::vector<std::string>* names, int* fd) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW);
    const int dirFd = ::open(path.c_str(), flags);
    if (dirFd < 0) return false;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names->push_back(name);
    }
    std::sort(names->begin(), names->end());
    *fd = ::dup(::dirfd(dir));
    ::closedir(dir);
    return *fd >= 0;
}

// Text waiting for the index thread.
constexpr size_t kIndexQueueBytes = size_t(16) << 20;

// The largest file whose contents block (size + 1 bytes) fits the engine's
// blob limit and whose size fits M_T_BIN_SIZE.
std::uint64_t LargestFile(std::uint64_t blobLimit) {
    std::uint64_t n = blobLimit > 68 ? (blobLimit - 68) / 17 * 16 : 0;
    while (n > 0 && LzoBlockRoom(size_t(n) + 1) > blobLimit) --n;
    while (LzoBlockRoom(size_t(n) + 2) <= blobLimit) ++n;
    return std::min<std::uint64_t>(n, std::uint64_t(INT_MAX) - 1);
}

// One file made ready for its row: read, its text extracted, both blocks
// compressed. Runs on a reader thread.
struct Prepared {
    bool ok = false;
    std::string reason;  // why it can't be stored, or, when ok, what it is stored without
    DocumentRowValues row;
    std::u16string text;
    std::uint64_t held = 0;  // bytes it holds, counted against the readers' bound
};

// What preparing a file may hold at once: its bytes, then its text in
// UTF-16 (two bytes a unit, at most a unit a byte for plain text) beside
// its blocks.
std::uint64_t PrepareCost(std::uint64_t size) { return size * 3; }

std::uint64_t HeldBytes(const Prepared& p) {
    return p.text.capacity() * sizeof(char16_t) + p.row.textBlock.capacity() +
           (p.row.contentsBlock ? p.row.contentsBlock->capacity() : 0);
}

Prepared PrepareFile(const ImportFile& file, std::uint64_t largest, std::uint64_t blobLimit,
                     const TextExtractorLimits& textLimits) {
    Prepared p;
    try {
        std::vector<unsigned char> bytes;
        std::uint64_t size = 0;
        if (!ReadLocalFile(file.path, false, largest + 1, &bytes, &size, &p.reason)) return p;
        ExtractedText extracted = ExtractDocumentText(bytes.data(), size, ExtensionOfPath(file.path), textLimits);
        p.text = std::move(extracted.text).value_or(std::u16string());
        const size_t utf8Size = Utf8Length(p.text);
        if (utf8Size >= size_t(INT_MAX) || LzoBlockRoom(utf8Size) > blobLimit) {
            p.reason = "has a text too large to be stored";
            return p;
        }
        std::u16string name, extension;
        ImportFileName(file.path, &name, &extension);
        p.row.name = ToUtf8(name);
        p.row.ext = ToUtf8(extension);
        // Each form of the file goes as soon as the next is made, so a large
        // file is held in few forms at once.
        p.row.binSize = int(size);
        p.row.contentsBlock = CompressBlock(std::move(bytes));
        {
            const std::string utf8 = ToUtf8(p.text);
            p.row.textSize = int(utf8.size());
            p.row.textBlock = CompressBlock(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
        }
        p.ok = true;
        if (extracted.Failed()) p.reason = StoredWithoutText(extracted.failure);
    } catch (const std::bad_alloc&) {
        p = Prepared();
        p.reason = "is too large to be held in memory";
    }
    return p;
}

// Reader threads that prepare files ahead of the writer, in any order, and
// hand them over in file order. What they hold ready is bounded by count and
// by the bytes they take (estimated while a file is read, then counted);
// the file the writer waits for is always let through.
class Preparer {
public:
    Preparer(const std::vector<ImportFile>& files, std::uint64_t blobLimit, const ImportOptions& options)
        : m_files(files),
          m_blobLimit(blobLimit),
          m_largest(LargestFile(blobLimit)),
          m_aheadBytes(options.aheadBytes),
          m_textLimits(options.textLimits) {
        unsigned threads = options.prepareThreads;
        if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 2u, 5u) - 1;
        threads = std::min<size_t>(threads, std::max<size_t>(files.size(), 1));
        m_window = size_t(threads) * 4;
        for (unsigned t = 0; t < threads; ++t) m_threads.emplace_back([this] { Run(); });
    }
    ~Preparer() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_room.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    Preparer(const Preparer&) = delete;
    Preparer& operator=(const Preparer&) = delete;

    Prepared Take(size_t index) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [&] { return m_done.count(index) != 0; });
        Prepared p = std::move(m_done[index]);
        m_done.erase(index);
        m_taken = index + 1;
        m_heldBytes -= std::min(m_heldBytes, p.held);
        lock.unlock();
        m_room.notify_all();
        return p;
    }

private:
    void Run() {
        for (;;) {
            size_t index;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_room.wait(lock, [&] {
                    if (m_stop || m_next >= m_files.size()) return true;
                    if (m_next == m_taken) return true;
                    return m_next < m_taken + m_window &&
                           m_heldBytes + PrepareCost(m_files[m_next].size) <= m_aheadBytes;
                });
                if (m_stop || m_next >= m_files.size()) return;
                index = m_next++;
                m_heldBytes += PrepareCost(m_files[index].size);
            }
            Prepared p = PrepareFile(m_files[index], m_largest, m_blobLimit, m_textLimits);
            p.held = HeldBytes(p);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_heldBytes = m_heldBytes - std::min(m_heldBytes, PrepareCost(m_files[index].size)) + p.held;
                m_done.emplace(index, std::move(p));
            }
            m_ready.notify_one();
            m_room.notify_all();  // the estimate may have been above what it holds
        }
    }

    const std::vector<ImportFile>& m_files;
    const std::uint64_t m_blobLimit;
    const std::uint64_t m_largest;
    const size_t m_aheadBytes;
    const TextExtractorLimits m_textLimits;
    size_t m_window = 4;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::map<size_t, Prepared> m_done;
    size_t m_next = 0;
    size_t m_taken = 0;
    std::uint64_t m_heldBytes = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

std::string IndexError(const char* what, int status) {
    return std::string("The index (contents.kvx) ") + what + ": " + CppSQLite3Exception::ErrorCodeAsString(status) +
           "[" + std::to_string(status) + "].";
}

// The index's many-documents batch on a thread of its own, fed in file order
// by the writer, so indexing runs beside the row writes. The indexer lives
// on that thread from Open to Close (its transaction's lock belongs to the
// thread that took it). What waits in the queue is bounded.
class IndexFeeder {
public:
    IndexFeeder(size_t batchLimit, size_t queueBytes, int busyTimeoutMs) : m_queueBytes(queueBytes) {
        m_thread = std::thread([this, batchLimit, busyTimeoutMs] { Run(batchLimit, busyTimeoutMs); });
    }
    ~IndexFeeder() {
        if (m_thread.joinable()) Finish(false);
    }
    IndexFeeder(const IndexFeeder&) = delete;
    IndexFeeder& operator=(const IndexFeeder&) = delete;

    // Waits until the batch is open; false with the message when it isn't.
    bool Ready(std::string* error) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_started; });
        if (m_ok) return true;
        *error = m_error;
        return false;
    }

    void Add(int key, std::u16string text) {
        const size_t bytes = text.size() * sizeof(char16_t);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_queue.empty() || m_heldBytes + bytes <= m_queueBytes || !m_ok; });
        if (!m_ok) return;
        m_heldBytes += bytes;
        m_queue.push_back(Item{key, std::move(text)});
        lock.unlock();
        m_changed.notify_all();
    }

    // Indexes what is queued, then commits (or discards) the batch under the
    // store's stamp; false with the message when nothing of it is stored.
    bool Finish(bool commit, std::string* error = nullptr, std::uint32_t stamp = 0) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finish = true;
            m_commit = commit;
            m_stamp = stamp;
        }
        m_changed.notify_all();
        m_thread.join();
        if (m_ok && commit) return true;
        if (error) *error = m_error;
        return false;
    }

private:
    struct Item {
        int key;
        std::u16string text;
    };

    void Run(size_t batchLimit, int busyTimeoutMs) {
        CIndexer indexer;
        indexer.SetBusyTimeout(busyTimeoutMs);
        indexer.Open();
        bool ok = indexer.IsOpen();
        std::string error;
        if (!ok) {
            error = IndexError("could not be opened", indexer.LastStatus());
        } else {
            if (batchLimit) indexer.SetBatchLimit(batchLimit);
            ok = indexer.BeginBatch();
            if (!ok) {
                error = IndexError("could not be written", indexer.LastStatus());
                indexer.EndBatch(false);
            }
        }
        Publish(ok, error, true);
        bool commit = false;
        std::uint32_t stamp = 0;
        while (ok) {
            Item item;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return !m_queue.empty() || m_finish; });
                if (m_queue.empty()) {
                    commit = m_commit;
                    stamp = m_stamp;
                    break;
                }
                item = std::move(m_queue.front());
                m_queue.pop_front();
                m_heldBytes -= item.text.size() * sizeof(char16_t);
            }
            m_changed.notify_all();
            const std::string digits = std::to_string(item.key);
            indexer.AddDocument(std::u16string(digits.begin(), digits.end()), std::move(item.text));
        }
        if (ok) {
            // The index takes the stamp of the store it now holds.
            const bool wanted = commit;
            if (commit) commit = SetIndexStamp(indexer, stamp);
            ok = indexer.EndBatch(commit) && commit;
            if (!ok && wanted) error = IndexError("could not be written", indexer.LastStatus());
        }
        indexer.Close();
        Publish(ok, error, true);
    }

    void Publish(bool ok, const std::string& error, bool started) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ok = ok;
            m_error = error;
            m_started = started;
        }
        m_changed.notify_all();
    }

    const size_t m_queueBytes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_queue;
    size_t m_heldBytes = 0;
    bool m_started = false;
    bool m_ok = false;
    bool m_finish = false;
    bool m_commit = false;
    std::uint32_t m_stamp = 0;
    std::string m_error;
    std::thread m_thread;
};

// Rows made by an import whose index commit failed go again, in one
// transaction, and the store takes back the stamp the index holds (unless
// the store changed meanwhile: then the next check rebuilds).
bool RemoveRows(CppSQLite3DB& db, const std::vector<int>& keys, std::uint32_t before, std::uint32_t after) {
    try {
        ImmediateTransaction tx(db);
        for (int key : keys) DeleteNodeRow(db, key);
        if (StoreStamp(db) == after)
            SetStoreStamp(db, before);
        else
            AdvanceStoreStamp(db);
        tx.Commit();
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

class ImportRun {
public:
    ImportRun(const FolderListing& listing, int parentKey, ImportEvents* events, const ImportOptions& options)
        : m_listing(listing), m_parentKey(parentKey), m_events(events), m_options(options) {}

    ImportResult Run() {
        try {
            Store();
        } catch (const CppSQLite3Exception& e) {
            Fail(std::string("The import was not stored: ") + e.ErrorMessage());
        } catch (const std::bad_alloc&) {
            Fail("The import was not stored: not enough memory.");
        } catch (const std::exception& e) {
            Fail(std::string("The import was not stored: ") + e.what());
        }
        m_events->Finished(m_result);
        return m_result;
    }

private:
    void Store() {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        const std::uint64_t blobLimit = std::uint64_t(sqlite3_limit(db.Handle(), SQLITE_LIMIT_LENGTH, -1));

        // Both files in step (tree/IndexSync.h): tarvel.dat's write lock is
        // taken first and held to its commit; the index is checked (and
        // rebuilt when it must be) before the batch opens.
        std::vector<int> rows;
        std::uint32_t before = 0, after = 0;
        std::string error;
        std::optional<IndexFeeder> index;
        {
            ImmediateTransaction tx(db);
            const int kind = QueryNodeKind(db, m_parentKey);
            if (kind != kNodeFolder && kind != kNodeRoot)
                return Fail("The folder to import into (key " + std::to_string(m_parentKey) + ") does not exist.");
            {
                CIndexer check;
                IndexCheckResult checked;
                if (!OpenIndexInStep(db, check, false, {}, &checked))
                    return Fail("The import was not stored: " + checked.error + ".");
            }
            index.emplace(m_options.batchLimit, kIndexQueueBytes, db.BusyTimeout());
            if (!index->Ready(&error)) return Fail(error);
            before = StoreStamp(db);

            // Folder rows by depth, each depth in walk order; a folder's
            // children take the M_T_PATH made of its own and its key.
            const std::vector<ImportFolder>& folders = m_listing.folders;
            std::vector<size_t> order(folders.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return folders[a].depth < folders[b].depth; });
            std::vector<int> folderKeys(folders.size(), 0);
            std::vector<std::string> childPaths(folders.size());
            for (size_t at : order) {
                const ImportFolder& folder = folders[at];
                const bool chosen = folder.parent < 0;
                const int parent = chosen ? m_parentKey : folderKeys[size_t(folder.parent)];
                const std::string path = chosen ? ChildPath(db, m_parentKey) : childPaths[size_t(folder.parent)];
                const int key = AllocateNodeKey(db);
                InsertFolderRow(db, key, parent, ToUtf8(DecodeNativeName(LastPathComponent(folder.path))), path);
                folderKeys[at] = key;
                childPaths[at] = path + "/" + std::to_string(key);
                rows.push_back(key);
            }

            {
                Preparer preparer(m_listing.files, blobLimit, m_options);
                for (; m_next < m_listing.files.size(); ++m_next) {
                    const size_t i = m_next;
                    const ImportFile& file = m_listing.files[i];
                    m_events->FileStarted(i);
                    Prepared p = preparer.Take(i);
                    if (!p.ok) {
                        Report(i, false, p.reason);
                        continue;
                    }
                    const int folderKey = folderKeys[size_t(file.folder)];
                    int key = 0;
                    try {
                        db.Execute("SAVEPOINT import_file");
                        key = AllocateNodeKey(db);
                        InsertDocumentRow(db, key, folderKey, childPaths[size_t(file.folder)], p.row);
                        db.Execute("RELEASE import_file");
                    } catch (const CppSQLite3Exception& e) {
                        // The engine may have rolled the whole transaction back.
                        if (sqlite3_get_autocommit(db.Handle())) throw;
                        db.Execute("ROLLBACK TO import_file");
                        db.Execute("RELEASE import_file");
                        Report(i, false, std::string("could not be stored: ") + e.ErrorMessage());
                        continue;
                    }
                    index->Add(key, std::move(p.text));
                    rows.push_back(key);
                    m_stored.push_back(i);
                    Report(i, true, p.reason);
                }
            }
            after = NextStamp(before);
            SetStoreStamp(db, after);
            tx.Commit();
        }
        if (!index->Finish(true, &error, after)) {
            if (!RemoveRows(db, rows, before, after))
                error += " Its rows stay in tarvel.dat until the index is rebuilt.";
            return Fail(error);
        }
        m_result.committed = true;
        m_result.folderKey = rows.front();
        m_result.hasChildren = m_listing.folders.size() > 1 || !m_stored.empty();
    }

    void Report(size_t index, bool stored, const std::string& reason) {
        if (stored)
            ++m_result.filesStored;
        else
            ++m_result.filesFailed;
        m_events->FileFinished(index, stored, reason);
    }

    // Nothing of the import is stored: what was reported stored is not, and
    // the files not reached yet are not imported.
    void Fail(const std::string& error) {
        m_result.committed = false;
        m_result.folderKey = 0;
        m_result.hasChildren = false;
        m_result.error = error;
        for (size_t i : m_stored) m_events->FileFinished(i, false, "not stored: " + error);
        m_result.filesFailed += m_stored.size();
        m_result.filesStored = 0;
        m_stored.clear();
        for (size_t i = m_next; i < m_listing.files.size(); ++i) Report(i, false, "not imported: " + error);
        m_next = m_listing.files.size();
    }

    const FolderListing& m_listing;
    const int m_parentKey;
    ImportEvents* m_events;
    const ImportOptions m_options;
    ImportResult m_result;
    size_t m_next = 0;             // first file not reported yet
    std::vector<size_t> m_stored;  // files reported stored
};

}  // namespace

FolderListing CollectFolder(const std::string& folder) {
    FolderListing listing;
    listing.folders.push_back(ImportFolder{folder, -1, 0});
    std::vector<size_t> stack{0};
    while (!stack.empty()) {
        const size_t at = stack.back();
        stack.pop_back();
        const std::string path = listing.folders[at].path;  // folders grows below
        const int depth = listing.folders[at].depth;
        std::vector<std::string> names;
        int dirFd = -1;
        if (!ListFolder(path, at == 0, &names, &dirFd)) continue;
        for (const std::string& name : names) {
            struct stat st;
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                listing.folders.push_back(ImportFolder{JoinPath(path, name), int(at), depth + 1});
                stack.push_back(listing.folders.size() - 1);
            } else if (S_ISREG(st.st_mode)) {
                listing.files.push_back(ImportFile{JoinPath(path, name), int(at), std::uint64_t(st.st_size)});
            }
        }
        ::close(dirFd);
    }
    return listing;
}

void ImportFileName(const std::string& path, std::u16string* name, std::u16string* extension) {
    SplitDocumentPath(DecodeNativeName(LastPathComponent(path)), name, extension);
}

ImportResult RunFolderImport(const FolderListing& listing, int parentKey, ImportEvents* events,
                             const ImportOptions& options) {
    ImportEvents none;
    ImportRun run(listing, parentKey, events ? events : &none, options);
    return run.Run();
}
