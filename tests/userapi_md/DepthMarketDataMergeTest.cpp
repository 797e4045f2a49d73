// The depth-market-data storage: full records, incremental updates per
// field, text records of the UDP and multicast receivers, and the index.

#include "fieldcatalogue/TPackageDefine.h"
#include "fieldcatalogue/TPackageFieldDefine.h"
#include "userapi_marshal/UserTestKit.h"
#include "userapi_se/md/CDepthMarketDataBook.h"
#include "userapi_se/md/CQuarnTopicDepthMarketDataStorage.h"
#include "userapi_se/md/DepthMarketDataMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// Linear search of the descriptor's members by exact name; nullptr when absent, which the tests
// assert on before dereferencing.
const TMemberDescribe* MemberByName(const CFieldDescribe& describe, const std::string& name)
{
    for (int i = 0; i < describe.GetMemberCount(); ++i)
        if (name == describe.GetMemberDesc(i)->szName)
            return describe.GetMemberDesc(i);
    return nullptr;
}

// Fills every member of a native structure with a value of its own: texts
// "<tag><index>", numbers 1000 * seed + index (+0.25 for doubles).
void FillDistinct(const CFieldDescribe& describe, void* native, int seed)
{
    char* base = static_cast<char*>(native);
    for (int i = 0; i < describe.GetMemberCount(); ++i) {
        const TMemberDescribe* m = describe.GetMemberDesc(i);
        char* at = base + m->nStructOffset;
        // Members of a type other than these four are left as they were.
        switch (m->nType) {
        case FT_CHAR: {
            // Texts become S<seed>M<index>, e.g. seed 7, member 2 gives "S7M2"; the memset and a
            // copy of at most nSize - 1 bytes keep a terminator even when the text is longer than
            // the member.
            std::string text = "S" + std::to_string(seed) + "M" + std::to_string(i);
            std::memset(at, 0, static_cast<size_t>(m->nSize));
            std::memcpy(at, text.data(), std::min(text.size(), static_cast<size_t>(m->nSize - 1)));
            break;
        }
        case FT_INT: {
            // Adding the member index makes every number differ per member: seed 7, index 3 gives
            // 7003.
            int32_t v = 1000 * seed + i;
            std::memcpy(at, &v, 4);
            break;
        }
        case FT_INT64: {
            // The base puts the value above 32 bits: seed 7, index 3 gives 5000007003.
            int64_t v = 5000000000LL + 1000 * seed + i;
            std::memcpy(at, &v, 8);
            break;
        }
        case FT_DOUBLE: {
            // Seed 7, index 3 gives 7003.25, a value that is not a whole number.
            double v = 1000.0 * seed + i + 0.25;
            std::memcpy(at, &v, 8);
            break;
        }
        }
    }
}

bool MemberIsZero(const void* native, const TMemberDescribe* m)
{
    const char* at = static_cast<const char*>(native) + m->nStructOffset;
    // Texts are checked over their whole width, FT_INT over 4 bytes and any other type over 8; one
    // non-zero byte makes the member count as written.
    int size = m->nType == FT_CHAR ? m->nSize : (m->nType == FT_INT ? 4 : 8);
    for (int i = 0; i < size; ++i)
        if (at[i] != 0)
            return false;
    return true;
}

bool MemberEquals(const void* a, const TMemberDescribe* ma, const void* b, const TMemberDescribe* mb)
{
    const char* pa = static_cast<const char*>(a) + ma->nStructOffset;
    const char* pb = static_cast<const char*>(b) + mb->nStructOffset;
    // Texts compare by strncmp over the width, so bytes behind the terminator do not matter, and
    // the widths must match; numbers compare bytewise over 4 or 8 bytes and their types must
    // match.
    if (ma->nType == FT_CHAR)
        return ma->nSize == mb->nSize && std::strncmp(pa, pb, static_cast<size_t>(ma->nSize)) == 0;
    int size = ma->nType == FT_INT ? 4 : 8;
    return ma->nType == mb->nType && std::memcmp(pa, pb, static_cast<size_t>(size)) == 0;
}

CZEBMarketDataUpdateTimeField UpdateTime(const char* instrument, const char* exchange)
{
    CZEBMarketDataUpdateTimeField f;
    // Zeroed first so that the bytes behind each text terminator are zero; the fixed time values
    // set below are the ones the tests later expect in the stored record.
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.InstrumentID, instrument);
    std::strcpy(f.ExchangeID, exchange);
    std::strcpy(f.UpdateTime, "09:30:01");
    f.UpdateMillisec = 500;
    std::strcpy(f.ActionDay, "20240910");
    std::strcpy(f.SendingTime, "09:30:01.502");
    return f;
}

// Wraps a CReceivedPackage with TID 0xF103, chain 'L' and request ID 0, and adds native structures
// through AddStruct; the explicit constructor puts the update-time field first.
class CUpdate
{
public:
    explicit CUpdate(const CZEBMarketDataUpdateTimeField& time) : m_Package(0xF103, 'L', 0)
    {
        Add(g_CZEBMarketDataUpdateTimeFieldDescribe, &time);
    }
    CUpdate() : m_Package(0xF103, 'L', 0) {}
    CUpdate& Add(const CFieldDescribe& describe, const void* native)
    {
        // AddStruct must return 0; a failure is recorded as a test failure, but the chain goes on.
        EXPECT_EQ(m_Package.Get()->AddStruct(&describe, native), 0);
        return *this;
    }
    CWEVOPackage& Get() { return *m_Package.Get(); }

private:
    CReceivedPackage m_Package;
};

CZEBDepthMarketDataField FullRecord(const char* instrument, const char* exchange)
{
    CZEBDepthMarketDataField f;
    // Every member gets a distinct seed-3 value; then the key texts are zeroed and replaced, so
    // the record is filed under the given instrument and exchange.
    FillDistinct(g_CZEBDepthMarketDataFieldDescribe, &f, 3);
    std::memset(f.InstrumentID, 0, sizeof(f.InstrumentID));
    std::memset(f.ExchangeID, 0, sizeof(f.ExchangeID));
    std::strcpy(f.InstrumentID, instrument);
    std::strcpy(f.ExchangeID, exchange);
    return f;
}

// Members the update-time field writes itself; the group tests allow these to be non-zero besides
// the group's own members.
const std::vector<std::string> kUpdateTimeMembers = {"InstrumentID", "UpdateTime", "UpdateMillisec",
                                                     "ActionDay",    "ExchangeID", "SendingTime"};

// One group field: its field ID, its descriptor, and the names of exactly its members as they are
// named in the full record (the count is checked against the descriptor).
struct TGroupCase
{
    uint16_t fid;
    const CFieldDescribe* describe;
    std::vector<std::string> members;
};

// Names a parameter by its field ID in hex in gtest output, e.g. field 0x2431.
void PrintTo(const TGroupCase& c, std::ostream* os)
{
    *os << "field 0x" << std::hex << std::uppercase << c.fid << std::dec;
}

class GroupMerge : public ::testing::TestWithParam<TGroupCase>
{
};

