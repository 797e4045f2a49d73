#ifndef KQ_DATASTRUCT_CPACKAGE_H
#define KQ_DATASTRUCT_CPACKAGE_H

#include "datastruct/CPackageBuffer.h"

// A window (data start, data end) onto a shared buffer with a header reserve
// in front, so layers add and strip headers without copying.
// Thread: one thread at a time: the stack's reactor thread, or a sender under the send lock.
class CPackage
{
public:
    CPackage();
    virtual ~CPackage();
    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;

    // Identifier by which a lower layer picks the upper one; base 0.
    virtual int GetActiveID() { return 0; }
    // Length of the first unit at the data start, -1 when incomplete,
    // below -1 when invalid; base: the data length.
    virtual int ValidPackage() { return Length(); }
    // Writes this layer's header in front of the data; base: nothing, 0.
    virtual int MakePackage() { return 0; }

    void AllocateMax(int maxLength, int reserve);
    char* Reset();
    void Truncate(int length);
    // Strips n bytes from the data start; null when fewer are held.
    char* Pop(int n)
    {
        if (n < 0 || Length() < n)
            return nullptr;
        char* old = m_pHead;
        m_pHead += n;
        return old;
    }
    char* Push(int n);
    void SetData(char* data, int length)
    {
        m_pHead = data;
        m_pTail = data + (length > 0 ? length : 0);
    }
    // Shares the other package's buffer and data window.
    void Attach(CPackage* other)
    {
        if (other == this)
            return;
        // Take the new reference before dropping the old one, so that
        // attaching to a package that shares our buffer never frees it in
        // between.
        CPackageBuffer* buffer = other->m_pBuffer;
        if (buffer != nullptr)
            buffer->AddRef();
        DropBuffer();
        m_pBuffer = buffer;
        m_pHead = other->m_pHead;
        m_pTail = other->m_pTail;
    }
    void Detach()
    {
        DropBuffer();
        m_pHead = nullptr;
        m_pTail = nullptr;
    }
    void Release();

    char* Address() const { return m_pHead; }
    char* GetEnd() const { return m_pTail; }
    int Length() const { return static_cast<int>(m_pTail - m_pHead); }
    CPackageBuffer* GetBuffer() const { return m_pBuffer; }
    // Bytes free behind the data end inside the buffer (0 without one).
    int GetTailRoom() const;
    // Bytes free in front of the data start inside the buffer.
    int GetHeadRoom() const;

protected:
    void DropBuffer()
    {
        if (m_pBuffer != nullptr) {
            CPackageBuffer* buffer = m_pBuffer;
            m_pBuffer = nullptr;
            buffer->Release();
        }
    }

    // One reference to a buffer that other packages may share: released,
    // never deleted here.
    CPackageBuffer* m_pBuffer;
    char* m_pHead;
    char* m_pTail;
    int m_nRefCount;
    int m_nReserve;
};

#endif
