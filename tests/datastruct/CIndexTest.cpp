/*
 * Checks an AVL index that orders objects through a compare callback and exposes its nodes'
 * parent, child and height links. The helpers walk the tree to check parent links, stored heights
 * (a leaf is 1) and balance, and to list the objects in order. Equal keys are kept in insertion
 * order. Find returns the earliest inserted object among equal keys. A compare result other than
 * the expected ones ends the process in Find.
 */
#include "datastruct/CIndex.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

struct TRecord
{
    int key;
    int tag;
};

// Counts compare calls, so a test can show that Find on an empty tree calls none.
int g_compareCalls = 0;

int CompareRecords(const void* a, const void* b)
{
    g_compareCalls++;
    int ka = static_cast<const TRecord*>(a)->key;
    int kb = static_cast<const TRecord*>(b)->key;
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// An empty subtree has height 0, which makes a leaf 1.
int Height(const CIndexNode* node)
{
    return node != nullptr ? node->nHeight : 0;
}

// Checks parent links, stored heights and the balance; returns the height.
int CheckSubtree(const CIndexNode* node, const CIndexNode* parent)
{
    if (node == nullptr)
        return 0;
    EXPECT_EQ(node->pParent, parent);
    int hl = CheckSubtree(node->pLeft, node);
    int hr = CheckSubtree(node->pRight, node);
    EXPECT_LE(std::abs(hl - hr), 1);
    int h = 1 + std::max(hl, hr);
    EXPECT_EQ(node->nHeight, h);
    return h;
}

void InOrder(const CIndexNode* node, std::vector<const TRecord*>* out)
{
    if (node == nullptr)
        return;
    InOrder(node->pLeft, out);
    out->push_back(static_cast<const TRecord*>(node->pObject));
    InOrder(node->pRight, out);
}

int KeyOf(const CIndexNode* node)
{
    return static_cast<const TRecord*>(node->pObject)->key;
}

TEST(CIndexTest, FindOnEmptyIndexCallsNoCompare)
{
    CIndex index(CompareRecords);
    TRecord key = {1, 0};
    g_compareCalls = 0;
    EXPECT_EQ(index.Find(&key), nullptr);
    EXPECT_EQ(g_compareCalls, 0);
    EXPECT_EQ(index.GetCount(), 0);
}

TEST(CIndexTest, SingleAndDoubleRotationGiveTheSameTree)
{
    // The four orders cover a single right rotation, a left-right double, a single left and a
    // right-left double. All of them must end as root 2 with children 1 and 3.
    const int orders[][3] = {{1, 2, 3}, {3, 1, 2}, {3, 2, 1}, {1, 3, 2}};
    for (const auto& order : orders) {
        TRecord records[3];
        CIndex index(CompareRecords);
        for (int i = 0; i < 3; i++) {
            records[i] = {order[i], i};
            index.Insert(&records[i]);
        }
        const CIndexNode* root = index.GetRoot();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(KeyOf(root), 2);
        EXPECT_EQ(root->nHeight, 2);
        EXPECT_EQ(root->pParent, nullptr);
        ASSERT_NE(root->pLeft, nullptr);
        ASSERT_NE(root->pRight, nullptr);
        EXPECT_EQ(KeyOf(root->pLeft), 1);
        EXPECT_EQ(KeyOf(root->pRight), 3);
        EXPECT_EQ(root->pLeft->nHeight, 1);
        EXPECT_EQ(root->pRight->nHeight, 1);
        CheckSubtree(root, nullptr);
        EXPECT_EQ(index.GetCount(), 3);
    }
}

TEST(CIndexTest, AscendingInsertsOneToSevenArePerfectlyBalanced)
{
    TRecord records[7];
    CIndex index(CompareRecords);
    // Inserting in ascending order rotates repeatedly, and after 7 keys the tree is perfect with
    // height 3.
    for (int i = 0; i < 7; i++) {
        records[i] = {i + 1, 0};
        index.Insert(&records[i]);
    }
    const CIndexNode* root = index.GetRoot();
    EXPECT_EQ(KeyOf(root), 4);
    EXPECT_EQ(root->nHeight, 3);
    EXPECT_EQ(KeyOf(root->pLeft), 2);
    EXPECT_EQ(KeyOf(root->pRight), 6);
    EXPECT_EQ(KeyOf(root->pLeft->pLeft), 1);
    EXPECT_EQ(KeyOf(root->pLeft->pRight), 3);
    EXPECT_EQ(KeyOf(root->pRight->pLeft), 5);
    EXPECT_EQ(KeyOf(root->pRight->pRight), 7);
    CheckSubtree(root, nullptr);
}

TEST(CIndexTest, ManyInsertsStayBalancedOrderedAndStable)
{
    // Pseudo-random keys with many duplicates.
    std::vector<TRecord> records(3000);
    unsigned seed = 12345;
    for (size_t i = 0; i < records.size(); i++) {
        // A linear congruential step. Taking bits 16 and up modulo 200 gives keys 0 to 199, about
        // 15 records per key.
        seed = seed * 1103515245u + 12345u;
        records[i] = {static_cast<int>((seed >> 16) % 200), static_cast<int>(i)};
    }
    CIndex index(CompareRecords);
    for (TRecord& r : records)
        index.Insert(&r);
    EXPECT_EQ(index.GetCount(), 3000);
    int height = CheckSubtree(index.GetRoot(), nullptr);
    // The AVL bound of about 1.44·log2(n + 2) gives roughly 16.6 for n = 3000.
    EXPECT_LE(height, 17); // AVL bound for 3000 nodes
    std::vector<const TRecord*> walk;
    InOrder(index.GetRoot(), &walk);
    ASSERT_EQ(walk.size(), records.size());
    for (size_t i = 1; i < walk.size(); i++) {
        ASSERT_LE(walk[i - 1]->key, walk[i]->key);
        if (walk[i - 1]->key == walk[i]->key) {
            // Tag is the insertion index, so equal keys must come out in the order they went in.
            ASSERT_LT(walk[i - 1]->tag, walk[i]->tag); // insertion order kept
        }
    }
    // Find gives the earliest inserted record of each key.
    for (int key = 0; key < 200; key++) {
        TRecord probe = {key, -1};
        const CIndexNode* node = index.Find(&probe);
        // The first record in insertion order with this key is the one Find must return. Keys that
        // no record has must give null.
        auto first = std::find_if(records.begin(), records.end(), [key](const TRecord& r) { return r.key == key; });
        if (first == records.end()) {
            EXPECT_EQ(node, nullptr);
        } else {
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->pObject, &*first);
        }
    }
    TRecord missing = {1000, 0};
    EXPECT_EQ(index.Find(&missing), nullptr);
}

