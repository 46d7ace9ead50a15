// The batch writer: what adding collected goes into the tables in key order,
// table by table (dict, file, ridf, map, line, the counter), each stored row
// read and written once; new lists are encoded and cut into rows on
// threads while this thread stores the rows made so far.
//
// A flush before the batch's last one (the collection outgrew its bound)
// writes dict, file, ridf and the counter as usual, but lays map and line
// out as one sorted run each in a scratch file (IndexerRuns.h) instead of
// merging them into the tables: otherwise each flush would read and write
// again every stored list its words reach. The last flush adds its own
// entries as a run too and merges all runs into map and line, key ranges on
// threads, in one pass. Until then the ids counted as new (IsNewId) stay
// those handed out since the tables last took map and line entries.
#include "index/Indexer.h"

#include "index/DbCursor.h"
#include "index/EntryCodec.h"
#include "index/IndexerRuns.h"
#include "index/TableWriter.h"
#include "index/TextKey.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <thread>

template <typename T>
bool CIndexer::MergeIntoList(TableWriter& writer, uint64_t key, const T* values, size_t n, bool mayExist) {
    const kvcodec::ValueView* old = mayExist ? writer.Existing(static_cast<int64_t>(key)) : nullptr;
    if (!writer.Ok()) return false;
    if (!old && !mayExist) {
        // A new list whose values come in order, as they nearly always do,
        // is its stored form already.
        m_list.Reset(1);
        uint64_t* a = m_list.Reserve(static_cast<int>(n) + 2) + 1;
        size_t k = 0;
        for (; k < n; ++k) {
            const uint64_t v = values[k];
            if (k > 0 && m_list.Compare(v, a[k - 1]) <= 0) break;
            a[k] = v;
        }
        if (k == n) return n == 0 || writer.PutList(static_cast<int64_t>(key), a, n);
    }
    std::vector<uint64_t> stored;
    if (old) old->Items(&stored);
    m_list.Reset(1);
    uint64_t* a = m_list.Reserve(static_cast<int>(stored.size() + n) + 2);
    std::copy(stored.begin(), stored.end(), a + 1);
    m_list.SetCount(static_cast<int>(stored.size()));
    const int before = m_list.Count();
    for (size_t i = 0; i < n; ++i) {
        const uint64_t v = values[i];
        const int count = m_list.Count();
        // Values mostly come in ascending order: append without a search.
        if (count == 0 || m_list.Compare(v, m_list.Items()[count - 1]) > 0)
            m_list.Insert(v, m_list.First() + count);
        else
            m_list.Insert(v);
    }
    if (m_list.Count() == before) return true;  // nothing new: nothing is written
    return writer.PutList(static_cast<int64_t>(key), m_list.Items(), size_t(m_list.Count()));
}

namespace {

unsigned WorkThreads() {
    static const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));  // reads a file
    return threads;
}

// fn(part, from, to) over [0, n) cut into parts of at least minimum items, each on a thread.
template <typename F>
size_t InParts(size_t n, size_t minimum, F&& fn) {
    const size_t parts = std::clamp<size_t>(n / std::max<size_t>(minimum, 1), 1, WorkThreads());
    std::vector<std::thread> helpers;
    for (size_t p = 1; p < parts; ++p)
        helpers.emplace_back([&fn, p, parts, n] { fn(p, n * p / parts, n * (p + 1) / parts); });
    fn(0, 0, n / parts);
    for (std::thread& t : helpers) t.join();
    return parts;
}

