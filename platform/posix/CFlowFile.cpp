#include "platform/CFlowFile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

CFlowFile::CFlowFile() : m_handle(-1), m_device(0), m_inode(0)
{
}

std::string CFlowFile::ErrorText(int error)
{
    return strerror(error);
}

CFlowFile::TOpenResult CFlowFile::Open(const char* path, int* error)
{
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
        // Created by someone else meanwhile: open that one.
    }
    if (fd < 0) {
        *error = errno;
        return OPEN_FAILED;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return OPEN_NOT_REGULAR;
    }
    Close();
    m_handle = fd;
    m_path = path;
    m_device = static_cast<uint64_t>(st.st_dev);
    m_inode = static_cast<uint64_t>(st.st_ino);
    // Another name of the same file (a hard link, in this folder or outside
    // it): a write would change it there too. Held, for its owner to read
    // and replace.
    return st.st_nlink > 1 ? OPEN_LINKED : OPEN_OK;
}

bool CFlowFile::Replace(const void* data, size_t length, int* error)
{
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = TemporaryName(m_path, static_cast<unsigned long>(getpid()));
        fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = errno;
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    int failed = 0;
    while (done < length && failed == 0) {
        ssize_t written = pwrite(fd, bytes + done, length - done, static_cast<off_t>(done));
        if (written > 0)
            done += static_cast<size_t>(written);
        else if (written == 0)
            failed = EIO;
        else if (errno != EINTR)
            failed = errno;
    }
    struct stat st;
    if (failed == 0 && fstat(fd, &st) != 0)
        failed = errno;
    // rename replaces the path's entry itself: whatever it names (another
    // name of a file elsewhere, or a link put there meanwhile) is not
    // written, only unnamed there.
    if (failed == 0)
        m_BeforeRename.Run();
    if (failed == 0 && rename(temporary.c_str(), m_path.c_str()) != 0)
        failed = errno;
    if (failed != 0) {
        close(fd);
        unlink(temporary.c_str());
        *error = failed;
        return false;
    }
    Close();
    m_handle = fd;
    m_device = static_cast<uint64_t>(st.st_dev);
    m_inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool CFlowFile::ProcessHasEnded(uint64_t process)
{
    // A process id is a positive pid_t: none other can name a process (and
    // kill would take 0 or a negative one for a process group).
    if (process == 0 || process > static_cast<uint64_t>(std::numeric_limits<pid_t>::max()))
        return true;
    // EPERM: it runs, as another user's.
    return kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

void CFlowFile::RemoveLeftovers(std::vector<std::string>* removed, std::vector<TKeptLeftover>* kept)
{
    std::string folder;
    std::string name;
    SplitPath(m_path, &folder, &name);
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr)
        return;
    const int at = dirfd(listing);
    while (const dirent* entry = readdir(listing)) {
        if (!IsLeftover(name, entry->d_name, static_cast<unsigned long>(getpid())))
            continue;
        const std::string leftover = folder + entry->d_name;
        // Looked at without following a link: only a plain file with no
        // other name goes (unlinkat removes the name itself, whatever takes
        // it meanwhile; a name removed is gone at once, whoever holds the
        // file open). One gone meanwhile was removed by someone else.
        struct stat st;
        if (fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                kept->push_back({leftover, LEFTOVER_NOT_REMOVED, errno});
            continue;
        }
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
            continue;
        if (unlinkat(at, entry->d_name, 0) == 0)
            removed->push_back(leftover);
        else if (errno != ENOENT)
            kept->push_back({leftover, LEFTOVER_NOT_REMOVED, errno});
    }
    closedir(listing);
}

void CFlowFile::Close()
{
    if (m_handle != -1)
        close(static_cast<int>(m_handle));
    m_handle = -1;
}

long CFlowFile::ReadAt(void* buffer, size_t length, uint64_t offset, int* error)
{
    ssize_t got;
    do
        got = pread(static_cast<int>(m_handle), buffer, length, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        *error = errno;
    return static_cast<long>(got);
}

long CFlowFile::WriteAt(const void* data, size_t length, uint64_t offset, int* error)
{
    ssize_t written;
    do
        written = pwrite(static_cast<int>(m_handle), data, length, static_cast<off_t>(offset));
    while (written < 0 && errno == EINTR);
    if (written < 0)
        *error = errno;
    return static_cast<long>(written);
}

int64_t CFlowFile::Size(int* error)
{
    // The end as the descriptor's position: cheaper than fstat, and the
    // position is used for nothing else (reads and writes give their offset).
    off_t end = lseek(static_cast<int>(m_handle), 0, SEEK_END);
    if (end < 0) {
        *error = errno;
        return -1;
    }
    return static_cast<int64_t>(end);
}

CFlowFile::TPlace CFlowFile::Look(int64_t* size)
{
    // lstat: a link put in the file's place is something else, never
    // followed. A hard link is another name of the file whose place it takes:
    // its identity tells it from the open file, and its link count tells
    // when the open file itself got another name.
    struct stat st;
    if (lstat(m_path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return PLACE_EMPTY;
        int error = 0;
        *size = Size(&error);
        return PLACE_HELD;
    }
    if (static_cast<uint64_t>(st.st_dev) != m_device || static_cast<uint64_t>(st.st_ino) != m_inode)
        return PLACE_TAKEN;
    *size = static_cast<int64_t>(st.st_size);
    return st.st_nlink > 1 ? PLACE_LINKED : PLACE_HELD;
}
