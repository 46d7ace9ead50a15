/*
 * Encodes key-ordered entries into runs, enciphers them into one scratch file and merges the runs
 * back by key. Entries are encoded in a Part; Append checks that the part continues the current
 * run and passes its bytes to Write, and EndRun flushes the file and records the run with its
 * marks. Merge then opens one Reader per run near the wanted key and repeatedly takes the smallest
 * key among them. A failure in making or writing the file, or a part out of order, clears m_ok for
 * good, and Merge refuses to start from then on.
 */
#include "index/IndexerRuns.h"

#include "foundation/Xxtea.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr size_t kReadBytes = size_t(256) << 10;
constexpr uint64_t kMarkBytes = 64 << 10;  // between the places a merge can start at
// The keystream: block i is XXTEA of a 1 KiB block holding i and the file's
// nonce. Made for up to a read's bytes at once, so its blocks go through
// the cipher's lanes side by side.
constexpr size_t kCipherBlock = 1024;
constexpr size_t kCipherBytes = kReadBytes;
// Sizes the pointer array in Cipher: 256 KiB starting at offset 1023 touches 257 blocks, one more
// than 256.
constexpr size_t kCipherBlocks = kCipherBytes / kCipherBlock + 1;  // a range may start inside a block

// Lowest byte first whatever the machine's byte order.
void PutWord(unsigned char* p, uint32_t w) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(w >> (8 * i));
}

// getrandom may be interrupted or return fewer bytes than asked, so it is called until all n bytes
// are filled.
bool RandomBytes(void* out, size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        const ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= size_t(got);
    }
    return true;
}

// Undoes ListRuns::Zigzag, which folds small negative deltas into small numbers: 0, 1, 2, 3 come
// back as 0, -1, 1, -2.
int64_t Unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

std::mutex g_folderLock;
std::string g_folder;  // for tests; "" for the temporary folder

// A file of the owner's only, with no name left in the folder.
std::FILE* MakeScratchFile() {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(g_folderLock);
        folder = g_folder;
    }
    if (folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        folder = tmp && *tmp ? tmp : "/tmp";
    }
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = folder + "/tarvel-runs-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "w+b");
    // Without a FILE nobody else owns the descriptor, so it is closed here.
    if (!file) ::close(fd);
    return file;
}

}  // namespace

// Reads one run back, entry by entry.
struct ListRuns::Reader {
    const ListRuns* runs;
    int fd;
    uint64_t at, end;
    std::vector<unsigned char> buffer, stream;
    size_t pos = 0, filled = 0;
    bool failed = false;
    bool has = false;  // an entry is read: key and values
    uint64_t key = 0;
    std::vector<uint64_t> values;

    bool Byte(unsigned char* out) {
        // The buffer is refilled only once used up. Reaching end returns false without setting
        // failed, which is how Next tells the run's end from a read that gave nothing.
        if (pos == filled) {
            if (at >= end) return false;
            const size_t want = size_t(std::min<uint64_t>(buffer.size(), end - at));
            ssize_t n;
            // pread leaves the file position alone, so Readers on several threads can share the
            // one descriptor.
            do n = ::pread(fd, buffer.data(), want, off_t(at));
            while (n < 0 && errno == EINTR);
            if (n <= 0) {
                failed = true;
                return false;
            }
            // Deciphered by file offset, so at must still be where these bytes began; it moves on
            // only afterwards.
            runs->Cipher(at, buffer.data(), size_t(n), &stream);
            at += uint64_t(n);
            pos = 0;
            filled = size_t(n);
        }
        *out = buffer[pos++];
        return true;
    }
    bool Varint(uint64_t* out) {
        uint64_t v = 0;
        // Seven bits a byte, lowest first; a 64-bit value takes ten bytes at most, and a tenth
        // byte that still has its high bit set counts as a failure.
        for (int shift = 0; shift < 64; shift += 7) {
            unsigned char b;
            if (!Byte(&b)) return false;
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) {
                *out = v;
                return true;
            }
        }
        failed = true;
        return false;
    }
    // The next entry; false at the end of the run (or on a failure).
    bool Next() {
        uint64_t delta, n;
        has = false;
        if (!Varint(&delta)) return false;
        // A count above 2^40 is taken as damage, before the loop below tries to collect that many
        // values.
        if (!Varint(&n) || n > (uint64_t(1) << 40)) {
            failed = true;
            return false;
        }
        // key carries over from entry to entry, so Merge must set it to the mark's base before the
        // first call.
        key += delta;
        values.clear();
        int64_t prev = 0;
        for (uint64_t i = 0; i < n; ++i) {
            uint64_t z;
            if (!Varint(&z)) {
                failed = true;
                return false;
            }
            // Values are deltas from the one before, starting at 0 for each entry: 10, 7 is stored
            // as zigzag 20, 5 and read back as 10, then 10 - 3.
            prev += Unzigzag(z);
            values.push_back(static_cast<uint64_t>(prev));
        }
        has = true;
        return true;
    }
};