// Sorts on threads: items are spread into buckets between splitters drawn
// from a sample, and each bucket is sorted on its own.
template <typename T, typename Less>
void ParallelSort(std::vector<T>& items, Less less) {
    const size_t n = items.size();
    const size_t buckets = std::min<size_t>(WorkThreads(), n / 50000);
    if (buckets <= 1) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    std::vector<T> sample;
    for (size_t i = 0; i < buckets * 64; ++i) sample.push_back(items[i * n / (buckets * 64)]);
    std::sort(sample.begin(), sample.end(), less);
    std::vector<T> splitters;
    for (size_t b = 1; b < buckets; ++b) splitters.push_back(sample[b * 64]);
    auto bucketOf = [&](const T& item) {
        return size_t(std::upper_bound(splitters.begin(), splitters.end(), item, less) - splitters.begin());
    };
    std::vector<size_t> counts(buckets * buckets, 0);  // [part][bucket]
    std::vector<uint8_t> where(n);
    auto parts = [&](auto&& fn) {
        std::vector<std::thread> helpers;
        for (size_t p = 1; p < buckets; ++p) helpers.emplace_back([&fn, p] { fn(p); });
        fn(0);
        for (std::thread& t : helpers) t.join();
    };
    parts([&](size_t p) {
        for (size_t i = n * p / buckets; i < n * (p + 1) / buckets; ++i) {
            where[i] = uint8_t(bucketOf(items[i]));
            ++counts[p * buckets + where[i]];
        }
    });
    std::vector<size_t> bucketStart(buckets + 1, 0), fill(buckets * buckets);
    for (size_t b = 0, at = 0; b < buckets; ++b) {
        bucketStart[b] = at;
        for (size_t p = 0; p < buckets; ++p) {
            fill[p * buckets + b] = at;
            at += counts[p * buckets + b];
        }
        bucketStart[b + 1] = at;
    }
    std::vector<T> out(n);
    parts([&](size_t p) {
        for (size_t i = n * p / buckets; i < n * (p + 1) / buckets; ++i) out[fill[p * buckets + where[i]]++] = items[i];
    });
    parts([&](size_t b) { std::sort(out.begin() + bucketStart[b], out.begin() + bucketStart[b + 1], less); });
    items.swap(out);
}

// build(from, to, out) makes the results of items [from, to) on threads,
// part by part; this thread hands each part's results to take, in order, as
// soon as the part is done. False once take failed (the rest is not taken).
// build(part, out) makes the results of parts [0, parts) on threads; this
// thread hands each part's results to take, in order, as soon as the part is
// done. Parts made and not taken yet hold memory, so the threads stay only a
// few parts ahead. False once take failed (the rest is not taken).
template <typename T, typename Build, typename Take>
bool PartsInOrder(size_t parts, Build&& build, Take&& take) {
    const size_t threads = std::min<size_t>(WorkThreads(), parts);
    const size_t ahead = threads * 2;
    std::vector<std::vector<T>> results(parts);
    std::vector<std::atomic<bool>> ready(parts);
    std::atomic<size_t> next{0}, done{0};
    auto work = [&] {
        for (size_t part; (part = next++) < parts;) {
            for (size_t d = done.load(); part >= d + ahead; d = done.load()) done.wait(d);
            build(part, results[part]);
            ready[part].store(true, std::memory_order_release);
            ready[part].notify_one();
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 0; t < threads; ++t) helpers.emplace_back(work);
    bool taken = true;
    for (size_t part = 0; part < parts; ++part) {
        ready[part].wait(false, std::memory_order_acquire);
        for (T& result : results[part])
            if (taken) taken = take(result);
        std::vector<T>().swap(results[part]);
        done.store(part + 1);
        done.notify_all();
    }
    for (std::thread& t : helpers) t.join();
    return taken;
}

// The same over items [0, n) cut into parts of about perPart items:
// build(from, to, out).
template <typename T, typename Build, typename Take>
bool BuildAndTakeParts(size_t n, size_t perPart, Build&& build, Take&& take) {
    const size_t parts = std::clamp<size_t>(n / std::max<size_t>(perPart, 1), 1, WorkThreads() * 4);
    return PartsInOrder<T>(
        parts, [&](size_t part, std::vector<T>& out) { build(n * part / parts, n * (part + 1) / parts, out); },
        std::forward<Take>(take));
}

// Appends a list's stored form (AppendList, compact) for values that strictly
// ascend, by value and by the lists' order; false (nothing appended) otherwise.
template <typename T>
bool EncodeAscending(std::string& out, const T* v, size_t n, const CAddressList& order) {
    for (size_t k = 1; k < n; ++k)
        if (!(v[k] > v[k - 1] && order.Compare(v[k], v[k - 1]) > 0)) return false;
    kvcodec::AppendAscending(out, v, n);
    return true;
}

}  // namespace

