#ifndef KQ_TESTS_SUPPORT_CREMOVALREFUSED_H
#define KQ_TESTS_SUPPORT_CREMOVALREFUSED_H

// Test kit: a file in a folder that the system refuses to remove while the
// object lives, undone when it ends (declare it after the folder's
// CTempDir). Windows: the file is made read-only, which DeleteFileA refuses
// (ERROR_ACCESS_DENIED, under Wine too). Linux: the folder refuses changes
// to its names: no write permission, or, for a user whom permissions do
// not stop (root), the folder's immutable attribute where its file system
// has one. Made() tells whether it could be made (else Why()); Error() is
// the errno value a removal then fails with.

#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kqtest {

class CRemovalRefused
{
public:
    // folder ends with its separator; file is a name in it.
    CRemovalRefused(const std::string& folder, const std::string& file)
    {
#ifdef _WIN32
        m_path = folder + file;
        if (SetFileAttributesA(m_path.c_str(), FILE_ATTRIBUTE_READONLY))
            m_error = EACCES;
        else
            m_why = "cannot make " + m_path + " read-only (error " + std::to_string(GetLastError()) + ")";
#else
        (void)file;
        m_folder = folder.empty() ? std::string(".") : folder;
        struct stat st;
        if (stat(m_folder.c_str(), &st) != 0) {
            m_why = "cannot look at " + m_folder + ": " + strerror(errno);
            return;
        }
        m_mode = st.st_mode & 07777;
        if (chmod(m_folder.c_str(), m_mode & ~0222) == 0)
            m_modeChanged = true;
        if (Refuses())
            return;
        // Permissions do not stop this user: the immutable attribute.
        m_folderFd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (m_folderFd >= 0 && ioctl(m_folderFd, FS_IOC_GETFLAGS, &flags) == 0) {
            m_flags = flags;
            flags |= FS_IMMUTABLE_FL;
            if (ioctl(m_folderFd, FS_IOC_SETFLAGS, &flags) == 0)
                m_immutable = true;
        }
        if (!m_immutable)
            m_why = "neither permissions nor the immutable attribute (" + std::string(strerror(errno)) + ") make " +
                    m_folder + " refuse a removal for this user";
        else if (!Refuses())
            m_why = "the immutable attribute does not make " + m_folder + " refuse a removal";
#endif
    }
    ~CRemovalRefused()
    {
#ifdef _WIN32
        SetFileAttributesA(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
        if (m_immutable)
            ioctl(m_folderFd, FS_IOC_SETFLAGS, &m_flags);
        if (m_folderFd >= 0)
            close(m_folderFd);
        if (m_modeChanged)
            chmod(m_folder.c_str(), m_mode);
#endif
    }
    CRemovalRefused(const CRemovalRefused&) = delete;
    CRemovalRefused& operator=(const CRemovalRefused&) = delete;

    bool Made() const
    {
        return m_error != 0;
    }
    const std::string& Why() const
    {
        return m_why;
    }
    int Error() const
    {
        return m_error;
    }

private:
#ifndef _WIN32
    // Whether the folder refuses a new name now (a probe made and removed
    // otherwise); the errno value it refused with in m_error.
    bool Refuses()
    {
        const std::string probe = m_folder + "/removal-refused-probe";
        int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_error = errno;
            return true;
        }
        close(fd);
        unlink(probe.c_str());
        return false;
    }

    std::string m_folder;
    mode_t m_mode = 0;
    bool m_modeChanged = false;
    int m_folderFd = -1;
    int m_flags = 0;
    bool m_immutable = false;
#else
    std::string m_path;
#endif
    std::string m_why;
    int m_error = 0;
};

} // namespace kqtest

#endif
