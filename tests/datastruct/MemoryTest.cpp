#include "datastruct/CMemory.h"

#include "support/DeathText.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

TEST(MemoryTest, GlobalPoolIs10240BytesAndUnused)
{
    EXPECT_EQ(10240, g_Memory.GetBlockSize());
    EXPECT_EQ(0, g_Memory.GetOffset());
    EXPECT_TRUE(g_Memory.IsA("CBaseObject"));
    EXPECT_TRUE(g_Memory.IsA("CMemory"));
}

TEST(MemoryTest, OwnPoolCanBeCreatedAndDestroyed)
{
    CMemory* memory = new CMemory(100);
    EXPECT_EQ(100, memory->GetBlockSize());
    EXPECT_EQ(0, memory->GetOffset());
    delete memory; // the type check in the destructor passes
}

void CreateUnobtainablePool()
{
    kqtest::StdoutToStderr();
    CMemory memory(-1);
}

TEST(MemoryDeathTest, NoBlockIsTheFatalNoEnoughMemoryReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        CreateUnobtainablePool(), ::testing::ExitedWithCode(1),
        "^RuntimeError:No enough memory in line 82 of file \\.\\.\\\\\\.\\.\\\\source\\\\datastruct\\\\CMemory\n$");
}

} // namespace
