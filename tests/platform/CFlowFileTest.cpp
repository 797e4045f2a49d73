#include "platform/CFlowFile.h"

#include "support/CTempDir.h"
#include "support/FlowFileBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

TEST(FlowFile, CreatesWritesAndReadsAtOffsets)
{
    CTempDir dir;
    std::string path = dir.File("a.con");
    CFlowFile file;
    int error = 0;
    ASSERT_EQ(CFlowFile::OPEN_OK, file.Open(path.c_str(), &error)) << error;
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(6, file.WriteAt("abcdef", 6, 0, &error));
    EXPECT_EQ(2, file.WriteAt("XY", 2, 2, &error));
    char buffer[8] = {};
    EXPECT_EQ(6, file.ReadAt(buffer, sizeof(buffer), 0, &error));
    EXPECT_EQ(std::string("abXYef"), std::string(buffer, 6));
    // At the end: nothing, no failure.
    EXPECT_EQ(0, file.ReadAt(buffer, sizeof(buffer), 6, &error));
    file.Close();
    EXPECT_FALSE(file.IsOpen());

    // Opened again, the content stays.
    CFlowFile again;
    ASSERT_EQ(CFlowFile::OPEN_OK, again.Open(path.c_str(), &error));
    EXPECT_EQ(6, again.ReadAt(buffer, sizeof(buffer), 0, &error));
    EXPECT_EQ(std::string("abXYef"), std::string(buffer, 6));
}

// A write is the file's bytes at once, for any other reader, and stays after
// the close. The size is the file's as it stands: another writer may cut it,
// and what is read or written afterwards simply follows that.
TEST(FlowFile, WritesAreTheFilesBytesAndTheSizeFollowsACut)
{
    CTempDir dir;
    std::string path = dir.File("a.con");
    CFlowFile file;
    int error = 0;
    ASSERT_EQ(CFlowFile::OPEN_OK, file.Open(path.c_str(), &error)) << error;
    EXPECT_EQ(0, file.Size(&error));
    ASSERT_EQ(6, file.WriteAt("abcdef", 6, 0, &error));
    EXPECT_EQ(6, file.Size(&error));
    ASSERT_EQ(2, file.WriteAt("XY", 2, 2, &error));
    CFlowFile reader;
    ASSERT_EQ(CFlowFile::OPEN_OK, reader.Open(path.c_str(), &error));
    char buffer[8] = {};
    EXPECT_EQ(6, reader.ReadAt(buffer, sizeof(buffer), 0, &error));
    EXPECT_EQ(std::string("abXYef"), std::string(buffer, 6));

    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    EXPECT_EQ(0, file.Size(&error));
    EXPECT_EQ(0, file.ReadAt(buffer, sizeof(buffer), 0, &error));
    ASSERT_EQ(6, file.WriteAt("ghijkl", 6, 0, &error));
    std::filesystem::resize_file(path, 3);
    EXPECT_EQ(3, file.Size(&error));
    EXPECT_EQ(3, file.ReadAt(buffer, sizeof(buffer), 0, &error));
    EXPECT_EQ(std::string("ghi"), std::string(buffer, 3));
    ASSERT_EQ(2, file.WriteAt("MN", 2, 4, &error));
    EXPECT_EQ(6, file.Size(&error));
    file.Close();
    memset(buffer, 0, sizeof(buffer));
    EXPECT_EQ(6, reader.ReadAt(buffer, sizeof(buffer), 0, &error));
    EXPECT_EQ(std::string("ghi\0MN", 6), std::string(buffer, 6));
}

TEST(FlowFile, RefusesADirectory)
{
    CTempDir dir;
    std::string path = dir.File("sub");
    std::filesystem::create_directory(path);
    CFlowFile file;
    int error = 0;
    EXPECT_NE(CFlowFile::OPEN_OK, file.Open(path.c_str(), &error));
    EXPECT_FALSE(file.IsOpen());
}

TEST(FlowFile, FailsWithTheReasonWhenTheFolderIsMissing)
{
    CTempDir dir;
    std::string path = dir.File("missing/a.con");
    CFlowFile file;
    int error = 0;
    EXPECT_EQ(CFlowFile::OPEN_FAILED, file.Open(path.c_str(), &error));
    EXPECT_EQ(ENOENT, error);
}

