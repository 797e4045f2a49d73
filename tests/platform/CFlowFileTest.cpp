#include "platform/CFlowFile.h"

#include "support/CRemovalRefused.h"
#include "support/CTempDir.h"
#include "support/CUnixSymbolicLink.h"
#include "support/FlowFileBytes.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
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

// The text of a symbolic link in a folder of the tests' temporary folder
// that leads to name in the folder other, beside it.
std::string Beside(const CTempDir& other, const std::string& name)
{
    return "../" + std::filesystem::path(other.File("")).parent_path().filename().string() + "/" + name;
}

// A symbolic link as a flow file is refused, wherever it leads: a file
// outside the folder (never written through), a file of the folder, or
// nothing (never created where it points). Under Wine, which shows a Unix
// symbolic link as the file it leads to, too.
TEST(FlowFile, NeverOpensThroughASymbolicLink)
{
    CTempDir outside;
    WriteFile(outside.File("target.con"), "keep");
    const struct
    {
        const char* leadsTo; // "" for the folder's own "inside.con"
        const char* name;    // a name in outside (none: nothing there)
    } cases[] = {
        {"outside", "target.con"},
        {"", "inside.con"},
        {"outside", "missing.con"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.leadsTo) + " " + c.name);
        CTempDir dir;
        WriteFile(dir.File("inside.con"), "mine");
        const std::string text = c.leadsTo[0] != '\0' ? Beside(outside, c.name) : std::string(c.name);
        kqtest::CUnixSymbolicLink link(dir.Prefix(), "link.con", text);
        if (!link.Made())
            GTEST_SKIP() << "no symbolic links here: " << link.Why();
        CFlowFile file;
        int error = 0;
        // (POSIX: the system's ELOOP; Windows: not a regular file.)
        const CFlowFile::TOpenResult opened = file.Open(dir.File("link.con").c_str(), &error);
        EXPECT_TRUE(opened == CFlowFile::OPEN_NOT_REGULAR || (opened == CFlowFile::OPEN_FAILED && error == ELOOP))
            << opened << ", errno " << error;
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ("keep", ReadFile(outside.File("target.con")));
        EXPECT_EQ("mine", ReadFile(dir.File("inside.con")));
        EXPECT_FALSE(std::filesystem::exists(outside.File("missing.con")));
    }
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
// the names Replace makes for that file (each number as it prints it: no
// sign, no leading zero, at most 32 bits) go, and only plain files with one
// link: a directory, a link, a file with another name (in or outside the
// folder), another flow file's, and names near it stay. A symbolic link
// stays, and so does what it leads to (under Wine too, which shows a Unix
// symbolic link as the file it leads to).
TEST(FlowFile, RemoveLeftoversTakesOnlyTheReplacementsNamingOfAPlainFileWithOneLink)
{
    CTempDir outside;
    WriteFile(outside.File("target"), "keep");
    CTempDir dir;
    std::vector<std::unique_ptr<kqtest::CUnixSymbolicLink>> links;
    const std::string path = dir.File("Private.con");
    CFlowFile file;
    int error = 0;
    ASSERT_EQ(CFlowFile::OPEN_OK, file.Open(path.c_str(), &error)) << error;
    enum TKind
    {
        PLAIN,       // a plain file with one link
        LINKED,      // a plain file with another name outside this table
        DIRECTORY,   // a directory
        SYMBOLIC,    // a symbolic link to a file outside the folder
        DANGLING,    // a symbolic link to nothing, outside the folder
        LINKED_PAIR, // this name and the next row's: one file
    };
    // (Each with the id of a process that has ended, so that only its
    // naming and its kind keep it.)
    const std::string e = kEndedProcess;
    const struct
    {
        std::string name;
        TKind kind;
        bool removed;
    } cases[] = {
        {"Private.con." + e + ".1.new", PLAIN, true},
        {"Private.con." + e + ".17.new", PLAIN, true},
        {"Private.con." + e + ".4294967295.new", PLAIN, true}, // the largest count
        {"Private.con.4294967295.3.new", PLAIN, true},         // the largest process id
        // Names Replace never makes.
        {"Private.con.0" + e + ".1.new", PLAIN, false}, // leading zeros
        {"Private.con.00.1.new", PLAIN, false},
        {"Private.con." + e + ".01.new", PLAIN, false},
        {"Private.con." + e + ".00.new", PLAIN, false},
        {"Private.con.+" + e + ".1.new", PLAIN, false}, // signs
        {"Private.con.-" + e + ".2.new", PLAIN, false},
        {"Private.con." + e + ".+2.new", PLAIN, false},
        {"Private.con.4294967296.3.new", PLAIN, false}, // beyond 32 bits
        {"Private.con." + e + ".4294967296.new", PLAIN, false},
        {"Private.con.123456789012345678901234567890.3.new", PLAIN, false},
        {"Private.con. " + e + ".1.new", PLAIN, false},
        {"Private.con." + e + ".1 .new", PLAIN, false},
        {"Private.con.x.7.new", PLAIN, false},
        {"Private.con." + e + ".new", PLAIN, false},
        {"Private.con.." + e + ".new", PLAIN, false},
        {"Private.con." + e + ".2.new.bak", PLAIN, false},
        {"Private.con." + e + ".2.newt", PLAIN, false},
        {"Private.con." + e + ".2.3.new", PLAIN, false},
        {"Private.con." + e + ".2.ne", PLAIN, false},
        {"Public.con." + e + ".6.new", PLAIN, false},
        {"APrivate.con." + e + ".6.new", PLAIN, false},
        {"Private.con" + e + ".6.new", PLAIN, false},
        // Not a plain file with one link.
        {"Private.con." + e + ".5.new", LINKED, false},
        {"Private.con." + e + ".6.new", DIRECTORY, false},
        {"Private.con." + e + ".7.new", LINKED_PAIR, false},
        {"Private.con." + e + ".8.new", PLAIN, false}, // the pair's second name
        {"Private.con." + e + ".9.new", SYMBOLIC, false},
        {"Private.con." + e + ".10.new", DANGLING, false},
    };
    WriteFile(dir.File("target"), "keep");
    std::vector<std::string> expectedRemoved;
    std::vector<std::string> staying = {"Private.con", "target"};
    // Where the file system makes no hard or symbolic links, their rows
    // are left out.
    std::string noHardLinks;
    std::string noSymbolicLinks;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const auto& c = cases[i];
        const std::string at = dir.File(c.name);
        const bool pairsSecond = i > 0 && cases[i - 1].kind == LINKED_PAIR;
        std::error_code made;
        switch (c.kind) {
        case PLAIN:
            if (pairsSecond && !noHardLinks.empty())
                continue;
            if (!pairsSecond)
                WriteFile(at, Header(1, 2));
            break;
        case LINKED:
        case LINKED_PAIR:
            WriteFile(at, Header(1, 2));
            std::filesystem::create_hard_link(at, dir.File(c.kind == LINKED ? "outside" : cases[i + 1].name), made);
            if (made) {
                noHardLinks = made.message();
                std::filesystem::remove(at);
                continue;
            }
            if (c.kind == LINKED)
                staying.push_back("outside");
            break;
        case DIRECTORY:
            std::filesystem::create_directory(at, made);
            break;
        case SYMBOLIC:
        case DANGLING:
            links.push_back(std::make_unique<kqtest::CUnixSymbolicLink>(
                dir.Prefix(), c.name, Beside(outside, c.kind == SYMBOLIC ? "target" : "missing")));
            if (!links.back()->Made()) {
                noSymbolicLinks = links.back()->Why();
                continue;
            }
            break;
        }
        ASSERT_FALSE(made) << c.name << ": " << made.message();
        // (Wine lists no link to nothing.)
        if (c.kind == DANGLING && kqtest::UnderWine())
            continue;
        (c.removed ? expectedRemoved : staying).push_back(c.removed ? at : c.name);
    }
    if (!noHardLinks.empty())
        std::cout << "(no hard links here, their rows left out: " << noHardLinks << ")\n";
    if (!noSymbolicLinks.empty())
        std::cout << "(no symbolic links here, their rows left out: " << noSymbolicLinks << ")\n";
    std::sort(expectedRemoved.begin(), expectedRemoved.end());
    std::sort(staying.begin(), staying.end());

    std::vector<std::string> removed;
    std::vector<CFlowFile::TKeptLeftover> kept;
    file.RemoveLeftovers(&removed, &kept);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, expectedRemoved);
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(FolderEntries(dir.Prefix()), staying);
    EXPECT_EQ("keep", ReadFile(dir.File("target")));
    EXPECT_EQ("keep", ReadFile(outside.File("target")));
    EXPECT_FALSE(std::filesystem::exists(outside.File("missing")));
    if (noHardLinks.empty()) {
        EXPECT_EQ(Header(1, 2), ReadFile(dir.File("outside")));
    }
    // Nothing is left to remove.
    removed.clear();
    file.RemoveLeftovers(&removed, &kept);
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(kept.empty());
}

