#ifndef KQ_DATASTRUCT_CINDEX_H
#define KQ_DATASTRUCT_CINDEX_H

#include <deque>

struct CIndexNode
{
    void* pObject;
    CIndexNode* pParent;
    CIndexNode* pLeft;
    CIndexNode* pRight;
    int nHeight;
};

// Ordered AVL index over records that live elsewhere; duplicates allowed,
// equal keys kept in insertion order.
// Thread: one thread at a time; the owner holds the lock when it is shared.
class CIndex
{
public:
    // Returns -1, 0 or 1.
    typedef int (*CompareFunction)(const void* a, const void* b);

    explicit CIndex(CompareFunction compare);
    virtual ~CIndex();
    CIndex(const CIndex&) = delete;
    CIndex& operator=(const CIndex&) = delete;

    CIndexNode* Insert(void* object);
    // First node in order equal to the key; null when none.
    CIndexNode* Find(const void* key);
    void Clear();
    int GetCount() const { return m_nCount; }
    CIndexNode* GetRoot() const { return m_pRoot; }

private:
    CIndexNode* AllocNode();
    void Rebalance(CIndexNode* node);

    std::deque<CIndexNode> m_nodePool;
    CompareFunction m_compare;
    CIndexNode* m_pRoot; // a node of m_nodePool
    int m_nCount;
};

#endif
