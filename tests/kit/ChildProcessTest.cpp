// The test kit's programs run without a shell (RunProgram): what reaches
// them (arguments, folder, environment, standard input) and what comes
// back (output, errors, status); and a whole run of a test program, whose
// death tests' children leave their folders, leaves nothing in its TMPDIR.

#include "support/CChildProcess.h"
#include "support/CTempDir.h"
#include "support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

struct TRunCase
{
    const char* name;
    std::vector<std::string> argv; // "@": the case's folder (below)
    const char* dir;               // "": the test's own
    bool withErrors;
    std::vector<std::string> variables;
    const char* output; // "@": the case's folder; "%": the same without links
    int status;
};

void PrintTo(const TRunCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string Expand(const std::string& text, const std::string& folder)
{
    if (text.compare(0, 1, "@") != 0 && text.compare(0, 1, "%") != 0)
        return text;
    std::error_code error;
    return (text[0] == '@' ? folder : std::filesystem::canonical(std::filesystem::path(folder), error).string()) +
           text.substr(1);
}

class RunProgramCase : public ::testing::TestWithParam<TRunCase>
{
};

TEST_P(RunProgramCase, GivesWhatTheProgramPrintsAndItsStatus)
{
    const TRunCase& c = GetParam();
    // A folder whose name a shell would read otherwise.
    CTempDir temp;
    const std::string folder = temp.File("a $HOME 'b' \"c\" ü");
    std::error_code error;
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::path(folder), error)) << folder;
    std::vector<std::string> argv;
    for (const std::string& a : c.argv)
        argv.push_back(Expand(a, folder));
    // Not passed on: the child's environment is fixed.
    kqtest::CScopedEnvironmentVariable own("KQ_KIT_OWN_VARIABLE", "the test's");
    std::string output = "before|";
    EXPECT_EQ(c.status, kqtest::RunProgram(argv, &output, Expand(c.dir, folder), c.withErrors, c.variables));
    EXPECT_EQ("before|" + Expand(c.output, folder), output);
}

const char* const kShell = "/bin/sh";

INSTANTIATE_TEST_SUITE_P(
    Table, RunProgramCase,
    ::testing::Values(
        TRunCase{"output_and_status", {kShell, "-c", "echo out; echo err >&2; exit 3"}, "", false, {}, "out\n", 3},
        TRunCase{"with_errors", {kShell, "-c", "echo out; echo err >&2; exit 3"}, "", true, {}, "out\nerr\n", 3},
        // Each argument whole, none read by a shell.
        TRunCase{"arguments", {kShell, "-c", "printf '%s|' \"$@\"", "x", "*", "$HOME"}, "", false, {}, "*|$HOME|", 0},
        TRunCase{"argument_folder", {kShell, "-c", "printf '%s' \"$0\"", "@"}, "", false, {}, "@", 0},
        TRunCase{"in_the_folder", {kShell, "-c", "pwd -P"}, "@", false, {}, "%\n", 0},
        TRunCase{"no_such_folder", {kShell, "-c", "echo ran"}, "@/not there", true, {}, "", 127},
        TRunCase{"no_such_program", {"/nonexistent/program"}, "", true, {}, "", 127},
        TRunCase{"killed", {kShell, "-c", "kill -9 $$"}, "", false, {}, "", -1},
        TRunCase{"input_is_empty", {kShell, "-c", "cat; echo end"}, "", false, {}, "end\n", 0},
        TRunCase{"fixed_environment",
                 {kShell, "-c", "printf '%s|%s|%s' \"$LC_ALL\" \"${KQ_KIT_OWN_VARIABLE-unset}\" \"${TMPDIR-unset}\""},
                 "",
                 false,
                 {},
                 "C|unset|unset",
                 0},
        TRunCase{"variables_given",
                 {kShell, "-c", "printf '%s|%s' \"$LC_ALL\" \"$TMPDIR\""},
                 "",
                 false,
                 {"TMPDIR=/a b"},
                 "C|/a b",
                 0}),
    [](const ::testing::TestParamInfo<TRunCase>& info) { return info.param.name; });

TEST(RunProgram, NoProgramIsNoStart)
{
    std::string output;
    EXPECT_EQ(-1, kqtest::RunProgram({}, &output));
    EXPECT_EQ(-1, kqtest::RunProgram({""}, &output));
    EXPECT_EQ("", output);
}

// This program's own path.
std::string SelfPath()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return std::string();
    path[length] = '\0';
    return path;
}

// A whole run of a test whose death tests' children leave a folder with a
// file each (ChildsTempFolder, TempFolderTest.cpp), in a TMPDIR of its own:
// their folders were there, and nothing is left once the run has ended.
TEST(ChildrenTempFolderRun, LeavesNothingInItsTmpdir)
{
    CTempDir temp;
    const std::string tmpdir = temp.File("tmp ü");
    std::error_code error;
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::path(tmpdir), error)) << tmpdir;
    std::string output;
    const int status = kqtest::RunProgram(
        {SelfPath(), "--gtest_filter=Styles/ChildsTempFolder.IsInTheFolderTheTestProcessEmpties/threadsafe"}, &output,
        "", true, {"TMPDIR=" + tmpdir});
    ASSERT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << output;
    const std::string said = "child's folder: " + tmpdir + "/kqtest-children-";
    EXPECT_NE(std::string::npos, output.find(said)) << "no child's folder in " << tmpdir << ":\n" << output;
    std::vector<std::string> left;
    for (std::filesystem::directory_iterator it(std::filesystem::path(tmpdir), error), end; !error && it != end;
         it.increment(error))
        left.push_back(it->path().string());
    EXPECT_EQ(std::vector<std::string>(), left) << output;
}

} // namespace
