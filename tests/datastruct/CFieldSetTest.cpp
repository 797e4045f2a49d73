/*
 * Checks how a field set stores structures and how an iterator reads them back. Each field is a
 * four-byte big-endian header, two bytes of FID and then two bytes of body length, followed by the
 * structure's members packed back to back. Three describe builders register layouts. TPairField is
 * registered under FID 1, TOtherField also under FID 1, and TPairField again under FID 0. The
 * fixture gives each test an empty set with 400 bytes to write into. The iterator tests build byte
 * arrays by hand to check where a walk must stop.
 */
#include "datastruct/CFieldDescribeBuilder.h"
#include "datastruct/CFieldSet.h"
#include "datastruct/CFieldSetIterator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// Packed into a field this takes 9 bytes: the 5 name bytes and then the 4-byte value, with no
// padding. That count, not sizeof, is what the field lengths below show.
struct TPairField
{
    char Name[5];
    int32_t Value;
};

// Two structures that share FID 0x0001, and one with FID 0x0000.
struct TOtherField
{
    // Packed, this takes 5 bytes: the code as two big-endian bytes followed by the 3 text bytes.
    int16_t Code;
    char Text[3];
};

// The builders take these callbacks, and the callbacks name the builders, so they are declared
// before both.
void DescribePair();
void DescribeOther();
void DescribeInfo();
CFieldDescribeBuilder g_PairDescribe(0x0001, sizeof(TPairField), "TPairField", "", DescribePair);
CFieldDescribeBuilder g_OtherDescribe(0x0001, sizeof(TOtherField), "TOtherField", "", DescribeOther);
// This uses TPairField's layout under FID 0, so the tests can show that FID 0 is found and skipped
// like any other FID.
CFieldDescribeBuilder g_InfoDescribe(0x0000, sizeof(TPairField), "TInfoField", "", DescribeInfo);

void DescribePair()
{
    g_PairDescribe.SetupMember(FT_CHAR, offsetof(TPairField, Name), 5, "Name");
    g_PairDescribe.SetupMember(FT_INT, offsetof(TPairField, Value), 4, "Value");
}
void DescribeOther()
{
    g_OtherDescribe.SetupMember(FT_WORD, offsetof(TOtherField, Code), 2, "Code");
    g_OtherDescribe.SetupMember(FT_CHAR, offsetof(TOtherField, Text), 3, "Text");
}
void DescribeInfo()
{
    g_InfoDescribe.SetupMember(FT_CHAR, offsetof(TPairField, Name), 5, "Name");
    g_InfoDescribe.SetupMember(FT_INT, offsetof(TPairField, Value), 4, "Value");
}

// Zero-filling first means the padding and any unused name bytes are 0, so memcmp and string
// checks on the result are stable.
TPairField Pair(const char* name, int value)
{
    TPairField f;
    memset(&f, 0, sizeof(f));
    size_t n = strlen(name);
    // At most 4 characters are copied, which keeps a terminating zero in Name. For example,
    // "first" becomes "firs".
    memcpy(f.Name, name, n < sizeof(f.Name) ? n : sizeof(f.Name) - 1);
    f.Value = value;
    return f;
}

class CFieldSetTest : public ::testing::Test
{
protected:
    // AllocateMax(400, 20) gives 400 bytes after 20 bytes of head room. Reset spans those 400
    // bytes, and Truncate(0) leaves an empty range at their start, where fields are appended.
    void SetUp() override
    {
        m_set.AllocateMax(400, 20);
        m_set.Reset();
        m_set.Truncate(0);
    }
    CFieldSet m_set;
};

