#ifndef KQ_DATASTRUCT_CPACKAGEBUFFER_H
#define KQ_DATASTRUCT_CPACKAGEBUFFER_H

#include <memory>

// Reference-counted byte buffer shared by packages.
// Thread: one thread at a time (a plain reference count): the thread of the packages that share it.
class CPackageBuffer
{
public:
    explicit CPackageBuffer(int size);
    virtual ~CPackageBuffer();
    CPackageBuffer(const CPackageBuffer&) = delete;
    CPackageBuffer& operator=(const CPackageBuffer&) = delete;

    char* Data() const { return m_pData.get(); }
    int Size() const { return m_nSize; }
    int AddRef() { return ++m_nRefCount; }
    // Lowers the count; destroys the buffer at 0. Returns the new count.
    int Release()
    {
        int count = --m_nRefCount;
        if (count <= 0)
            delete this;
        return count;
    }
    int GetRefCount() const { return m_nRefCount; }

    // Marks the bytes as a secret's (a request that carries a password or
    // a key): every layer that copies them on the way out wipes its copy
    // once sent, and the buffer is wiped when destroyed.
    void SetHoldsSecret(bool secret) { m_bHoldsSecret = secret; }
    bool HoldsSecret() const { return m_bHoldsSecret; }

private:
    std::unique_ptr<char[]> m_pData;
    int m_nSize;
    int m_nRefCount;
    bool m_bHoldsSecret;
};

#endif
