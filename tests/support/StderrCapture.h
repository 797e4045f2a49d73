#ifndef KQ_TESTS_SUPPORT_STDERRCAPTURE_H
#define KQ_TESTS_SUPPORT_STDERRCAPTURE_H

// Test kit: what the process writes on standard error while the object
// lives (every thread's writes, the library's diagnostics among them) goes
// to a private file instead, readable at any time; the old standard error
// comes back with the object's end.
//   CStderrCapture capture;
//   WaitUntil([&] { return capture.Contains("Can not connect to"); });

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace kqtest {

class CStderrCapture
{
public:
    CStderrCapture()
    {
        char pattern[] = "/tmp/kqtest-stderr-XXXXXX";
        m_nFile = mkstemp(pattern);
        if (m_nFile >= 0)
            unlink(pattern);
        fflush(stderr);
        m_nSaved = dup(STDERR_FILENO);
        if (m_nFile >= 0)
            dup2(m_nFile, STDERR_FILENO);
    }
    ~CStderrCapture()
    {
        fflush(stderr);
        if (m_nSaved >= 0) {
            dup2(m_nSaved, STDERR_FILENO);
            close(m_nSaved);
        }
        if (m_nFile >= 0)
            close(m_nFile);
    }
    CStderrCapture(const CStderrCapture&) = delete;
    CStderrCapture& operator=(const CStderrCapture&) = delete;

    // Everything written so far.
    std::string Text() const
    {
        fflush(stderr);
        std::string text;
        if (m_nFile < 0)
            return text;
        char buffer[4096];
        off_t offset = 0;
        ssize_t n;
        while ((n = pread(m_nFile, buffer, sizeof(buffer), offset)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
            offset += n;
        }
        return text;
    }
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

private:
    int m_nFile = -1;
    int m_nSaved = -1;
};

} // namespace kqtest

#endif