TEST_F(CFieldSetTest, AddFieldWritesBigEndianHeader)
{
    TPairField f = Pair("abc", 0x01020304);
    ASSERT_EQ(m_set.AddStruct(&g_PairDescribe, &f), 0);
    // The header is 00 01 for FID 1 and 00 09 for a 9-byte body. The body is "abc" padded with
    // zeros to 5 bytes, then 0x01020304 with its most significant byte first.
    const unsigned char want[] = {0x00, 0x01, 0x00, 0x09, 'a', 'b', 'c', 0, 0, 0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(m_set.Length(), 13);
    EXPECT_EQ(memcmp(m_set.Address(), want, sizeof(want)), 0);
    // AddField returns the start of a body of the requested size, placed just after its own
    // header. Here 0x0102 = 258 bytes, so the set grows to 13 + 4 + 258 = 275 bytes.
    char* area = m_set.AddField(0xABCD, 0x0102);
    ASSERT_NE(area, nullptr);
    const unsigned char header[] = {0xAB, 0xCD, 0x01, 0x02};
    EXPECT_EQ(memcmp(area - 4, header, 4), 0);
    EXPECT_EQ(m_set.Length(), 13 + 4 + 0x102);
}

TEST(CFieldSetBoundaryTest, FieldMustLeaveOneByteBehindIt)
{
    CFieldSet set;
    EXPECT_EQ(set.AddField(1, 0), nullptr); // no buffer
    // This gives a 20-byte range with no head room.
    set.AllocateMax(20, 0);
    set.Reset();
    set.Truncate(0);
    // A 4-byte header plus 16 bytes would fill all 20 bytes, and that is refused. A field must
    // leave at least one byte free after it.
    EXPECT_EQ(set.AddField(1, 16), nullptr); // would end exactly at the buffer's end
    EXPECT_EQ(set.Length(), 0);
    // 4 + 15 = 19 bytes leaves the one spare byte, so this is accepted and the body starts 4 bytes
    // in.
    char* area = set.AddField(1, 15);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area, set.Address() + 4);
    EXPECT_EQ(set.Length(), 19);
    // Only 1 byte is left, so even a bare header no longer fits. AddStruct reports the same
    // failure as -1.
    EXPECT_EQ(set.AddField(1, 0), nullptr);
    TPairField f = Pair("x", 1);
    EXPECT_EQ(set.AddStruct(&g_PairDescribe, &f), -1);
}

TEST_F(CFieldSetTest, GetSingleFieldDecodesFirstOfItsFid)
{
    TPairField out = Pair("zz", 99);
    // When no field has the FID, the call returns 0 and the target keeps its values.
    EXPECT_EQ(m_set.GetSingleField(&g_PairDescribe, &out), 0);
    EXPECT_EQ(out.Value, 99); // untouched

    TPairField info = Pair("ok", 0);
    TPairField a = Pair("first", 1); // 4 characters fit
    TPairField b = Pair("two", 2);
    m_set.AddStruct(&g_PairDescribe, &a);
    m_set.AddStruct(&g_InfoDescribe, &info);
    m_set.AddStruct(&g_PairDescribe, &b);
    // The first FID-1 field wins over the later one. The return value is the packed size, 9.
    EXPECT_EQ(m_set.GetSingleField(&g_PairDescribe, &out), 9);
    EXPECT_STREQ(out.Name, "firs");
    EXPECT_EQ(out.Value, 1);
    EXPECT_EQ(m_set.GetSingleField(&g_InfoDescribe, &out), 9); // FID 0 like any other
    EXPECT_STREQ(out.Name, "ok");
}

TEST_F(CFieldSetTest, FilteredIteratorReturnsEveryMatchInOrder)
{
    TPairField info = Pair("ok", 0);
    m_set.AddStruct(&g_InfoDescribe, &info);
    for (int i = 1; i <= 3; i++) {
        TPairField f = Pair("r", i);
        m_set.AddStruct(&g_PairDescribe, &f);
        m_set.AddStruct(&g_InfoDescribe, &info);
    }
    std::vector<int> values;
    CFieldSetIterator it;
    // With a filter, only the three FID-1 fields among the seven stored are visited, in storage
    // order.
    for (it.InitFiltered(m_set.Address(), m_set.GetEnd(), &g_PairDescribe); it.HasCurrent(); it.Next()) {
        TPairField f;
        EXPECT_EQ(it.Retrieve(&f), 9);
        values.push_back(f.Value);
    }
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
    TPairField f = Pair("keep", 5);
    // Once the walk has ended, Retrieve returns 0 and leaves the target untouched.
    EXPECT_EQ(it.Retrieve(&f), 0);
    EXPECT_EQ(f.Value, 5);
}

