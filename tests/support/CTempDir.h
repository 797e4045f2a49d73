#ifndef KQ_SUPPORT_CTEMPDIR_H
#define KQ_SUPPORT_CTEMPDIR_H

// A fresh directory under /tmp for one test, removed with its files.

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>

class CTempDir
{
public:
    CTempDir()
    {
        char pattern[] = "/tmp/kqtest-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made != nullptr ? made : "/tmp";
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
    std::string Prefix() const { return m_path + "/"; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

#endif
