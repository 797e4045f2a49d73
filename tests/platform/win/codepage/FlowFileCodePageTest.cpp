// Flow paths in a double-byte code page. This program carries no code-page
// manifest: it runs in the code page of its system's locale, which the
// build's runs under Wine choose (LC_ALL=ja_JP.UTF-8 gives 932). Each test
// needs its code page: elsewhere it skips, and under Wine, where the build
// chose it, a run in another one fails.
//
// In 932 a letter's second byte may be 0x5C, the byte of '\': 表 is
// 0x95 0x5C, ソ 0x83 0x5C. Such a byte ends no folder, and a letter of two
// bytes is one character of a path's length.

#include "datastruct/PathUtil.h"
#include "platform/CFlowFile.h"
#include "support/CTempDir.h"
#include "support/FlowFileBytes.h"
#include "support/RepeatedText.h"
#include "support/UnderWine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char kHyou[] = "\x95\x5C"; // 表
const char kSo[] = "\x83\x5C";   // ソ

#define KQ_NEED_CODE_PAGE(page)                                                                                        \
    do {                                                                                                               \
        if (GetACP() != (page)) {                                                                                      \
            if (kqtest::UnderWine())                                                                                   \
                FAIL() << "the program's code page is " << GetACP() << ", not " << (page)                              \
                       << " (LC_ALL=ja_JP.UTF-8 chooses it under Wine)";                                               \
            GTEST_SKIP() << "the program's code page is " << GetACP() << ", not " << (page);                           \
        }                                                                                                              \
    } while (0)

// A file, and a look at one, through the narrow calls (in the program's
// code page, as the library names files; the C++ library's paths take
// another reading of narrow text).
void MakeFile(const std::string& path, const std::string& bytes)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << path << ": error " << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A flow path whose prefix ends in a letter with a 0x5C byte: the leftover
// of a replacement beside its file is found and removed, the file itself
// and names of other files stay.
TEST(CodePage932, LeftoversBesideAFileNamedWithA5CByteAreRemoved)
{
    KQ_NEED_CODE_PAGE(932u);
    const std::string prefixes[] = {kHyou, kSo, std::string("a") + kHyou + "b" + kSo};
    for (const std::string& prefix : prefixes) {
        SCOPED_TRACE(prefix);
        CTempDir dir;
        const std::string path = dir.File(prefix + "Private.con");
        CFlowFile file;
        int error = 0;
        ASSERT_EQ(CFlowFile::OPEN_OK, file.Open(path.c_str(), &error)) << "errno " << error;
        const std::string leftover = path + "." + kEndedProcess + ".1.new";
        MakeFile(leftover, Header(1, 2));
        // The same naming without the letter: another file's, which stays.
        const std::string other = prefix.substr(0, prefix.size() - 2) + "Private.con." + kEndedProcess + ".2.new";
        MakeFile(dir.File(other), Header(1, 2));
        ASSERT_TRUE(Exists(leftover));

        std::vector<std::string> removed;
        std::vector<CFlowFile::TKeptLeftover> kept;
        file.RemoveLeftovers(&removed, &kept);
        ASSERT_EQ(1u, removed.size());
        EXPECT_EQ(leftover, removed[0]);
        EXPECT_TRUE(kept.empty());
        EXPECT_FALSE(Exists(leftover));
        EXPECT_TRUE(Exists(path));
        EXPECT_TRUE(Exists(dir.File(other)));
        file.Close();
    }
}

// The 200 of the limit are characters: 表 is two bytes and one of them.
TEST(CodePage932, TheLimitCountsDoubleByteLettersOnce)
{
    KQ_NEED_CODE_PAGE(932u);
    const struct
    {
        std::string path;
        bool fits;
    } cases[] = {
        {kqtest::RepeatedText(kHyou, 200), true},      // 400 bytes
        {kqtest::RepeatedText(kSo, 199) + "a", true},  // 399 bytes
        {kqtest::RepeatedText(kHyou, 201), false},     // 201 characters
        {kqtest::RepeatedText(kSo, 200) + "a", false}, // 201 characters
    };
    for (const auto& c : cases) {
        char out[kMaxNormalizedPathBytes + 1];
        EXPECT_EQ(c.fits, NormalizePathSeparators(out, c.path.c_str())) << c.path.size() << " bytes";
        // Nothing changed in a letter: its 0x5C is no separator to turn.
        if (c.fits)
            EXPECT_EQ(c.path, std::string(out));
    }
}

} // namespace
