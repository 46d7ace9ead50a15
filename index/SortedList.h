// Sorted lists of 64-bit numbers: document numbers of a word, positions of a
// word in a document. Items live at [first, first + count); the indexer uses
// first = 1 so that position 0 holds the count and the array is byte for byte
// the stored value "count, items...".
#pragma once

#include "index/AutoPtr.h"

#include <algorithm>
#include <cstdint>
#include <string>

// Array owner whose storage is released by Free(); the destructor frees too,
// so a forgotten Free() never leaks.
template <typename T>
class CNeedFreePtr : public CAutoPtr<T> {
public:
    virtual void Free() {
        delete[] this->m_data;
        this->m_data = nullptr;
        this->m_capacity = 0;
    }
};

// List operations over either owner.
template <typename T, typename Owner>
class SortedListOps : public Owner {
public:
    SortedListOps(int capacity, int step) : m_step(step > 0 ? step : 1) { this->Reserve(capacity); }

    // Low 32 bits of a minus those of b, as signed 32-bit values.
    virtual int Compare(T a, T b) const {
        return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    }

    void Grow() {
        int cap = this->m_capacity;
        int add = std::max(cap / 8, m_step);
        add = (add + m_step - 1) / m_step * m_step;
        this->Reserve(cap + add);
    }

    // Index of an equal item; otherwise -1 (exact) or the last probe, next to
    // which the value belongs (first when the list is empty).
    int Find(T value, bool exact, int* outIndex = nullptr) const {
        int low = m_first, high = m_first + m_count, probe = m_first;
        while (low < high) {
            probe = low + (high - low) / 2;
            int c = Compare(value, this->m_data[probe]);
            if (c == 0) {
                if (outIndex) *outIndex = probe;
                return probe;
            }
            if (c < 0)
                high = probe;
            else
                low = probe + 1;
        }
        if (outIndex) *outIndex = probe;
        return exact ? -1 : probe;
    }

    // Inserts value unless an equal one is there; true when the list grew.
    bool Insert(T value, int hint = -1) {
        int place = hint >= 0 ? hint : Find(value, false);
        if (place < m_first) place = m_first;
        if (place < m_first + m_count) {
            int c = Compare(value, this->m_data[place]);
            if (c == 0) return false;
            if (c > 0) ++place;
        } else {
            place = m_first + m_count;
        }
        while (m_first + m_count >= this->m_capacity) Grow();
        T* a = this->m_data;
        std::copy_backward(a + place, a + m_first + m_count, a + m_first + m_count + 1);
        a[place] = value;
        ++m_count;
        return true;
    }

    bool Remove(T value, int index = -1) {
        if (index < 0) index = Find(value, true);
        if (index < m_first || index >= m_first + m_count) return false;
        T* a = this->m_data;
        std::copy(a + index + 1, a + m_first + m_count, a + index);
        --m_count;
        return true;
    }

    // Empty list whose items start at `first` (room for the count below it).
    void Reset(int first) {
        m_first = first;
        m_count = 0;
        this->Reserve(first + 1);
    }

    int Count() const { return m_count; }
    int First() const { return m_first; }
    void SetCount(int count) { m_count = count; }
    T* Items() const { return this->m_data + m_first; }

protected:
    int m_count = 0;
    int m_first = 0;
    int m_step;
};

template <typename T>
class CSortedList : public SortedListOps<T, CAutoPtr<T>> {
public:
    CSortedList(int capacity = 32, int step = 32) : SortedListOps<T, CAutoPtr<T>>(capacity, step) {}
};

template <typename T>
class CSortedListNew : public SortedListOps<T, CNeedFreePtr<T>> {
public:
    CSortedListNew(int capacity = 32, int step = 32) : SortedListOps<T, CNeedFreePtr<T>>(capacity, step) {}
};

// The indexer's reusable list buffer.
class CAddressList : public CSortedList<uint64_t> {
public:
    CAddressList() : CSortedList<uint64_t>(32, 32) {}
};

// One dictionary word that a query token begins, with its document list.
class CFindResult : public CSortedListNew<uint64_t> {
public:
    static constexpr int kMaxWordUnits = 255;
    CFindResult() : CSortedListNew<uint64_t>(32, 32) {}

    uint64_t m_wordId = 0;
    std::u16string m_word;  // at most kMaxWordUnits units
};