TEST_F(CFieldSetTest, FilterComparesOnlyTheFid)
{
    TOtherField other;
    other.Code = 0x0102;
    memcpy(other.Text, "xy", 3);
    m_set.AddStruct(&g_OtherDescribe, &other);
    CFieldSetIterator it;
    it.InitFiltered(m_set.Address(), m_set.GetEnd(), &g_PairDescribe);
    ASSERT_TRUE(it.HasCurrent());
    // The filter matched on FID alone, so the current field is TOtherField's 5-byte body.
    EXPECT_EQ(it.m_nCurrentLength, 5);
    // Read as the right structure by the caller's choice.
    TOtherField out;
    EXPECT_EQ(it.RetrieveAs(&g_OtherDescribe, &out), 5);
    EXPECT_EQ(out.Code, 0x0102);
    EXPECT_STREQ(out.Text, "xy");
    // Read as the filter's structure: the 5 bytes cover Name only.
    TPairField pair = Pair("", 77);
    // Retrieve still reports 9, the description's packed size. Name gets the 5 body bytes, 01 02
    // 'x' 'y' 0. Value, which lies past the body, comes back 0 rather than 77.
    EXPECT_EQ(it.Retrieve(&pair), 9);
    EXPECT_EQ(memcmp(pair.Name, "\x01\x02xy", 5), 0);
    EXPECT_EQ(pair.Value, 0);
}

TEST_F(CFieldSetTest, UnfilteredIteratorVisitsAllFields)
{
    TPairField a = Pair("a", 1);
    TOtherField o = {7, "ab"};
    m_set.AddStruct(&g_PairDescribe, &a);
    m_set.AddStruct(&g_InfoDescribe, &a);
    m_set.AddStruct(&g_OtherDescribe, &o);
    std::vector<int> fids;
    std::vector<int> lengths;
    CFieldSetIterator it;
    // Without a filter, every field is visited in the order it was added, whatever its FID.
    for (it.Init(m_set.Address(), m_set.GetEnd()); it.HasCurrent(); it.Next()) {
        fids.push_back(it.m_nCurrentFID);
        lengths.push_back(it.m_nCurrentLength);
    }
    EXPECT_EQ(fids, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(lengths, (std::vector<int>{9, 9, 5}));
    // Retrieve needs a filter description. Without one it returns 0.
    EXPECT_EQ(it.Retrieve(&a), 0); // no filter, no current field
}

TEST(CFieldSetIteratorTest, FragmentsEndTheIteration)
{
    // Two good fields (FID 1, 2 bytes each), then a third that is cut.
    const unsigned char bytes[] = {0, 1, 0, 2, 'a', 'b', 0, 1, 0, 2, 'c', 'd', 0, 1, 0, 3, 'e', 'f'};
    const char* begin = reinterpret_cast<const char*>(bytes);
    struct TCase
    {
        int length;
        int fields;
    };
    // Each good field takes 6 bytes. Ranges shorter than 6 hold no complete field, and that
    // includes a lone header at length 4. The third header needs 4 + 3 = 7 bytes after offset 12,
    // so even the full 18 bytes give only 2 fields.
    const TCase cases[] = {{0, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 1}, {9, 1}, {12, 2}, {15, 2}, {18, 2}};
    for (const TCase& c : cases) {
        int count = 0;
        CFieldSetIterator it;
        for (it.Init(begin, begin + c.length); it.HasCurrent(); it.Next())
            count++;
        EXPECT_EQ(count, c.fields) << c.length;
        // Once ended, further steps stay at the end.
        it.Next();
        EXPECT_FALSE(it.HasCurrent());
    }
    // With one byte more the third field is complete.
    const unsigned char whole[] = {0, 1, 0, 2, 'a', 'b', 0, 1, 0, 1, 'c'};
    CFieldSetIterator it;
    int count = 0;
    // These 11 bytes are 6 + 5, so the second field ends exactly at the range end and still
    // counts.
    for (it.Init(reinterpret_cast<const char*>(whole), reinterpret_cast<const char*>(whole) + sizeof(whole));
         it.HasCurrent(); it.Next())
        count++;
    EXPECT_EQ(count, 2);
}

TEST(CFieldSetIteratorTest, OverlongLengthAfterHeaderIsNotReadAsFields)
{
    // A header that claims 0x10 bytes, followed by bytes that would look like
    // a valid field if the iterator carried on inside them.
    const unsigned char bytes[] = {0, 9, 0, 0x10, 0, 1, 0, 0};
    CFieldSetIterator it;
    it.Init(reinterpret_cast<const char*>(bytes), reinterpret_cast<const char*>(bytes) + sizeof(bytes));
    // The claimed 16 bytes run past the end, so the walk ends at once. It does not step 4 bytes
    // into the body and take that for a header.
    EXPECT_FALSE(it.HasCurrent());
    it.Next();
    EXPECT_FALSE(it.HasCurrent());
}

} // namespace
