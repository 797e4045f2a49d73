#ifndef KQ_DATASTRUCT_CHASHMAP_H
#define KQ_DATASTRUCT_CHASHMAP_H

#include <deque>
#include <cstddef>
#include <memory>

// The key itself, taken as an unsigned number, is the hash.
// Thread: any thread; it holds no state.
struct HashInt
{
    unsigned long operator()(unsigned long key) const { return key; }
};

// Hash map for small integer keys: fixed buckets (key mod count), chains of
// nodes from a pool that never moves a node, given-back nodes reused first.
// Insert puts the new node at the head of its chain without looking for the
// key, so Find and Erase meet the newest entry of a key first.
// Thread: one thread at a time; the owner holds the lock when it is shared.
template <class K, class V, class H = HashInt>
class CHashMap
{
public:
    struct TNode
    {
        K key;
        V value;
        TNode* pNext;
    };

    explicit CHashMap(int bucketCount)
        : m_nBucketCount(bucketCount > 0 ? bucketCount : 1), m_pBuckets(new TNode*[m_nBucketCount]()),
          m_pFreeList(nullptr), m_nCount(0)
    {
    }
    virtual ~CHashMap() = default;
    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    V Find(K key) const
    {
        for (TNode* node = m_pBuckets[Bucket(key)]; node != nullptr; node = node->pNext)
            if (node->key == key)
                return node->value;
        return V();
    }

    void Insert(K key, V value)
    {
        TNode* node = AllocNode();
        node->key = key;
        node->value = value;
        size_t b = Bucket(key);
        node->pNext = m_pBuckets[b];
        m_pBuckets[b] = node;
        m_nCount++;
    }

    TNode* Erase(K key)
    {
        TNode** link = &m_pBuckets[Bucket(key)];
        for (TNode* node = *link; node != nullptr; link = &node->pNext, node = node->pNext) {
            if (node->key == key) {
                *link = node->pNext;
                node->pNext = m_pFreeList;
                m_pFreeList = node;
                m_nCount--;
                return node;
            }
        }
        return nullptr;
    }

    TNode* AllocNode()
    {
        if (m_pFreeList != nullptr) {
            TNode* node = m_pFreeList;
            m_pFreeList = node->pNext;
            return node;
        }
        m_pool.push_back(TNode());
        return &m_pool.back();
    }

    void Clear()
    {
        for (int i = 0; i < m_nBucketCount; i++)
            m_pBuckets[i] = nullptr;
        std::deque<TNode>().swap(m_pool);
        m_pFreeList = nullptr;
        m_nCount = 0;
    }

    int GetCount() const { return m_nCount; }
    int GetBucketCount() const { return m_nBucketCount; }
    // Head of bucket b's chain (tests and iteration).
    TNode* GetBucket(int b) const { return m_pBuckets[b]; }

    // Buckets in ascending order, each chain from its head (newest first).
    class iterator
    {
    public:
        iterator(const CHashMap* map, int bucket, TNode* node) : m_pMap(map), m_nBucket(bucket), m_pNode(node)
        {
            SkipEmpty();
        }
        bool operator!=(const iterator& other) const { return m_pNode != other.m_pNode; }
        bool operator==(const iterator& other) const { return m_pNode == other.m_pNode; }
        iterator& operator++()
        {
            m_pNode = m_pNode->pNext;
            if (m_pNode == nullptr) {
                m_nBucket++;
                SkipEmpty();
            }
            return *this;
        }
        K Key() const { return m_pNode->key; }
        V Value() const { return m_pNode->value; }

    private:
        void SkipEmpty()
        {
            while (m_pNode == nullptr && m_nBucket < m_pMap->m_nBucketCount) {
                m_pNode = m_pMap->m_pBuckets[m_nBucket];
                if (m_pNode == nullptr)
                    m_nBucket++;
            }
        }
        const CHashMap* m_pMap;
        int m_nBucket;
        TNode* m_pNode;
    };

    iterator Begin() const { return iterator(this, 0, nullptr); }
    iterator End() const { return iterator(this, m_nBucketCount, nullptr); }

private:
    size_t Bucket(K key) const
    {
        return static_cast<size_t>(H()(static_cast<unsigned long>(key)) % static_cast<unsigned long>(m_nBucketCount));
    }

    int m_nBucketCount;
    std::unique_ptr<TNode*[]> m_pBuckets;
    std::deque<TNode> m_pool;
    TNode* m_pFreeList; // nodes of m_pool given back, reused first
    int m_nCount;
};

#endif
