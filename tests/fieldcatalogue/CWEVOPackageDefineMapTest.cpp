// The table of package definitions against the schema, and the map built
// from it at load.

#include "SchemaReader.h"

#include "fieldcatalogue/FieldDescribes.h"
#include "fieldcatalogue/TPackageDefine.h"
#include "fieldcatalogue/TPackageFieldDefine.h"
#include "wevoprotocol/CWEVOPackageDefineMap.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace {

// The node type of the map's bucket chains: the helpers and tests below read its key, value and
// pNext directly.
typedef CWEVOPackageDefineMap::TNode TNode;

// The records of one TID in the order of its bucket's chain.
std::vector<TPackageDefine*> ChainOf(const CWEVOPackageDefineMap& map, uint32_t tid)
{
    // Walks the chain of bucket tid % 53 and keeps only the nodes whose key equals tid, because
    // one bucket mixes TIDs. For example, 0x3000 (12288) and 0x18038 (98360) both leave remainder
    // 45.
    std::vector<TPackageDefine*> found;
    for (TNode* node = map.GetBucket(static_cast<int>(tid % 53)); node != nullptr; node = node->pNext)
        if (node->key == tid)
            found.push_back(node->value);
    return found;
}

int IndexOf(const TPackageDefine* record)
{
    // Pointer difference from the table's start. A result below 0 or at least kPackageDefineCount
    // means the pointer lies outside the table.
    return static_cast<int>(record - PackageDefineTable);
}

TEST(PackageDefineTable, EveryRecordMatchesTheSchema)
{
    const Schema& schema = TheSchema();
    // The stated counts, the parsed counts and the generated count must all agree. These are
    // ASSERTs so that the loop below can index PackageDefineTable in step with schema.packages
    // without running past either.
    ASSERT_EQ(948, schema.statedPackages);
    ASSERT_EQ(1411, schema.statedEntries);
    ASSERT_EQ(948u, schema.packages.size());
    ASSERT_EQ(948, kPackageDefineCount);

    size_t entries = 0;
    // Starts at the first record's field list. Each later record must begin where the previous one
    // ended, so all field lists lie back to back in one array with no gap or overlap.
    const TPackageFieldDefine* expectedNext = PackageDefineTable[0].pFieldDefines;
    for (size_t i = 0; i < schema.packages.size(); i++) {
        const SchemaPackage& p = schema.packages[i];
        const TPackageDefine& record = PackageDefineTable[i];
        SCOPED_TRACE(testing::Message() << "record " << i << " TID 0x" << std::hex << p.tid);
        EXPECT_EQ(p.tid, record.nTID);
        // An ASSERT, because the inner loop indexes pFieldDefines by the schema's entry count and
        // a shorter list would be read past its end.
        ASSERT_EQ(static_cast<int>(p.entries.size()), record.nFieldCount);
        // Each record has a field list of its own.
        EXPECT_EQ(expectedNext, record.pFieldDefines);
        // For example, a record whose list starts at element 10 with 3 fields makes the next
        // record's expected start element 13.
        expectedNext = record.pFieldDefines + record.nFieldCount;
        for (size_t k = 0; k < p.entries.size(); k++) {
            const SchemaEntry& e = p.entries[k];
            const TPackageFieldDefine& f = record.pFieldDefines[k];
            ASSERT_NE(nullptr, f.pFieldDescribe);
            EXPECT_STREQ(e.structure.c_str(), f.pFieldDescribe->GetFieldName());
            EXPECT_EQ(e.fid, f.nFieldID);
            EXPECT_EQ(e.minOccur, f.nMinOccur);
            EXPECT_EQ(e.maxOccur, f.nMaxOccur);
            entries++;
        }
    }
    EXPECT_EQ(1411u, entries);
}

TEST(PackageDefineTable, OnlyTheTwelveInternalTransferEntriesShiftTheirFieldIdentifier)
{
    int shifted = 0;
    for (const TPackageDefine& record : PackageDefineTable) {
        for (int k = 0; k < record.nFieldCount; k++) {
            const TPackageFieldDefine& f = record.pFieldDefines[k];
            // The package entry's field ID is compared with the descriptor's own ID. Equal IDs are
            // the normal case and are skipped.
            uint32_t own = f.pFieldDescribe->GetFieldID();
            if (f.nFieldID == own)
                continue;
            SCOPED_TRACE(testing::Message() << "TID 0x" << std::hex << record.nTID);
            // The only difference allowed is an added 0x10000, as own 0x0001 becoming 0x10001. It
            // may appear only in TIDs 0x1010001 through 0x1010014, and exactly 12 times.
            EXPECT_EQ(0x10000u + own, f.nFieldID);
            EXPECT_GE(record.nTID, 0x1010001u);
            EXPECT_LE(record.nTID, 0x1010014u);
            shifted++;
        }
    }
    EXPECT_EQ(12, shifted);
}