// Each group writes exactly its members into a zero record, by name, and
// nothing else but the update-time members.
TEST_P(GroupMerge, WritesItsMembersAndNothingElse)
{
    const TGroupCase& c = GetParam();
    // The table's ID and member list must agree with the catalogue; otherwise the case would check
    // a different group than it names.
    ASSERT_EQ(c.describe->GetFieldID(), c.fid);
    ASSERT_EQ(c.describe->GetMemberCount(), static_cast<int>(c.members.size()));
    // Zero-initialised, so any bytes FillDistinct leaves alone stay zero before the seed-7 values
    // go in.
    std::vector<char> group(static_cast<size_t>(c.describe->GetStructSize()), 0);
    FillDistinct(*c.describe, group.data(), 7);

    CQuarnTopicDepthMarketDataStorage storage;
    CUpdate update(UpdateTime("IO2409-C-3600", "CFFEX"));
    update.Add(*c.describe, group.data());
    // The instrument is new, so the merge adds one record with Key 0, starting from zeros.
    CQuarnTopicDepthMarketDataField* record = MergeDepthMarketDataUpdate(storage, update.Get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(storage.GetCount(), 1);
    EXPECT_EQ(record->Key, 0);

    const CFieldDescribe& full = g_CZEBDepthMarketDataFieldDescribe;
    // The allowed set starts with the update-time members, and each group member joins it as it is
    // checked.
    std::set<std::string> written(kUpdateTimeMembers.begin(), kUpdateTimeMembers.end());
    for (const std::string& name : c.members) {
        const TMemberDescribe* from = MemberByName(*c.describe, name);
        const TMemberDescribe* to = MemberByName(full, name);
        ASSERT_NE(from, nullptr) << name;
        ASSERT_NE(to, nullptr) << name;
        EXPECT_TRUE(MemberEquals(record, to, group.data(), from)) << name;
        written.insert(name);
    }
    // Any full-record member outside the allowed set must still be zero, which shows the group
    // wrote nothing beyond its own members.
    for (int i = 0; i < full.GetMemberCount(); ++i) {
        const TMemberDescribe* m = full.GetMemberDesc(i);
        if (written.count(m->szName) == 0) {
            EXPECT_TRUE(MemberIsZero(record, m)) << m->szName;
        }
    }
    EXPECT_STREQ(record->UpdateTime, "09:30:01");
    EXPECT_EQ(record->UpdateMillisec, 500);
    EXPECT_STREQ(record->ActionDay, "20240910");
    EXPECT_STREQ(record->SendingTime, "09:30:01.502");
}

// The nine groups with their member names; the first test checks each against the catalogue by
// field ID and member count.
INSTANTIATE_TEST_SUITE_P(
    EveryGroup, GroupMerge,
    ::testing::Values(
        TGroupCase{0x2431,
                   &g_CZEBMarketDataBaseFieldDescribe,
                   {"TradingDay", "PreSettlementPrice", "PreClosePrice", "PreOpenInterest", "PreDelta"}},
        TGroupCase{0x2432,
                   &g_CZEBMarketDataStaticFieldDescribe,
                   {"OpenPrice", "HighestPrice", "LowestPrice", "ClosePrice", "UpperLimitPrice", "LowerLimitPrice",
                    "SettlementPrice", "CurrDelta"}},
        TGroupCase{0x2433,
                   &g_CZEBMarketDataLastMatchFieldDescribe,
                   {"LastPrice", "Volume", "Turnover", "OpenInterest", "BigVolume"}},
        TGroupCase{0x2434,
                   &g_CZEBMarketDataBestPriceFieldDescribe,
                   {"BidPrice1", "BidVolume1", "AskPrice1", "AskVolume1", "CircuitRefPrice"}},
        TGroupCase{0x2435, &g_CZEBMarketDataBid23FieldDescribe, {"BidPrice2", "BidVolume2", "BidPrice3", "BidVolume3"}},
        TGroupCase{0x2436, &g_CZEBMarketDataAsk23FieldDescribe, {"AskPrice2", "AskVolume2", "AskPrice3", "AskVolume3"}},
        TGroupCase{0x2437, &g_CZEBMarketDataBid45FieldDescribe, {"BidPrice4", "BidVolume4", "BidPrice5", "BidVolume5"}},
        TGroupCase{0x2438, &g_CZEBMarketDataAsk45FieldDescribe, {"AskPrice4", "AskVolume4", "AskPrice5", "AskVolume5"}},
        TGroupCase{0x2481, &g_CZEBMarketDataAveragePriceFieldDescribe, {"AveragePrice"}}));

// Every group of an update as the catalogue defines the package, whichever
// the schema lists, writes each record member it carries: the update time
// names a new record with its members, the exchange files the record again
// under its own, any other group follows an update time.
TEST(DepthMarketDataMerge, EveryGroupTheCatalogueDefinesWritesItsMembers)
{
    // Finds the catalogue's definition of package 0xF103; if several entries match, the last one
    // is kept.
    const TPackageDefine* definition = nullptr;
    for (const TPackageDefine& d : PackageDefineTable)
        if (d.nTID == 0xF103)
            definition = &d;
    ASSERT_NE(definition, nullptr);
    // At least two fields are needed: the update time and one group or more.
    ASSERT_GE(definition->nFieldCount, 2);
    const CFieldDescribe& full = g_CZEBDepthMarketDataFieldDescribe;
    for (int i = 0; i < definition->nFieldCount; ++i) {
        const CFieldDescribe& group = *definition->pFieldDefines[i].pFieldDescribe;
        SCOPED_TRACE(group.GetFieldName());
        std::vector<char> native(static_cast<size_t>(group.GetStructSize()), 0);
        FillDistinct(group, native.data(), 7);
        CQuarnTopicDepthMarketDataStorage storage;
        CUpdate update;
        // The update-time group is added alone because it names the record itself; any other group
        // needs an update time in the package to name a record.
        if (&group != &g_CZEBMarketDataUpdateTimeFieldDescribe) {
            CZEBMarketDataUpdateTimeField time = UpdateTime("IO2409-C-3600", "CFFEX");
            update.Add(g_CZEBMarketDataUpdateTimeFieldDescribe, &time);
        }
        update.Add(group, native.data());
        CQuarnTopicDepthMarketDataField* record = MergeDepthMarketDataUpdate(storage, update.Get());
        ASSERT_NE(record, nullptr);
        // Each member of the group, looked up by name in the full record, must hold the value
        // sent; this includes the exchange member when the group files the record under a new
        // exchange.
        for (int m = 0; m < group.GetMemberCount(); ++m) {
            const TMemberDescribe* from = group.GetMemberDesc(m);
            const TMemberDescribe* to = MemberByName(full, from->szName);
            ASSERT_NE(to, nullptr) << from->szName;
            EXPECT_TRUE(MemberEquals(record, to, native.data(), from)) << from->szName;
        }
    }
}

// The wire form of a native group, cut or lengthened to `length` bytes
// (added bytes are 0x5A, which no member may take).
std::vector<char> WireOf(const CFieldDescribe& describe, const void* native, size_t length)
{
    // Packs to the full stream size, then resize cuts or pads with 0x5A; e.g. a 20-byte stream
    // asked for 25 gains five 0x5A bytes at its end.
    std::vector<char> wire(static_cast<size_t>(describe.GetStreamSize()));
    describe.Pack(native, wire.data());
    wire.resize(length, 0x5A);
    return wire;
}

// A group field of any length over a stored record: the members it holds
// whole are written, a member it cuts or misses becomes zero (empty), and
// bytes behind the packed form are ignored.
TEST_P(GroupMerge, AShortFieldZeroesWhatItMissesALongerOneIgnoresTheRest)
{
    const TGroupCase& c = GetParam();
    std::vector<char> stored(static_cast<size_t>(c.describe->GetStructSize()), 0);
    std::vector<char> sent(stored.size(), 0);
    FillDistinct(*c.describe, stored.data(), 7);
    FillDistinct(*c.describe, sent.data(), 9);
    // The last member in descriptor order; the short case keeps only one byte of it.
    const TMemberDescribe* last = c.describe->GetMemberDesc(c.describe->GetMemberCount() - 1);
    size_t size = static_cast<size_t>(c.describe->GetStreamSize());
    // Cut inside the last member, and longer than the packed form.
    for (size_t length : {static_cast<size_t>(last->nStreamOffset) + 1, size + 5}) {
        // Fresh storage for each length, so both cases start from the seed-7 record stored by the
        // first update.
        CQuarnTopicDepthMarketDataStorage storage;
        CUpdate first(UpdateTime("IO2409-C-3600", "CFFEX"));
        first.Add(*c.describe, stored.data());
        ASSERT_NE(MergeDepthMarketDataUpdate(storage, first.Get()), nullptr);
        // Built from raw wire bytes, not AddStruct, so the group can be sent at a length other
        // than its stream size.
        CReceivedPackage update(0xF103, 'L', 0);
        CZEBMarketDataUpdateTimeField time = UpdateTime("IO2409-C-3600", "CFFEX");
        update
            .Field(&g_CZEBMarketDataUpdateTimeFieldDescribe,
                   WireOf(g_CZEBMarketDataUpdateTimeFieldDescribe, &time,
                          static_cast<size_t>(g_CZEBMarketDataUpdateTimeFieldDescribe.GetStreamSize())))
            .Field(c.describe, WireOf(*c.describe, sent.data(), length));
        CQuarnTopicDepthMarketDataField* record = MergeDepthMarketDataUpdate(storage, *update.Get());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(storage.GetCount(), 1);
        const CFieldDescribe& full = g_CZEBDepthMarketDataFieldDescribe;
        for (const std::string& name : c.members) {
            const TMemberDescribe* from = MemberByName(*c.describe, name);
            const TMemberDescribe* to = MemberByName(full, name);
            // Only in the short case is the last member expected to be zero, although the stored
            // record held a seed-7 value there; every other member takes the seed-9 value sent.
            if (length < size && from == last)
                EXPECT_TRUE(MemberIsZero(record, to)) << name << " of " << length << " bytes";
            else
                EXPECT_TRUE(MemberEquals(record, to, sent.data(), from)) << name << " of " << length << " bytes";
        }
    }
}

// The update time names the record from its wire bytes whatever its length:
// cut inside the sending time, that member is left empty; longer, the bytes
// behind it are ignored.
TEST(DepthMarketDataMerge, UpdateTimeOfAnyLengthNamesTheRecord)
{
    const CFieldDescribe& describe = g_CZEBMarketDataUpdateTimeFieldDescribe;
    const TMemberDescribe* sending = MemberByName(describe, "SendingTime");
    ASSERT_NE(sending, nullptr);
    CZEBMarketDataUpdateTimeField time = UpdateTime("IO2409-C-3600", "CFFEX");
    struct TCase
    {
        size_t length;
        const char* sendingTime;
    } cases[] = {{static_cast<size_t>(sending->nStreamOffset) + 4, ""},
                 {static_cast<size_t>(describe.GetStreamSize()), "09:30:01.502"},
                 {static_cast<size_t>(describe.GetStreamSize()) + 7, "09:30:01.502"}};
    for (const TCase& c : cases) {
        CQuarnTopicDepthMarketDataStorage storage;
        CReceivedPackage update(0xF103, 'L', 0);
        update.Field(&describe, WireOf(describe, &time, c.length));
        CQuarnTopicDepthMarketDataField* record = MergeDepthMarketDataUpdate(storage, *update.Get());
        ASSERT_NE(record, nullptr) << c.length;
        // Key 0 with the instrument and exchange from the wire finds the very record the merge
        // returned.
        EXPECT_EQ(storage.Find(0, "IO2409-C-3600", "CFFEX"), record) << c.length;
        EXPECT_STREQ(record->UpdateTime, "09:30:01") << c.length;
        EXPECT_EQ(record->UpdateMillisec, 500) << c.length;
        EXPECT_STREQ(record->ActionDay, "20240910") << c.length;
        EXPECT_STREQ(record->SendingTime, c.sendingTime) << c.length;
    }
}

// Without an update-time field no record is named, so the merge returns nullptr and stores
// nothing.
TEST(DepthMarketDataMerge, UpdateWithoutUpdateTimeChangesNothing)
{
    CQuarnTopicDepthMarketDataStorage storage;
    CZEBMarketDataLastMatchField last;
    FillDistinct(g_CZEBMarketDataLastMatchFieldDescribe, &last, 1);
    CUpdate update;
    update.Add(g_CZEBMarketDataLastMatchFieldDescribe, &last);
    EXPECT_EQ(MergeDepthMarketDataUpdate(storage, update.Get()), nullptr);
    EXPECT_EQ(storage.GetCount(), 0);
}

TEST(DepthMarketDataMerge, UpdateMergesIntoTheStoredFullRecordAndLaterGroupWins)
{
    CQuarnTopicDepthMarketDataStorage storage;
    CZEBDepthMarketDataField full = FullRecord("510050C2409M02500", "SSE");
    StoreFullDepthMarketData(storage, full);

    CZEBMarketDataBestPriceField first, second;
    FillDistinct(g_CZEBMarketDataBestPriceFieldDescribe, &first, 1);
    FillDistinct(g_CZEBMarketDataBestPriceFieldDescribe, &second, 2);
    CZEBMarketDataUpdateTimeField time = UpdateTime("510050C2409M02500", "SSE");
    CUpdate update(time);
    // Two best-price groups in one package: the second, with seed 2, overwrites the first, and the
    // update time between them changes no member.
    update.Add(g_CZEBMarketDataBestPriceFieldDescribe, &first)
        .Add(g_CZEBMarketDataUpdateTimeFieldDescribe, &time) // a second update time is not a group
        .Add(g_CZEBMarketDataBestPriceFieldDescribe, &second);
    update.Get().AddField(0x7777, 3); // unknown fields are skipped

    CQuarnTopicDepthMarketDataField* record = MergeDepthMarketDataUpdate(storage, update.Get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(storage.GetCount(), 1);
    // The three best-price members carry seed-2 values, so the later group won.
    EXPECT_EQ(record->BidPrice1, second.BidPrice1);
    EXPECT_EQ(record->AskVolume1, second.AskVolume1);
    EXPECT_EQ(record->CircuitRefPrice, second.CircuitRefPrice);
    // Untouched members keep the full record's values.
    EXPECT_EQ(record->LastPrice, full.LastPrice);
    EXPECT_EQ(record->BigVolume, full.BigVolume);
    EXPECT_STREQ(record->TradingDay, full.TradingDay);
    EXPECT_STREQ(record->ExchangeInstID, full.ExchangeInstID);
    EXPECT_STREQ(record->UpdateTime, "09:30:01");
}

// Successive updates of one record's texts: an unchanged text stays, a
// changed one is copied under the copying rule whatever stood before (a
// shorter text leaves no byte of the longer one behind it, a text without
// terminator is cut).
TEST(DepthMarketDataMerge, SuccessiveUpdatesRewriteChangedTextsWhole)
{
    CQuarnTopicDepthMarketDataStorage storage;
    struct TStep
    {
        const char* updateTime;
        const char* sendingTime;
    } steps[] = {{"09:30:01", "09:30:01.502"},
                 {"09:30:01", "09:30:01.502"},
                 {"9:31", "9:31.1"},
                 {"9:31", "09:31:00.999"},
                 {"123456789", "1234567890123"}};
    for (const TStep& step : steps) {
        CZEBMarketDataUpdateTimeField time = UpdateTime("IO2409-C-3600", "CFFEX");
        // Copies the text with its terminator when it fits; otherwise only the member's width,
        // with no terminator.
        std::memcpy(time.UpdateTime, step.updateTime,
                    std::min(std::strlen(step.updateTime) + 1, sizeof(time.UpdateTime)));
        std::memcpy(time.SendingTime, step.sendingTime,
                    std::min(std::strlen(step.sendingTime) + 1, sizeof(time.SendingTime)));
        CUpdate update(time);
        CQuarnTopicDepthMarketDataField* record = MergeDepthMarketDataUpdate(storage, update.Get());
        ASSERT_NE(record, nullptr);
        std::string updateTime(step.updateTime), sendingTime(step.sendingTime);
        // The expected value is the text cut to width - 1, the rule the copy keeps.
        updateTime.resize(std::min(updateTime.size(), sizeof(time.UpdateTime) - 1));
        sendingTime.resize(std::min(sendingTime.size(), sizeof(time.SendingTime) - 1));
        EXPECT_STREQ(record->UpdateTime, updateTime.c_str());
        EXPECT_STREQ(record->SendingTime, sendingTime.c_str());
        // Every byte from the end of the expected text to the end of the member must be zero, so
        // bytes left over from an earlier, longer text would fail the check.
        std::vector<char> updateFill(sizeof(time.UpdateTime) - updateTime.size(), 0);
        std::vector<char> sendingFill(sizeof(time.SendingTime) - sendingTime.size(), 0);
        EXPECT_EQ(std::memcmp(record->UpdateTime + updateTime.size(), updateFill.data(), updateFill.size()), 0);
        EXPECT_EQ(std::memcmp(record->SendingTime + sendingTime.size(), sendingFill.data(), sendingFill.size()), 0);
    }
    EXPECT_EQ(storage.GetCount(), 1);
}

// The update time need not lead: groups in front of it are merged too, and
// only the first update time names the record.
TEST(DepthMarketDataMerge, GroupsInFrontOfTheUpdateTimeAreMergedToo)
{
    CQuarnTopicDepthMarketDataStorage storage;
    CZEBMarketDataLastMatchField last;
    CZEBMarketDataBestPriceField best;
    FillDistinct(g_CZEBMarketDataLastMatchFieldDescribe, &last, 1);
    FillDistinct(g_CZEBMarketDataBestPriceFieldDescribe, &best, 2);
    CZEBMarketDataUpdateTimeField time = UpdateTime("IO2412-C-4000", "CFFEX");
    // A second update time for another instrument, with another time, must neither name a record
    // nor have its time merged.
    CZEBMarketDataUpdateTimeField other = UpdateTime("OTHER", "CFFEX");
    std::strcpy(other.UpdateTime, "10:00:00");
    CUpdate update;
    update.Add(g_CZEBMarketDataLastMatchFieldDescribe, &last)
        .Add(g_CZEBMarketDataUpdateTimeFieldDescribe, &time)
        .Add(g_CZEBMarketDataUpdateTimeFieldDescribe, &other)
        .Add(g_CZEBMarketDataBestPriceFieldDescribe, &best);

    CQuarnTopicDepthMarketDataField* record = MergeDepthMarketDataUpdate(storage, update.Get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(storage.GetCount(), 1);
    // Only the first update time's instrument is stored, and the LastMatch group placed before it
    // is still merged.
    EXPECT_EQ(storage.Find(0, "IO2412-C-4000", "CFFEX"), record);
    EXPECT_EQ(record->LastPrice, last.LastPrice);
    EXPECT_EQ(record->Volume, last.Volume);
    EXPECT_EQ(record->BidPrice1, best.BidPrice1);
    EXPECT_STREQ(record->UpdateTime, "09:30:01");
}

// The stored form of a price at the edges: strictly inside the bound it is
// +0.0 (a negative zero too), the bound itself, infinities, the absent
// marker and NaN stay as they are.
TEST(DepthMarketDataMerge, StoredPriceAtTheEdges)
{
    const struct
    {
        double value;
        double stored;
    } cases[] = {
        {0.0, 0.0},          {-0.0, 0.0},         {1e-10, 0.0},          {-1e-10, 0.0},
        {9.99e-10, 0.0},     {-9.99e-10, 0.0},    {DBL_MIN, 0.0},        {-DBL_TRUE_MIN, 0.0},
        {1e-9, 1e-9},        {-1e-9, -1e-9},      {3050.5, 3050.5},      {-2.5, -2.5},
        {DBL_MAX, DBL_MAX},  {-DBL_MAX, -DBL_MAX}, {HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL},
    };
    for (const auto& c : cases) {
        const double stored = StoredPrice(c.value);
        EXPECT_EQ(stored, c.stored) << c.value;
        // signbit checks that -0.0 and tiny negatives become +0.0, which EXPECT_EQ alone cannot
        // tell apart.
        EXPECT_EQ(std::signbit(stored), std::signbit(c.stored)) << c.value;
    }
    // NaN never compares equal, even to itself, so it is checked with isnan instead.
    EXPECT_TRUE(std::isnan(StoredPrice(std::nan(""))));
}

TEST(DepthMarketDataMerge, FullRecordStoresNearZeroDoublesAsZero)
{
    CQuarnTopicDepthMarketDataStorage storage;
    CZEBDepthMarketDataField full = FullRecord("A", "SSE");
    full.LastPrice = 1e-10;
    full.Volume = 0;
    full.BidPrice1 = -5e-10;
    full.AskPrice1 = -5e-10;
    full.OpenPrice = 1e-9; // the bound itself is kept
    full.HighestPrice = -1e-9;
    // The returned pointer is the stored copy, and the near-zero rule applies to that copy only.
    CQuarnTopicDepthMarketDataField* stored = StoreFullDepthMarketData(storage, full);
    EXPECT_EQ(stored->LastPrice, 0.0);
    EXPECT_EQ(stored->BidPrice1, 0.0);
    EXPECT_EQ(stored->AskPrice1, 0.0);
    EXPECT_EQ(stored->OpenPrice, 1e-9);
    EXPECT_EQ(stored->HighestPrice, -1e-9);
    EXPECT_EQ(full.LastPrice, 1e-10); // the caller's record is untouched
    EXPECT_EQ(storage.Find(0, "A", "SSE"), stored);
}

TEST(DepthMarketDataMerge, TextMembersAreCutAndTerminated)
{
    CQuarnTopicDepthMarketDataStorage storage;
    CZEBDepthMarketDataField full = FullRecord("X", "Y");
    std::memset(full.InstrumentID, 'I', sizeof(full.InstrumentID)); // 31 bytes, no terminator
    std::memset(full.ExchangeID, 'E', sizeof(full.ExchangeID));
    std::memset(full.TradingDay, 'T', sizeof(full.TradingDay));
    std::memset(full.SendingTime, 'S', sizeof(full.SendingTime));
    CQuarnTopicDepthMarketDataField* stored = StoreFullDepthMarketData(storage, full);
    // Each member keeps its width minus one byte and is terminated, e.g. the 31-byte InstrumentID
    // keeps 30 'I'.
    EXPECT_EQ(std::string(stored->InstrumentID), std::string(30, 'I'));
    EXPECT_EQ(std::string(stored->ExchangeID), std::string(8, 'E'));
    EXPECT_EQ(std::string(stored->TradingDay), std::string(8, 'T'));
    EXPECT_EQ(std::string(stored->SendingTime), std::string(12, 'S'));
    // A probe of 40 'I' and 8 'E' reaches the record, so the lookup cuts its texts to the same
    // widths as storing does.
    EXPECT_EQ(storage.Find(0, std::string(40, 'I').c_str(), std::string(8, 'E').c_str()), stored);
    // A second full record of the same instrument finds the same record.
    StoreFullDepthMarketData(storage, full);
    EXPECT_EQ(storage.GetCount(), 1);
}

// Every length of text, in each width the records use (whole blocks, two
// halves): the bytes up to the terminator or the last byte but one are
// kept, whatever the bytes behind are, and the rest of the target is zero.
template <size_t N>
void CheckTextCopyOfEveryLength()
{
    for (size_t length = 0; length <= N; ++length) {
        for (unsigned char filler : {static_cast<unsigned char>('x'), static_cast<unsigned char>(0xE9)}) {
            char from[N];
            char to[N];
            // The target is prefilled with 0x5A so that any byte the copy does not write shows up.
            std::memset(to, 0x5A, N);
            for (size_t i = 0; i < N; ++i)
                from[i] = static_cast<char>(i < length ? filler : 0xAB);
            // When the length equals N the source has no terminator at all.
            if (length < N)
                from[length] = '\0';
            CopyMarketText(to, from);
            // At most N - 1 bytes are kept; e.g. width 9 and length 9 keep 8 bytes and leave the
            // last one zero.
            size_t kept = std::min(length, N - 1);
            for (size_t i = 0; i < N; ++i)
                ASSERT_EQ(to[i], i < kept ? from[i] : '\0')
                    << "width " << N << " length " << length << " byte " << i << " filler " << int(filler);
        }
    }
}

TEST(DepthMarketDataMerge, TextCopyKeepsUpToTheTerminatorAndZeroesTheRest)
{
    CheckTextCopyOfEveryLength<9>();
    CheckTextCopyOfEveryLength<13>();
    CheckTextCopyOfEveryLength<16>();
    CheckTextCopyOfEveryLength<31>();
}

TEST(DepthMarketDataMerge, SameInstrumentOnTwoExchangesGivesTwoRecords)
{
    CQuarnTopicDepthMarketDataStorage storage;
    CQuarnTopicDepthMarketDataField* a = StoreFullDepthMarketData(storage, FullRecord("10004000", "SSE"));
    CQuarnTopicDepthMarketDataField* b = StoreFullDepthMarketData(storage, FullRecord("10004000", "SZSE"));
    EXPECT_NE(a, b);
    EXPECT_EQ(storage.GetCount(), 2);
    EXPECT_EQ(storage.Find(0, "10004000", "SSE"), a);
    EXPECT_EQ(storage.Find(0, "10004000", "SZSE"), b);
    // Key 1 differs from the stored key 0, so nothing is found.
    EXPECT_EQ(storage.Find(1, "10004000", "SSE"), nullptr);
    // The test expects a null exchange to find nothing.
    EXPECT_EQ(storage.Find(0, "10004000", nullptr), nullptr);
}

TEST(DepthMarketDataMerge, AfterEmptyingAnUpdateStartsFromAZeroRecord)
{
    CQuarnTopicDepthMarketDataStorage storage;
    StoreFullDepthMarketData(storage, FullRecord("A", "SSE"));
    storage.Clear();
    EXPECT_EQ(storage.GetCount(), 0);
    EXPECT_EQ(storage.Find(0, "A", "SSE"), nullptr);
    CZEBMarketDataLastMatchField last;
    FillDistinct(g_CZEBMarketDataLastMatchFieldDescribe, &last, 4);
    CUpdate update(UpdateTime("A", "SSE"));
    update.Add(g_CZEBMarketDataLastMatchFieldDescribe, &last);
    CQuarnTopicDepthMarketDataField* record = MergeDepthMarketDataUpdate(storage, update.Get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->LastPrice, last.LastPrice);
    // Members that no group in the update wrote are zero, so nothing of the cleared full record
    // comes back.
    EXPECT_STREQ(record->TradingDay, "");
    EXPECT_EQ(record->PreClosePrice, 0.0);
    EXPECT_EQ(record->BidPrice1, 0.0);
}

// Field 0x2440 renames the record's exchange: it is filed again under the
// new key, and the rename is skipped when that key is taken.
TEST(DepthMarketDataMerge, ExchangeFieldRefilesTheRecordUnderItsNewKey)
{
    CQuarnTopicDepthMarketDataStorage storage;
    // Seven records under one exchange, so the renamed record shares the table with others that
    // must stay findable.
    const char* names[] = {"B", "D", "F", "H", "J", "L", "N"};
    for (const char* name : names)
        StoreFullDepthMarketData(storage, FullRecord(name, "OLD"));

    CZEBMarketDataExchangeField exchange;
    std::memset(&exchange, 0, sizeof(exchange));
    std::memset(exchange.ExchangeID, 'Z', sizeof(exchange.ExchangeID)); // cut to 8
    CUpdate update(UpdateTime("F", "OLD"));
    update.Add(g_CZEBMarketDataExchangeFieldDescribe, &exchange);
    CQuarnTopicDepthMarketDataField* record = MergeDepthMarketDataUpdate(storage, update.Get());
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->ExchangeID, "ZZZZZZZZ");
    EXPECT_EQ(storage.Find(0, "F", "ZZZZZZZZ"), record);
    EXPECT_EQ(storage.Find(0, "F", "OLD"), nullptr);
    for (const char* name : names) {
        if (std::strcmp(name, "F") != 0) {
            EXPECT_NE(storage.Find(0, name, "OLD"), nullptr) << name;
        }
    }

    // A record under "OLD" again, then a rename onto the taken key.
    CQuarnTopicDepthMarketDataField* again = StoreFullDepthMarketData(storage, FullRecord("F", "OLD"));
    ASSERT_NE(again, record);
    // The new F/OLD record is asked to move to ZZZZZZZZ, a key the first record already holds; the
    // merge returns it still under OLD.
    CUpdate clash(UpdateTime("F", "OLD"));
    clash.Add(g_CZEBMarketDataExchangeFieldDescribe, &exchange);
    EXPECT_EQ(MergeDepthMarketDataUpdate(storage, clash.Get()), again);
    EXPECT_STREQ(again->ExchangeID, "OLD");
    EXPECT_EQ(storage.Find(0, "F", "OLD"), again);
    EXPECT_EQ(storage.Find(0, "F", "ZZZZZZZZ"), record);
    // Eight records: the seven stored at first plus the second F under OLD.
    EXPECT_EQ(storage.GetCount(), 8);

    // The same exchange changes nothing.
    std::memset(&exchange, 0, sizeof(exchange));
    // Renaming to the exchange the record already has returns that record under its unchanged key.
    std::strcpy(exchange.ExchangeID, "OLD");
    CUpdate same(UpdateTime("B", "OLD"));
    same.Add(g_CZEBMarketDataExchangeFieldDescribe, &exchange);
    EXPECT_EQ(MergeDepthMarketDataUpdate(storage, same.Get()), storage.Find(0, "B", "OLD"));
}

// The sign Compare(a, b) must return: -1, 0 or 1.
struct TOrderCase
{
    int16_t keyA;
    const char* instrumentA;
    const char* exchangeA;
    int16_t keyB;
    const char* instrumentB;
    const char* exchangeB;
    int expected;
};

TEST(DepthMarketDataMerge, IndexOrderIsKeyThenInstrumentThenExchangeAsUnsignedBytes)
{
    // The key decides first, even against a greater text, and -1 sorts before 0 as a signed key.
    // Then the instrument decides, where a longer text with the same start is greater, then the
    // exchange. "\xC0" sorts after "A", so bytes compare unsigned.
    const TOrderCase cases[] = {
        {0, "A", "X", 1, "A", "X", -1}, {1, "A", "X", 0, "Z", "Z", 1},       {0, "A", "Z", 0, "B", "A", -1},
        {0, "AB", "X", 0, "A", "X", 1}, {0, "A", "SSE", 0, "A", "SZSE", -1}, {0, "\xC0", "X", 0, "A", "X", 1},
        {0, "A", "X", 0, "A", "X", 0},  {-1, "A", "X", 0, "A", "X", -1},
    };
    for (const TOrderCase& c : cases) {
        CQuarnTopicDepthMarketDataField a, b;
        CQuarnTopicDepthMarketDataField::BuildProbe(a, c.keyA, c.instrumentA, c.exchangeA);
        CQuarnTopicDepthMarketDataField::BuildProbe(b, c.keyB, c.instrumentB, c.exchangeB);
        EXPECT_EQ(CQuarnTopicDepthMarketDataField::Compare(&a, &b), c.expected) << c.instrumentA << c.exchangeA;
        // Swapping the arguments must flip the sign.
        EXPECT_EQ(CQuarnTopicDepthMarketDataField::Compare(&b, &a), -c.expected) << c.instrumentA << c.exchangeA;
    }
}

// A record as the text receivers deliver it. The test below expects the DBL_MAX prices and the
// zero CurrDelta to be replaced from the store. Levels 2 to 5 and the texts other than the key
// stay zero.
CZEBDepthMarketDataField TextRecord(const char* instrument, const char* exchange)
{
    CZEBDepthMarketDataField f;
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.InstrumentID, instrument);
    std::strcpy(f.ExchangeID, exchange);
    f.LastPrice = 3050.0;
    f.PreSettlementPrice = DBL_MAX;
    f.PreClosePrice = DBL_MAX;
    f.UpperLimitPrice = DBL_MAX;
    f.LowerLimitPrice = DBL_MAX;
    f.PreDelta = DBL_MAX;
    f.CurrDelta = 0.0;
    f.BidPrice1 = 3049.5;
    f.BidVolume1 = 7;
    return f;
}

TEST(DepthMarketDataMerge, TextRecordTakesAbsentPricesAndDeepLevelsFromTheStore)
{
    CQuarnTopicDepthMarketDataStorage storage;
    CZEBDepthMarketDataField full = FullRecord("IO2409", "CFFEX");
    full.LowerLimitPrice = 3000.5;
    full.PreDelta = 5e-10; // stored as 0
    CQuarnTopicDepthMarketDataField* stored = StoreFullDepthMarketData(storage, full);

    CZEBDepthMarketDataField text = TextRecord("IO2409", "CFFEX");
    // The merge changes both sides: the text takes stored values for what it lacks, and the store
    // takes the lower limit the text carries when it is real.
    MergeTextDepthMarketData(storage, text);
    EXPECT_EQ(text.LowerLimitPrice, 3000.5);
    EXPECT_EQ(stored->LowerLimitPrice, 3000.5);
    EXPECT_EQ(text.PreSettlementPrice, full.PreSettlementPrice);
    // The stored PreDelta was turned into 0 when stored, so the text receives 0.0, not 5e-10.
    EXPECT_EQ(text.PreDelta, 0.0);
    EXPECT_EQ(text.CurrDelta, full.CurrDelta);
    EXPECT_STREQ(text.TradingDay, full.TradingDay);
    EXPECT_STREQ(text.ExchangeInstID, full.ExchangeInstID);
    EXPECT_EQ(text.BidPrice3, full.BidPrice3);
    EXPECT_EQ(text.AskVolume5, full.AskVolume5);
    // Members the text carries are delivered as read; the store keeps its own.
    EXPECT_EQ(text.LastPrice, 3050.0);
    EXPECT_EQ(text.BidVolume1, 7);
    EXPECT_EQ(stored->LastPrice, full.LastPrice);

    text = TextRecord("IO2409", "CFFEX");
    // A real lower limit in the text now overwrites the stored 3000.5.
    text.LowerLimitPrice = 3100.0;
    MergeTextDepthMarketData(storage, text);
    EXPECT_EQ(text.LowerLimitPrice, 3100.0);
    EXPECT_EQ(stored->LowerLimitPrice, 3100.0);
    EXPECT_EQ(storage.GetCount(), 1);
}

TEST(DepthMarketDataMerge, TextRecordOfANewInstrumentIsStoredUnderTheCopyingRule)
{
    CQuarnTopicDepthMarketDataStorage storage;
    CZEBDepthMarketDataField text = TextRecord("NEW", "SSE");
    // A near-zero open price is delivered as read but stored as 0.0.
    text.OpenPrice = 2e-10;
    MergeTextDepthMarketData(storage, text);
    EXPECT_EQ(text.OpenPrice, 2e-10); // delivered as read
    EXPECT_EQ(text.PreSettlementPrice, DBL_MAX);
    CQuarnTopicDepthMarketDataField* stored = storage.Find(0, "NEW", "SSE");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->OpenPrice, 0.0);
    EXPECT_EQ(stored->LastPrice, 3050.0);
    // Members the text lacks, such as TradingDay, are stored empty.
    EXPECT_STREQ(stored->TradingDay, "");

    // A later text record takes the stored levels 2 to 5 (zero) and texts.
    CZEBDepthMarketDataField next = TextRecord("NEW", "SSE");
    next.BidPrice2 = 99.0;
    MergeTextDepthMarketData(storage, next);
    // The text's BidPrice2 of 99 is replaced by the stored zero: the deep level comes from the
    // store even when the text carries one.
    EXPECT_EQ(next.BidPrice2, 0.0);
    EXPECT_EQ(next.PreSettlementPrice, DBL_MAX); // the stored one was DBL_MAX too
}