ListRuns::ListRuns() {
    // No key, no file: the runs are never written in the clear.
    uint32_t secret[6];
    if (RandomBytes(secret, sizeof secret)) {
        std::memcpy(m_key, secret, sizeof m_key);
        std::memcpy(m_nonce, secret + 4, sizeof m_nonce);
        m_file = MakeScratchFile();
    }
    ::explicit_bzero(secret, sizeof secret);
    m_ok = m_file != nullptr;
}

void ListRuns::SetFolderForTesting(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_folderLock);
    g_folder = folder;
}

ListRuns::~ListRuns() {
    if (m_file) std::fclose(m_file);
    ::explicit_bzero(m_key, sizeof m_key);
}

int ListRuns::FdForTesting() const { return m_file ? ::fileno(m_file) : -1; }

// XOR is its own inverse, so Write and Reader::Byte both use this. The keystream depends on the
// file offset alone, so a read may start anywhere: at 1500 it begins in block 1, skipping 476
// bytes.
void ListRuns::Cipher(uint64_t at, unsigned char* bytes, size_t n, std::vector<unsigned char>* stream) const {
    while (n > 0) {
        const size_t skip = size_t(at % kCipherBlock);
        const size_t take = std::min(n, kCipherBytes);
        const size_t blocks = (skip + take + kCipherBlock - 1) / kCipherBlock;
        stream->assign(blocks * kCipherBlock, 0);
        unsigned char* pointers[kCipherBlocks];
        for (size_t b = 0; b < blocks; ++b) {
            unsigned char* block = stream->data() + b * kCipherBlock;
            const uint64_t index = at / kCipherBlock + b;
            PutWord(block, uint32_t(index));
            PutWord(block + 4, uint32_t(index >> 32));
            PutWord(block + 8, m_nonce[0]);
            PutWord(block + 12, m_nonce[1]);
            pointers[b] = block;
        }
        XxteaBlocks(pointers, int(blocks), int(kCipherBlock), m_key, true);
        const unsigned char* key = stream->data() + skip;
        for (size_t i = 0; i < take; ++i) bytes[i] ^= key[i];
        at += take;
        bytes += take;
        n -= take;
    }
}

// m_written is not reset: runs follow one another in the file, and no offset is written twice.
void ListRuns::BeginRun() {
    m_runStart = m_written;
    m_lastKey = 0;
    m_anyKey = false;
    m_marks.clear();
}

void ListRuns::Part::PutVarint(uint64_t v) {
    // The high bit says that more bytes follow: 300 becomes 0xAC, 0x02.
    while (v >= 0x80) {
        m_bytes.push_back(static_cast<unsigned char>(v | 0x80));
        v >>= 7;
    }
    m_bytes.push_back(static_cast<unsigned char>(v));
}

void ListRuns::Part::PutKey(uint64_t key, size_t n) {
    // The first key of a part with m_after 0 is exempt, so that a run may begin with key 0.
    if ((m_any || m_after != 0) && key <= m_last) m_ordered = false;  // out of order: the run is useless
    const uint64_t offset = m_bytes.size();
    // The first entry of a part gets a mark, and then the first one at least 64 KiB past the last
    // mark. base is the key before the entry, which a Reader needs to undo its delta.
    if (m_marks.empty() || offset - m_lastMark >= kMarkBytes) {
        m_marks.push_back({key, offset, m_last});
        m_lastMark = offset;
    }
    PutVarint(key - m_last);
    PutVarint(n);
    m_last = key;
    m_any = true;
}

