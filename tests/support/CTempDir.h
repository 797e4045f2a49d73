#ifndef KQ_SUPPORT_CTEMPDIR_H
#define KQ_SUPPORT_CTEMPDIR_H

// A fresh directory under /tmp (Windows: the user's temporary folder) for
// one test, removed with its files.

#include <cstdlib>
#include <random>
#include <filesystem>
#include <system_error>
#include <string>

class CTempDir
{
public:
    CTempDir()
    {
#ifdef _WIN32
        // No mkdtemp: a random name, made only when it is not there yet.
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        std::random_device random;
        m_path = "/tmp";
        for (int attempt = 0; attempt < 100; attempt++) {
            std::filesystem::path candidate = base / ("kqtest-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, error)) {
                m_path = candidate.generic_string();
                break;
            }
        }
#else
        char pattern[] = "/tmp/kqtest-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made != nullptr ? made : "/tmp";
#endif
    }
    ~CTempDir()
    {
        std::error_code ignored;
        if (m_path != "/tmp")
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
};

#endif
