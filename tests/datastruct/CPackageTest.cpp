/*
 * Checks a package: a byte range (Address, Length) inside a reference-counted CPackageBuffer, with
 * head room before the range and tail room after it. AllocateMax(max, head) sets up a buffer with
 * an empty range placed after head + max bytes. Reset stretches the range over the max bytes. Push
 * extends the range backward into head room, Pop drops bytes from the front, and Truncate shortens
 * it. Attach shares another package's buffer and range and raises the count. Detach, AllocateMax
 * on a shared buffer, or destruction lowers it.
 */
#include "datastruct/CPackage.h"
#include "datastruct/CPackageBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CPackageTest, AllocateResetTruncate)
{
    CPackage p;
    // With no buffer, Reset has nothing to point at and returns null.
    EXPECT_EQ(p.Reset(), nullptr);
    p.AllocateMax(4000, 1000);
    EXPECT_EQ(p.Length(), 0);
    // Before Reset the empty range sits at Data + 4000 + 1000.
    EXPECT_EQ(p.Address(), p.GetBuffer()->Data() + 5000);
    char* start = p.Reset();
    EXPECT_EQ(start, p.GetBuffer()->Data() + 1000);
    EXPECT_EQ(p.Length(), 4000);
    p.Truncate(0);
    EXPECT_EQ(p.Length(), 0);
    EXPECT_EQ(p.Address(), start);
    EXPECT_EQ(p.GetHeadRoom(), 1000);
    // The empty range now sits right after the 1000 bytes of head room, with all 4000 bytes ahead
    // of it.
    EXPECT_EQ(p.GetTailRoom(), 4000);
}

TEST(CPackageTest, PushExactlyTheHeadRoom)
{
    CPackage p;
    p.AllocateMax(100, 10);
    p.Reset();
    EXPECT_EQ(p.Push(0), nullptr);
    EXPECT_EQ(p.Push(-1), nullptr);
    // The count must be positive and no greater than the head room. Refused calls change nothing.
    EXPECT_EQ(p.Push(11), nullptr);
    EXPECT_EQ(p.Length(), 100);
    // Pushing all 10 bytes moves the start to the buffer's first byte and grows the length to 110.
    char* head = p.Push(10);
    EXPECT_EQ(head, p.GetBuffer()->Data());
    EXPECT_EQ(p.Length(), 110);
    EXPECT_EQ(p.Push(1), nullptr);
}

TEST(CPackageTest, PopAndTruncateBounds)
{
    CPackage p;
    p.AllocateMax(10, 0);
    char* start = p.Reset();
    EXPECT_EQ(p.Pop(0), start);
    EXPECT_EQ(p.Length(), 10);
    EXPECT_EQ(p.Pop(11), nullptr);
    EXPECT_EQ(p.Pop(-1), nullptr);
    EXPECT_EQ(p.Length(), 10);
    // Pop returns the old start and moves Address forward by the popped count.
    EXPECT_EQ(p.Pop(4), start);
    EXPECT_EQ(p.Address(), start + 4);
    p.Truncate(6);
    // A length beyond the current one leaves the range as it is. A negative length clamps to 0.
    p.Truncate(100);
    EXPECT_EQ(p.Length(), 6);
    p.Truncate(-5);
    EXPECT_EQ(p.Length(), 0);
}

TEST(CPackageTest, PlainPackageIsOneUnit)
{
    CPackage p;
    p.AllocateMax(32, 0);
    p.Reset();
    // A plain package counts as one unit: its whole length is valid, its active ID is 0 and
    // MakePackage returns 0.
    EXPECT_EQ(p.ValidPackage(), 32);
    EXPECT_EQ(p.GetActiveID(), 0);
    EXPECT_EQ(p.MakePackage(), 0);
}

