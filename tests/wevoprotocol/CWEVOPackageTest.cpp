/*
 * Checks CWEVOPackage, the WEVO protocol unit: a 20-byte header record kept in host order in
 * memory and big-endian on the wire, followed by fields made of a 2-byte id, a 2-byte length and
 * the data. A sender calls PreparePackage, then AddField and the setters, then MakePackage, which
 * writes the header into the head room reserved by AllocateMax. A receiver lays raw bytes into a
 * package and calls ValidPackage, which checks the lengths, reads the header into the record and
 * strips it, so that only the fields remain as data. CountFields walks a byte range of fields on
 * its own.
 */
#include "wevoprotocol/CWEVOPackage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Copies the bytes as unsigned, so comparisons with the byte tables below do not depend on whether
// char is signed.
std::vector<unsigned char> Bytes(const char* begin, int length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(begin);
    return std::vector<unsigned char>(p, p + length);
}

// A package with room for content and the usual header reserve.
struct WEVOPackageFixture : public ::testing::Test
{
    // Gives 4000 bytes of data room and 1000 of head room; PreparePackage restores the head room
    // to 1000.
    void SetUp() override { package.AllocateMax(4000, 1000); }

    // Lays wire bytes into a receive package, as the layer below does.
    void Receive(CWEVOPackage* target, const std::vector<unsigned char>& wire)
    {
        // No head room is reserved: the data area starts at the received header itself.
        target->AllocateMax(static_cast<int>(wire.size()) + 16, 0);
        target->Reset();
        // Skipping memcpy for an empty wire keeps it from being given the null pointer that an
        // empty vector's data() may return.
        if (!wire.empty())
            std::memcpy(target->Address(), wire.data(), wire.size());
        // Truncate sets Length to exactly the wire size, and ValidPackage compares that size with
        // the header's content length.
        target->Truncate(static_cast<int>(wire.size()));
    }

    CWEVOPackage package;
};
} // namespace

TEST_F(WEVOPackageFixture, HeaderRecordIsTwentyBytesAndSwapsBothWays)
{
    // The 20 bytes are 1+1+2+4+4+2+2+4, for Version, Chain, SequenceSeries, TID, SequenceNo,
    // FieldCount, ContentLength and RequestID, with no padding.
    EXPECT_EQ(20u, sizeof(TWEVOHeader));
    TWEVOHeader header;
    header.Version = 0x11;
    header.Chain = 'L';
    header.SequenceSeries = 0x0102;
    header.TID = 0x03040506;
    header.SequenceNo = 0x0708090A;
    header.FieldCount = 0x0B0C;
    header.ContentLength = 0x0D0E;
    header.RequestID = 0x0F101112;
    TWEVOHeader copy = header;
    // ChangeEndian reverses each multi-byte field in place. On a little-endian host this gives the
    // big-endian bytes below, and a second call restores the record.
    copy.ChangeEndian();
    const unsigned char expected[20] = {0x11, 'L',  0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                        0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12};
    EXPECT_EQ(0, std::memcmp(&copy, expected, 20));
    copy.ChangeEndian();
    EXPECT_EQ(0, std::memcmp(&copy, &header, 20));

    char wire[20];
    // ToWire writes the same big-endian bytes to a buffer and leaves the record as it was.
    // FromWire reads them back into host order.
    header.ToWire(wire);
    EXPECT_EQ(0, std::memcmp(wire, expected, 20));
    TWEVOHeader parsed;
    parsed.FromWire(wire);
    EXPECT_EQ(0, std::memcmp(&parsed, &header, 20));
}

