// A flow path is taken in the program's code page, as every narrow Windows
// call takes it (UTF-8 in the test programs, through their manifest). A
// path that code page cannot hold is refused with a line that says so, and
// no file is made for it under another name.

#include "support/CTempDir.h"
#include "support/FlowFileBytes.h"
#include "userapi_se/CQuarnUserFlow.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace {

TEST(FlowPathCodePage, APathTheCodePageCannotHoldIsRefusedAndSaidSo)
{
    ASSERT_EQ(GetACP(), 65001u) << "the test program's code page is not UTF-8 (its manifest is missing)";
    struct TCase
    {
        const char* what;
        const char* prefix; // the flow files' names begin with it, in the temporary folder
    };
    const TCase cases[] = {
        // Bytes that are no UTF-8: the narrow call would read them as U+FFFD
        // and make a file of that other name.
        {"no text of the code page", "flows \xff\xfe "},
        // What a conversion to a code page leaves for a letter it lacks.
        {"a letter turned '?'", "flows ? "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        CTempDir dir;
        CQuarnUserFlow flow;
        std::string failure;
        EXPECT_EQ(flow.TryOpen("Private", (dir.Prefix() + c.prefix).c_str(), true, &failure),
                  CQuarnUserFlow::FLOW_NOT_OPENED);
        EXPECT_EQ(failure, "can not open CFlow file " + FlowPathText(dir.Prefix() + c.prefix + "Private.con") +
                               ": not a name in the program's code page (65001, UTF-8)");
        EXPECT_TRUE(std::filesystem::is_empty(dir.Prefix())) << "a file was made under another name";
    }
}

} // namespace
