// The generated descriptors of the 433 field structures, checked against the
// schema, and the codec run over every one of them.

#include "SchemaReader.h"

#include "datastruct/CFieldDescribeBuilder.h"
#include "datastruct/CFieldSet.h"
#include "datastruct/CFieldSetIterator.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "support/CodecForms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

TEST(FieldDescribes, EveryDescriptorMatchesTheSchema)
{
    const Schema& schema = TheSchema();
    ASSERT_EQ(433, schema.statedStructures);
    ASSERT_EQ(433u, schema.structures.size());
    ASSERT_EQ(433, kFieldDescribeCount);

    std::set<std::string> names;
    for (size_t i = 0; i < schema.structures.size(); i++) {
        const SchemaStructure& s = schema.structures[i];
        SCOPED_TRACE(s.name);
        EXPECT_TRUE(names.insert(s.name).second) << "duplicate structure";

        // The schema agrees with itself: sizes and count by the layout rule.
        EXPECT_EQ(s.native, s.layoutNative);
        EXPECT_EQ(s.wire, s.layoutWire);
        EXPECT_EQ(s.count, static_cast<int>(s.members.size()));

        // Descriptors are built in schema order.
        const CFieldDescribe* d = g_FieldDescribes[i];
        EXPECT_STREQ(s.name.c_str(), d->GetFieldName());
        EXPECT_EQ(s.fid, d->GetFieldID());
        EXPECT_EQ(s.native, d->GetStructSize());
        EXPECT_EQ(s.wire, d->GetStreamSize());
        ASSERT_EQ(s.count, d->GetMemberCount());

        bool ok = false;
        std::string gbk = Utf8ToGbk(s.description, &ok);
        ASSERT_TRUE(ok) << "no GBK form through iconv";
        ASSERT_LE(gbk.size(), 101u);
        // The whole 102-byte field: the GBK bytes, then zeros.
        std::string stored(d->m_szComment, sizeof(d->m_szComment));
        EXPECT_EQ(gbk + std::string(sizeof(d->m_szComment) - gbk.size(), '\0'), stored);

        for (int k = 0; k < d->GetMemberCount(); k++) {
            const SchemaMember& m = s.members[static_cast<size_t>(k)];
            const TMemberDescribe* slot = d->GetMemberDesc(k);
            SCOPED_TRACE(m.name);
            EXPECT_EQ(m.type, slot->nType);
            EXPECT_EQ(m.nativeOffset, slot->nStructOffset);
            EXPECT_EQ(m.wireOffset, slot->nStreamOffset);
            EXPECT_EQ(m.size, slot->nSize);
            EXPECT_STREQ(m.name.c_str(), slot->szName);
            if (m.stated) {
                EXPECT_EQ(m.statedNative, slot->nStructOffset);
                EXPECT_EQ(m.statedWire, slot->nStreamOffset);
            }
        }
        // Unused slots stay empty.
        if (d->GetMemberCount() < kMaxFieldMembers) {
            EXPECT_EQ(0, d->GetMemberDesc(d->GetMemberCount())->nSize);
        }
    }
}

// Fills a member of a native structure with a value that tells members apart.
void FillMember(char* native, const SchemaMember& m, int index)
{
    char* p = native + m.nativeOffset;
    switch (m.type) {
    case 0:
        for (int b = 0; b < m.size; b++)
            p[b] = static_cast<char>(1 + (index * 31 + b * 7) % 250); // no zero: every byte travels
        break;
    case 1: {
        int16_t v = static_cast<int16_t>(0x0102 + index);
        memcpy(p, &v, 2);
        break;
    }
    case 2: {
        int32_t v = -0x01020304 - index;
        memcpy(p, &v, 4);
        break;
    }
    case 4: {
        double v = index + 0.25;
        memcpy(p, &v, 8);
        break;
    }
    case 5: {
        int64_t v = 0x0102030405060708LL + index;
        memcpy(p, &v, 8);
        break;
    }
    }
}

