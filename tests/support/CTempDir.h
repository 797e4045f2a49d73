#ifndef KQ_SUPPORT_CTEMPDIR_H
#define KQ_SUPPORT_CTEMPDIR_H

// A fresh directory "kqtest-XXXXXX" for one test, removed with its files,
// in the tests' temporary folder (support/TempFolder.h: TMPDIR, or the
// children's folder in a test's child process, whose test process removes
// what the child leaves). When none can be made (TMPDIR names no folder,
// or one the test may not write in), the test fails with the folder and
// the system's reason, and the paths given lead nowhere: nothing is
// written in the temporary folder itself.

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <filesystem>
#include <system_error>
#include <string>

class CTempDir
{
public:
    CTempDir()
    {
        const std::string base = kqtest::TempFolder();
#ifdef _WIN32
        // No mkdtemp: a random name, made only when it is not there yet.
        std::error_code error;
        std::random_device random;
        for (int attempt = 0; attempt < 100 && !m_bMade; attempt++) {
            std::filesystem::path candidate = std::filesystem::path(base) / ("kqtest-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, error)) {
                m_path = candidate.generic_string();
                m_bMade = true;
            } else if (error) {
                break;
            }
        }
        const std::string reason = error ? error.message() : "no free name";
#else
        std::string pattern = base + "/kqtest-XXXXXX";
        m_bMade = mkdtemp(&pattern[0]) != nullptr;
        const std::string reason = m_bMade ? std::string() : strerror(errno);
        if (m_bMade)
            m_path = pattern;
#endif
        if (!m_bMade) {
            ADD_FAILURE() << "no temporary folder made in " << base << ": " << reason;
            m_path = base + "/kqtest-not-made";
        }
    }
    ~CTempDir()
    {
        std::error_code ignored;
        if (m_bMade)
            std::filesystem::remove_all(m_path, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    // The directory with a trailing '/': a flow-path prefix.
    std::string Prefix() const
    {
        return m_path + "/";
    }
    std::string File(const std::string& name) const
    {
        return m_path + "/" + name;
    }

private:
    std::string m_path;
    bool m_bMade = false;
};

#endif
