// The record store behind the depth-market-data storage, over a small
// record type whose hash the test controls and counts.

#include "userapi_se/md/CStorage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TRecord
{
    int16_t Key;
    char Id[12];
    char Group[4];

    // Clustered: the key alone picks the home slot, at the very end of the
    // table, so that records of many keys share one run that wraps round.
    static bool s_bClustered;
    static long s_nHashes;

    static void BuildProbe(TRecord& probe, int16_t key, const char* id, const char* group)
    {
        std::memset(&probe, 0, sizeof(probe));
        probe.Key = key;
        std::snprintf(probe.Id, sizeof(probe.Id), "%s", id);
        std::snprintf(probe.Group, sizeof(probe.Group), "%s", group);
    }
    static void CopyRecord(TRecord& to, const TRecord& from) { to = from; }
    static size_t Hash(const TRecord& record)
    {
        ++s_nHashes;
        if (s_bClustered)
            return static_cast<size_t>(-1) - static_cast<size_t>(record.Key % 4);
        size_t h = 14695981039346656037ull;
        for (const char* p = record.Id; *p != '\0'; ++p)
            h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
        return h ^ (static_cast<size_t>(static_cast<uint16_t>(record.Key)) << 40);
    }
    static bool SameKey(const TRecord& a, const TRecord& b)
    {
        return a.Key == b.Key && std::strcmp(a.Id, b.Id) == 0 && std::strcmp(a.Group, b.Group) == 0;
    }
};

bool TRecord::s_bClustered = false;
long TRecord::s_nHashes = 0;

class Storage : public ::testing::Test
{
protected:
    void TearDown() override { TRecord::s_bClustered = false; }
    TRecord* Add(int16_t key, const std::string& id, const char* group = "G")
    {
        TRecord record;
        TRecord::BuildProbe(record, key, id.c_str(), group);
        return storage.Add(record);
    }
    // Moves a stored record to another group.
    void Regroup(TRecord* record, const char* group)
    {
        storage.Unfile(record);
        std::snprintf(record->Group, sizeof(record->Group), "%s", group);
        storage.Refile(record);
    }

    CStorage<TRecord> storage;
};

// A record that changes its key costs a removal and an insertion, not a
// pass over every record.
TEST_F(Storage, ARecordChangingItsKeyIsFiledAgainAlone)
{
    std::vector<TRecord*> records;
    for (int i = 0; i < 10000; ++i)
        records.push_back(Add(0, "I" + std::to_string(i)));
    TRecord::s_nHashes = 0;
    Regroup(records[4321], "NEW");
    EXPECT_LT(TRecord::s_nHashes, 100);
    EXPECT_EQ(storage.Find(0, "I4321", "NEW"), records[4321]);
    EXPECT_EQ(storage.Find(0, "I4321", "G"), nullptr);
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(storage.Find(0, ("I" + std::to_string(i)).c_str(), "G"), i == 4321 ? nullptr : records[i]) << i;
    EXPECT_EQ(storage.GetCount(), 10000);
}

// Records of one key are found in the order they were filed: a record taken
// out and filed again comes behind the others of its key. This holds across
// removals inside a run that wraps round the end of the table, and across
// the table's growth.
TEST_F(Storage, RecordsOfOneKeyAreFoundInFilingOrder)
{
    TRecord::s_bClustered = true;
    std::vector<TRecord*> first, second;
    for (int16_t key = 0; key < 8; ++key)
        first.push_back(Add(key, "A"));
    for (int16_t key = 0; key < 8; ++key)
        second.push_back(Add(key, "A"));
    for (int16_t key = 0; key < 8; ++key)
        ASSERT_EQ(storage.Find(key, "A", "G"), first[static_cast<size_t>(key)]) << key;

    // Out and back under the same key: the second record of the key leads.
    for (int16_t key = 0; key < 8; key += 2)
        Regroup(first[static_cast<size_t>(key)], "G");
    // Out to another key and back: behind too.
    for (int16_t key = 1; key < 8; key += 2) {
        Regroup(first[static_cast<size_t>(key)], "H");
        EXPECT_EQ(storage.Find(key, "A", "H"), first[static_cast<size_t>(key)]) << key;
        Regroup(first[static_cast<size_t>(key)], "G");
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (int16_t key = 0; key < 8; ++key) {
            EXPECT_EQ(storage.Find(key, "A", "G"), second[static_cast<size_t>(key)]) << pass << " " << key;
            EXPECT_EQ(storage.Find(key, "A", "H"), nullptr) << pass << " " << key;
        }
        // The table grows (64 slots, then 128), the run round its end.
        for (int i = 0; i < 40; ++i)
            Add(static_cast<int16_t>(i % 8), "F" + std::to_string(pass * 100 + i));
    }
    // The leading records leave: the earlier ones lead again.
    for (int16_t key = 0; key < 8; ++key) {
        storage.Unfile(second[static_cast<size_t>(key)]);
        EXPECT_EQ(storage.Find(key, "A", "G"), first[static_cast<size_t>(key)]) << key;
    }
    EXPECT_NE(storage.Find(3, "F3", "G"), nullptr);
    EXPECT_NE(storage.Find(3, "F103", "G"), nullptr);
    EXPECT_EQ(storage.Find(4, "F103", "G"), nullptr);
    EXPECT_NE(storage.Find(7, "F139", "G"), nullptr);
    EXPECT_EQ(storage.GetCount(), 16 + 80);
}

TEST_F(Storage, EmptiedStorageFindsNothingAndFillsAgain)
{
    TRecord* record = Add(1, "A");
    storage.Unfile(record);
    storage.Unfile(record); // not filed: nothing happens
    EXPECT_EQ(storage.Find(1, "A", "G"), nullptr);
    storage.Clear();
    EXPECT_EQ(storage.GetCount(), 0);
    EXPECT_EQ(storage.Find(1, "A", "G"), nullptr);
    TRecord* again = Add(1, "A");
    EXPECT_EQ(storage.Find(1, "A", "G"), again);
}

} // namespace