TEST(DepthMarketDataMerge, StorageHoldsAddressesAcrossGrowth)
{
    CQuarnTopicDepthMarketDataStorage storage;
    std::vector<CQuarnTopicDepthMarketDataField*> records;
    // Many records are added after the first; each address returned at adding must be the one
    // found later, so records keep their place when the index grows.
    for (int i = 0; i < 3000; ++i)
        records.push_back(StoreFullDepthMarketData(storage, FullRecord(("I" + std::to_string(i)).c_str(), "SSE")));
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(storage.Find(0, ("I" + std::to_string(i)).c_str(), "SSE"), records[static_cast<size_t>(i)]);
    EXPECT_EQ(storage.GetCount(), 3000);
}

// Lookups tell records apart by key, whole instrument and exchange; of two
// records filed under one key the first is found, also after the table
// grew; an emptied storage finds nothing and fills again.
TEST(DepthMarketDataMerge, LookupFindsTheFirstRecordOfAKeyAcrossGrowthAndEmptying)
{
    CQuarnTopicDepthMarketDataStorage storage;
    CQuarnTopicDepthMarketDataField record;
    std::memset(&record, 0, sizeof(record));
    std::vector<CQuarnTopicDepthMarketDataField*> stored;
    // Variants of one instrument: a trailing space, one character shorter, and a 32-character text
    // that the 31-byte member cuts.
    const char* instruments[] = {"IO2412-C-4000", "IO2412-C-4000 ", "IO2412-C-400", "IO2412-C-40000000000000000000000"};
    // Three keys by four instruments by three exchanges give 36 distinct records, the empty
    // exchange among them.
    for (int16_t key : {int16_t(0), int16_t(1), int16_t(-1)})
        for (const char* instrument : instruments)
            for (const char* exchange : {"CFFEX", "CFFEX2", ""}) {
                CQuarnTopicDepthMarketDataField::BuildProbe(record, key, instrument, exchange);
                stored.push_back(storage.Add(record));
            }
    CQuarnTopicDepthMarketDataField::BuildProbe(record, 1, "IO2412-C-400", "CFFEX2");
    // A second record under a key already filed; Find must keep returning the earlier one.
    CQuarnTopicDepthMarketDataField* second = storage.Add(record);

    for (int pass = 0; pass < 2; ++pass) {
        size_t at = 0;
        for (int16_t key : {int16_t(0), int16_t(1), int16_t(-1)})
            for (const char* instrument : instruments)
                for (const char* exchange : {"CFFEX", "CFFEX2", ""})
                    EXPECT_EQ(storage.Find(key, instrument, exchange), stored[at++])
                        << pass << " " << key << " " << instrument << " " << exchange;
        EXPECT_NE(storage.Find(1, "IO2412-C-400", "CFFEX2"), second);
        EXPECT_EQ(storage.Find(2, "IO2412-C-4000", "CFFEX"), nullptr);
        // An instrument that extends a stored one must not match it.
        EXPECT_EQ(storage.Find(0, "IO2412-C-40000", "CFFEX"), nullptr);
        // The table grows twice over.
        for (int i = 0; i < 100; ++i) {
            CQuarnTopicDepthMarketDataField::BuildProbe(record, 7, std::to_string(pass * 100 + i).c_str(), "X");
            storage.Add(record);
        }
    }

    // After Clear the same key can be added again and is the only record.
    storage.Clear();
    EXPECT_EQ(storage.Find(0, "IO2412-C-4000", "CFFEX"), nullptr);
    CQuarnTopicDepthMarketDataField::BuildProbe(record, 0, "IO2412-C-4000", "CFFEX");
    CQuarnTopicDepthMarketDataField* again = storage.Add(record);
    EXPECT_EQ(storage.Find(0, "IO2412-C-4000", "CFFEX"), again);
    EXPECT_EQ(storage.GetCount(), 1);
}

