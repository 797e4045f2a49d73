/*
 * Keeps records that live elsewhere in an AVL tree ordered by the caller's compare function, with
 * nodes owned by a deque. Insert walks down to an empty child slot, links the node, then Rebalance
 * climbs toward the root fixing heights and rotating. Find descends to the leftmost equal node.
 * Clear drops all nodes without touching the records.
 */
#include "datastruct/CIndex.h"
#include "platform/FatalError.h"

namespace {

// A missing child counts as height 0, so a leaf has height 1.
inline int HeightOf(const CIndexNode* node)
{
    return node != nullptr ? node->nHeight : 0;
}

inline void UpdateHeight(CIndexNode* node)
{
    int hl = HeightOf(node->pLeft);
    int hr = HeightOf(node->pRight);
    node->nHeight = 1 + (hl > hr ? hl : hr);
}

// Sets the child's parent link too, which Rebalance relies on to climb toward the root.
inline void SetLeft(CIndexNode* parent, CIndexNode* child)
{
    parent->pLeft = child;
    if (child != nullptr)
        child->pParent = parent;
}

inline void SetRight(CIndexNode* parent, CIndexNode* child)
{
    parent->pRight = child;
    if (child != nullptr)
        child->pParent = parent;
}

} // namespace

CIndex::CIndex(CompareFunction compare) : m_compare(compare), m_pRoot(nullptr), m_nCount(0)
{
}

CIndex::~CIndex()
{
}

CIndexNode* CIndex::AllocNode()
{
    // A deque never moves existing elements on push_back, so node pointers held by the tree and by
    // callers stay valid until Clear.
    m_nodePool.push_back(CIndexNode());
    CIndexNode* node = &m_nodePool.back();
    node->pObject = nullptr;
    node->pParent = nullptr;
    node->pLeft = nullptr;
    node->pRight = nullptr;
    node->nHeight = 0;
    return node;
}

CIndexNode* CIndex::Insert(void* object)
{
    CIndexNode* node = AllocNode();
    node->pObject = object;
    node->nHeight = 1;
    if (m_pRoot == nullptr) {
        m_pRoot = node;
        m_nCount++;
        return node;
    }
    // Equal keys go right, so records with equal keys keep insertion order.
    CIndexNode* parent = m_pRoot;
    for (;;) {
        if (m_compare(object, parent->pObject) < 0) {
            if (parent->pLeft == nullptr) {
                SetLeft(parent, node);
                break;
            }
            parent = parent->pLeft;
        } else {
            if (parent->pRight == nullptr) {
                SetRight(parent, node);
                break;
            }
            parent = parent->pRight;
        }
    }
    // Starts at the new node's parent; the new node itself is a leaf of height 1.
    Rebalance(parent);
    m_nCount++;
    return node;
}

void CIndex::Rebalance(CIndexNode* node)
{
    while (node != nullptr) {
        CIndexNode* parent = node->pParent;
        int hl = HeightOf(node->pLeft);
        int hr = HeightOf(node->pRight);
        CIndexNode* top;
        if (hl - hr >= 2) {
            CIndexNode* left = node->pLeft;
            // Left child taller on its inner side: a double rotation lifts that grandchild to the
            // top. Example: node's children have heights 3 and 1, left's children 1 and 2, so
            // child rises with left and node beneath it.
            if (HeightOf(left->pLeft) < HeightOf(left->pRight)) {
                CIndexNode* child = left->pRight;
                SetRight(left, child->pLeft);
                SetLeft(node, child->pRight);
                SetLeft(child, left);
                SetRight(child, node);
                UpdateHeight(node);
                UpdateHeight(left);
                UpdateHeight(child);
                top = child;
            } else {
                // Single rotation: left becomes the top and node takes left's right subtree as its
                // new left.
                SetLeft(node, left->pRight);
                SetRight(left, node);
                UpdateHeight(node);
                UpdateHeight(left);
                top = left;
            }
        } else if (hr - hl >= 2) {
            // Mirror image of the left-heavy case above.
            CIndexNode* right = node->pRight;
            if (HeightOf(right->pRight) < HeightOf(right->pLeft)) {
                CIndexNode* child = right->pLeft;
                SetLeft(right, child->pRight);
                SetRight(node, child->pLeft);
                SetRight(child, right);
                SetLeft(child, node);
                UpdateHeight(node);
                UpdateHeight(right);
                UpdateHeight(child);
                top = child;
            } else {
                SetRight(node, right->pLeft);
                SetLeft(right, node);
                UpdateHeight(node);
                UpdateHeight(right);
                top = right;
            }
        } else {
            int height = 1 + (hl > hr ? hl : hr);
            // Height unchanged: nothing above can change, so the climb stops here.
            if (height == node->nHeight)
                return;
            node->nHeight = height;
            node = parent;
            continue;
        }
        // Hang the rotated subtree where the old one was.
        top->pParent = parent;
        if (parent == nullptr)
            m_pRoot = top;
        else if (parent->pLeft == node)
            parent->pLeft = top;
        else
            parent->pRight = top;
        // After a rotation the climb goes on, since the subtree's height seen by the parent can
        // have changed.
        node = parent;
    }
}

CIndexNode* CIndex::Find(const void* key)
{
    CIndexNode* found = nullptr;
    CIndexNode* node = m_pRoot;
    while (node != nullptr) {
        // The record is the first argument here, so -1 means it sorts before the key and the
        // search goes right.
        switch (m_compare(node->pObject, key)) {
        case -1:
            node = node->pRight;
            break;
        case 0:
            // An earlier equal record may lie to the left.
            found = node;
            node = node->pLeft;
            break;
        case 1:
            node = node->pLeft;
            break;
        default:
            ReportDesignErrorAt("Invalid return value of compare function", 379, "..\\..\\source\\datastruct\\Index");
        }
    }
    return found;
}

void CIndex::Clear()
{
    // Swapping with an empty deque frees the nodes' memory; node pointers handed out before no
    // longer refer to live nodes.
    std::deque<CIndexNode>().swap(m_nodePool);
    m_pRoot = nullptr;
    m_nCount = 0;
}
