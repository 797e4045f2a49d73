/*
 * Checks the run-time type names of framework objects and the errors they raise. IsA matches a
 * class's own name and its base names exactly, including case, and GetType reports the most
 * derived name. CheckType throws a CDesignError carrying the caller's file and line when the name
 * does not match. The error classes copy their strings and share the CFrameworkError base.
 */
#include "datastruct/CBaseObject.h"
#include "platform/CDesignError.h"
#include "platform/CRuntimeError.h"
#include "datastruct/CMemory.h"

#include <gtest/gtest.h>

#include <type_traits>

#include <memory>

namespace {

class CPlainObject : public CBaseObject
{
public:
    void Dump(CLogger*, int) override {}
};

// An object that derives from CBaseObject without naming itself answers only to CBaseObject; the
// empty name matches nothing.
TEST(BaseObjectTest, RootKnowsOnlyItsOwnName)
{
    CPlainObject object;
    EXPECT_TRUE(object.IsA("CBaseObject"));
    EXPECT_FALSE(object.IsA("CMemory"));
    EXPECT_FALSE(object.IsA(""));
    EXPECT_STREQ("CBaseObject", object.GetType());
}

// Neither a prefix, a different case nor an unrelated class name matches the global CMemory.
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

// The test keeps a copy because the caught reference ends with the handler.
TEST(BaseObjectTest, CheckTypeThrowsADesignErrorWithTheCallersPlace)
{
    CPlainObject object;
    std::unique_ptr<CDesignError> caught;
    try {
        object.CheckType("CMemory", "..\\..\\source\\datastruct\\CMemory", 21);
    } catch (const CDesignError& error) {
        caught.reset(new CDesignError(error));
    }
    ASSERT_NE(nullptr, caught);
    EXPECT_STREQ("Invalid Object", caught->GetErrMsg());
    EXPECT_STREQ("..\\..\\source\\datastruct\\CMemory", caught->GetFile());
    EXPECT_EQ(21, caught->GetLine());
}

// Changing the caller's array after construction leaves the stored message unchanged, so the error
// holds its own copy.
TEST(BaseObjectTest, ErrorRecordsCopyTheirMessage)
{
    char message[] = "original";
    CDesignError design(message, "file", 3);
    message[0] = 'X';
    EXPECT_STREQ("original", design.GetErrMsg());
    EXPECT_STREQ("file", design.GetFile());
    EXPECT_EQ(3, design.GetLine());
}

// Both kinds of error share one base: a handler may take either through it.
TEST(BaseObjectTest, BothErrorKindsShareOneBase)
{
    for (int kind = 0; kind < 2; kind++) {
        bool caught = false;
        try {
            if (kind == 0)
                throw CDesignError("design", "a", 1);
            throw CRuntimeError("runtime", "b", 2);
        } catch (const CFrameworkError& error) {
            caught = true;
            EXPECT_STREQ(kind == 0 ? "design" : "runtime", error.GetErrMsg());
            // The dynamic_cast tells the two kinds apart through the shared base.
            EXPECT_EQ(kind == 0, dynamic_cast<const CDesignError*>(&error) != nullptr);
        }
        EXPECT_TRUE(caught);
    }
}

// Classes that own memory are not copied.
static_assert(!std::is_copy_constructible<CMemory>::value && !std::is_copy_assignable<CMemory>::value,
              "CMemory owns its block");
// An error is thrown by value; a copy owns a message of its own.
TEST(BaseObjectTest, ACopiedErrorOwnsItsMessage)
{
    // The original is destroyed before the copy is read, so the copy's strings cannot point into
    // the original.
    std::unique_ptr<CRuntimeError> first(new CRuntimeError("runtime", "b", 2));
    CRuntimeError copy(*first);
    first.reset();
    EXPECT_STREQ("runtime", copy.GetErrMsg());
    EXPECT_STREQ("b", copy.GetFile());
    EXPECT_EQ(2, copy.GetLine());
}

} // namespace