// The member as it must stand on the wire: characters as they are, numbers
// most significant byte first.
std::string WireForm(const char* native, const SchemaMember& m)
{
    std::string bytes(native + m.nativeOffset, static_cast<size_t>(m.size));
    if (m.type != 0)
        return std::string(bytes.rbegin(), bytes.rend()); // x86-64 is little-endian
    return bytes;
}

// What a member-by-member decoder leaves in the structure after receiving
// length bytes of the wire form: each member received whole is copied (in
// wire order); the first one missing or cut, and every native byte from its
// place on, become zero; the rest stays as it was.
std::vector<char> ReferenceDecode(const SchemaStructure& s, const char* native, const std::vector<char>& before,
                                  int length)
{
    std::vector<char> out(before);
    for (const SchemaMember& m : s.members) {
        if (m.wireOffset + m.size > length) {
            std::fill(out.begin() + m.nativeOffset, out.end(), 0);
            break;
        }
        memcpy(out.data() + m.nativeOffset, native + m.nativeOffset, static_cast<size_t>(m.size));
    }
    return out;
}

// The catalogue-wide codec tests run with the tables, the 16-byte shuffles
// (straight-line code) and the same as a loop over the chunk table, the
// 32-byte shuffles and the byte permutes, so that no form goes untested on a
// machine that has it.
class FieldDescribesPath : public ::testing::TestWithParam<CFieldDescribe::TCodecPath>
{
protected:
    void SetUp() override
    {
        if (!CFieldDescribe::SetCodecPath(GetParam()))
            GTEST_SKIP() << "this processor lacks this form of the codec";
    }
    void TearDown() override { CFieldDescribe::SetCodecPath(CFieldDescribe::CODEC_AUTO); }
};

