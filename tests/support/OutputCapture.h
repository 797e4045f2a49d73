#ifndef KQ_TESTS_SUPPORT_OUTPUTCAPTURE_H
#define KQ_TESTS_SUPPORT_OUTPUTCAPTURE_H

// Test kit: what the process writes on a standard stream (stdout or stderr)
// while the object lives (every thread's writes, the library's lines among
// them) goes to a private file instead, readable at any time; the stream
// comes back with the object's end. The file is in the tests' temporary
// folder (support/TempFolder.h) and has no name there once made (Windows:
// once its last handle closes).
//   COutputCapture capture(stdout);
//   WaitUntil([&] { return capture.Contains("was cut to"); });

#include "support/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace kqtest {

class COutputCapture
{
public:
    explicit COutputCapture(FILE* stream) : m_pStream(stream), m_nFd(StreamFd(stream))
    {
#ifdef _WIN32
        OpenWindowsFile();
#else
        std::string pattern = TempFolder() + "/kqtest-output-XXXXXX";
        m_nFile = mkstemp(&pattern[0]);
        if (m_nFile >= 0)
            unlink(pattern.c_str());
#endif
        fflush(m_pStream);
        m_nSaved = dup(m_nFd);
        if (m_nFile >= 0)
            dup2(m_nFile, m_nFd);
    }
    ~COutputCapture()
    {
        fflush(m_pStream);
        if (m_nSaved >= 0) {
            dup2(m_nSaved, m_nFd);
            close(m_nSaved);
        }
        if (m_nFile >= 0)
            close(m_nFile);
#ifdef _WIN32
        if (m_hReader != INVALID_HANDLE_VALUE)
            CloseHandle(m_hReader);
#endif
    }
    COutputCapture(const COutputCapture&) = delete;
    COutputCapture& operator=(const COutputCapture&) = delete;

    // Everything written so far.
    std::string Text() const
    {
        fflush(m_pStream);
        std::string text;
        if (m_nFile < 0)
            return text;
        char buffer[4096];
#ifdef _WIN32
        // The reading handle has a position of its own: the writers append.
        LARGE_INTEGER start;
        start.QuadPart = 0;
        DWORD n = 0;
        if (!SetFilePointerEx(m_hReader, start, nullptr, FILE_BEGIN))
            return text;
        while (ReadFile(m_hReader, buffer, sizeof(buffer), &n, nullptr) && n > 0)
            text.append(buffer, n);
#else
        off_t offset = 0;
        ssize_t n;
        while ((n = pread(m_nFile, buffer, sizeof(buffer), offset)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
            offset += n;
        }
#endif
        return text;
    }
    bool Contains(const std::string& part) const
    {
        return Text().find(part) != std::string::npos;
    }

private:
    static int StreamFd(FILE* stream)
    {
#ifdef _WIN32
        return _fileno(stream);
#else
        return fileno(stream);
#endif
    }

#ifdef _WIN32
    // Windows has no pread and removes no open file: one handle that only
    // appends (whatever the writers' positions) and removes the file when
    // the last handle closes, and one that reads.
    void OpenWindowsFile()
    {
        const std::string dir = TempFolder();
        char path[MAX_PATH];
        if (GetTempFileNameA(dir.c_str(), "kqe", 0, path) == 0)
            return;
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE writer = CreateFileA(path, FILE_APPEND_DATA, share, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (writer == INVALID_HANDLE_VALUE)
            return;
        m_hReader = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        m_nFile = _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_APPEND | _O_BINARY);
        if (m_nFile < 0)
            CloseHandle(writer);
    }
    HANDLE m_hReader = INVALID_HANDLE_VALUE;
#endif
    FILE* m_pStream;
    int m_nFd;
    int m_nFile = -1;
    int m_nSaved = -1;
};

} // namespace kqtest

#endif
