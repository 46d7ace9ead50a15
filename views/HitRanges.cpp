/*
 * Gathers the start and end of every hit in the matching records, sorts them without duplicates
 * and converts the whole list to byte offsets in one walk. Each hit then finds its two offsets
 * again by binary search. The walk depends on the sorted order, and the search on every offset
 * having been gathered first.
 */
#include "views/HitRanges.h"

#include "foundation/Utf8.h"
#include "index/QueryHits.h"

#include <algorithm>
#include <cstdint>

namespace {

// Byte offsets of the given unit offsets (sorted, distinct), in one walk. A
// unit offset inside a surrogate pair maps to the pair's first byte; a byte
// that starts no sequence counts as one unit, as the editor shows it.
std::vector<int> BytesOfUnits(std::string_view utf8, const std::vector<int>& units) {
    // Slots start at the text's size, so an offset past the end, which the walk never reaches,
    // keeps the end as its byte.
    std::vector<int> bytes(units.size(), static_cast<int>(utf8.size()));
    size_t next = 0;
    int unit = 0;
    int pos = 0;
    const int size = static_cast<int>(utf8.size());
    while (next < units.size() && units[next] <= 0) bytes[next++] = 0;
    while (pos < size && next < units.size()) {
        int count = 1;
        // With a four-byte character first, count is 2 and length 4: unit 1 lies inside it and
        // gets byte 0, unit 2 gets byte 4.
        int length = DecodeUtf8Sequence(nullptr, &count, utf8.data() + pos, size - pos);
        if (length == 0) {
            length = 1;
            count = 1;
        }
        while (next < units.size() && units[next] < unit + count) bytes[next++] = pos;
        unit += count;
        pos += length;
        while (next < units.size() && units[next] == unit) bytes[next++] = pos;
    }
    return bytes;
}

}  // namespace

std::vector<HitRange> ComputeHitRanges(std::string_view utf8, const std::vector<const CQueryHits*>& records,
                                       std::u16string_view docKey) {
    std::vector<const CQueryHits*> mine;
    std::vector<int> units;
    for (const CQueryHits* record : records) {
        if (!record || record->m_docKey != docKey) continue;
        mine.push_back(record);
        // The map is keyed by the hit's end and holds its start, hence the reversed names.
        for (const auto& [end, start] : record->m_hitMap) {
            units.push_back(start);
            units.push_back(end);
        }
    }
    std::sort(units.begin(), units.end());
    units.erase(std::unique(units.begin(), units.end()), units.end());
    const std::vector<int> bytes = BytesOfUnits(utf8, units);
    auto byteOf = [&](int unit) {
        return bytes[static_cast<size_t>(std::lower_bound(units.begin(), units.end(), unit) - units.begin())];
    };

    std::vector<HitRange> ranges;
    for (const CQueryHits* record : mine) {
        for (const auto& [end, start] : record->m_hitMap) {
            const int from = byteOf(start);
            const int to = byteOf(end);
            // A start that lies after its end gives length 0, never a negative one.
            ranges.push_back({from, std::max(0, to - from), record->m_colorIndex});
        }
    }
    return ranges;
}
