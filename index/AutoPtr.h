// Growable heap array; keys of the store and lists of the index are built in it.
#pragma once

#include <algorithm>
#include <cstddef>

template <typename T>
class CAutoPtr {
public:
    CAutoPtr() = default;
    explicit CAutoPtr(int capacity) { Reserve(capacity); }
    CAutoPtr(const CAutoPtr&) = delete;
    CAutoPtr& operator=(const CAutoPtr&) = delete;
    virtual ~CAutoPtr() { delete[] m_data; }

    // Keeps the first `capacity` items when it has to grow.
    T* Reserve(int n) {
        if (m_capacity >= n) return m_data;
        T* grown = new T[n]();
        if (m_data) std::copy(m_data, m_data + m_capacity, grown);
        delete[] m_data;
        m_data = grown;
        m_capacity = n;
        return m_data;
    }

    int Capacity() const { return m_capacity; }
    T* Data() const { return m_data; }

protected:
    int m_capacity = 0;
    T* m_data = nullptr;
};
