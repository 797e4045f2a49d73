#ifndef KQ_USERAPI_SE_CSTORAGE_H
#define KQ_USERAPI_SE_CSTORAGE_H

#include "datastruct/CIndex.h"

#include <cstdint>
#include <deque>

// A store of records with up to ten ordered indexes over them. Records are
// appended and keep their address until the store is emptied; they are never
// removed one at a time. The record type supplies
//   static void BuildProbe(T& probe, int16_t key, const char* id, const char* group);
//   static void CopyRecord(T& to, const T& from);
// and the first index orders records by the probe's members.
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
        return index;
    }

    // The record stored under the key, or null.
    T* Find(int16_t key, const char* id, const char* group)
    {
        if (m_nIndexCount == 0)
            return nullptr;
        T probe;
        T::BuildProbe(probe, key, id, group);
        CIndexNode* node = m_pIndexes[0]->Find(&probe);
        return node != nullptr ? static_cast<T*>(node->pObject) : nullptr;
    }

    // Stores a copy of the record and files it in every index.
    T* Add(const T& record)
    {
        m_Records.emplace_back();
        T* stored = &m_Records.back();
        T::CopyRecord(*stored, record);
        for (int i = 0; i < m_nIndexCount; i++)
            m_pIndexes[i]->Insert(stored);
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
    }

    // Drops every record and empties every index.
    void Clear()
    {
        for (int i = 0; i < m_nIndexCount; i++)
            m_pIndexes[i]->Clear();
        std::deque<T>().swap(m_Records);
    }

    int GetCount() const { return static_cast<int>(m_Records.size()); }

private:
    std::deque<T> m_Records;
    CIndex* m_pIndexes[MAX_INDEX_COUNT];
    int m_nIndexCount;
};

#endif