TEST(FlowFile, NeverOpensThroughASymbolicLink)
{
    CTempDir dir;
    std::string target = dir.File("target.con");
    std::ofstream(target) << "keep";
    std::string link = dir.File("link.con");
    std::error_code made;
    std::filesystem::create_symlink(target, link, made);
    if (made)
        GTEST_SKIP() << "no symbolic links here: " << made.message();
    CFlowFile file;
    int error = 0;
    EXPECT_NE(CFlowFile::OPEN_OK, file.Open(link.c_str(), &error));
    EXPECT_FALSE(file.IsOpen());
    std::ifstream in(target);
    std::string content;
    in >> content;
    EXPECT_EQ("keep", content);
}

// A hard link is the same file under another name, perhaps outside the
// flow folder: written through it, a flow file would change that file too.
// A file with more than one link is opened and told; Replace puts a file of
// its own in its place, and the other name keeps its bytes.
TEST(FlowFile, AFileWithMoreThanOneLinkIsToldAndReplacedByAFileOfItsOwn)
{
    CTempDir dir;
    std::string outside = dir.File("outside");
    std::ofstream(outside) << "keep";
    std::string path = dir.File("a.con");
    std::error_code made;
    std::filesystem::create_hard_link(outside, path, made);
    if (made)
        GTEST_SKIP() << "no hard links here: " << made.message();
    CFlowFile file;
    int error = 0;
    ASSERT_EQ(CFlowFile::OPEN_LINKED, file.Open(path.c_str(), &error));
    ASSERT_TRUE(file.IsOpen());
    char buffer[8] = {};
    EXPECT_EQ(4, file.ReadAt(buffer, sizeof(buffer), 0, &error));
    EXPECT_EQ(std::string("keep"), std::string(buffer, 4));

    ASSERT_TRUE(file.Replace("abcdef", 6, &error)) << error;
    ASSERT_TRUE(file.IsOpen());
    int64_t size = -1;
    EXPECT_EQ(CFlowFile::PLACE_HELD, file.Look(&size));
    EXPECT_EQ(6, size);
    EXPECT_EQ(1u, std::filesystem::hard_link_count(path));
    EXPECT_EQ(1u, std::filesystem::hard_link_count(outside));
    // What is written from now on goes to the new file alone.
    ASSERT_EQ(2, file.WriteAt("XY", 2, 0, &error));
    EXPECT_EQ("XYcdef", ReadFile(path));
    EXPECT_EQ("keep", ReadFile(outside));
    file.Close();
    // Nothing else was left in the folder (no temporary file).
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Prefix())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(2u, entries);
}

// A replacement that cannot be made (here: the path names a directory
// meanwhile, which no file is renamed over) leaves no file beside it.
#ifndef _WIN32
TEST(FlowFile, AReplacementThatFailsLeavesNothingBehind)
{
    CTempDir dir;
    std::string path = dir.File("a.con");
    CFlowFile file;
    int error = 0;
    ASSERT_EQ(CFlowFile::OPEN_OK, file.Open(path.c_str(), &error)) << error;
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    std::filesystem::create_directory(path + "/inside");
    EXPECT_FALSE(file.Replace("abcdef", 6, &error));
    EXPECT_NE(0, error);
    EXPECT_TRUE(file.IsOpen());
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Prefix())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(1u, entries);
}
#endif

// A replacement whose process ended between the new file's create and its
// rename leaves "<path>.<process>.<number>.new" beside the flow file. Only
// plain files of exactly that naming for that file go: a directory or a
// link of that name, another flow file's, and names near it stay.
TEST(FlowFile, RemoveLeftoversTakesOnlyPlainFilesOfTheReplacementsNaming)
{
    CTempDir dir;
    const std::string path = dir.File("Private.con");
    CFlowFile file;
    int error = 0;
    ASSERT_EQ(CFlowFile::OPEN_OK, file.Open(path.c_str(), &error)) << error;
    const std::vector<std::string> leftovers = {"Private.con." + kEndedProcess + ".1.new",
                                                "Private.con." + kEndedProcess + ".17.new"};
    // (Each with the id of a process that has ended, so that only its
    // naming keeps it.)
    const std::string e = kEndedProcess;
    const std::vector<std::string> others = {"Private.con.x.7.new",          "Private.con." + e + ".new",
                                             "Private.con.." + e + ".new",   "Private.con." + e + ".2.new.bak",
                                             "Private.con." + e + ".2.newt", "Private.con." + e + ".2.3.new",
                                             "Private.con.-" + e + ".2.new", "Private.con." + e + ".2.ne",
                                             "Public.con." + e + ".6.new",   "APrivate.con." + e + ".6.new",
                                             "Private.con" + e + ".6.new",   "target"};
    for (const std::string& name : leftovers)
        WriteFile(dir.File(name), Header(1, 2));
    for (const std::string& name : others)
        WriteFile(dir.File(name), "keep");
    const std::string folderName = "Private.con." + kEndedProcess + ".6.new";
    ASSERT_TRUE(std::filesystem::create_directory(dir.File(folderName)));
    std::vector<std::string> staying = others;
    staying.push_back("Private.con");
    staying.push_back(folderName);
#ifndef _WIN32
    // A link of that name is not the library's: it stays, and so does what
    // it names.
    const std::string linkName = "Private.con." + kEndedProcess + ".9.new";
    std::filesystem::create_symlink(dir.File("target"), dir.File(linkName));
    staying.push_back(linkName);
#endif
    std::sort(staying.begin(), staying.end());

    std::vector<std::string> removed;
    std::vector<std::string> notGone;
    file.RemoveLeftovers(&removed, &notGone);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{dir.File(leftovers[0]), dir.File(leftovers[1])}));
    EXPECT_TRUE(notGone.empty());
    EXPECT_EQ(FolderEntries(dir.Prefix()), staying);
    EXPECT_EQ("keep", ReadFile(dir.File("target")));
    // Nothing is left to remove.
    removed.clear();
    file.RemoveLeftovers(&removed, &notGone);
    EXPECT_TRUE(removed.empty());
}

