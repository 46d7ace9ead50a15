// Sorted runs of list entries in a scratch file, for a batch that outgrows
// its memory bound: each flush before the last appends what it collected as
// one run (entries in ascending key order, each with its values in the
// order of adding), and the last flush merges every run in a single pass
// over the table, so no stored row is read and written again for each
// flush. Entries are kept compactly: key and value deltas as varints.
//
// The file is made in the temporary folder ($TMPDIR, else /tmp), readable by
// its owner only and unlinked at once; it holds word ids, document numbers
// and positions, never a text, but those are the text in another shape, and
// the blocks of an unlinked file stay on the disk. So the file is enciphered:
// XORed with a keystream of XXTEA over 1 KiB counter blocks, under a key made
// at random for each ListRuns that lives only in its memory. When the file
// or the key can't be made, Ok() is false from the start and the indexer
// writes into the tables instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class ListRuns {
public:
    // A place to start reading a run: an entry, and the key its delta is from.
    struct Mark {
        uint64_t key, offset, base;
    };

    ListRuns();
    // Where the files are made instead of the temporary folder; "" for it.
    static void SetFolderForTesting(const std::string& folder);
    ~ListRuns();
    ListRuns(const ListRuns&) = delete;
    ListRuns& operator=(const ListRuns&) = delete;

    // False once the file could not be made, written or read.
    bool Ok() const { return m_ok; }
    size_t Count() const { return m_runs.size(); }
    uint64_t Bytes() const { return m_written; }
    // The scratch file's descriptor, for tests that look at its bytes; -1 without one.
    int FdForTesting() const;

    // Consecutive entries of a run, encoded apart (on any thread): keys
    // strictly ascending, the first one above `after`, the key of the entry
    // before them in their run (0 for the run's first part).
    class Part {
    public:
        explicit Part(uint64_t after = 0) : m_after(after), m_last(after) {}
        template <typename T>
        void Add(uint64_t key, const T* values, size_t n) {
            PutKey(key, n);
            int64_t prev = 0;
            for (size_t i = 0; i < n; ++i) {
                const int64_t v = static_cast<int64_t>(values[i]);
                PutVarint(Zigzag(v - prev));
                prev = v;
            }
        }

    private:
        friend class ListRuns;
        void PutKey(uint64_t key, size_t n);
        void PutVarint(uint64_t v);
        std::vector<unsigned char> m_bytes;
        std::vector<Mark> m_marks;  // offsets in m_bytes
        uint64_t m_after, m_last;
        bool m_any = false;
        bool m_ordered = true;
        uint64_t m_lastMark = 0;
    };

    // One run: its parts appended in key order between BeginRun and EndRun.
    void BeginRun();
    void Append(Part& part);
    bool EndRun();

    // Every key of every run in [from, to) in ascending order, with the
    // values it has in each run, runs taken in the order they were made.
    // Stops at the first false from take; false then, or when the file
    // can't be read. Ranges may be merged on several threads at once.
    using Take = std::function<bool(uint64_t key, const std::vector<uint64_t>& values)>;
    static constexpr uint64_t kEnd = UINT64_MAX;  // as to: up to the last key, whatever it is
    bool Merge(uint64_t from, uint64_t to, const Take& take) const;
    // Keys that cut the runs' entries into about `parts` ranges of like size,
    // ascending, the first one 0.
    std::vector<uint64_t> Bounds(size_t parts) const;

private:
    struct Reader;
    struct Run {
        uint64_t begin, end;
        std::vector<Mark> marks;  // ascending, the first at the run's first entry
    };
    static uint64_t Zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
    bool Write(const unsigned char* bytes, size_t n);
    // XORs the keystream at file offset `at` into bytes; stream is scratch.
    void Cipher(uint64_t at, unsigned char* bytes, size_t n, std::vector<unsigned char>* stream) const;

    std::FILE* m_file = nullptr;
    uint32_t m_key[4] = {};
    uint32_t m_nonce[2] = {};
    std::vector<unsigned char> m_sealed;  // a write's enciphered copy
    std::vector<unsigned char> m_stream;  // its keystream
    bool m_ok = true;
    uint64_t m_written = 0;  // bytes in the file
    uint64_t m_runStart = 0;
    uint64_t m_lastKey = 0;
    bool m_anyKey = false;
    std::vector<Mark> m_marks;  // of the run being written
    std::vector<Run> m_runs;
};