bool CIndexer::WriteNewWords() {
    if (m_newWords.empty()) return true;
    // Text order, mostly decided by the first eight units packed in two numbers.
    struct Item {
        uint64_t head[2];
        uint32_t word;
    };
    std::vector<Item> items(m_newWords.size());
    InParts(items.size(), 50000, [&](size_t, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const WordEntry& w = m_words[m_newWords[i]];
            Item& item = items[i];
            item.word = m_newWords[i];
            for (int h = 0; h < 2; ++h) {
                uint64_t head = 0;
                for (uint32_t u = 4 * uint32_t(h); u < 4 * uint32_t(h) + 4; ++u)
                    head = (head << 16) | (u < w.length ? m_wordText[w.offset + u] : 0);
                item.head[h] = head;
            }
        }
    });
    ParallelSort(items, [this](const Item& a, const Item& b) {
        if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
        return WordText(m_words[a.word].offset, m_words[a.word].length) <
               WordText(m_words[b.word].offset, m_words[b.word].length);
    });
    TableWriter dict(this, m_dictRoot);
    if (!dict.Compact()) {
        std::string key;
        for (const Item& item : items) {
            const WordEntry& w = m_words[item.word];
            MakeTextKey(key, WordText(w.offset, w.length), &w.id);
            if (!dict.PutKey(key.data(), key.size())) break;
        }
        return dict.Finish();
    }
    const bool stored = BuildAndTakeParts<RowBuilder::Row>(
        items.size(), 8192,
        [&](size_t from, size_t to, std::vector<RowBuilder::Row>& out) {
            RowBuilder builder(true);
            std::string key;
            for (size_t i = from; i < to; ++i) {
                const WordEntry& w = m_words[items[i].word];
                MakeTextKey(key, WordText(w.offset, w.length), &w.id);
                builder.AddKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
            }
            out = std::move(builder.Finish());
        },
        [&](RowBuilder::Row& row) { return dict.PutKeyRow(row.firstKey, row.lastKey, row.bytes); });
    return dict.Finish() && stored;
}

bool CIndexer::WriteNewDocs() {
    if (m_newDocs.empty()) return true;
    std::string key;
    {
        TableWriter ridf(this, m_ridfRoot);
        for (const PendingDoc& d : m_newDocs) {
            MakeTextKey(key, d.key, nullptr);
            if (!ridf.PutBytes(static_cast<int64_t>(d.docNo), key.data(), key.size())) break;
        }
        if (!ridf.Finish()) return false;
    }
    std::sort(m_newDocs.begin(), m_newDocs.end(),
              [](const PendingDoc& a, const PendingDoc& b) { return a.key < b.key; });
    TableWriter file(this, m_fileRoot);
    for (const PendingDoc& d : m_newDocs) {
        MakeTextKey(key, d.key, &d.docNo);
        if (!file.PutKey(key.data(), key.size())) break;
    }
    return file.Finish();
}

