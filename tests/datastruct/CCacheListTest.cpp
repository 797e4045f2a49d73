/*
 * Tests a FIFO byte queue kept in fixed-size blocks. Append copies a chunk whole into the tail
 * block or, when it does not fit, into a new block, and returns where the chunk lies. GetData
 * points at the oldest pending bytes and shortens the asked length to what the head block holds.
 * PopFront releases bytes from the front and frees a drained head block, while a last emptied
 * block is kept and reused.
 */
#include "datastruct/CCacheList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A vector of n copies of fill.
std::vector<char> Bytes(int n, char fill)
{
    return std::vector<char>(static_cast<size_t>(n), fill);
}

// 60 + 50 exceeds the 100-byte block, so b starts a second block. Even a length of 8192 is cut to
// the 60 bytes of the head block.
TEST(CCacheListTest, ChunkThatDoesNotFitGoesToANewBlockAndDrainedHeadIsFreed)
{
    CCacheList list(100);
    auto a = Bytes(60, 'a');
    auto b = Bytes(50, 'b');
    char* pa = static_cast<char*>(list.Append(a.data(), 60));
    char* pb = static_cast<char*>(list.Append(b.data(), 50));
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(list.GetBlockCount(), 2);
    EXPECT_EQ(memcmp(pa, a.data(), 60), 0);

    int length = 8192;
    EXPECT_EQ(list.GetData(&length), pa);
    EXPECT_EQ(length, 60); // never reaches past the head block

    EXPECT_EQ(list.PopFront(60), 60);
    EXPECT_EQ(list.GetBlockCount(), 1);
    length = 8192;
    EXPECT_EQ(list.GetData(&length), pb);
    EXPECT_EQ(length, 50);
    EXPECT_EQ(memcmp(pb, b.data(), 50), 0);
}

// Once all bytes are popped, the block's next chunk starts again at its first byte, so no new
// block is taken.
TEST(CCacheListTest, EmptiedBlockRestartsAtItsStart)
{
    CCacheList list(100);
    auto a = Bytes(60, 'a');
    char* first = static_cast<char*>(list.Append(a.data(), 60));
    list.PopFront(60);
    EXPECT_TRUE(list.IsEmpty());
    char* second = static_cast<char*>(list.Append(a.data(), 50));
    EXPECT_EQ(second, first);
    EXPECT_EQ(list.GetBlockCount(), 1);
}

// 60 + 40 fills a 100-byte block exactly, so the second chunk sits right after the first and the
// head block holds all 100 bytes.
TEST(CCacheListTest, ChunkFillsBlockExactlyToItsEnd)
{
    CCacheList list(100);
    auto a = Bytes(60, 'a');
    char* first = static_cast<char*>(list.Append(a.data(), 60));
    char* second = static_cast<char*>(list.Append(a.data(), 40));
    EXPECT_EQ(second, first + 60);
    EXPECT_EQ(list.GetBlockCount(), 1);
    int length = 1000;
    list.GetData(&length);
    EXPECT_EQ(length, 100);
}

// PopFront returns the count it actually released. On an empty list, GetData returns null and
// leaves the length as asked.
TEST(CCacheListTest, PopMoreThanPendingPopsWhatThereIs)
{
    CCacheList list(100);
    auto a = Bytes(10, 'a');
    list.Append(a.data(), 10);
    EXPECT_EQ(list.PopFront(1000), 10);
    EXPECT_TRUE(list.IsEmpty());
    int length = 5;
    EXPECT_EQ(list.GetData(&length), nullptr);
    EXPECT_EQ(length, 5); // untouched
    EXPECT_EQ(list.PopFront(3), 0);
}

TEST(CCacheListTest, GetDataKeepsSmallerLength)
{
    CCacheList list(100);
    auto a = Bytes(60, 'a');
    char* p = static_cast<char*>(list.Append(a.data(), 60));
    int length = 20;
    EXPECT_EQ(list.GetData(&length), p);
    EXPECT_EQ(length, 20);
    EXPECT_EQ(list.PopFront(20), 20);
    length = 100;
    EXPECT_EQ(list.GetData(&length), p + 20);
    EXPECT_EQ(length, 40);
}

// Five chunks of 70 take five blocks, since two chunks never fit in 100 bytes.
TEST(CCacheListTest, ClearKeepsOneEmptyBlockThatIsReused)
{
    CCacheList list(100);
    auto a = Bytes(70, 'a');
    for (int i = 0; i < 5; i++)
        list.Append(a.data(), 70);
    EXPECT_EQ(list.GetBlockCount(), 5);
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetBlockCount(), 1);
    EXPECT_NE(list.Append(a.data(), 70), nullptr);
    EXPECT_EQ(list.GetBlockCount(), 1);
}

// A chunk of 101 bytes cannot fit a 100-byte block and is refused with null, as is a negative
// length; exactly 100 bytes is accepted.
TEST(CCacheListTest, RefusesChunkLongerThanBlockAndNegativeLength)
{
    CCacheList list(100);
    auto a = Bytes(101, 'a');
    EXPECT_EQ(list.Append(a.data(), 101), nullptr);
    EXPECT_EQ(list.Append(a.data(), -1), nullptr);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_NE(list.Append(a.data(), 100), nullptr);
}

// Chunk sizes of 1 to 30 in 64-byte blocks force many block changes. Each chunk must come back in
// order, at the address Append gave, with its length and fill.
TEST(CCacheListTest, FifoOrderAcrossManyBlocks)
{
    CCacheList list(64);
    std::vector<char*> addresses;
    for (int i = 0; i < 50; i++) {
        auto chunk = Bytes(1 + i % 30, static_cast<char>('A' + i % 26));
        addresses.push_back(static_cast<char*>(list.Append(chunk.data(), static_cast<int>(chunk.size()))));
    }
    for (int i = 0; i < 50; i++) {
        int want = 1 + i % 30;
        int length = want;
        char* data = static_cast<char*>(list.GetData(&length));
        ASSERT_EQ(data, addresses[static_cast<size_t>(i)]) << i;
        ASSERT_EQ(length, want);
        for (int k = 0; k < want; k++)
            ASSERT_EQ(data[k], static_cast<char>('A' + i % 26));
        ASSERT_EQ(list.PopFront(want), want);
    }
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetBlockCount(), 1);
}

TEST(CCacheListTest, AWipingListZeroesExactlyTheBytesItReleases)
{
    // With wiping on, popped bytes and the bytes released by Clear are zeroed, while bytes still
    // pending keep their values. With wiping off, nothing is touched.
    for (bool wipe : {false, true}) {
        SCOPED_TRACE(wipe);
        CCacheList list(100);
        list.SetWipeOnRelease(wipe);
        auto a = Bytes(30, 'a');
        auto b = Bytes(20, 'b');
        char* pa = static_cast<char*>(list.Append(a.data(), 30));
        char* pb = static_cast<char*>(list.Append(b.data(), 20));
        EXPECT_EQ(list.PopFront(10), 10);
        // Released: the first ten bytes; the rest is still pending.
        EXPECT_EQ(memcmp(pa, wipe ? Bytes(10, 0).data() : a.data(), 10), 0);
        EXPECT_EQ(memcmp(pa + 10, a.data(), 20), 0);
        list.Clear();
        EXPECT_EQ(memcmp(pa + 10, wipe ? Bytes(20, 0).data() : a.data(), 20), 0);
        EXPECT_EQ(memcmp(pb, wipe ? Bytes(20, 0).data() : b.data(), 20), 0);
    }
}

} // namespace
