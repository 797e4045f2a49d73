#include "datastruct/CBaseObject.h"
#include "datastruct/CDesignError.h"
#include "datastruct/CMemory.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class CPlainObject : public CBaseObject
{
public:
    void Dump(CLogger*, int) override {}
};

TEST(BaseObjectTest, RootKnowsOnlyItsOwnName)
{
    CPlainObject object;
    EXPECT_TRUE(object.IsA("CBaseObject"));
    EXPECT_FALSE(object.IsA("CMemory"));
    EXPECT_FALSE(object.IsA(""));
    EXPECT_STREQ("CBaseObject", object.GetType());
}

TEST(BaseObjectTest, CMemoryIsACMemoryAndACBaseObjectOnly)
{
    for (CMemory* memory : {&g_Memory}) {
        EXPECT_TRUE(memory->IsA("CMemory"));
        EXPECT_TRUE(memory->IsA("CBaseObject"));
        EXPECT_FALSE(memory->IsA("CMemor"));
        EXPECT_FALSE(memory->IsA("cmemory"));
        EXPECT_FALSE(memory->IsA("CCacheList"));
        EXPECT_STREQ("CMemory", memory->GetType());
    }
}

TEST(BaseObjectTest, CheckTypeReturnsForOwnAndBaseNames)
{
    CMemory memory(16);
    EXPECT_NO_THROW(memory.CheckType("CMemory", "f", 1));
    EXPECT_NO_THROW(memory.CheckType("CBaseObject", "f", 1));
}

TEST(BaseObjectTest, CheckTypeThrowsADesignErrorPointerWithTheCallersPlace)
{
    CPlainObject object;
    CDesignError* caught = nullptr;
    try {
        object.CheckType("CMemory", "..\\..\\source\\datastruct\\CMemory", 21);
    } catch (CDesignError* error) {
        caught = error;
    }
    ASSERT_NE(nullptr, caught);
    std::unique_ptr<CDesignError> owned(caught);
    EXPECT_STREQ("Invalid Object", caught->GetErrMsg());
    EXPECT_STREQ("..\\..\\source\\datastruct\\CMemory", caught->GetFile());
    EXPECT_EQ(21, caught->GetLine());
}

TEST(BaseObjectTest, ErrorRecordsCopyTheirMessage)
{
    char message[] = "original";
    CDesignError design(message, "file", 3);
    message[0] = 'X';
    EXPECT_STREQ("original", design.GetErrMsg());
    EXPECT_STREQ("file", design.GetFile());
    EXPECT_EQ(3, design.GetLine());
}

} // namespace
