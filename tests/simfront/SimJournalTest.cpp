// The simulated trading front's journal: packages of a trading day come
// back in order, a record cut short by a stop in mid-write is dropped (and
// later records follow the whole ones), another trading day starts over.

#include "support/CTempDir.h"

#include "tools/simfront/CSimJournal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

TTestPackage Return(uint32_t tid, const std::string& text)
{
    TTestPackage p;
    p.series = 2;
    p.tid = tid;
    p.Add(0x0400, text);
    return p;
}

std::vector<std::string> Texts(const std::vector<TTestPackage>& packages)
{
    std::vector<std::string> texts;
    for (const TTestPackage& p : packages)
        texts.push_back(std::to_string(p.tid) + ":" + (p.fields.empty() ? "" : p.fields[0].data));
    return texts;
}

} // namespace

TEST(SimJournal, ReadsTheDayBackDropsACutRecordAndStartsOverOnAnotherDay)
{
    CTempDir dir;
    const std::string path = dir.File("returns.journal");
    std::vector<TTestPackage> read;
    {
        CSimJournal journal;
        ASSERT_TRUE(journal.Open(path, "20240910", &read));
        EXPECT_TRUE(read.empty());
        journal.Append(Return(0xF001, "first"));
        journal.Append(Return(0xF002, "second"));
    }
    // A stop in the middle of a record: its length and part of it.
    FILE* f = fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fwrite("\x00\x00\x00\x40"
           "abc",
           1, 7, f);
    fclose(f);
    {
        CSimJournal journal;
        ASSERT_TRUE(journal.Open(path, "20240910", &read));
        EXPECT_EQ(Texts(read), (std::vector<std::string>{"61441:first", "61442:second"}));
        journal.Append(Return(0xF001, "third"));
    }
    {
        CSimJournal journal;
        ASSERT_TRUE(journal.Open(path, "20240910", &read));
        EXPECT_EQ(Texts(read), (std::vector<std::string>{"61441:first", "61442:second", "61441:third"}));
    }
    {
        CSimJournal journal;
        ASSERT_TRUE(journal.Open(path, "20240911", &read));
        EXPECT_TRUE(read.empty());
    }
    CSimJournal journal;
    ASSERT_TRUE(journal.Open(path, "20240910", &read));
    EXPECT_TRUE(read.empty()) << "the day before was dropped";
}

TEST(SimJournal, AnUnusablePathIsRefused)
{
    CSimJournal journal;
    std::vector<TTestPackage> read;
    EXPECT_FALSE(journal.Open("/nonexistent-dir/returns.journal", "20240910", &read));
}
