#ifndef KQ_TESTS_SUPPORT_TEMPFOLDER_H
#define KQ_TESTS_SUPPORT_TEMPFOLDER_H

// Test kit: the folder a test's temporary files and folders go in (CTempDir,
// COutputCapture, the fuzz targets' flow folders).
//   TempFolder()            - TMPDIR (/tmp when it is unset or empty;
//                             Windows: the system's temporary folder, from
//                             TMP or TEMP), or in a child process of a test
//                             (a death test's child, a fork) the children's
//                             folder of the test process, which that
//                             process empties after each test: a child
//                             that ends with _exit, a fatal report or a
//                             signal destroys none of its objects.
//   kChildrenFolderVariable - the variable naming that folder: "PID:PATH",
//                             PID the test process that made it and empties
//                             it (support/main/CChildrenTempFolder.h), which
//                             its children inherit with the rest of its
//                             environment.

#include <cstdlib>
#include <string>
#ifdef _WIN32
#include <filesystem>
#include <process.h>
#include <system_error>
#else
#include <unistd.h>
#endif

namespace kqtest {

const char* const kChildrenFolderVariable = "KQ_TEST_CHILDREN_TMPDIR";

// The process's id as the children's folder variable writes it.
inline std::string ProcessIdText()
{
#ifdef _WIN32
    return std::to_string(_getpid());
#else
    return std::to_string(getpid());
#endif
}

// TMPDIR as the system gives it, without a closing separator.
inline std::string SystemTempFolder()
{
#ifdef _WIN32
    std::error_code error;
    std::string folder = std::filesystem::temp_directory_path(error).generic_string();
    if (error || folder.empty())
        return ".";
#else
    const char* tmpdir = getenv("TMPDIR");
    std::string folder = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
#endif
    // ("/" and a Windows drive's "C:/" keep theirs.)
    while (folder.size() > 1 && folder.back() == '/' && folder[folder.size() - 2] != ':')
        folder.pop_back();
    return folder;
}

inline std::string TempFolder()
{
    const char* children = getenv(kChildrenFolderVariable);
    if (children != nullptr) {
        const std::string value = children;
        const std::string::size_type colon = value.find(':');
        if (colon != std::string::npos && colon + 1 < value.size() && value.compare(0, colon, ProcessIdText()) != 0)
            return value.substr(colon + 1);
    }
    return SystemTempFolder();
}

} // namespace kqtest

#endif
