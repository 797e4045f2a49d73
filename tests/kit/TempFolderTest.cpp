// The test kit's temporary folders: a death test's child, which ends
// without destroying its objects, makes its folders where its test process
// removes them after the test; the kit's folders and files follow TMPDIR.

#include "support/CTempDir.h"
#include "support/DeathText.h"
#include "support/TempFolder.h"
#ifndef _WIN32
#include "fuzz/FuzzFlowDirectory.h"
#include "support/OutputCapture.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/StreamText.h"
#include "support/UnnamedTempFile.h"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <string>
#include <system_error>
#include <unistd.h>
#ifndef _WIN32
#include <dirent.h>
#endif

namespace {

// A child that makes a CTempDir with a file in it, says its path and ends
// with _exit, as the facades' registration children do: nothing of it is
// destroyed.
void MakeAFolderAndExit()
{
    CTempDir dir;
    std::ofstream(dir.File("left")) << "left by the child";
    fprintf(stderr, "folder=%s\n", dir.File("").c_str());
    fflush(stderr);
    _exit(0);
}

// The folder the test process's children are given, from its variable.
std::string ChildrenFolder()
{
    const char* value = getenv(kqtest::kChildrenFolderVariable);
    const std::string text = value != nullptr ? value : "";
    const std::string::size_type colon = text.find(':');
    return colon == std::string::npos ? std::string() : text.substr(colon + 1);
}

enum EStyle
{
    THREADSAFE,
    FAST
};

void PrintTo(EStyle style, std::ostream* os)
{
    *os << (style == THREADSAFE ? "threadsafe" : "fast");
}

class ChildsTempFolder : public ::testing::TestWithParam<EStyle>
{
};

// The child's folder lies in the children's folder of this test process
// (which empties it after the test: support/main/CChildrenTempFolder.h),
// and is still there once the child has ended. The whole run that shows it
// gone is ChildrenTempFolderRun (Linux), which runs this test and prints
// the folder.
TEST_P(ChildsTempFolder, IsInTheFolderTheTestProcessEmpties)
{
    if (GetParam() == FAST) {
#ifdef _WIN32
        GTEST_SKIP() << "a death test's child is always a new process here: nothing is forked";
#endif
        KQ_FAST_DEATH_TESTS_WHILE_ALONE();
    }
    const std::string children = ChildrenFolder();
    ASSERT_FALSE(children.empty()) << "the test main names no children's folder (" << kqtest::kChildrenFolderVariable
                                   << ")";
    std::string said;
    EXPECT_EXIT(MakeAFolderAndExit(), ::testing::ExitedWithCode(0),
                ::testing::Matcher<const std::string&>(::testing::Truly([&](const std::string& text) {
                    said = text;
                    return true;
                })));
    const std::string::size_type at = said.find("folder=");
    ASSERT_NE(std::string::npos, at) << said;
    std::string folder = said.substr(at + 7);
    folder = folder.substr(0, folder.find('\n'));
    EXPECT_EQ(0u, folder.find(children + "/kqtest-")) << folder << " is not in " << children;
    std::error_code error;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder + "left"), error))
        << "the child's file is not there: " << folder;
    // For the whole run's check.
    std::cout << "child's folder: " << folder << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Styles, ChildsTempFolder, ::testing::Values(THREADSAFE, FAST),
                         [](const ::testing::TestParamInfo<EStyle>& info) {
                             return std::string(info.param == THREADSAFE ? "threadsafe" : "fast");
                         });

#ifndef _WIN32