TEST_P(FieldDescribesPath, EveryDescriptorPacksAndUnpacksEveryReceivedLength)
{
    const Schema& schema = TheSchema();
    int shuffled = 0;
    int straight = 0;
    int permuted = 0;
    int longerOnSixteenOrMore = 0;
    for (size_t i = 0; i < schema.structures.size(); i++) {
        const SchemaStructure& s = schema.structures[i];
        const CFieldDescribe* d = g_FieldDescribes[i];
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.native, d->GetStructSize());
        if (GetParam() == CFieldDescribe::CODEC_TABLES) {
            ASSERT_FALSE(d->UsesShuffle());
        }
        if (d->UsesShuffle())
            shuffled++;
        // Every descriptor of the catalogue has its straight-line code, and
        // runs it wherever it runs the 16-byte shuffles.
        EXPECT_EQ(GetParam() == CFieldDescribe::CODEC_SHUFFLE && d->UsesShuffle(), d->UsesStraightShuffle());
        if (d->UsesStraightShuffle())
            straight++;
        if (d->GetPermuteChunkCount() > 0)
            permuted++;

        std::vector<uint64_t> original((static_cast<size_t>(s.native) + 7) / 8);
        char* native = reinterpret_cast<char*>(original.data());
        memset(native, 0x5A, static_cast<size_t>(s.native));
        for (size_t k = 0; k < s.members.size(); k++)
            FillMember(native, s.members[k], static_cast<int>(k));

        const size_t guard = 16;
        std::vector<char> wire(static_cast<size_t>(s.wire) + guard, static_cast<char>(0xEE));
        d->Pack(native, wire.data());
        for (size_t k = 0; k < s.members.size(); k++) {
            const SchemaMember& m = s.members[k];
            EXPECT_EQ(WireForm(native, m), std::string(wire.data() + m.wireOffset, static_cast<size_t>(m.size)))
                << m.name;
        }
        for (size_t g = 0; g < guard; g++)
            ASSERT_EQ(static_cast<char>(0xEE), wire[static_cast<size_t>(s.wire) + g]) << "wrote past the wire length";

        // Every received length, a few beyond the wire length included (the
        // bytes there are ignored): members received whole are restored,
        // the first one missing and everything behind it are zero, padding
        // is left as it was.
        const std::vector<char> before(static_cast<size_t>(s.native), static_cast<char>(0xA5));
        const std::vector<char> zeros(static_cast<size_t>(s.native), 0);
        std::vector<uint64_t> back(original.size());
        char* decoded = reinterpret_cast<char*>(back.data());
        for (int length = 0; length <= s.wire + 4; length++) {
            memcpy(decoded, before.data(), before.size());
            d->Unpack(decoded, wire.data(), length);
            std::vector<char> expected = ReferenceDecode(s, native, before, length);
            ASSERT_EQ(0, memcmp(expected.data(), decoded, expected.size())) << "received length " << length;
            // The zeroing form: the same, over a structure that was zero.
            memcpy(decoded, before.data(), before.size());
            d->UnpackZeroed(decoded, wire.data(), length);
            expected = ReferenceDecode(s, native, zeros, length);
            ASSERT_EQ(0, memcmp(expected.data(), decoded, expected.size())) << "zeroing, received length " << length;
        }
        if (s.native >= 16)
            longerOnSixteenOrMore++;
    }
    EXPECT_GT(longerOnSixteenOrMore, 0);
    if (GetParam() != CFieldDescribe::CODEC_TABLES) {
        EXPECT_GT(shuffled, 300); // most of the catalogue fits the shuffles
    }
    if (GetParam() == CFieldDescribe::CODEC_SHUFFLE) {
        EXPECT_EQ(shuffled, straight);
    }
    if (GetParam() == CFieldDescribe::CODEC_PERMUTE) {
        EXPECT_GT(permuted, 200); // and most of those with both forms of 64 bytes or more the permutes
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FieldDescribesPath,
                         ::testing::Values(CFieldDescribe::CODEC_TABLES, CFieldDescribe::CODEC_SHUFFLE,
                                           CFieldDescribe::CODEC_SHUFFLE_LOOP, CFieldDescribe::CODEC_WIDE_SHUFFLE,
                                           CFieldDescribe::CODEC_PERMUTE),
                         [](const ::testing::TestParamInfo<CFieldDescribe::TCodecPath>& info) {
                             return info.param == CFieldDescribe::CODEC_TABLES         ? "Tables"
                                    : info.param == CFieldDescribe::CODEC_SHUFFLE      ? "Shuffle"
                                    : info.param == CFieldDescribe::CODEC_SHUFFLE_LOOP ? "ShuffleLoop"
                                    : info.param == CFieldDescribe::CODEC_WIDE_SHUFFLE ? "WideShuffle"
                                                                                       : "Permute";
                         });

TEST(FieldDescribes, ExchangeSequencePacksAsTheExampleShows)
{
    CZEBExchangeSequenceField field;
    memset(&field, 0, sizeof(field));
    strcpy(field.ExchangeID, "SSE");
    field.SequenceNo = 1;
    field.MarketStatus = '0';
    char wire[14];
    g_CZEBExchangeSequenceFieldDescribe.Pack(&field, wire);
    const char expected[14] = {'S', 'S', 'E', 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, '0'};
    EXPECT_EQ(0, memcmp(expected, wire, sizeof(wire)));
    EXPECT_EQ(14, g_CZEBExchangeSequenceFieldDescribe.GetStreamSize());
}