TEST(CPackageTest, SharedBufferLivesUntilLastUserLetsGo)
{
    CPackage a;
    a.AllocateMax(16, 4);
    char* data = a.Reset();
    memcpy(data, "0123456789abcdef", 16);
    CPackageBuffer* buffer = a.GetBuffer();
    {
        CPackage b;
        b.Attach(&a);
        EXPECT_EQ(b.GetBuffer(), buffer);
        EXPECT_EQ(buffer->GetRefCount(), 2);
        EXPECT_EQ(b.Address(), a.Address());
        EXPECT_EQ(b.Length(), 16);
        // Writing a header through one package leaves the other's range alone.
        ASSERT_NE(b.Push(4), nullptr);
        EXPECT_EQ(a.Length(), 16);
    }
    // Destroying b gave back its share of the buffer.
    EXPECT_EQ(buffer->GetRefCount(), 1);
    EXPECT_EQ(memcmp(a.Address(), "0123456789abcdef", 16), 0);

    CPackage c;
    c.Attach(&a);
    a.Detach();
    // After Detach, a has no buffer and an empty range, while c alone keeps the bytes alive.
    EXPECT_EQ(a.GetBuffer(), nullptr);
    EXPECT_EQ(a.Address(), nullptr);
    EXPECT_EQ(a.Length(), 0);
    EXPECT_EQ(memcmp(c.Address(), "0123456789abcdef", 16), 0);
    EXPECT_EQ(buffer->GetRefCount(), 1);
}

TEST(CPackageTest, AllocateMaxOnSharedBufferKeepsTheOther)
{
    CPackage a;
    a.AllocateMax(8, 0);
    memcpy(a.Reset(), "ABCDEFGH", 8);
    CPackage b;
    b.Attach(&a);
    // b gets a new buffer of its own instead of resizing the shared one, which leaves a as sole
    // owner with its data intact.
    b.AllocateMax(100, 0);
    EXPECT_NE(b.GetBuffer(), a.GetBuffer());
    EXPECT_EQ(a.GetBuffer()->GetRefCount(), 1);
    EXPECT_EQ(memcmp(a.Address(), "ABCDEFGH", 8), 0);
}

TEST(CPackageTest, AttachToUnbufferedAndToItself)
{
    CPackage a;
    a.AllocateMax(8, 0);
    a.Reset();
    a.Attach(&a); // no effect: the buffer must survive
    ASSERT_NE(a.GetBuffer(), nullptr);
    EXPECT_EQ(a.GetBuffer()->GetRefCount(), 1);
    EXPECT_EQ(a.Length(), 8);

    CPackage empty;
    // Attaching to a package without a buffer drops a's buffer and empties its range.
    a.Attach(&empty);
    EXPECT_EQ(a.GetBuffer(), nullptr);
    EXPECT_EQ(a.Length(), 0);
}

TEST(CPackageTest, AttachBetweenSharersKeepsBuffer)
{
    CPackage a;
    a.AllocateMax(8, 0);
    a.Reset();
    CPackage b;
    b.Attach(&a);
    b.Pop(2);
    // a takes b's range, which is 6 bytes after the Pop. Since the buffer is the same, no count is
    // added.
    a.Attach(&b); // same buffer: the count stays at 2
    EXPECT_EQ(a.GetBuffer()->GetRefCount(), 2);
    EXPECT_EQ(a.Length(), 6);
}

TEST(CPackageTest, SetDataLaysRangeOverForeignBytes)
{
    char bytes[20] = "hello";
    CPackage p;
    // The range lies over the caller's array, with no buffer behind it, so there is no head room
    // or tail room.
    p.SetData(bytes, 5);
    EXPECT_EQ(p.Address(), bytes);
    EXPECT_EQ(p.Length(), 5);
    EXPECT_EQ(p.GetBuffer(), nullptr);
    EXPECT_EQ(p.Push(1), nullptr); // no buffer to grow into
    EXPECT_EQ(p.GetTailRoom(), 0);
}

class CountingPackage : public CPackage
{
public:
    explicit CountingPackage(int* destroyed) : m_pDestroyed(destroyed) {}
    // Counts destructor runs through the pointer it was given.
    ~CountingPackage() override { (*m_pDestroyed)++; }

private:
    int* m_pDestroyed;
};

TEST(CPackageTest, ReleaseDestroysThroughVirtualDestructor)
{
    int destroyed = 0;
    CPackage* p = new CountingPackage(&destroyed);
    p->AllocateMax(10, 10);
    // Release must end in exactly one run of the derived destructor when called through the base
    // pointer.
    p->Release();
    EXPECT_EQ(destroyed, 1);
}

} // namespace
