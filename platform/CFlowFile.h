#ifndef KQ_PLATFORM_CFLOWFILE_H
#define KQ_PLATFORM_CFLOWFILE_H

#include <cstddef>
#include <cstdint>

// A flow file opened for reading and writing at given offsets. It is never
// opened through a link: Linux opens with O_NOFOLLOW; Windows opens with
// CreateFileA without following reparse points and refuses one. Anything
// but a regular file (a directory, a device, a pipe) is refused too.
// Thread: one thread at a time: its owner's.
class CFlowFile
{
public:
    enum TOpenResult
    {
        OPEN_OK = 0,
        OPEN_FAILED = 1,      // the error number says why
        OPEN_NOT_REGULAR = 2, // opened, but not a regular file (closed again)
    };

    CFlowFile() : m_handle(-1), m_pMapped(nullptr), m_nMapped(0) {}
    ~CFlowFile() { Close(); }
    CFlowFile(const CFlowFile&) = delete;
    CFlowFile& operator=(const CFlowFile&) = delete;

    // Opens path, creating it (empty) when it does not exist. On
    // OPEN_FAILED *error takes the error number (errno values).
    TOpenResult Open(const char* path, int* error);
    bool IsOpen() const { return m_handle != -1; }
    void Close();
    // Reads or writes at offset; the count done, or -1 with *error set.
    long ReadAt(void* buffer, size_t length, uint64_t offset, int* error);
    long WriteAt(const void* data, size_t length, uint64_t offset, int* error);
    // The first length bytes (which the file must hold) mapped for reading
    // and writing, shared with the file: a store there is in the file as
    // soon as it is made (in the system's cache, as a write would be).
    // Null where the platform or the file does not allow it: the caller
    // then keeps to WriteAt. The mapping goes with Close.
    unsigned char* MapStart(size_t length);

private:
    void Unmap();

    intptr_t m_handle; // a descriptor, or a Windows HANDLE
    unsigned char* m_pMapped;
    size_t m_nMapped;
};

#endif
