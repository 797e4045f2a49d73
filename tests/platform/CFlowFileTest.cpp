#include "platform/CFlowFile.h"

#include "support/CTempDir.h"
#include "support/FlowFileBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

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