bool CIndexer::FlushBatch(bool last) {
    DrainPool();
    if (!HasPending()) return true;
    if (!InWriteTransaction()) {
        DropPending();
        return false;
    }
    bool ok = WriteNewWords();
    ok = ok && WriteNewDocs();

    // The lines by word id, then by document, then in the order of adding:
    // words (by id) are ranked, the lines counted into their places. The
    // documents are cut into parts, each counted and placed by a thread
    // (parts in order, so a rank keeps its lines in the order of adding).
    const size_t docs = m_merged.size();
    const size_t parts = std::clamp<size_t>(docs / 64, 1, WorkThreads());
    auto inParts = [&](auto&& fn) {
        std::vector<std::thread> helpers;
        for (size_t p = 1; p < parts; ++p)
            helpers.emplace_back([&fn, p, parts, docs] { fn(p, docs * p / parts, docs * (p + 1) / parts); });
        fn(0, 0, docs / parts);
        for (std::thread& t : helpers) t.join();
    };
    std::vector<uint8_t> hasLines(m_words.size(), 0);
    inParts([&](size_t, size_t from, size_t to) {
        for (size_t d = from; d < to; ++d)
            for (const DocTokens::Line& w : m_merged[d]->lines)
                std::atomic_ref<uint8_t>(hasLines[w.word]).store(1, std::memory_order_relaxed);
    });
    std::vector<uint32_t> byId;
    for (uint32_t k = 0; k < hasLines.size(); ++k)
        if (hasLines[k]) byId.push_back(k);
    auto idOrder = [this](uint32_t a, uint32_t b) {
        return m_words[a].id != m_words[b].id ? m_words[a].id < m_words[b].id : a < b;
    };
    // Words new to the collection come in the order of their ids already.
    if (!std::is_sorted(byId.begin(), byId.end(), idOrder)) std::sort(byId.begin(), byId.end(), idOrder);
    std::vector<uint32_t> rank(m_words.size(), UINT32_MAX);
    std::vector<uint64_t> rankId;  // the id of each rank; words of one id share it
    for (uint32_t w : byId) {
        if (rankId.empty() || rankId.back() != m_words[w].id) rankId.push_back(m_words[w].id);
        rank[w] = static_cast<uint32_t>(rankId.size() - 1);
    }
    const size_t ranks = rankId.size();
    std::vector<uint32_t> counts(ranks * parts, 0);  // rank-major: [rank][part]
    inParts([&](size_t part, size_t from, size_t to) {
        for (size_t d = from; d < to; ++d)
            for (const DocTokens::Line& w : m_merged[d]->lines) ++counts[size_t(rank[w.word]) * parts + part];
    });
    std::vector<size_t> start(ranks + 1, 0);
    std::vector<uint32_t> fill(ranks * parts);  // a flush holds fewer than 2^31 lines
    for (size_t r = 0, at = 0; r < ranks; ++r) {
        start[r] = at;
        for (size_t p = 0; p < parts; ++p) {
            fill[r * parts + p] = at;
            at += counts[r * parts + p];
        }
        start[r + 1] = at;
    }
    counts = std::vector<uint32_t>();
    // Not zeroed first: the threads fill every line (and take its pages' faults).
    const size_t lineCount = ranks ? start[ranks] : 0;
    std::unique_ptr<PendingLine[]> lineStore(new PendingLine[lineCount]);
    const std::span<PendingLine> lines(lineStore.get(), lineCount);
    inParts([&](size_t part, size_t from, size_t to) {
        for (size_t d = from; d < to; ++d) {
            const DocTokens& doc = *m_merged[d];
            const uint32_t* at = doc.positions.data();
            for (const DocTokens::Line& w : doc.lines) {
                lines[fill[size_t(rank[w.word]) * parts + part]++] = {w.word, w.count, doc.docNo, at};
                at += w.count;
            }
        }
    });
    auto byDoc = [](const PendingLine& a, const PendingLine& b) { return a.docNo < b.docNo; };
    bool overlap = false;  // keys whose halves overlap are not in word-document order
    for (size_t r = 0; r < rankId.size(); ++r) {
        auto first = lines.begin() + start[r], last = lines.begin() + start[r + 1];
        if (!std::is_sorted(first, last, byDoc)) std::stable_sort(first, last, byDoc);
        overlap |= rankId[r] > 0xFFFFFFFFull || (last != first && (last - 1)->docNo > 0xFFFFFFFFull);
    }
    // Before the last flush map and line go to runs, and once there are
    // runs the last flush's entries join them: every stored row is then
    // read and written once, when the runs are merged.
    bool toRuns = !last || m_mapRuns;
    if (ok && toRuns && !m_mapRuns) {
        m_mapRuns = std::make_unique<ListRuns>();
        m_lineRuns = std::make_unique<ListRuns>();
        if (!m_mapRuns->Ok() || !m_lineRuns->Ok()) {
            // No scratch file: written into the tables, as a last flush is.
            m_mapRuns.reset();
            m_lineRuns.reset();
            toRuns = false;
        }
    }
    m_runsOverlap |= toRuns && overlap;

    // New lists that need no merge go to their stored form in rows made in
    // parallel; the others are merged one by one, in order between them.
    struct Piece {
        size_t item;  // a list to merge, or
        RowBuilder::Row row;
        bool isRow;
    };
    // Parts of the items are built on threads while this thread stores the
    // parts done, in order: building and the engine's inserts overlap.
    auto buildAndTake = [&](size_t n, auto&& encode, auto&& take) {
        const size_t parts = std::clamp<size_t>(n / 4096, 1, WorkThreads() * 4);
        return PartsInOrder<Piece>(
            parts,
            [&](size_t part, std::vector<Piece>& out) {
                std::string value;
                RowBuilder builder(false);
                bool open = false;
                auto close = [&] {
                    if (!open) return;
                    for (RowBuilder::Row& row : builder.Finish()) out.push_back({0, std::move(row), true});
                    builder = RowBuilder(false);
                    open = false;
                };
                for (size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) {
                    value.clear();
                    int64_t key = 0;
                    if (encode(i, &key, value)) {
                        builder.AddEncoded(key, value.data(), value.size());
                        open = true;
                    } else {
                        close();
                        out.push_back({i, {}, false});
                    }
                }
                close();
            },
            take);
    };

    if (ok && toRuns) {
        m_mapRuns->BeginRun();
        const size_t ranks = rankId.size();
        // Parts made ahead of the file hold memory: many small ones.
        const size_t parts = std::clamp<size_t>(ranks / 1024, 1, 4096);
        PartsInOrder<ListRuns::Part>(
            parts,
            [&](size_t part, std::vector<ListRuns::Part>& out) {
                const size_t from = ranks * part / parts, to = ranks * (part + 1) / parts;
                out.emplace_back(from > 0 ? rankId[from - 1] : 0);
                std::vector<uint64_t> docs;
                for (size_t r = from; r < to; ++r) {
                    if (rankId[r] == 0) continue;  // a failed lookup gave no word
                    docs.clear();
                    for (size_t i = start[r]; i < start[r + 1]; ++i) docs.push_back(lines[i].docNo);
                    out.back().Add(rankId[r], docs.data(), docs.size());
                }
            },
            [&](ListRuns::Part& part) {
                m_mapRuns->Append(part);
                return true;
            });
        ok = m_mapRuns->EndRun();
    } else if (ok) {
        TableWriter map(this, m_mapRoot);
        std::vector<uint64_t> docs;
        auto mergeOne = [&](size_t r) {
            if (rankId[r] == 0) return true;  // a failed lookup gave no word
            docs.clear();
            for (size_t i = start[r]; i < start[r + 1]; ++i) docs.push_back(lines[i].docNo);
            return MergeIntoList(map, rankId[r], docs.data(), docs.size(), !IsNewId(rankId[r]));
        };
        if (map.Compact() && !overlap) {
            ok = buildAndTake(
                rankId.size(),
                [&](size_t r, int64_t* key, std::string& value) {
                    if (rankId[r] == 0 || !IsNewId(rankId[r])) return false;
                    std::vector<uint64_t> list;
                    list.reserve(start[r + 1] - start[r]);
                    for (size_t i = start[r]; i < start[r + 1]; ++i) list.push_back(lines[i].docNo);
                    *key = static_cast<int64_t>(rankId[r]);
                    return EncodeAscending(value, list.data(), list.size(), m_list);
                },
                [&](Piece& piece) {
                    return piece.isRow ? map.PutRow(piece.row.first, piece.row.last, piece.row.bytes)
                                       : mergeOne(piece.item);
                });
        } else {
            for (size_t r = 0; r < rankId.size() && ok; ++r) ok = mergeOne(r);
        }
        ok = map.Finish() && ok;
    }
    if (ok) {
        // One group per line entry: the lines of one word and document.
        struct Group {
            uint64_t key;
            uint32_t from, to;  // in lines
        };
        std::vector<Group> groups;
        groups.reserve(lines.size());
        for (size_t r = 0; r < rankId.size(); ++r)
            for (size_t i = start[r]; i < start[r + 1];) {
                size_t j = i + 1;
                const uint64_t doc = lines[i].docNo;
                while (j < start[r + 1] && lines[j].docNo == doc) ++j;
                groups.push_back({(rankId[r] << 32) | doc, uint32_t(i), uint32_t(j)});
                i = j;
            }
        if (overlap)
            std::stable_sort(groups.begin(), groups.end(),
                             [](const Group& a, const Group& b) { return a.key < b.key; });
        std::vector<uint32_t> merged;
        if (toRuns) {
            // One entry per key, its groups' positions in the order of adding;
            // parts never cut the groups of one key.
            m_lineRuns->BeginRun();
            const size_t n = groups.size();
            const size_t parts = std::clamp<size_t>(n / 4096, 1, 4096);
            std::vector<size_t> cut(parts + 1, n);
            for (size_t p = 0; p < parts; ++p) {
                size_t b = n * p / parts;
                while (b > 0 && b < n && groups[b].key == groups[b - 1].key) ++b;
                cut[p] = std::max(b, p > 0 ? cut[p - 1] : 0);
            }
            PartsInOrder<ListRuns::Part>(
                parts,
                [&](size_t part, std::vector<ListRuns::Part>& out) {
                    const size_t from = cut[part], to = cut[part + 1];
                    out.emplace_back(from > 0 ? groups[from - 1].key : 0);
                    std::vector<uint32_t> positions;
                    for (size_t g = from; g < to;) {
                        // The positions lie in their documents' arrays, far apart: fetch ahead.
                        if (g + 16 < to) __builtin_prefetch(lines[groups[g + 16].from].positions);
                        size_t h = g + 1;
                        while (h < to && groups[h].key == groups[g].key) ++h;
                        positions.clear();
                        for (size_t x = g; x < h; ++x)
                            for (size_t i = groups[x].from; i < groups[x].to; ++i)
                                positions.insert(positions.end(), lines[i].positions,
                                                 lines[i].positions + lines[i].count);
                        out.back().Add(groups[g].key, positions.data(), positions.size());
                        g = h;
                    }
                },
                [&](ListRuns::Part& part) {
                    m_lineRuns->Append(part);
                    return true;
                });
            ok = m_lineRuns->EndRun();
        } else {
            TableWriter line(this, m_lineRoot);
            // Groups [g, h) of one key, merged into the stored list.
            auto mergeGroups = [&](size_t g, size_t h) {
                const PendingLine& first = lines[groups[g].from];
                const uint64_t wordId = m_words[first.word].id;
                // An entry can be stored already only for a word and a document
                // that are both older than this collection, or when the key's
                // halves overlap.
                const bool mayExist = (!IsNewId(first.docNo) && !IsNewId(wordId)) || overlap;
                const uint32_t* values = first.positions;
                size_t n = first.count;
                if (h - g > 1 || groups[g].to - groups[g].from > 1) {
                    merged.clear();
                    for (size_t x = g; x < h; ++x)
                        for (size_t i = groups[x].from; i < groups[x].to; ++i) {
                            const PendingLine& l = lines[i];
                            merged.insert(merged.end(), l.positions, l.positions + l.count);
                        }
                    values = merged.data();
                    n = merged.size();
                }
                return MergeIntoList(line, groups[g].key, values, n, mayExist);
            };
            if (line.Compact() && !overlap) {
                ok = buildAndTake(
                    groups.size(),
                    [&](size_t g, int64_t* key, std::string& value) {
                        // The positions lie in their documents' arrays, far apart: fetch ahead.
                        if (g + 16 < groups.size()) __builtin_prefetch(lines[groups[g + 16].from].positions);
                        const Group& grp = groups[g];
                        if (grp.to - grp.from != 1) return false;
                        const PendingLine& l = lines[grp.from];
                        if (!IsNewId(l.docNo) && !IsNewId(m_words[l.word].id)) return false;
                        *key = static_cast<int64_t>(grp.key);
                        return EncodeAscending(value, l.positions, l.count, m_list);
                    },
                    [&](Piece& piece) {
                        return piece.isRow ? line.PutRow(piece.row.first, piece.row.last, piece.row.bytes)
                                           : mergeGroups(piece.item, piece.item + 1);
                    });
            } else {
                for (size_t g = 0; g < groups.size() && ok;) {
                    size_t h = g + 1;
                    while (h < groups.size() && groups[h].key == groups[g].key) ++h;
                    ok = mergeGroups(g, h);
                    g = h;
                }
            }
            ok = line.Finish() && ok;
        }
    }
    lineStore.reset();
    if (ok && last && m_mapRuns) {
        std::vector<std::unique_ptr<DocTokens>>().swap(m_merged);  // in the runs now
        ok = MergeRuns();
    }
    if (ok && m_counterDirty) ok = SetMeta64(4, m_counter);
    // The word table stays valid for the whole transaction unless it outgrows its share.
    DropCollected();
    if (!ok || PendingBytes() >= m_batchLimit / 2 || m_wordText.size() > (size_t(1) << 30)) DropWords();
    if (last || !toRuns) {
        // The tables hold everything now; what comes is new to them.
        m_firstNewId = m_counter;
        m_mapRuns.reset();
        m_lineRuns.reset();
        m_runsOverlap = false;
    }
    if (!ok) FailTransaction(LastStatus() ? LastStatus() : SQLITE_IOERR);
    return ok;
}