// Keys of full width that differ in one byte only, at every place of the
// instrument and of the exchange (the lookup reads them in blocks that
// overlap), are told apart; a probe made from a fixed-width text with bytes
// behind its terminator finds the record stored under the bare text.
TEST(DepthMarketDataMerge, LookupTellsApartKeysDifferingInAnyOneByte)
{
    typedef CQuarnTopicDepthMarketDataField F;
    // Both texts fill their member to width - 1, the longest key a record holds.
    const std::string instrument(sizeof(F::InstrumentID) - 1, 'A');
    const std::string exchange(sizeof(F::ExchangeID) - 1, 'X');
    CQuarnTopicDepthMarketDataStorage storage;
    F record;
    std::memset(&record, 0, sizeof(record));
    F::BuildProbe(record, 0, instrument.c_str(), exchange.c_str());
    F* base = storage.Add(record);
    std::vector<std::pair<std::string, std::string>> keys;
    for (size_t at = 0; at < instrument.size(); ++at) {
        std::string changed = instrument;
        // One byte changed at each place, plus the prefix before that place, so keys that differ
        // at any offset and keys that are prefixes of the base are both stored.
        changed[at] = 'B';
        keys.emplace_back(changed, exchange);
        keys.emplace_back(changed.substr(0, at), exchange); // cut before the place
    }
    for (size_t at = 0; at < exchange.size(); ++at) {
        std::string changed = exchange;
        changed[at] = 'Y';
        keys.emplace_back(instrument, changed);
        keys.emplace_back(instrument, changed.substr(0, at));
    }
    std::vector<F*> stored;
    for (const auto& key : keys) {
        F::BuildProbe(record, 0, key.first.c_str(), key.second.c_str());
        stored.push_back(storage.Add(record));
    }
    EXPECT_EQ(storage.Find(0, instrument.c_str(), exchange.c_str()), base);
    EXPECT_EQ(storage.Find(1, instrument.c_str(), exchange.c_str()), nullptr);
    // Each near-duplicate must find its own record and never the base.
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(storage.Find(0, keys[i].first.c_str(), keys[i].second.c_str()), stored[i])
            << keys[i].first << " " << keys[i].second;

    // Fixed-width buffers with 'Z' behind the terminator; the probe BuildFieldProbe makes from
    // them must find the record stored under the bare AAA and XX.
    char wideInstrument[sizeof(F::InstrumentID)];
    char wideExchange[sizeof(F::ExchangeID)];
    std::memset(wideInstrument, 'Z', sizeof(wideInstrument));
    std::memset(wideExchange, 'Z', sizeof(wideExchange));
    std::memcpy(wideInstrument, "AAA", 4);
    std::memcpy(wideExchange, "XX", 3);
    F* bare = StoreFullDepthMarketData(storage, FullRecord("AAA", "XX"));
    F probe;
    BuildFieldProbe(probe, 0, wideInstrument, wideExchange);
    EXPECT_EQ(storage.Find(probe), bare);
}

