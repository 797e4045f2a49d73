// The test programs of the Windows build run with UTF-8 as their code page
// (the manifest tests/support/win/Utf8CodePage.rc), as the paths the build
// gives them (the source and build folders, UTF-8 from CMake) are: a flow
// file whose path, given as UTF-8, runs through a folder named with
// non-ASCII letters is made in that very folder, as the wide calls name it.

#include "platform/CFlowFile.h"
#include "support/CTempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

std::wstring Wide(const std::string& utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

} // namespace

TEST(CFlowFileNonAsciiPath, AUtf8PathIsMadeInTheFolderItNames)
{
    EXPECT_EQ(GetACP(), 65001u) << "the test program's code page is not UTF-8 (its manifest is missing)";
    CTempDir dir;
    const std::string folder = dir.File("flows \xC3\xA9 \xC3\xBC"); // "flows é ü"
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << "error " << GetLastError();
    CFlowFile file;
    int error = 0;
    ASSERT_EQ(file.Open((folder + "/Private.con").c_str(), &error), CFlowFile::OPEN_OK) << "errno " << error;
    file.Close();
    const std::wstring named = Wide(folder + "/Private.con");
    ASSERT_FALSE(named.empty());
    EXPECT_NE(GetFileAttributesW(named.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the file is not in the folder its UTF-8 path names (the path was read in another code page)";
}