TEST(CIndexTest, DuplicatesFindFirstInsertedAndClearStartsAgain)
{
    TRecord a = {5, 1};
    TRecord b = {5, 2};
    TRecord key = {5, 0};
    CIndex index(CompareRecords);
    index.Insert(&a);
    index.Insert(&b);
    EXPECT_EQ(index.Find(&key)->pObject, &a);
    index.Clear();
    EXPECT_EQ(index.Find(&key), nullptr);
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_EQ(index.GetRoot(), nullptr);
    index.Insert(&b);
    index.Insert(&a);
    // After Clear, b went in first, so b is now the earliest of key 5.
    EXPECT_EQ(index.Find(&key)->pObject, &b);
    EXPECT_EQ(index.GetCount(), 2);
}

int g_badValue = 2;
// Returns 0 for equal keys and otherwise g_badValue, which is never negative.
int CompareBadly(const void* a, const void* b)
{
    return CompareRecords(a, b) == 0 ? 0 : g_badValue;
}

TEST(CIndexTest, InsertTreatsAnyNonNegativeResultAsRight)
{
    TRecord r[3] = {{1, 0}, {2, 0}, {3, 0}};
    CIndex index(CompareBadly);
    for (TRecord& x : r)
        index.Insert(&x);
    EXPECT_EQ(index.GetCount(), 3);
    CheckSubtree(index.GetRoot(), nullptr);
    EXPECT_EQ(Height(index.GetRoot()), 2);
}

TEST(CIndexDeathTest, FindWithInvalidCompareResultIsFatal)
{
    TRecord r[2] = {{1, 0}, {2, 0}};
    TRecord key = {7, 0};
    CIndex index(CompareBadly);
    index.Insert(&r[0]);
    index.Insert(&r[1]);
    // The report goes to standard output; the death test reads standard error.
    EXPECT_EXIT((dup2(2, 1), index.Find(&key)), ::testing::ExitedWithCode(1),
                "DesignError:Invalid return value of compare function in line 379 of file "
                "\\.\\.\\\\\\.\\.\\\\source\\\\datastruct\\\\Index");
}

} // namespace
