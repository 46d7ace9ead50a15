// Removing documents: a removal is noted and written at the end of its
// transaction, where one pass over every word's document list serves all
// the removals of the transaction.
#include "index/Indexer.h"

#include "index/DbCursor.h"
#include "index/TableWriter.h"

#include <algorithm>

bool CIndexer::FlushRemovals() {
    if (m_pendingRemovals.empty()) return true;
    std::vector<uint64_t> removals;
    removals.swap(m_pendingRemovals);
    if (!InWriteTransaction()) return false;
    // One pass over every word's document list for all the removed documents.
    std::vector<std::pair<int64_t, std::vector<uint64_t>>> changed;
    {
        CDbCursor map(this, m_mapRoot, false, nullptr);
        std::vector<uint64_t> items;
        // Whether the list's own bisection (CSortedList::Find) finds value, as Remove looks for it.
        auto listHas = [this, &items](uint64_t value) {
            size_t low = 0, high = items.size();
            while (low < high) {
                const size_t probe = low + (high - low) / 2;
                const int c = m_list.Compare(value, items[probe]);
                if (c == 0) return true;
                if (c < 0)
                    high = probe;
                else
                    low = probe + 1;
            }
            return false;
        };
        for (bool more = map.First(); more; more = map.Next()) {
            int64_t wordId = map.IntegerKey();
            if (wordId == 0) continue;
            map.ReadList(&items);
            if (items.empty() || std::none_of(removals.begin(), removals.end(), listHas)) continue;
            m_list.Reset(1);
            uint64_t* a = m_list.Reserve(static_cast<int>(items.size()) + 2);
            std::copy(items.begin(), items.end(), a + 1);
            m_list.SetCount(static_cast<int>(items.size()));
            bool removed = false;
            for (uint64_t d : removals) removed |= m_list.Remove(d);
            if (removed)
                changed.emplace_back(wordId, std::vector<uint64_t>(m_list.Items(), m_list.Items() + m_list.Count()));
        }
        if (LastStatus() != 0) {
            FailTransaction(LastStatus());
            return false;
        }
    }
    TableWriter map(this, m_mapRoot);
    for (auto& [wordId, items] : changed)
        if (!map.PutList(wordId, items.data(), items.size())) break;
    return map.Finish();
}

bool CIndexer::RemoveDocument(std::u16string_view keyText) {
    std::u16string key(keyText.substr(0, keyText.find(u'\0')));
    bool created = false;
    BeginTrans();
    if (HasPending()) FlushBatch();
    uint64_t docNo = GetKeyId(m_fileRoot, key, &created);
    if (docNo == 0) {
        EndTrans(LastStatus() == 0 && TransDepth() > 1);
        return false;
    }
    m_pendingRemovals.push_back(docNo);
    return EndTrans(true);
}