// The files this process holds open in the folder (a name it removed
// included), from /proc, which names them by their path without links.
int OpenFilesIn(const std::string& given)
{
    std::error_code error;
    const std::string folder = std::filesystem::canonical(std::filesystem::path(given), error).string();
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return -1;
    while (const struct dirent* fd = readdir(fds)) {
        char target[4096];
        const ssize_t length =
            readlink((std::string("/proc/self/fd/") + fd->d_name).c_str(), target, sizeof(target) - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        if (std::string(target).find(folder + "/kqtest-output-") == 0)
            ++count;
    }
    closedir(fds);
    return count;
}

// TMPDIR as a test run may give it, and the folder the kit's files go in.
struct TTmpdirCase
{
    const char* name;
    const char* tmpdir; // "@": a fresh folder; "@/": the same with a closing '/'; nullptr: unset
    bool fresh;         // the kit's files go in the fresh folder, else in /tmp
};

void PrintTo(const TTmpdirCase& c, std::ostream* os)
{
    *os << c.name;
}

class KitFilesFollowTmpdir : public ::testing::TestWithParam<TTmpdirCase>
{
};

TEST_P(KitFilesFollowTmpdir, InTheFolderItNames)
{
    const TTmpdirCase& c = GetParam();
    CTempDir fresh;
    const std::string freshPath = fresh.File("");
    const std::string folder = c.fresh ? freshPath.substr(0, freshPath.size() - 1) : "/tmp";
    std::string value = c.tmpdir == nullptr ? "" : c.tmpdir;
    if (value.compare(0, 1, "@") == 0)
        value = folder + value.substr(1);
    kqtest::CScopedEnvironmentVariable tmpdir("TMPDIR", c.tmpdir == nullptr ? nullptr : value.c_str());

    CTempDir dir;
    EXPECT_EQ(0u, dir.Prefix().find(folder + "/kqtest-")) << dir.Prefix();
    {
        CFuzzFlowDirectory flows("kit");
        EXPECT_EQ(0u, flows.prefix.find(folder + "/kqfuzz-kit-")) << flows.prefix;
    }
    int captures = 0;
    {
        // (Standard error: a failure GoogleTest reported on standard output
        // now would be lost.)
        kqtest::COutputCapture capture(stderr);
        captures = OpenFilesIn(folder);
    }
    EXPECT_GT(captures, 0) << "no capture file of this process is open in " << folder;
    // The unnamed file too (the system names its place "FOLDER/#N (deleted)").
    std::string why;
    FILE* unnamed = kqtest::UnnamedTempFile(&why);
    ASSERT_NE(nullptr, unnamed) << why;
    char target[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fileno(unnamed))).c_str(), target,
                                    sizeof(target) - 1);
    const std::string place(target, length > 0 ? static_cast<size_t>(length) : 0);
    std::error_code error;
    const std::string canonical = std::filesystem::canonical(std::filesystem::path(folder), error).string();
    EXPECT_EQ(0u, place.find(canonical + "/")) << place;
    EXPECT_NE(std::string::npos, place.find("(deleted)")) << place << " has a name";
    EXPECT_EQ(3, fprintf(unnamed, "log")) << place;
    EXPECT_EQ("log", kqtest::StreamText(unnamed));
    fclose(unnamed);
}

// A TMPDIR that names no folder: a test's folder or file there fails the
// test, saying the folder and why, and nothing is written elsewhere in its
// stead.
TEST(KitFilesFollowTmpdir, NoFolderThereFailsTheTestWithTheReason)
{
    CTempDir fresh;
    const std::string missing = fresh.File("not there");
    kqtest::CScopedEnvironmentVariable tmpdir("TMPDIR", missing.c_str());
    EXPECT_NONFATAL_FAILURE(
        {
            CTempDir dir;
            std::ofstream(dir.File("x")) << "nowhere";
        },
        "no temporary folder made in " + missing + ": No such file or directory");
    std::string why;
    EXPECT_EQ(nullptr, kqtest::UnnamedTempFile(&why));
    EXPECT_EQ("no temporary file made in " + missing + ": No such file or directory", why);
    std::error_code error;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(missing), error));
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(fresh.File("")), error)) << fresh.File("");
}

INSTANTIATE_TEST_SUITE_P(Table, KitFilesFollowTmpdir,
                         ::testing::Values(TTmpdirCase{"set", "@", true}, TTmpdirCase{"closing_slash", "@/", true},
                                           TTmpdirCase{"empty", "", false}, TTmpdirCase{"unset", nullptr, false}),
                         [](const ::testing::TestParamInfo<TTmpdirCase>& info) { return info.param.name; });

#endif

} // namespace