TEST_F(WEVOPackageFixture, PrepareEmptiesTheDataAndSetsTheIdentity)
{
    package.PreparePackage(0x100A, 'L', WEVO_VERSION);
    // The field and identity set here must all be gone after the second PreparePackage.
    char* area = package.AddField(0x0001, 3);
    ASSERT_NE(nullptr, area);
    package.SetRequestID(9);
    package.SetSequenceNo(4);
    package.PreparePackage(0x2001, 'C', 0x10);
    // After the second PreparePackage, the data length is 0 and the head room is back at 1000.
    // Only the TID, chain and version passed in remain, while request id, sequence number and
    // active id are 0.
    EXPECT_EQ(0, package.Length());
    EXPECT_EQ(1000, package.GetHeadRoom());
    EXPECT_EQ(0x2001u, package.GetTID());
    EXPECT_EQ('C', package.GetChain());
    EXPECT_EQ(0x10, package.GetVersion());
    EXPECT_EQ(0u, package.GetRequestID());
    EXPECT_EQ(0u, package.GetSequenceNo());
    EXPECT_EQ(0, package.GetActiveID());
}

TEST_F(WEVOPackageFixture, MakePackageWritesTheHeaderByteForByte)
{
    // A request with TID 0x100A, request id 5 and one field of 16 data bytes,
    // sent as the first package of series 1.
    package.PreparePackage(0x100A, 'L', WEVO_VERSION);
    package.SetRequestID(5);
    char* area = package.AddField(0x0042, 16);
    ASSERT_NE(nullptr, area);
    std::memset(area, 'x', 16);
    package.SetSequenceSeries(1);
    package.SetSequenceNo(1);
    // MakePackage returns 0 and grows the package by 20 header bytes taken from the head room.
    ASSERT_EQ(0, package.MakePackage());
    // 40 = 20 header bytes + 4 field-header bytes + 16 data bytes. The content length 0x14 = 20
    // counts the field header and data, not the package header.
    ASSERT_EQ(40, package.Length());
    const std::vector<unsigned char> header = {0x11, 0x4C, 0x00, 0x01, 0x00, 0x00, 0x10, 0x0A, 0x00, 0x00,
                                               0x00, 0x01, 0x00, 0x01, 0x00, 0x14, 0x00, 0x00, 0x00, 0x05};
    EXPECT_EQ(header, Bytes(package.Address(), 20));
    // The field header follows: id 0x0042, big-endian, in bytes 20-21 and length 16 in bytes
    // 22-23.
    EXPECT_EQ(0x00, static_cast<unsigned char>(package.Address()[20]));
    EXPECT_EQ(0x42, static_cast<unsigned char>(package.Address()[21]));
    EXPECT_EQ(16, package.Address()[23]);
    // The record itself stays in host order.
    EXPECT_EQ(1u, package.GetWEVOHeader()->FieldCount);
    EXPECT_EQ(20u, package.GetWEVOHeader()->ContentLength);
}

TEST_F(WEVOPackageFixture, MakePackageOfAnEmptyPackageAndRoundTrip)
{
    package.PreparePackage(0x3000, 'L', WEVO_VERSION);
    ASSERT_EQ(0, package.MakePackage());
    ASSERT_EQ(20, package.Length());
    // Bytes 12-15 hold the field count and content length, both 0 when there are no fields.
    EXPECT_EQ(0, package.Address()[12]);
    EXPECT_EQ(0, package.Address()[13]);
    EXPECT_EQ(0, package.Address()[14]);
    EXPECT_EQ(0, package.Address()[15]);

    CWEVOPackage received;
    Receive(&received, Bytes(package.Address(), package.Length()));
    // ValidPackage returns the whole unit's size, 20 here, and strips the header, leaving a data
    // length of 0.
    EXPECT_EQ(20, received.ValidPackage());
    EXPECT_EQ(0, received.Length());
    EXPECT_EQ(0x3000u, received.GetTID());
}