// Only the leftover of a replacement that can no longer be renamed goes: its
// process has ended (no process has its id), or it names this process with
// a number this process has not given yet (an earlier process that had the
// same id). One of a process that runs stays, as that process may still
// rename it; so does one of this process's own numbers (another flow's
// replacement under way).
TEST(FlowFile, RemoveLeftoversKeepsThoseOfAProcessThatRuns)
{
    CTempDir dir;
    const std::string path = dir.File("Private.con");
    CFlowFile file;
    int error = 0;
    ASSERT_EQ(CFlowFile::OPEN_OK, file.Open(path.c_str(), &error)) << error;
    // This process has given a number at least once.
    ASSERT_TRUE(file.Replace("abcdef", 6, &error)) << error;
#ifdef _WIN32
    const std::string own = std::to_string(GetCurrentProcessId());
#else
    const std::string own = std::to_string(getpid());
#endif
    const struct
    {
        std::string process;
        std::string number;
        bool removed;
    } cases[] = {
        {kEndedProcess, "3", true},
        {"0", "3", true},                              // no process's
        {"123456789012345678901234567890", "3", true}, // beyond any process id
        {own, "4000000000", true},                     // not given by this process yet
        {own, "1", false},                             // given by this process: it may be under way
#ifndef _WIN32
        {std::to_string(getppid()), "3", false}, // the process that started this one
        {"1", "3", false},                       // the first process (to a user other than root, another user's)
#endif
    };
    std::vector<std::string> expectedRemoved;
    std::vector<std::string> staying = {"Private.con"};
    for (const auto& c : cases) {
        const std::string name = "Private.con." + c.process + "." + c.number + ".new";
        WriteFile(dir.File(name), Header(1, 2));
        if (c.removed)
            expectedRemoved.push_back(dir.File(name));
        else
            staying.push_back(name);
    }
    std::sort(expectedRemoved.begin(), expectedRemoved.end());
    std::sort(staying.begin(), staying.end());

    std::vector<std::string> removed;
    std::vector<std::string> notGone;
    file.RemoveLeftovers(&removed, &notGone);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, expectedRemoved);
    EXPECT_TRUE(notGone.empty());
    EXPECT_EQ(FolderEntries(dir.Prefix()), staying);
}

