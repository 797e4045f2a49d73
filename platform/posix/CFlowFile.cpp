#include "platform/CFlowFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

CFlowFile::TOpenResult CFlowFile::Open(const char* path, int* error)
{
    Close();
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
    m_handle = fd;
    return OPEN_OK;
}

void CFlowFile::Close()
{
    Unmap();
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

unsigned char* CFlowFile::MapStart(size_t length)
{
    Unmap();
    struct stat st;
    if (m_handle == -1 || length == 0 || fstat(static_cast<int>(m_handle), &st) != 0 ||
        static_cast<uint64_t>(st.st_size) < length)
        return nullptr;
    void* at = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(m_handle), 0);
    if (at == MAP_FAILED)
        return nullptr;
    m_pMapped = static_cast<unsigned char*>(at);
    m_nMapped = length;
    return m_pMapped;
}

void CFlowFile::Unmap()
{
    if (m_pMapped != nullptr)
        munmap(m_pMapped, m_nMapped);
    m_pMapped = nullptr;
    m_nMapped = 0;
}