TEST_F(WEVOPackageFixture, MakePackageCountsEveryField)
{
    package.PreparePackage(0x100A, 'L', WEVO_VERSION);
    for (int i = 0; i < 5; i++)
        ASSERT_NE(nullptr, package.AddField(static_cast<uint16_t>(i), static_cast<uint16_t>(i * 3)));
    ASSERT_EQ(0, package.MakePackage());
    EXPECT_EQ(5u, package.GetWEVOHeader()->FieldCount);
    // The field lengths 0, 3, 6, 9 and 12 make 30 data bytes, and each field adds 4 header bytes:
    // 20 + 20 + 30 = 70.
    EXPECT_EQ(20 + 5 * 4 + 30, package.Length());
}

TEST_F(WEVOPackageFixture, MakePackageWithoutHeaderRoomFailsAndChangesNothing)
{
    CWEVOPackage small;
    // The head room is 19 bytes, one short of the header.
    small.AllocateMax(100, 19);
    small.PreparePackage(1, 'L', WEVO_VERSION);
    ASSERT_NE(nullptr, small.AddField(1, 4));
    char* before = small.Address();
    // When MakePackage fails, it moves neither the start nor the length. Length stays 8: the
    // field's 4 header bytes and 4 data bytes.
    EXPECT_EQ(-1, small.MakePackage());
    EXPECT_EQ(before, small.Address());
    EXPECT_EQ(8, small.Length());

    CWEVOPackage exact;
    // Exactly 20 bytes of head room is enough.
    exact.AllocateMax(100, 20);
    exact.PreparePackage(1, 'L', WEVO_VERSION);
    EXPECT_EQ(0, exact.MakePackage());
}

TEST_F(WEVOPackageFixture, ValidPackageStripsTheHeaderAndLeavesItInFront)
{
    package.PreparePackage(0x7, 'C', 0x00);
    package.SetRequestID(0xDEADBEEF);
    package.SetSequenceSeries(3);
    package.SetSequenceNo(0x01020304);
    std::memcpy(package.AddField(0x10, 2), "ab", 2);
    std::memcpy(package.AddField(0x10, 1), "c", 1);
    ASSERT_EQ(0, package.MakePackage());
    std::vector<unsigned char> wire = Bytes(package.Address(), package.Length());

    CWEVOPackage received;
    Receive(&received, wire);
    // ValidPackage returns the whole unit's size; afterwards Length counts only the fields.
    ASSERT_EQ(static_cast<int>(wire.size()), received.ValidPackage());
    EXPECT_EQ(static_cast<int>(wire.size()) - 20, received.Length());
    // The active id comes from the header's sequence series, 3 here.
    EXPECT_EQ(3, received.GetActiveID());
    EXPECT_EQ(0x7u, received.GetTID());
    EXPECT_EQ('C', received.GetChain());
    EXPECT_EQ(0, received.GetVersion());
    EXPECT_EQ(0x01020304u, received.GetSequenceNo());
    EXPECT_EQ(0xDEADBEEFu, received.GetRequestID());
    EXPECT_EQ(2u, received.GetWEVOHeader()->FieldCount);
    // The whole package can be exposed again.
    ASSERT_NE(nullptr, received.Push(20));
    EXPECT_EQ(wire, Bytes(received.Address(), received.Length()));
}