TEST(FieldDescribes, SingleNumbersPackBigEndian)
{
    CZEBQryFrontStatusField status;
    status.FrontID = 0x01020304;
    unsigned char four[4];
    g_CZEBQryFrontStatusFieldDescribe.Pack(&status, reinterpret_cast<char*>(four));
    EXPECT_EQ(0x01, four[0]);
    EXPECT_EQ(0x04, four[3]);

    CZEBMarketDataLastMatchField match;
    memset(&match, 0, sizeof(match));
    match.BigVolume = 1;
    unsigned char wire[36];
    g_CZEBMarketDataLastMatchFieldDescribe.Pack(&match, reinterpret_cast<char*>(wire));
    const unsigned char one[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(0, memcmp(one, wire + 28, 8));
}

TEST(FieldDescribes, ShortFieldsZeroTheMissingMembers)
{
    // Response information of 4 bytes: ErrorID only.
    CZEBRspInfoField info;
    info.ErrorID = 7;
    strcpy(info.ErrorMsg, "message");
    char wire[85];
    g_CZEBRspInfoFieldDescribe.Pack(&info, wire);
    CZEBRspInfoField decoded;
    memset(&decoded, 0x33, sizeof(decoded));
    g_CZEBRspInfoFieldDescribe.Unpack(&decoded, wire, 4);
    EXPECT_EQ(7, decoded.ErrorID);
    for (char c : decoded.ErrorMsg)
        ASSERT_EQ(0, c);
    g_CZEBRspInfoFieldDescribe.Unpack(&decoded, wire, 85);
    EXPECT_STREQ("message", decoded.ErrorMsg);

    // A maximum-order-volume answer of 62 bytes: BrokerID to MaxVolume.
    CZEBQryMaxOrderVolumeField volume;
    memset(&volume, 0, sizeof(volume));
    strcpy(volume.BrokerID, "B");
    strcpy(volume.ExchangeID, "SSE");
    strcpy(volume.InvestUnitID, "U");
    volume.HedgeFlag = '1';
    volume.MaxVolume = 99;
    char volumeWire[88];
    g_CZEBQryMaxOrderVolumeFieldDescribe.Pack(&volume, volumeWire);
    CZEBQryMaxOrderVolumeField got;
    memset(&got, 0x44, sizeof(got));
    g_CZEBQryMaxOrderVolumeFieldDescribe.Unpack(&got, volumeWire, 62);
    EXPECT_STREQ("B", got.BrokerID);
    EXPECT_EQ('1', got.HedgeFlag);
    EXPECT_EQ(99, got.MaxVolume);
    const char* tail = reinterpret_cast<const char*>(&got) + offsetof(CZEBQryMaxOrderVolumeField, ExchangeID);
    for (size_t b = offsetof(CZEBQryMaxOrderVolumeField, ExchangeID); b < sizeof(got); b++, tail++)
        ASSERT_EQ(0, *tail) << "byte " << b;
    g_CZEBQryMaxOrderVolumeFieldDescribe.Unpack(&got, volumeWire, 88);
    EXPECT_STREQ("SSE", got.ExchangeID);
    EXPECT_STREQ("U", got.InvestUnitID);

    // A trading account of 386 bytes: all but the last double.
    CZEBTradingAccountField account;
    memset(&account, 0, sizeof(account));
    strcpy(account.BrokerID, "B");
    account.SpecProductExchangeMargin = 2.5;
    account.OptionValue = 3.5;
    std::vector<char> accountWire(static_cast<size_t>(g_CZEBTradingAccountFieldDescribe.GetStreamSize()));
    ASSERT_EQ(394u, accountWire.size());
    g_CZEBTradingAccountFieldDescribe.Pack(&account, accountWire.data());
    CZEBTradingAccountField short386;
    memset(&short386, 0x11, sizeof(short386));
    g_CZEBTradingAccountFieldDescribe.Unpack(&short386, accountWire.data(), 386);
    EXPECT_STREQ("B", short386.BrokerID);
    EXPECT_EQ(2.5, short386.SpecProductExchangeMargin);
    EXPECT_EQ(0.0, short386.OptionValue);
}

TEST(FieldDescribes, ArbitraryBytesInCharacterMembersPassUnchanged)
{
    CZEBUserSystemInfoField info;
    memset(&info, 0, sizeof(info));
    for (size_t b = 0; b < sizeof(info.ClientSystemInfo); b++)
        info.ClientSystemInfo[b] = static_cast<char>(b * 37); // zeros and high bytes among them
    info.ClientSystemInfoLen = static_cast<int32_t>(sizeof(info.ClientSystemInfo));
    std::vector<char> wire(static_cast<size_t>(g_CZEBUserSystemInfoFieldDescribe.GetStreamSize()));
    g_CZEBUserSystemInfoFieldDescribe.Pack(&info, wire.data());
    CZEBUserSystemInfoField back;
    memset(&back, 0x7F, sizeof(back));
    g_CZEBUserSystemInfoFieldDescribe.Unpack(&back, wire.data(), static_cast<int>(wire.size()));
    EXPECT_EQ(0, memcmp(info.ClientSystemInfo, back.ClientSystemInfo, sizeof(info.ClientSystemInfo)));
    EXPECT_EQ(info.ClientSystemInfoLen, back.ClientSystemInfoLen);
}

TEST(FieldDescribes, TenFieldIdentifiersBelongToTwoStructuresEach)
{
    const std::map<uint16_t, std::set<std::string>> expected = {
        {0x0001, {"CZEBExchangeField", "CZEBInputInternalTransferField"}},
        {0x0003, {"CZEBInstrumentField", "CZEBInternalTransferField"}},
        {0x0004, {"CZEBBrokerField", "CZEBRtnInternalTransferField"}},
        {0x0005, {"CZEBReqQryInternalFundServerField", "CZEBTraderField"}},
        {0x0006, {"CZEBInternalFundServerField", "CZEBInvestorField"}},
        {0x0007, {"CZEBQryInternalTransferField", "CZEBTradingCodeField"}},
        {0x0008, {"CZEBPartBrokerField", "CZEBQryOptFutInvestorMapField"}},
        {0x0009, {"CZEBOptFutInvestorMapField", "CZEBSuperUserField"}},
        {0x0012, {"CZEBDepthMarketDataField", "CZEBNtfQryFutureTradingAccountField"}},
        {0x282C, {"CZEBDayEndFileReadyField", "CZEBRspDayEndFileReadyField"}},
    };
    std::map<uint16_t, std::set<std::string>> byFid;
    for (CFieldDescribe* d : g_FieldDescribes)
        byFid[d->GetFieldID()].insert(d->GetFieldName());
    std::map<uint16_t, std::set<std::string>> shared;
    for (const auto& kv : byFid) {
        if (kv.second.size() > 1)
            shared.insert(kv);
    }
    EXPECT_EQ(expected, shared);
    EXPECT_EQ(433u - 10u, byFid.size());
    EXPECT_EQ(0x0000, g_CZEBRspInfoFieldDescribe.GetFieldID());

    // The two day-end structures have the same members too.
    const CFieldDescribe& a = g_CZEBDayEndFileReadyFieldDescribe;
    const CFieldDescribe& b = g_CZEBRspDayEndFileReadyFieldDescribe;
    ASSERT_EQ(a.GetMemberCount(), b.GetMemberCount());
    for (int k = 0; k < a.GetMemberCount(); k++)
        EXPECT_EQ(0, memcmp(a.GetMemberDesc(k), b.GetMemberDesc(k), sizeof(TMemberDescribe)));
    EXPECT_NE(std::string(a.GetFieldName()), b.GetFieldName());
}

// The catalogue's descriptors are computed by the compiler; each must code
// exactly like the same descriptor built at run time member by member, on
// the widest form, the tables and the 16-byte shuffles (where the
// catalogue's descriptor runs its straight-line code and the other the loop
// over its chunk table), for whole and cut wire forms.
TEST(FieldDescribes, CompiledDescriptorsCodeLikeOnesBuiltAtRunTime)
{
    const kqtest::TCodecForms processor = kqtest::ProcessorCodecForms();
    for (CFieldDescribe::TCodecPath path :
         {CFieldDescribe::CODEC_AUTO, CFieldDescribe::CODEC_TABLES, CFieldDescribe::CODEC_SHUFFLE}) {
        if (!CFieldDescribe::SetCodecPath(path))
            continue; // a processor without the 16-byte shuffles
        for (const CFieldDescribe* d : g_FieldDescribes) {
            SCOPED_TRACE(d->GetFieldName());
            std::unique_ptr<CFieldDescribeBuilder> built(new CFieldDescribeBuilder(
                d->GetFieldID(), d->GetStructSize(), d->GetFieldName(), d->GetComment(), nullptr));
            for (int k = 0; k < d->GetMemberCount(); k++) {
                const TMemberDescribe* m = d->GetMemberDesc(k);
                built->SetupMember(m->nType, m->nStructOffset, m->nSize, m->szName);
            }
            ASSERT_EQ(built->GetStreamSize(), d->GetStreamSize());
            ASSERT_EQ(built->GetMemberCount(), d->GetMemberCount());
            EXPECT_EQ(built->UsesShuffle(), d->UsesShuffle());
            EXPECT_FALSE(built->UsesStraightShuffle());
            const bool straight = path == CFieldDescribe::CODEC_SHUFFLE ||
                                  (path == CFieldDescribe::CODEC_AUTO && processor.StraightByDefault());
            EXPECT_EQ(straight && d->UsesShuffle(), d->UsesStraightShuffle());
            const size_t native = static_cast<size_t>(d->GetStructSize());
            const size_t wire = static_cast<size_t>(d->GetStreamSize());
            std::vector<char> in(std::max(native, wire));
            for (size_t i = 0; i < in.size(); i++)
                in[i] = static_cast<char>(i * 37 + 11);
            std::vector<char> a(wire, 0), b(wire, 0);
            d->Pack(in.data(), a.data());
            built->Pack(in.data(), b.data());
            EXPECT_EQ(a, b) << "pack";
            for (int length : {static_cast<int>(wire), static_cast<int>(wire / 2)}) {
                std::vector<char> x(native, 'x'), y(native, 'x');
                d->Unpack(x.data(), in.data(), length);
                built->Unpack(y.data(), in.data(), length);
                EXPECT_EQ(x, y) << "unpack of " << length;
                std::vector<char> zx(native, 'z'), zy(native, 'z');
                d->UnpackZeroed(zx.data(), in.data(), length);
                built->UnpackZeroed(zy.data(), in.data(), length);
                EXPECT_EQ(zx, zy) << "zeroing unpack of " << length;
            }
        }
    }
    CFieldDescribe::SetCodecPath(CFieldDescribe::CODEC_AUTO);
}

TEST(FieldDescribes, TheFieldIdentifierAloneDoesNotTellASharedPairApart)
{
    // A field packed as an internal transfer input is found by a filter for
    // the exchange structure: only the 16-bit identifier is compared.
    CZEBInputInternalTransferField transfer;
    memset(&transfer, 0, sizeof(transfer));
    strcpy(transfer.BrokerID, "B1");
    CFieldSet set;
    set.AllocateMax(1000, 0);
    set.Reset();
    set.Truncate(0);
    ASSERT_GE(set.AddStruct(&g_CZEBInputInternalTransferFieldDescribe, &transfer), 0);

    CFieldSetIterator it;
    it.InitFiltered(set.Address(), set.GetEnd(), &g_CZEBExchangeFieldDescribe);
    ASSERT_TRUE(it.HasCurrent());
    EXPECT_EQ(0x0001, it.m_nCurrentFID);
    EXPECT_EQ(g_CZEBInputInternalTransferFieldDescribe.GetStreamSize(), it.m_nCurrentLength);

    CZEBInputInternalTransferField back;
    EXPECT_EQ(g_CZEBInputInternalTransferFieldDescribe.GetStreamSize(),
              it.RetrieveAs(&g_CZEBInputInternalTransferFieldDescribe, &back));
    EXPECT_STREQ("B1", back.BrokerID);
    it.Next();
    EXPECT_FALSE(it.HasCurrent());
}

} // namespace