TEST(PackageDefineTable, RecordsTheTextSinglesOut)
{
    std::map<uint32_t, const TPackageDefine*> first;
    // emplace does not overwrite an existing key, so for a TID listed twice the map keeps the
    // earlier table record.
    for (const TPackageDefine& record : PackageDefineTable)
        first.emplace(record.nTID, &record);

    // 0xf103: eleven parts, the update time the only mandatory one.
    const TPackageDefine* incremental = first.at(0xf103);
    ASSERT_EQ(11, incremental->nFieldCount);
    for (int k = 0; k < 11; k++) {
        const TPackageFieldDefine& f = incremental->pFieldDefines[k];
        bool updateTime = f.pFieldDescribe == &g_CZEBMarketDataUpdateTimeFieldDescribe;
        EXPECT_EQ(updateTime ? 1 : 0, f.nMinOccur) << f.pFieldDescribe->GetFieldName();
        EXPECT_EQ(1, f.nMaxOccur);
    }
    // The update time sits ninth, at index 8, of the eleven parts.
    EXPECT_EQ(&g_CZEBMarketDataUpdateTimeFieldDescribe, incremental->pFieldDefines[8].pFieldDescribe);

    // Response information alone.
    for (uint32_t tid : {0x1u, 0x9u, 0x1865bu}) {
        const TPackageDefine* record = first.at(tid);
        ASSERT_EQ(1, record->nFieldCount);
        EXPECT_EQ(&g_CZEBRspInfoFieldDescribe, record->pFieldDefines[0].pFieldDescribe);
    }

    // The login request lists its login structure alone.
    const TPackageDefine* login = first.at(0x3000);
    ASSERT_EQ(1, login->nFieldCount);
    EXPECT_EQ(&g_CZEBReqUserLoginFieldDescribe, login->pFieldDefines[0].pFieldDescribe);

    // Response information: 452 records, always last and 1..1.
    int withInfo = 0;
    for (const TPackageDefine& record : PackageDefineTable) {
        for (int k = 0; k < record.nFieldCount; k++) {
            const TPackageFieldDefine& f = record.pFieldDefines[k];
            if (f.pFieldDescribe != &g_CZEBRspInfoFieldDescribe)
                continue;
            withInfo++;
            // Wherever response information appears, it must be the record's last field and occur
            // exactly once; 452 entries carry it.
            EXPECT_EQ(record.nFieldCount - 1, k);
            EXPECT_EQ(1, f.nMinOccur);
            EXPECT_EQ(1, f.nMaxOccur);
        }
    }
    EXPECT_EQ(452, withInfo);
}

TEST(CWEVOPackageDefineMap, HoldsEveryRecordOfTheTable)
{
    // The map built from PackageDefineTable at load, inspected here through its iterator and raw
    // buckets.
    const CWEVOPackageDefineMap& map = g_PackageDefineMap;
    EXPECT_EQ(53, map.GetBucketCount());
    EXPECT_EQ(948, map.GetCount());

    std::set<uint32_t> tids;
    std::set<const TPackageDefine*> records;
    int nodes = 0;
    for (auto it = map.Begin(); it != map.End(); ++it) {
        nodes++;
        // Keyed by TID, in the bucket of TID mod 53, pointing into the table.
        EXPECT_EQ(it.Key(), it.Value()->nTID);
        EXPECT_GE(IndexOf(it.Value()), 0);
        EXPECT_LT(IndexOf(it.Value()), kPackageDefineCount);
        tids.insert(it.Key());
        records.insert(it.Value());
    }
    EXPECT_EQ(948, nodes);
    EXPECT_EQ(948u, records.size());
    // There are 948 nodes but only 943 distinct keys: the five TIDs listed twice get one node per
    // record, and none replaces the other.
    EXPECT_EQ(943u, tids.size());

    // Each chain lists its records in reverse table order.
    for (int b = 0; b < map.GetBucketCount(); b++) {
        // Starting at the table size lets the first node of any chain pass. The strictly falling
        // indexes show that each insert goes to the head of its chain, in table order.
        int previous = kPackageDefineCount;
        for (TNode* node = map.GetBucket(b); node != nullptr; node = node->pNext) {
            EXPECT_EQ(static_cast<uint32_t>(b), node->key % 53);
            EXPECT_LT(IndexOf(node->value), previous) << "bucket " << b;
            previous = IndexOf(node->value);
        }
    }
}