// Every malformed unit: -1 for a short header, -2 for a length or field
// count that does not describe the bytes.
TEST_F(WEVOPackageFixture, ValidPackageChecksEveryLength)
{
    struct Case
    {
        const char* name;
        int contentBytes;  // bytes actually behind the header
        int contentLength; // what the header says
        int fieldCount;    // what the header says
        int expected;
    };
    // The content used: one field FID 1, length 2, "ab" (6 bytes), then
    // filler bytes when contentBytes exceeds 6.
    const Case cases[] = {
        {"exact", 6, 6, 1, 26},
        {"length says one byte more", 6, 7, 1, -2},
        {"length says one byte less", 6, 5, 1, -2},
        {"extra bytes after the content", 7, 6, 1, -2},
        {"count too high is not compared", 6, 6, 2, 26},
        {"count too low is not compared", 6, 6, 0, 26},
        {"field running past the content is left to the reader", 5, 5, 1, 25},
        {"header fragment after a field is left to the reader", 8, 8, 1, 28},
        {"header fragment counted", 8, 8, 2, 28},
        {"length at its maximum", 6, 0xFFFF, 1, -2},
    };
    // The cases show the rules. The result is 20 plus the content length only when the content
    // length equals the bytes behind the header; otherwise it is -2. The field count is never
    // compared and the fields are not walked, so a field cut after one of its 2 data bytes still
    // gives 25. 0xFFFF fails like any other mismatch.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> wire(20, 0);
        // Bytes 12-13 hold the field count and bytes 14-15 the content length, both big-endian;
        // the rest of the header stays zero.
        wire[12] = static_cast<unsigned char>(c.fieldCount >> 8);
        wire[13] = static_cast<unsigned char>(c.fieldCount);
        wire[14] = static_cast<unsigned char>(c.contentLength >> 8);
        wire[15] = static_cast<unsigned char>(c.contentLength);
        const unsigned char field[6] = {0x00, 0x01, 0x00, 0x02, 'a', 'b'};
        for (int i = 0; i < c.contentBytes; i++)
            wire.push_back(i < 6 ? field[i] : 0x00);
        CWEVOPackage received;
        Receive(&received, wire);
        char* start = received.Address();
        EXPECT_EQ(c.expected, received.ValidPackage());
        // A refused unit keeps its start: nothing is stripped.
        if (c.expected < 0) {
            EXPECT_EQ(start, received.Address());
        }
    }
}

TEST_F(WEVOPackageFixture, ShortUnitsAreIncomplete)
{
    // Fewer than 20 bytes is an incomplete header, -1, which is kept apart from the -2 of a length
    // mismatch.
    for (int length : {0, 1, 19}) {
        CWEVOPackage received;
        Receive(&received, std::vector<unsigned char>(static_cast<size_t>(length), 0));
        EXPECT_EQ(-1, received.ValidPackage()) << length;
    }
    CWEVOPackage received;
    Receive(&received, std::vector<unsigned char>(20, 0));
    EXPECT_EQ(20, received.ValidPackage());
    // Twenty bytes whose content length says 1.
    std::vector<unsigned char> wire(20, 0);
    // The content length says 1, but no byte follows the header.
    wire[15] = 1;
    Receive(&received, wire);
    EXPECT_EQ(-2, received.ValidPackage());
}

TEST_F(WEVOPackageFixture, AnyVersionAndChainFlagIsAccepted)
{
    // The version and chain bytes are carried as given, '\0' included, without any check.
    for (int version : {0, 0x11, 0xFF}) {
        for (char chain : {'L', 'C', '\0'}) {
            std::vector<unsigned char> wire(20, 0);
            wire[0] = static_cast<unsigned char>(version);
            wire[1] = static_cast<unsigned char>(chain);
            CWEVOPackage received;
            Receive(&received, wire);
            EXPECT_EQ(20, received.ValidPackage());
            EXPECT_EQ(version, received.GetVersion());
            EXPECT_EQ(chain, received.GetChain());
        }
    }
}

TEST(WEVOCountFields, WholeFieldsOnly)
{
    // The data holds two whole fields, then a 2-byte fragment. The first is id 1 with length 0 (4
    // bytes); the second is id 2 with length 1 and data 'x' (5 bytes, ending at 9).
    const char data[] = {0, 1, 0, 0, 0, 2, 0, 1, 'x', 0, 3};
    EXPECT_EQ(0, CWEVOPackage::CountFields(data, data));
    EXPECT_EQ(1, CWEVOPackage::CountFields(data, data + 4));
    EXPECT_EQ(2, CWEVOPackage::CountFields(data, data + 9));
    // An end inside field 2 (8) or just after the fragment (11) gives -1: any partial field fails
    // the count.
    EXPECT_EQ(-1, CWEVOPackage::CountFields(data, data + 8));
    EXPECT_EQ(-1, CWEVOPackage::CountFields(data, data + 11));
}
