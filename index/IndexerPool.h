// The indexer's pool of threads that cut documents (IndexerAdd.cpp); here
// so that whatever owns or drops the pool sees its whole type.
#pragma once

#include "index/Indexer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace indexer_pool {
// Documents being cut at once, at most; their texts are the memory it takes.
constexpr size_t kMaxDocsInFlight = 256;
constexpr size_t kMaxBytesInFlight = size_t(16) << 20;
}  // namespace indexer_pool

// Threads that cut documents while the adding thread takes them in order.
class CIndexer::TokenizerPool {
public:
    TokenizerPool(CIndexer* owner, unsigned threads) : m_owner(owner) {
        for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { Run(); });
    }
    ~TokenizerPool() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_work.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    void Submit(std::unique_ptr<DocTokens> doc) {
        bool wake;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_sizes.push_back(doc->text.size() * 2);  // the text shrinks once cut
            m_bytes += m_sizes.back();
            m_slots.push_back({std::move(doc), false});
            wake = m_idle > 0;  // a busy thread takes the next document itself
        }
        if (wake) m_work.notify_one();
    }
    // The oldest document once it is cut; none when there is none or, unless
    // wait is set, it is not cut yet.
    std::unique_ptr<DocTokens> TakeOldest(bool wait) {
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_slots.empty()) return nullptr;
        if (!m_slots.front().ready) {
            if (!wait) return nullptr;
            m_done.wait(guard, [this] { return m_slots.front().ready; });
        }
        std::unique_ptr<DocTokens> doc = std::move(m_slots.front().doc);
        m_slots.pop_front();
        if (m_next > 0) --m_next;
        m_bytes -= m_sizes.front();
        m_sizes.pop_front();
        return doc;
    }
    bool Full() const {
        std::lock_guard<std::mutex> guard(m_lock);
        // Two large documents are cut side by side whatever their size.
        return m_slots.size() >= indexer_pool::kMaxDocsInFlight ||
               (m_bytes >= indexer_pool::kMaxBytesInFlight && m_slots.size() >= 2);
    }
    bool Empty() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_slots.empty();
    }

private:
    struct Slot {
        std::unique_ptr<DocTokens> doc;
        bool ready;
    };
    void Run() {
        pthread_setname_np(pthread_self(), "tarvel-cut");
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            ++m_idle;
            m_work.wait(guard, [this] { return m_stop || m_next < m_slots.size(); });
            --m_idle;
            if (m_stop) return;
            DocTokens* doc = m_slots[m_next++].doc.get();
            guard.unlock();
            doc->Cut();
            m_owner->LookUpKnownWords(*doc);
            guard.lock();
            for (Slot& s : m_slots)
                if (s.doc.get() == doc) {
                    s.ready = true;
                    break;
                }
            m_done.notify_all();
        }
    }

    CIndexer* m_owner;
    mutable std::mutex m_lock;
    std::condition_variable m_work, m_done;
    std::deque<Slot> m_slots;  // in the order of adding
    std::deque<size_t> m_sizes;
    size_t m_next = 0;  // the first slot no thread has taken
    size_t m_bytes = 0;
    int m_idle = 0;  // threads waiting for a document
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};