TEST(CWEVOPackageDefineMap, FiveTransactionIdentifiersHaveTwoRecordsTheLaterFirst)
{
    struct Case
    {
        uint32_t tid;
        const CFieldDescribe* later; // first in the chain
        const CFieldDescribe* earlier;
    };
    const Case cases[] = {
        {0x8108, &g_CZEBQryTradingNoticeFieldDescribe, &g_CZEBParkedOrderActionFieldDescribe},
        {0x8109, &g_CZEBQryBrokerTradingParamsFieldDescribe, &g_CZEBTradingNoticeFieldDescribe},
        {0x18038, &g_CZEBOpenAccountFieldDescribe, &g_CZEBRspTransferFieldDescribe},
        {0x18039, &g_CZEBCancelAccountFieldDescribe, &g_CZEBRspTransferFieldDescribe},
        {0x1803a, &g_CZEBChangeAccountFieldDescribe, &g_CZEBRspRepealFieldDescribe},
    };
    std::map<uint32_t, int> perTid;
    for (const TPackageDefine& record : PackageDefineTable)
        perTid[record.nTID]++;
    // Only TIDs counted more than once are collected, and each of them must be counted exactly
    // twice.
    std::set<uint32_t> twice;
    for (const auto& kv : perTid) {
        if (kv.second > 1) {
            EXPECT_EQ(2, kv.second);
            twice.insert(kv.first);
        }
    }
    EXPECT_EQ((std::set<uint32_t>{0x8108, 0x8109, 0x18038, 0x18039, 0x1803a}), twice);

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TID 0x" << std::hex << c.tid);
        std::vector<TPackageDefine*> chain = ChainOf(g_PackageDefineMap, c.tid);
        ASSERT_EQ(2u, chain.size());
        // The later table record heads the chain because it was inserted last.
        EXPECT_GT(IndexOf(chain[0]), IndexOf(chain[1]));
        EXPECT_EQ(c.later, chain[0]->pFieldDefines[0].pFieldDescribe);
        EXPECT_EQ(c.earlier, chain[1]->pFieldDefines[0].pFieldDescribe);
        // The hash map's own lookup meets the later record.
        EXPECT_EQ(chain[0], g_PackageDefineMap.Find(c.tid));
    }
    // The two records of 0x18038: open-account returns 1..1000, transfer 1..1.
    std::vector<TPackageDefine*> chain = ChainOf(g_PackageDefineMap, 0x18038);
    ASSERT_EQ(2u, chain.size());
    EXPECT_EQ(1000, chain[0]->pFieldDefines[0].nMaxOccur);
    EXPECT_EQ(1, chain[1]->pFieldDefines[0].nMaxOccur);
}

TEST(CWEVOPackageDefineMap, BucketsOfTheExamples)
{
    // Each pair is a TID and its expected bucket, TID mod 53. For example, 0x8108 = 33032 = 53 ×
    // 623 + 13, and 0x1010001 leaves 42.
    for (auto example : {std::make_pair(0x3000u, 45), std::make_pair(0x18038u, 45), std::make_pair(0x8108u, 13),
                         std::make_pair(0x1010001u, 42)}) {
        bool found = false;
        for (TNode* node = g_PackageDefineMap.GetBucket(example.second); node != nullptr; node = node->pNext)
            found = found || node->key == example.first;
        EXPECT_TRUE(found) << std::hex << example.first;
    }
    // In bucket 45 the open-account definition of 0x18038 comes before the
    // transfer definition.
    int openAccount = -1;
    int transfer = -1;
    int position = 0;
    // position counts every node in the bucket, other TIDs included, so the two positions compare
    // order within the whole chain.
    for (TNode* node = g_PackageDefineMap.GetBucket(45); node != nullptr; node = node->pNext, position++) {
        if (node->key != 0x18038)
            continue;
        if (node->value->pFieldDefines[0].pFieldDescribe == &g_CZEBOpenAccountFieldDescribe)
            openAccount = position;
        else
            transfer = position;
    }
    EXPECT_GE(openAccount, 0);
    // If the transfer record were missing, transfer would stay -1 and this check would fail too.
    EXPECT_LT(openAccount, transfer);
}

TEST(CWEVOPackageDefineMap, KeepsPointersIntoAGivenTableInTableOrder)
{
    // One field definition is shared by all four records; the map only stores pointers, so nothing
    // is duplicated.
    TPackageFieldDefine field = {0x0000, &g_CZEBRspInfoFieldDescribe, 1, 1};
    // TIDs 7, 60, 7 and 60 all leave remainder 7 mod 53, so every record lands in bucket 7.
    TPackageDefine table[] = {
        {7, 1, &field},
        {60, 1, &field},
        {7, 1, &field},
        {53 + 7, 1, &field},
    };
    // The map points into this local array, which must therefore outlive it; both end with this
    // test's scope.
    CWEVOPackageDefineMap map(table, 4);
    EXPECT_EQ(4, map.GetCount());
    std::vector<TPackageDefine*> chain;
    for (TNode* node = map.GetBucket(7); node != nullptr; node = node->pNext)
        chain.push_back(node->value);
    // 7, 60 and 7 again share bucket 7; the latest record first, nothing copied.
    EXPECT_EQ((std::vector<TPackageDefine*>{&table[3], &table[2], &table[1], &table[0]}), chain);

    CWEVOPackageDefineMap empty(table, 0);
    EXPECT_EQ(0, empty.GetCount());
    // A zero count or a null table yields an empty map rather than a failure.
    CWEVOPackageDefineMap none(nullptr, 5);
    EXPECT_EQ(0, none.GetCount());
}

} // namespace