bool ListRuns::Write(const unsigned char* bytes, size_t n) {
    if (!m_file) m_ok = false;
    // Enciphered in a copy: the caller's bytes stay as they are.
    for (size_t done = 0; m_ok && done < n;) {
        const size_t take = std::min(n - done, kCipherBytes);
        m_sealed.assign(bytes + done, bytes + done + take);
        Cipher(m_written + done, m_sealed.data(), take, &m_stream);
        if (std::fwrite(m_sealed.data(), 1, take, m_file) != take) m_ok = false;
        done += take;
    }
    m_written += n;
    return m_ok;
}

void ListRuns::Append(Part& part) {
    if (!part.m_any) return;
    // The part's first delta is from its `after`: that must be the run's last key.
    if (!part.m_ordered || part.m_after != (m_anyKey ? m_lastKey : 0)) m_ok = false;
    for (Mark m : part.m_marks) {
        // The part counted from its own start; adding m_written, before Write advances it, makes
        // this a file offset.
        m.offset += m_written;
        m_marks.push_back(m);
    }
    Write(part.m_bytes.data(), part.m_bytes.size());
    m_lastKey = part.m_last;
    m_anyKey = true;
    // Swapping with an empty vector frees the memory, which clear() would keep; the part is used
    // up.
    std::vector<unsigned char>().swap(part.m_bytes);
}

bool ListRuns::EndRun() {
    // Readers use pread on the descriptor, past stdio's buffer, so the buffered bytes must reach
    // the file first.
    if (m_file && std::fflush(m_file) != 0) m_ok = false;
    // A run without entries is not recorded, so each recorded run has at least one mark, as Merge
    // relies on.
    if (m_ok && m_written > m_runStart) m_runs.push_back({m_runStart, m_written, std::move(m_marks)});
    m_marks.clear();
    return m_ok;
}

std::vector<uint64_t> ListRuns::Bounds(size_t parts) const {
    std::vector<uint64_t> keys;
    for (const Run& run : m_runs)
        for (const Mark& m : run.marks) keys.push_back(m.key);
    std::sort(keys.begin(), keys.end());
    std::vector<uint64_t> bounds{0};
    for (size_t p = 1; p < parts && !keys.empty(); ++p) {
        // Marks lie about evenly in the bytes, so equal shares of them cut ranges of like size:
        // marks 10, 20, 30, 40 in two parts give bounds 0 and 30. Repeated keys are dropped, so
        // there may be fewer than parts.
        const uint64_t key = keys[keys.size() * p / parts];
        if (key > bounds.back()) bounds.push_back(key);
    }
    return bounds;
}

bool ListRuns::Merge(uint64_t from, uint64_t to, const Take& take) const {
    if (!m_ok) return false;
    std::vector<std::unique_ptr<Reader>> readers;
    for (const Run& run : m_runs) {
        // The last mark at or before from: reading starts there.
        auto mark = std::upper_bound(run.marks.begin(), run.marks.end(), from,
                                     [](uint64_t key, const Mark& m) { return key < m.key; });
        if (mark != run.marks.begin()) --mark;
        auto r = std::make_unique<Reader>();
        r->runs = this;
        r->fd = ::fileno(m_file);
        r->at = mark->offset;
        r->end = run.end;
        r->key = mark->base;
        r->buffer.resize(kReadBytes);
        // A mark may lie well before from; the entries between are decoded and passed over, since
        // each key builds on the last.
        while (r->Next() && r->key < from) {
        }
        if (r->failed) return false;
        readers.push_back(std::move(r));
    }
    std::vector<uint64_t> values;
    for (;;) {
        bool any = false;
        uint64_t key = 0;
        // Finds the smallest key any run has next. kEnd is tested apart so that a key equal to
        // UINT64_MAX is still merged.
        for (const auto& r : readers)
            if (r->has && (to == kEnd || r->key < to) && (!any || r->key < key)) {
                key = r->key;
                any = true;
            }
        if (!any) break;
        values.clear();
        // Readers stand in run order, so values of a key found in several runs are joined in the
        // order the runs were made. Each reader that had the key moves on, so take sees it once.
        for (const auto& r : readers)
            if (r->has && r->key == key) {
                values.insert(values.end(), r->values.begin(), r->values.end());
                r->Next();
                if (r->failed) return false;
            }
        if (!take(key, values)) return false;
    }
    return true;
}
