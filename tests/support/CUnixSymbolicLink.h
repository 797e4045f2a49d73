#ifndef KQ_TESTS_SUPPORT_CUNIXSYMBOLICLINK_H
#define KQ_TESTS_SUPPORT_CUNIXSYMBOLICLINK_H

// Test kit: a symbolic link of the Unix file system, made in a folder and
// removed again with the object (declare it after the folder's CTempDir).
// The link's text is a path relative to the folder (say
// "../kqtest-123/target.con"), so it may lead outside it.
//   Linux: symlink, unlink.
//   Windows under Wine: Wine shows such a link as the file it leads to
//   (and hides one that leads to nothing), and neither makes one nor
//   removes one itself (a removal through Wine removes its target). The
//   Unix programs ln and rm do, run by sh, which Wine starts as a Unix
//   program named by its path on drive Z: (in the folder, with a fixed
//   environment). Wine gives no handle to such a program: its status is
//   waited for in a file beside the link ("NAME.status", removed once
//   read). Names and text hold no quote.
//   Windows itself: nothing is made; Why() says so.
// Made() tells whether the link is there (else Why()).

#include "support/UnderWine.h"
#include "support/Wait.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kqtest {

class CUnixSymbolicLink
{
public:
    // folder ends with its separator; name is the link's name in it.
    CUnixSymbolicLink(const std::string& folder, const std::string& name, const std::string& text)
        : m_folder(folder), m_name(name)
    {
#ifdef _WIN32
        if (!UnderWine()) {
            m_why = "Windows itself makes no Unix symbolic link";
            return;
        }
        m_made = RunUnix("ln -s -- '" + text + "' '" + name + "'");
#else
        m_made = symlink(text.c_str(), (folder + name).c_str()) == 0;
        if (!m_made)
            m_why = "symlink " + folder + name + ": " + strerror(errno);
#endif
    }
    ~CUnixSymbolicLink()
    {
        if (!m_made)
            return;
#ifdef _WIN32
        RunUnix("rm -f -- '" + m_name + "'");
#else
        unlink((m_folder + m_name).c_str());
#endif
    }
    CUnixSymbolicLink(const CUnixSymbolicLink&) = delete;
    CUnixSymbolicLink& operator=(const CUnixSymbolicLink&) = delete;

    bool Made() const
    {
        return m_made;
    }
    const std::string& Why() const
    {
        return m_why;
    }

private:
#ifdef _WIN32
    // Runs the shell command in the folder and waits for its status: true
    // when it is 0 (else m_why says what failed).
    bool RunUnix(const std::string& command)
    {
        const std::string status = m_folder + m_name + ".status";
        std::string commandLine = "sh -c \"" + command + "; echo $? > '" + m_name + ".status'\"";
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        char environment[] = "PATH=/usr/bin:/bin\0LC_ALL=C\0";
        if (!CreateProcessA("Z:\\bin\\sh", &commandLine[0], nullptr, nullptr, FALSE, 0, environment, m_folder.c_str(),
                            &startup, &process)) {
            m_why = "Wine did not start sh (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        if (process.hProcess != nullptr)
            CloseHandle(process.hProcess);
        if (process.hThread != nullptr)
            CloseHandle(process.hThread);
        std::string said;
        const bool ended = WaitUntil([&] {
            std::ifstream in(status, std::ios::binary);
            said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return !said.empty() && said.back() == '\n';
        });
        DeleteFileA(status.c_str());
        if (ended && said == "0\n")
            return true;
        m_why = command + (ended ? " ended with status " + said : std::string(" did not end"));
        return false;
    }
#endif

    std::string m_folder;
    std::string m_name;
    bool m_made = false;
    std::string m_why;
};

} // namespace kqtest

#endif