// An update names its record by the texts as copied: whatever stands behind
// the terminators on the wire, or past the last byte but one, the update of
// an instrument reaches the one record stored under the copied texts.
TEST(DepthMarketDataMerge, UpdateFindsItsRecordWhateverStandsBehindTheTerminators)
{
    typedef CQuarnTopicDepthMarketDataField F;
    const CFieldDescribe& describe = g_CZEBMarketDataUpdateTimeFieldDescribe;
    const TMemberDescribe* instrumentMember = MemberByName(describe, "InstrumentID");
    const TMemberDescribe* exchangeMember = MemberByName(describe, "ExchangeID");
    ASSERT_NE(instrumentMember, nullptr);
    ASSERT_NE(exchangeMember, nullptr);
    const std::string longName(sizeof(F::InstrumentID) - 1, 'L');
    struct TCase
    {
        std::string instrumentBytes; // the wire bytes (padded with zeros)
        std::string exchangeBytes;
        std::string instrument; // the record's key
        std::string exchange;
    } cases[] = {
        {"IO2412-C-4000", "CFFEX", "IO2412-C-4000", "CFFEX"},
        {std::string("IO2412-C-4000\0ZZZZ", 18), "CFFEX", "IO2412-C-4000", "CFFEX"},
        {"IO2412-C-4000", std::string("CFFEX\0QQQ", 9), "IO2412-C-4000", "CFFEX"},
        {std::string("IO2412-C-4000\0", 14) + std::string(17, 'Z'), std::string("CFFEX\0\0\0Q", 9), "IO2412-C-4000",
         "CFFEX"},
        {longName + "M", "SSE", longName, "SSE"}, // no terminator: cut
        {longName, std::string("ABCDEFGHI", 9), longName, "ABCDEFGH"},
        {std::string(sizeof(F::InstrumentID), '\0'), "SSE", "", "SSE"},
    };
    CQuarnTopicDepthMarketDataStorage storage;
    std::set<F*> distinct;
    for (const TCase& c : cases) {
        // Cases that name a record already stored reuse it, so the seven cases map to four
        // distinct records.
        F* expected = storage.Find(0, c.instrument.c_str(), c.exchange.c_str());
        if (expected == nullptr)
            expected = StoreFullDepthMarketData(storage, FullRecord(c.instrument.c_str(), c.exchange.c_str()));
        distinct.insert(expected);
        // The count before the merge; an update for a key already stored must not add a record.
        int count = storage.GetCount();

        CZEBMarketDataUpdateTimeField time = UpdateTime("x", "y");
        std::vector<char> wire = WireOf(describe, &time, static_cast<size_t>(describe.GetStreamSize()));
        // Both members are zeroed over the record's widths before the case bytes go in, so the
        // wire holds exactly those bytes padded with zeros.
        std::memset(&wire[static_cast<size_t>(instrumentMember->nStreamOffset)], 0, sizeof(F::InstrumentID));
        std::memset(&wire[static_cast<size_t>(exchangeMember->nStreamOffset)], 0, sizeof(F::ExchangeID));
        std::memcpy(&wire[static_cast<size_t>(instrumentMember->nStreamOffset)], c.instrumentBytes.data(),
                    c.instrumentBytes.size());
        std::memcpy(&wire[static_cast<size_t>(exchangeMember->nStreamOffset)], c.exchangeBytes.data(),
                    c.exchangeBytes.size());
        CReceivedPackage update(0xF103, 'L', 0);
        update.Field(&describe, wire);
        EXPECT_EQ(MergeDepthMarketDataUpdate(storage, *update.Get()), expected) << c.instrument << " " << c.exchange;
        EXPECT_EQ(storage.GetCount(), count) << c.instrument << " " << c.exchange;
        EXPECT_STREQ(expected->UpdateTime, "09:30:01");
    }
    EXPECT_EQ(distinct.size(), 4u);

    // A new instrument sent with bytes behind its terminator is stored under
    // the copied texts, and found again by its bare name.
    CZEBMarketDataUpdateTimeField time = UpdateTime("x", "y");
    std::vector<char> wire = WireOf(describe, &time, static_cast<size_t>(describe.GetStreamSize()));
    // Copies a terminator with bytes behind it; the rest of each member keeps the zero bytes from
    // UpdateTime("x", "y").
    std::memcpy(&wire[static_cast<size_t>(instrumentMember->nStreamOffset)], "NEW\0ZZ", 6);
    std::memcpy(&wire[static_cast<size_t>(exchangeMember->nStreamOffset)], "EX\0Q", 4);
    CReceivedPackage update(0xF103, 'L', 0);
    update.Field(&describe, wire);
    F* added = MergeDepthMarketDataUpdate(storage, *update.Get());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(storage.Find(0, "NEW", "EX"), added);
    // The stored InstrumentID is NEW followed only by zeros, so the bytes behind the wire
    // terminator never reached the record.
    EXPECT_EQ(std::memcmp(added->InstrumentID, std::string("NEW").append(sizeof(F::InstrumentID) - 3, '\0').data(),
                          sizeof(F::InstrumentID)),
              0);
}