bool CIndexer::MergeRuns() {
    bool ok = MergeRunsInto(*m_mapRuns, m_mapRoot, [this](uint64_t key) { return !IsNewId(key); });
    // As in FlushBatch: a line is stored already only for an older word and document.
    ok = ok && MergeRunsInto(*m_lineRuns, m_lineRoot, [this](uint64_t key) {
             return m_runsOverlap || (!IsNewId(key & 0xFFFFFFFFull) && !IsNewId(key >> 32));
         });
    return ok;
}

template <typename MayExist>
bool CIndexer::MergeRunsInto(const ListRuns& runs, uint32_t root, MayExist mayExist) {
    // Ranges of keys are merged on threads: a new list whose values ascend
    // goes into rows made there; any other is handed over whole and merged
    // into the stored one here, where everything is stored in key order.
    struct Piece {
        bool isRow;
        RowBuilder::Row row;
        uint64_t key;
        std::vector<uint64_t> values;
    };
    TableWriter writer(this, root);
    const bool compact = writer.Compact();
    const std::vector<uint64_t> bounds = runs.Bounds(size_t(WorkThreads()) * 8);
    std::atomic<bool> read{true};
    const bool stored = PartsInOrder<Piece>(
        bounds.size(),
        [&](size_t part, std::vector<Piece>& out) {
            RowBuilder builder(false);
            bool open = false;
            auto close = [&] {
                if (!open) return;
                for (RowBuilder::Row& row : builder.Finish()) out.push_back({true, std::move(row), 0, {}});
                builder = RowBuilder(false);
                open = false;
            };
            std::string value;
            const uint64_t to = part + 1 < bounds.size() ? bounds[part + 1] : ListRuns::kEnd;
            const bool merged = runs.Merge(bounds[part], to, [&](uint64_t key, const std::vector<uint64_t>& values) {
                value.clear();
                if (compact && !mayExist(key) && EncodeAscending(value, values.data(), values.size(), m_list)) {
                    builder.AddEncoded(static_cast<int64_t>(key), value.data(), value.size());
                    open = true;
                } else {
                    close();
                    out.push_back({false, {}, key, values});
                }
                return true;
            });
            if (!merged) read = false;
            close();
        },
        [&](Piece& piece) {
            if (!read) return false;
            return piece.isRow ? writer.PutRow(piece.row.first, piece.row.last, piece.row.bytes)
                               : MergeIntoList(writer, piece.key, piece.values.data(), piece.values.size(),
                                               mayExist(piece.key));
        });
    return writer.Finish() && stored && read;
}
