#ifndef KQ_USERAPI_SE_CSTORAGE_H
#define KQ_USERAPI_SE_CSTORAGE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// A store of records found by their key. Records are appended and keep their
// address until the store is emptied; they are never removed one at a time.
// The record type supplies
//   static void BuildProbe(T& probe, int16_t key, const char* id, const char* group);
//   static void CopyRecord(T& to, const T& from);
//   static size_t Hash(const T& record);   // over the probe's members
//   static bool SameKey(const T& a, const T& b);
// Lookups go through a hash table over the records (equal keys hash alike),
// which is all the store keeps besides the records: no caller walks them in
// key order. A record whose key members change is taken out of the table
// before the change (Unfile) and filed again after it (Refile): one removal
// and one insertion, whatever the number of records.
// Thread: no lock of its own; the owner serialises every call.
template <class T>
class CStorage
{
public:
    CStorage() {}
    virtual ~CStorage() {}
    CStorage(const CStorage&) = delete;
    CStorage& operator=(const CStorage&) = delete;

    // The first record filed under the key that is still filed there, or
    // null.
    T* Find(int16_t key, const char* id, const char* group)
    {
        T probe;
        T::BuildProbe(probe, key, id, group);
        return FindHashed(probe);
    }

    // The same lookup with a probe the caller built: the key members of a
    // record as BuildProbe writes them.
    T* Find(const T& probe) const { return FindHashed(probe); }

    // The same lookup for a key the caller hashed itself (as T::Hash would
    // hash its probe); same(record) tells whether a record holds that key.
    template <class Same>
    T* Find(size_t hash, Same&& same) const
    {
        if (m_Slots.empty())
            return nullptr;
        for (size_t at = hash & (m_Slots.size() - 1);; at = Next(at)) {
            T* record = m_Slots[at];
            if (record == nullptr)
                return nullptr;
            if (same(*record))
                return record;
        }
    }

    // Stores a copy of the record and files it under its key, behind the
    // records filed there before.
    T* Add(const T& record)
    {
        m_Records.emplace_back();
        T* stored = &m_Records.back();
        T::CopyRecord(*stored, record);
        Insert(stored);
        return stored;
    }

    // Takes a stored record out of the table, before its key members change;
    // Refile files it again under its new key (behind the records filed
    // there before). Between the two, Find does not see it.
    void Unfile(T* record) { Remove(record); }
    void Refile(T* record) { Insert(record); }

    // Drops every record and empties the table.
    void Clear()
    {
        std::deque<T>().swap(m_Records);
        std::vector<T*>().swap(m_Slots);
        m_nFiled = 0;
    }

    int GetCount() const { return static_cast<int>(m_Records.size()); }

private:
    // Open addressing with linear probing, at most half full. Records of
    // one key lie in one run of slots from their home slot on, in the order
    // they were filed, which insertion, removal and growth all keep: a
    // lookup meets the first one first.
    size_t Home(const T& record) const { return T::Hash(record) & (m_Slots.size() - 1); }
    size_t Next(size_t at) const { return (at + 1) & (m_Slots.size() - 1); }

    T* FindHashed(const T& probe) const
    {
        return Find(T::Hash(probe), [&probe](const T& record) { return T::SameKey(probe, record); });
    }

    void Insert(T* record)
    {
        if ((m_nFiled + 1) * 2 > m_Slots.size())
            Grow();
        Place(record);
    }

    // Into the first free slot from the record's home on.
    void Place(T* record)
    {
        size_t at = Home(*record);
        while (m_Slots[at] != nullptr)
            at = Next(at);
        m_Slots[at] = record;
        ++m_nFiled;
    }

    // Backward-shift removal: each record behind the freed slot whose home
    // does not lie between that slot and its own moves up into it, so that
    // no run is cut and no two records of one key change their order.
    void Remove(T* record)
    {
        if (m_Slots.empty())
            return;
        size_t hole = Home(*record);
        while (m_Slots[hole] != record) {
            if (m_Slots[hole] == nullptr)
                return; // not filed
            hole = Next(hole);
        }
        m_Slots[hole] = nullptr;
        --m_nFiled;
        for (size_t at = Next(hole); m_Slots[at] != nullptr; at = Next(at)) {
            size_t home = Home(*m_Slots[at]);
            bool stays = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
            if (stays)
                continue;
            m_Slots[hole] = m_Slots[at];
            m_Slots[at] = nullptr;
            hole = at;
        }
    }

    // Twice the slots. The old table is walked from an empty slot on, so
    // that every run is met from its start and its records are filed again
    // in their order.
    void Grow()
    {
        std::vector<T*> old;
        old.swap(m_Slots);
        m_Slots.assign(old.empty() ? 64 : old.size() * 2, nullptr);
        m_nFiled = 0;
        if (old.empty())
            return;
        size_t start = 0;
        while (old[start] != nullptr)
            ++start;
        for (size_t i = 1; i <= old.size(); ++i) {
            T* record = old[(start + i) & (old.size() - 1)];
            if (record != nullptr)
                Place(record);
        }
    }

    std::deque<T> m_Records;
    std::vector<T*> m_Slots;
    size_t m_nFiled = 0;
};

#endif