// The storage with its mutex: each write is one call that merges and then
// hands the record to the delivery.
TEST(DepthMarketDataBook, EachWriteMergesThenDeliversTheRecordItChanged)
{
    CDepthMarketDataBook book;
    CZEBDepthMarketDataField full = FullRecord("IO2409", "CFFEX");
    full.LowerLimitPrice = 3000.5;
    book.StoreFull(full);

    // A text record is merged with the stored one, then delivered itself.
    std::vector<CZEBDepthMarketDataField> delivered;
    CZEBDepthMarketDataField text = TextRecord("IO2409", "CFFEX");
    // The callback receives the caller's own text record, after the merge filled its lower limit
    // from the store.
    book.MergeText(text, [&](CZEBDepthMarketDataField& record) {
        EXPECT_EQ(&record, &text);
        delivered.push_back(record);
    });
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].LowerLimitPrice, 3000.5);

    // An update is delivered as the stored record; one that changes no
    // record delivers nothing.
    CZEBDepthMarketDataField* stored = nullptr;
    // Inspect passes the storage to a callback, here to fetch the address of the stored record.
    book.Inspect([&](CQuarnTopicDepthMarketDataStorage& storage) { stored = storage.Find(0, "IO2409", "CFFEX"); });
    ASSERT_NE(stored, nullptr);
    CUpdate update(UpdateTime("IO2409", "CFFEX"));
    int updates = 0;
    // An update's callback receives the stored record itself, not a copy.
    book.MergeUpdate(update.Get(), [&](CZEBDepthMarketDataField& record) {
        EXPECT_EQ(&record, stored);
        EXPECT_STREQ(record.UpdateTime, "09:30:01");
        ++updates;
    });
    CZEBMarketDataLastMatchField last;
    FillDistinct(g_CZEBMarketDataLastMatchFieldDescribe, &last, 1);
    CUpdate withoutTime;
    withoutTime.Add(g_CZEBMarketDataLastMatchFieldDescribe, &last);
    // An update without an update time names no record, so this callback is never called and
    // updates stays 1.
    book.MergeUpdate(withoutTime.Get(), [&](CZEBDepthMarketDataField&) { ++updates; });
    EXPECT_EQ(updates, 1);

    // Clear empties the book for the next session.
    book.Clear();
    book.Inspect([](CQuarnTopicDepthMarketDataStorage& storage) { EXPECT_EQ(storage.GetCount(), 0); });
}

} // namespace
