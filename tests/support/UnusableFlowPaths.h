#ifndef KQ_TESTS_SUPPORT_UNUSABLEFLOWPATHS_H
#define KQ_TESTS_SUPPORT_UNUSABLEFLOWPATHS_H

// Test kit: flow paths under which an API object cannot keep its files, and
// what the process holds around a factory call.
//   UnusableFlowPaths(dir) - the cases, laid out under the directory (a
//                            CTempDir prefix): a directory that does not
//                            exist; a "directory" that is a regular file
//                            (tests run as root, who may write into any
//                            read-only directory); a name too long; and a
//                            path whose first two files open but whose
//                            TradingDay file is a directory. Each with the
//                            message expected on standard error.
//                            On Windows the file is named with its
//                            separators made '\', a path under a regular
//                            file is one not found, and a directory where a
//                            file should be is "not a regular file".
//   TProcessHoldings       - the process's open descriptors (Windows: its
//                            handles) and threads.
//   StandardErrorOf(fn)    - runs fn with standard error sent to a file and
//                            answers what was written there.
//   FatalFlowFileRefusal(file, reason)
//                          - what a death test sees when a topic's flow file
//                            cannot be opened (standard output sent to
//                            standard error): the refusal's line naming the
//                            file and the reason, then the fatal report.

#include "support/StderrCapture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

namespace kqtest {

struct TUnusableFlowPath
{
    std::string name;
    std::string prefix;
    std::string message;
};

// The flow file as the library names it: its separators made the system's.
inline std::string FlowFileName(std::string file)
{
#ifdef _WIN32
    std::replace(file.begin(), file.end(), '/', '\\');
#endif
    return file;
}

inline std::string CannotOpen(const std::string& file, const std::string& reason)
{
    return "can not open CFlow file " + file + ": " + reason + "\n";
}

inline std::string CannotOpen(const std::string& file, int error)
{
    return CannotOpen(file, std::strerror(error));
}

// A Windows death test runs the test again in a new process, in a directory
// of its own: there only the file's own name is compared.
inline testing::Matcher<const std::string&> FatalFlowFileRefusal(const std::string& file, const std::string& reason)
{
#ifdef _WIN32
    const std::string named = file.substr(file.find_last_of("/\\") + 1);
#else
    const std::string named = "can not open CFlow file " + file;
#endif
    return testing::AllOf(testing::HasSubstr("can not open CFlow file "),
                          testing::HasSubstr(FlowFileName(named) + ": " + reason + "\n"),
                          testing::HasSubstr("RuntimeError:can not open CFlow file in line 332"));
}

inline std::vector<TUnusableFlowPath> UnusableFlowPaths(const std::string& dir)
{
    std::vector<TUnusableFlowPath> cases;
#ifdef _WIN32
    const int underAFile = ENOENT; // Windows: the path is not found
    const std::string aDirectory = "not a regular file";
#else
    const int underAFile = ENOTDIR;
    const std::string aDirectory = std::strerror(EISDIR);
#endif
    cases.push_back({"MissingDirectory", dir + "missing/dir/",
                     CannotOpen(FlowFileName(dir + "missing/dir/DialogRsp.con"), ENOENT)});

    std::string plain = dir + "plain";
    if (FILE* f = fopen(plain.c_str(), "w"))
        fclose(f);
    cases.push_back({"UnderARegularFile", plain + "/", CannotOpen(FlowFileName(plain + "/DialogRsp.con"), underAFile)});

    // Refused before any separator is changed: named as given.
    std::string longPrefix = dir + std::string(200, 'p');
    cases.push_back({"NameTooLong", longPrefix, CannotOpen(longPrefix + "DialogRsp.con", ENAMETOOLONG)});

    std::string late = dir + "late/";
    std::error_code ignored;
    std::filesystem::create_directories(late + "TradingDay.con", ignored);
    cases.push_back({"LastFileIsADirectory", late, CannotOpen(FlowFileName(late + "TradingDay.con"), aDirectory)});
    return cases;
}

struct TProcessHoldings
{
    int descriptors;
    int threads;

#ifdef _WIN32
    // (Wine counts no handles: GetProcessHandleCount answers 0 there, and
    // only the threads are compared under it.)
    static TProcessHoldings Now()
    {
        DWORD handles = 0;
        GetProcessHandleCount(GetCurrentProcess(), &handles);
        return TProcessHoldings{static_cast<int>(handles), Threads()};
    }
#else
    static TProcessHoldings Now() { return TProcessHoldings{Entries("/proc/self/fd"), Entries("/proc/self/task")}; }
#endif
    bool operator==(const TProcessHoldings& other) const
    {
        return descriptors == other.descriptors && threads == other.threads;
    }

private:
#ifdef _WIN32
    static int Threads()
    {
        int n = 0;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return -1;
        THREADENTRY32 entry;
        entry.dwSize = sizeof(entry);
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == GetCurrentProcessId())
                n++;
        CloseHandle(snapshot);
        return n;
    }
#else
    static int Entries(const char* path)
    {
        int n = 0;
        if (DIR* d = opendir(path)) {
            while (struct dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    n++;
            closedir(d);
        }
        return n;
    }
#endif
};

inline std::string StandardErrorOf(const std::function<void()>& fn)
{
    CStderrCapture capture;
    fn();
    return capture.Text();
}

} // namespace kqtest

#endif
