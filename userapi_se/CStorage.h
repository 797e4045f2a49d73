#ifndef KQ_USERAPI_SE_CSTORAGE_H
#define KQ_USERAPI_SE_CSTORAGE_H

#include "datastruct/CIndex.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// A store of records with up to ten ordered indexes over them. Records are
// appended and keep their address until the store is emptied; they are never
// removed one at a time. The record type supplies
//   static void BuildProbe(T& probe, int16_t key, const char* id, const char* group);
//   static void CopyRecord(T& to, const T& from);
//   static size_t Hash(const T& record);   // over the probe's members
//   static bool SameKey(const T& a, const T& b);   // first index: equal
// and the first index orders records by the probe's members. Lookups by the
// probe's members go through a hash table over the records first (equal
// under the first index means equal hash); the indexes keep the order.
template <class T>
class CStorage
{
public:
    enum { MAX_INDEX_COUNT = 10 };

    CStorage() : m_nIndexCount(0) {}
    virtual ~CStorage()
    {
        for (int i = 0; i < m_nIndexCount; i++)
            delete m_pIndexes[i];
    }
    CStorage(const CStorage&) = delete;
    CStorage& operator=(const CStorage&) = delete;

    // Adds an index over the records (owned); null when ten exist already.
    CIndex* AddIndex(CIndex::CompareFunction compare)
    {
        if (m_nIndexCount >= MAX_INDEX_COUNT)
            return nullptr;
        CIndex* index = new CIndex(compare);
        for (T& record : m_Records)
            index->Insert(&record);
        m_pIndexes[m_nIndexCount++] = index;
        if (m_nIndexCount == 1)
            RebuildHash(0);
        return index;
    }

    // The record stored under the key (the first one filed, as the first
    // index would find it), or null.
    T* Find(int16_t key, const char* id, const char* group)
    {
        if (m_nIndexCount == 0)
            return nullptr;
        T probe;
        T::BuildProbe(probe, key, id, group);
        return FindHashed(probe);
    }

    // Stores a copy of the record and files it in every index.
    T* Add(const T& record)
    {
        m_Records.emplace_back();
        T* stored = &m_Records.back();
        T::CopyRecord(*stored, record);
        for (int i = 0; i < m_nIndexCount; i++)
            m_pIndexes[i]->Insert(stored);
        if (m_nIndexCount > 0)
            HashRecord(stored);
        return stored;
    }

    // Files every record again after the ordering members of a stored record
    // changed, so that each index stays in order.
    void Refile()
    {
        for (int i = 0; i < m_nIndexCount; i++) {
            m_pIndexes[i]->Clear();
            for (T& record : m_Records)
                m_pIndexes[i]->Insert(&record);
        }
        RebuildHash(m_Slots.size());
    }

    // Drops every record and empties every index.
    void Clear()
    {
        for (int i = 0; i < m_nIndexCount; i++)
            m_pIndexes[i]->Clear();
        std::deque<T>().swap(m_Records);
        std::vector<T*>().swap(m_Slots);
        m_nHashed = 0;
    }

    int GetCount() const { return static_cast<int>(m_Records.size()); }

private:
    // Open addressing with linear probing, at most half full; a slot holds
    // the first record filed under its key.
    T* FindHashed(const T& probe) const
    {
        if (m_Slots.empty())
            return nullptr;
        size_t mask = m_Slots.size() - 1;
        for (size_t at = T::Hash(probe) & mask;; at = (at + 1) & mask) {
            T* record = m_Slots[at];
            if (record == nullptr)
                return nullptr;
            if (T::SameKey(probe, *record))
                return record;
        }
    }

    void HashRecord(T* record)
    {
        if ((m_nHashed + 1) * 2 > m_Slots.size()) {
            RebuildHash(m_Slots.empty() ? 64 : m_Slots.size() * 2);
            return; // the rebuild filed every record, this one included
        }
        size_t mask = m_Slots.size() - 1;
        for (size_t at = T::Hash(*record) & mask;; at = (at + 1) & mask) {
            T* held = m_Slots[at];
            if (held == nullptr) {
                m_Slots[at] = record;
                ++m_nHashed;
                return;
            }
            if (T::SameKey(*record, *held))
                return; // an earlier record holds the key
        }
    }

    void RebuildHash(size_t slots)
    {
        if (m_nIndexCount == 0 || m_Records.empty()) {
            std::vector<T*>().swap(m_Slots);
            m_nHashed = 0;
            return;
        }
        if (slots < 64)
            slots = 64;
        while (m_Records.size() * 2 > slots)
            slots *= 2;
        m_Slots.assign(slots, nullptr);
        m_nHashed = 0;
        for (T& record : m_Records)
            HashRecord(&record);
    }

    std::deque<T> m_Records;
    std::vector<T*> m_Slots;
    size_t m_nHashed = 0;
    CIndex* m_pIndexes[MAX_INDEX_COUNT];
    int m_nIndexCount;
};

#endif