// A process this test starts, which runs until the test ends it: it waits
// for the end of its standard input, a pipe whose writing end the test
// holds. Windows: this program started again with kWaitingFlag, which it
// answers before the tests' main. Linux: a fork of this process that
// calls only read and _exit.
const char kWaitingFlag[] = "--flow-file-test-wait-for-input-end";

#ifdef _WIN32
struct TWaitingProgram
{
    TWaitingProgram()
    {
        if (strstr(GetCommandLineA(), kWaitingFlag) == nullptr)
            return;
        char byte = 0;
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
        }
        ExitProcess(0);
    }
} g_flowFileTestWaitingProgram;
#endif

class CWaitingChild
{
public:
    CWaitingChild()
    {
#ifdef _WIN32
        char path[MAX_PATH];
        const DWORD pathLength = GetModuleFileNameA(nullptr, path, sizeof(path));
        SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
        HANDLE reader = INVALID_HANDLE_VALUE;
        if (pathLength == 0 || pathLength >= sizeof(path) || !CreatePipe(&reader, &m_writer, &inherited, 0))
            return;
        SetHandleInformation(m_writer, HANDLE_FLAG_INHERIT, 0);
        std::string commandLine = std::string("\"") + path + "\" " + kWaitingFlag;
        STARTUPINFOA startup;
        ZeroMemory(&startup, sizeof(startup));
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = reader;
        PROCESS_INFORMATION child;
        if (CreateProcessA(path, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
            CloseHandle(child.hThread);
            m_process = child.hProcess;
            m_id = child.dwProcessId;
        }
        CloseHandle(reader);
#else
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        const pid_t child = fork();
        if (child == 0) {
            close(ends[1]);
            char byte = 0;
            while (read(ends[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(ends[0]);
        m_writer = ends[1];
        if (child > 0)
            m_id = static_cast<unsigned long>(child);
#endif
    }
    ~CWaitingChild()
    {
        if (!End()) {
#ifdef _WIN32
            TerminateProcess(m_process, 1);
            WaitForSingleObject(m_process, INFINITE);
#else
            kill(static_cast<pid_t>(m_id), SIGKILL);
            waitpid(static_cast<pid_t>(m_id), nullptr, 0);
#endif
        }
#ifdef _WIN32
        if (m_process != nullptr)
            CloseHandle(m_process);
#endif
    }
    CWaitingChild(const CWaitingChild&) = delete;
    CWaitingChild& operator=(const CWaitingChild&) = delete;

    // Its process id; 0 when it could not be started.
    unsigned long Id() const
    {
        return m_id;
    }

    // Ends it and waits until it has ended (Linux: reaped, so that its id
    // names no process; Windows: its handle is held until the object ends,
    // so that its id names this ended process and no other); false when it
    // had not ended within the wait's cap.
    bool End()
    {
#ifdef _WIN32
        if (m_writer != INVALID_HANDLE_VALUE)
            CloseHandle(m_writer);
        m_writer = INVALID_HANDLE_VALUE;
        return m_process == nullptr || m_ended ||
               (m_ended = WaitForSingleObject(m_process, kqtest::kWaitCapMs) == WAIT_OBJECT_0);
#else
        if (m_writer >= 0)
            close(m_writer);
        m_writer = -1;
        return m_id == 0 || m_ended || (m_ended = kqtest::WaitUntil([this] {
                                            return waitpid(static_cast<pid_t>(m_id), nullptr, WNOHANG) != 0;
                                        }));
#endif
    }

private:
    unsigned long m_id = 0;
    bool m_ended = false;
#ifdef _WIN32
    HANDLE m_process = nullptr;
    HANDLE m_writer = INVALID_HANDLE_VALUE;
#else
    int m_writer = -1;
#endif
};

// Only the leftover of a replacement that can no longer finish goes: its
// process has ended (no process has its id), or it names this process with
// a number this process has not given yet (an earlier process that had the
// same id). One of a process that runs stays, as that process may still
// rename it; so does one of this process's own numbers (another flow's
// replacement under way). A process the test starts keeps its leftover
// until it has ended.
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
    CWaitingChild child;
    ASSERT_NE(0u, child.Id()) << "the waiting process did not start";
    const std::string childs = std::to_string(child.Id());
    const struct
    {
        std::string process;
        std::string number;
        bool removed;
    } cases[] = {
        {kEndedProcess, "3", true},
        {"0", "3", true},          // no process's
        {"4294967295", "3", true}, // no process's (Linux: beyond pid_t; Windows: no multiple of 4)
        {own, "4000000000", true}, // not given by this process yet
        {own, "1", false},         // given by this process: it may be under way
        {childs, "3", false},      // the process the test started, which runs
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
    std::vector<CFlowFile::TKeptLeftover> kept;
    file.RemoveLeftovers(&removed, &kept);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, expectedRemoved);
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(FolderEntries(dir.Prefix()), staying);

    // Once it has ended, its leftover goes.
    ASSERT_TRUE(child.End()) << "the waiting process did not end once its input ended";
    removed.clear();
    file.RemoveLeftovers(&removed, &kept);
    EXPECT_EQ(removed, std::vector<std::string>{dir.File("Private.con." + childs + ".3.new")});
    EXPECT_TRUE(kept.empty());
}

// A leftover the system does not remove stays, told with the system's
// reason (Windows: a read-only file, which DeleteFileA refuses; Linux: a
// folder that refuses the removal of a name).
TEST(FlowFile, ALeftoverTheSystemDoesNotRemoveIsToldWithItsReason)
{
    CTempDir dir;
    const std::string path = dir.File("Private.con");
    CFlowFile file;
    int error = 0;
    ASSERT_EQ(CFlowFile::OPEN_OK, file.Open(path.c_str(), &error)) << error;
    const std::string name = "Private.con." + kEndedProcess + ".3.new";
    WriteFile(dir.File(name), Header(1, 2));
    kqtest::CRemovalRefused refused(dir.Prefix(), name);
    if (!refused.Made())
        GTEST_SKIP() << refused.Why();
    std::vector<std::string> removed;
    std::vector<CFlowFile::TKeptLeftover> kept;
    file.RemoveLeftovers(&removed, &kept);
    EXPECT_TRUE(removed.empty());
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(dir.File(name), kept[0].path);
    EXPECT_EQ(CFlowFile::LEFTOVER_NOT_REMOVED, kept[0].state);
    EXPECT_EQ(refused.Error(), kept[0].error) << strerror(kept[0].error);
    EXPECT_EQ(FolderEntries(dir.Prefix()), (std::vector<std::string>{"Private.con", name}));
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
    std::vector<CFlowFile::TKeptLeftover> kept;
    file.RemoveLeftovers(&removed, &kept);
    const DWORD look = GetFileAttributesA(leftover.c_str()) != INVALID_FILE_ATTRIBUTES ? ERROR_SUCCESS : GetLastError();
    CloseHandle(holder);
    // Said where it is: removed when its name is gone, still named otherwise
    // (with the look's reason when the name cannot be looked at).
    const bool gone = look == ERROR_FILE_NOT_FOUND || look == ERROR_PATH_NOT_FOUND;
    EXPECT_EQ(gone ? std::vector<std::string>{leftover} : std::vector<std::string>{}, removed);
    ASSERT_EQ(gone ? 0u : 1u, kept.size());
    if (!gone) {
        EXPECT_EQ(leftover, kept[0].path);
        EXPECT_EQ(CFlowFile::LEFTOVER_STILL_NAMED, kept[0].state);
        EXPECT_EQ(look == ERROR_SUCCESS, kept[0].error == 0) << look;
    }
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
        file.SetBeforeRename([&holder] {
            holder.handle = CreateFileA(holder.path.c_str(), GENERIC_READ, holder.share, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        });
        EXPECT_FALSE(file.Replace("ghijkl", 6, &error));
        ASSERT_NE(INVALID_HANDLE_VALUE, holder.handle);
        EXPECT_EQ(EACCES, error);
        EXPECT_EQ(c.heldAfter, file.IsOpen());
        CloseHandle(holder.handle);
        EXPECT_EQ("abcdef", ReadFile(holder.path));
        EXPECT_EQ(FolderEntries(dir.Prefix()), std::vector<std::string>{"a.con"});
        file.SetBeforeRename(nullptr);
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

#ifdef _WIN32
// A path on a drive's current folder ("C:Private.con"): the drive is its
// folder, and the file is that folder's own entry; its leftovers go.
TEST(FlowFile, APathOnADrivesCurrentFolderIsItsEntry)
{
    CTempDir dir;
    char before[MAX_PATH];
    ASSERT_NE(0u, GetCurrentDirectoryA(MAX_PATH, before));
    ASSERT_TRUE(SetCurrentDirectoryA(dir.Prefix().c_str())) << "error " << GetLastError();
    const std::string path = dir.Prefix().substr(0, 2) + "Private.con"; // "C:Private.con"
    CFlowFile file;
    int error = 0;
    const CFlowFile::TOpenResult opened = file.Open(path.c_str(), &error);
    WriteFile(dir.File("Private.con." + kEndedProcess + ".1.new"), Header(1, 2));
    std::vector<std::string> removed;
    std::vector<CFlowFile::TKeptLeftover> kept;
    if (opened == CFlowFile::OPEN_OK)
        file.RemoveLeftovers(&removed, &kept);
    file.Close();
    SetCurrentDirectoryA(before);
    ASSERT_EQ(CFlowFile::OPEN_OK, opened) << "errno " << error;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("Private.con")));
    EXPECT_EQ(std::vector<std::string>{path + "." + kEndedProcess + ".1.new"}, removed);
    EXPECT_TRUE(kept.empty());
}
#endif

} // namespace