#ifdef _WIN32
// A leftover another process holds open with shared deletion is only marked
// for deletion: where it keeps its name until closed, it is not said removed.
TEST(FlowFile, ALeftoverStillThereAfterItsDeletionIsNotSaidRemoved)
{
    CTempDir dir;
    const std::string path = dir.File("Private.con");
    CFlowFile file;
    int error = 0;
    ASSERT_EQ(CFlowFile::OPEN_OK, file.Open(path.c_str(), &error)) << error;
    const std::string leftover = dir.File("Private.con." + kEndedProcess + ".3.new");
    WriteFile(leftover, Header(1, 2));
    HANDLE holder = CreateFileA(leftover.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    std::vector<std::string> removed;
    std::vector<std::string> notGone;
    file.RemoveLeftovers(&removed, &notGone);
    const bool named = GetFileAttributesA(leftover.c_str()) != INVALID_FILE_ATTRIBUTES ||
                       (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND);
    CloseHandle(holder);
    // Said where it is: removed when its name is gone, not gone otherwise.
    EXPECT_EQ(named ? std::vector<std::string>{} : std::vector<std::string>{leftover}, removed);
    EXPECT_EQ(named ? std::vector<std::string>{leftover} : std::vector<std::string>{}, notGone);
    // Once closed, it goes.
    EXPECT_EQ(FolderEntries(dir.Prefix()), std::vector<std::string>{"Private.con"});
}
#endif

#ifdef _WIN32
// Windows renames no file over one open without shared deletion: Replace
// lets its own file go for the rename, and another holder of the path makes
// the rename fail. The new file is removed and the path opened again,
// unchanged; when it cannot be opened either (held with no sharing),
// nothing is held.
TEST(FlowFile, AReplacementRefusedOnWindowsOpensThePathAgain)
{
    struct THolder
    {
        std::string path;
        DWORD share;
        HANDLE handle;
    };
    const struct
    {
        const char* what;
        DWORD share;
        bool heldAfter;
    } cases[] = {
        {"held shared for reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {"held with no sharing", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CTempDir dir;
        THolder holder = {dir.File("a.con"), c.share, INVALID_HANDLE_VALUE};
        CFlowFile file;
        int error = 0;
        ASSERT_EQ(CFlowFile::OPEN_OK, file.Open(holder.path.c_str(), &error)) << error;
        ASSERT_EQ(6, file.WriteAt("abcdef", 6, 0, &error));
        // Opened by another holder once the file is let go.
        file.SetBeforeRename(
            [](void* context) {
                THolder* h = static_cast<THolder*>(context);
                h->handle = CreateFileA(h->path.c_str(), GENERIC_READ, h->share, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            },
            &holder);
        EXPECT_FALSE(file.Replace("ghijkl", 6, &error));
        ASSERT_NE(INVALID_HANDLE_VALUE, holder.handle);
        EXPECT_EQ(EACCES, error);
        EXPECT_EQ(c.heldAfter, file.IsOpen());
        CloseHandle(holder.handle);
        EXPECT_EQ("abcdef", ReadFile(holder.path));
        EXPECT_EQ(FolderEntries(dir.Prefix()), std::vector<std::string>{"a.con"});
        file.SetBeforeRename(nullptr, nullptr);
        if (c.heldAfter) {
            // The file open again is the one at the path.
            ASSERT_EQ(2, file.WriteAt("XY", 2, 0, &error));
            EXPECT_EQ("XYcdef", ReadFile(holder.path));
        } else {
            ASSERT_EQ(CFlowFile::OPEN_OK, file.Open(holder.path.c_str(), &error)) << error;
        }
        ASSERT_TRUE(file.Replace("ghijkl", 6, &error)) << error;
        EXPECT_EQ("ghijkl", ReadFile(holder.path));
        file.Close();
    }
}
#endif

TEST(FlowFile, LookTellsAnotherLinkToTheOpenFileAndAHardLinkInItsPlace)
{
    CTempDir dir;
    std::string path = dir.File("a.con");
    CFlowFile file;
    int error = 0;
    ASSERT_EQ(CFlowFile::OPEN_OK, file.Open(path.c_str(), &error)) << error;
    ASSERT_EQ(6, file.WriteAt("abcdef", 6, 0, &error));
    int64_t size = -1;
    EXPECT_EQ(CFlowFile::PLACE_HELD, file.Look(&size));
    EXPECT_EQ(6, size);

    std::error_code made;
    std::filesystem::create_hard_link(path, dir.File("other-name"), made);
    if (made)
        GTEST_SKIP() << "no hard links here: " << made.message();
    size = -1;
    EXPECT_EQ(CFlowFile::PLACE_LINKED, file.Look(&size));
    EXPECT_EQ(6, size);
#ifdef _WIN32
    // Windows removes no name of a file open without shared deletion (the
    // flow lets such a file go), and keeps the open file's name: nothing
    // takes its place there.
    std::error_code removed;
    EXPECT_FALSE(std::filesystem::remove(dir.File("other-name"), removed));
    file.Close();
#else
    std::filesystem::remove(dir.File("other-name"));
    EXPECT_EQ(CFlowFile::PLACE_HELD, file.Look(&size));

    std::string outside = dir.File("outside");
    std::ofstream(outside) << "keep";
    std::filesystem::remove(path);
    std::filesystem::create_hard_link(outside, path);
    EXPECT_EQ(CFlowFile::PLACE_TAKEN, file.Look(&size));
#endif
}

} // namespace
