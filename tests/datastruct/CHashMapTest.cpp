/*
 * Checks a chained hash map with unsigned long keys, hashed by HashInt, using 53 buckets in each
 * test. Keys 1, 54 and 107 are all 1 modulo 53, so they land in one bucket's chain. Insert puts a
 * new node at the head of its chain, so lookups find the newest duplicate first. Erase unlinks a
 * node and returns it, and AllocNode hands erased nodes out again, last erased first. Iteration
 * runs bucket by bucket and then down each chain.
 */
#include "datastruct/CHashMap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

typedef CHashMap<unsigned long, int*, HashInt> TMap;

// Collects the keys in the map's iteration order.
std::vector<unsigned long> Keys(const TMap& map)
{
    std::vector<unsigned long> keys;
    for (TMap::iterator it = map.Begin(); it != map.End(); ++it)
        keys.push_back(it.Key());
    return keys;
}

TEST(CHashMapTest, KeysOfOneBucketChainNewestFirst)
{
    int a = 1, b = 2;
    TMap map(53);
    map.Insert(1, &a);
    map.Insert(54, &b);
    EXPECT_EQ(map.GetCount(), 2);
    ASSERT_NE(map.GetBucket(1), nullptr);
    EXPECT_EQ(map.GetBucket(1)->key, 54u);
    EXPECT_EQ(map.GetBucket(1)->pNext->key, 1u);
    EXPECT_EQ(map.Find(1), &a);
    EXPECT_EQ(map.Find(54), &b);
    EXPECT_EQ(map.Find(107), nullptr);
    // Erasing a key that is not present returns null.
    EXPECT_EQ(map.Erase(107), nullptr);
}

TEST(CHashMapTest, EraseUnlinksInsideAChain)
{
    int a = 1, b = 2, c = 3;
    TMap map(53);
    map.Insert(1, &a);
    map.Insert(54, &b);
    map.Insert(107, &c); // chain of bucket 1: 107, 54, 1
    TMap::TNode* middle = map.Erase(54);
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(middle->value, &b);
    EXPECT_EQ(map.Find(54), nullptr);
    EXPECT_EQ(map.Find(1), &a);
    EXPECT_EQ(map.Find(107), &c);
    TMap::TNode* last = map.Erase(1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->value, &a);
    EXPECT_EQ(map.Find(1), nullptr);
    EXPECT_EQ(map.Find(107), &c);
    EXPECT_EQ(map.GetCount(), 1);
    // Removing a node from the middle of the chain and then its tail leaves only 107, still
    // reachable from its bucket.
    EXPECT_EQ(Keys(map), (std::vector<unsigned long>{107}));
}

TEST(CHashMapTest, DuplicateKeysFindAndEraseNewest)
{
    int a = 1, b = 2;
    TMap map(53);
    map.Insert(7, &a);
    map.Insert(7, &b);
    EXPECT_EQ(map.Find(7), &b);
    TMap::TNode* erased = map.Erase(7);
    ASSERT_NE(erased, nullptr);
    EXPECT_EQ(erased->value, &b);
    EXPECT_EQ(map.Find(7), &a);
    EXPECT_EQ(map.GetCount(), 1);
    map.Erase(7);
    EXPECT_EQ(map.Find(7), nullptr);
    EXPECT_EQ(map.GetCount(), 0);
}

TEST(CHashMapTest, ErasedNodesAreReusedLastFirst)
{
    int v = 0;
    TMap map(53);
    map.Insert(1, &v);
    map.Insert(2, &v);
    map.Insert(3, &v);
    TMap::TNode* n1 = map.Erase(1);
    TMap::TNode* n2 = map.Erase(2);
    // Node 2 was erased last, so it comes back first, then node 1. A third request must produce a
    // new node.
    EXPECT_EQ(map.AllocNode(), n2);
    EXPECT_EQ(map.AllocNode(), n1);
    TMap::TNode* fresh = map.AllocNode();
    EXPECT_NE(fresh, n1);
    EXPECT_NE(fresh, n2);
    // Insert takes the given-back node.
    TMap::TNode* n3 = map.Erase(3);
    map.Insert(60, &v);
    // 60 % 53 = 7, so the node freed from key 3 now heads bucket 7.
    EXPECT_EQ(map.GetBucket(60 % 53), n3);
    EXPECT_EQ(map.Find(60), &v);
}

TEST(CHashMapTest, IterationByBucketThenChain)
{
    int v = 0;
    TMap map(53);
    for (unsigned long key : {4ul, 2ul, 55ul, 3ul, 1ul, 108ul, 52ul})
        map.Insert(key, &v);
    // Key 1 is in bucket 1. Keys 2, 55 and 108 all fall in bucket 2, newest first. Then 3, 4 and
    // 52 follow in their own buckets.
    EXPECT_EQ(Keys(map), (std::vector<unsigned long>{1, 108, 55, 2, 3, 4, 52}));
    map.Clear();
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_TRUE(Keys(map).empty());
    EXPECT_EQ(map.Find(1), nullptr);
    map.Insert(9, &v);
    EXPECT_EQ(Keys(map), (std::vector<unsigned long>{9}));
}

TEST(CHashMapTest, SmallKeyTypes)
{
    int a = 1;
    CHashMap<unsigned short, int*> map(53);
    // The keys go in from 4 down to 1, yet iteration gives them ascending.
    for (unsigned short series = 4; series >= 1; series--)
        map.Insert(series, &a);
    std::vector<unsigned short> order;
    for (auto it = map.Begin(); it != map.End(); ++it)
        order.push_back(it.Key());
    EXPECT_EQ(order, (std::vector<unsigned short>{1, 2, 3, 4}));
}

} // namespace
