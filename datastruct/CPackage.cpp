/*
 * Manages a package's data window onto a reference-counted buffer: AllocateMax creates the buffer,
 * Reset opens the window behind the header reserve, and Push and Pop move the data start to add or
 * strip headers.
 */
#include "datastruct/CPackage.h"
#include "datastruct/CPackageBuffer.h"

#include <cstdint>

CPackage::CPackage() : m_pBuffer(nullptr), m_pHead(nullptr), m_pTail(nullptr), m_nRefCount(1), m_nReserve(0)
{
}

CPackage::~CPackage()
{
    DropBuffer();
}

void CPackage::AllocateMax(int maxLength, int reserve)
{
    if (maxLength < 0)
        maxLength = 0;
    if (reserve < 0)
        reserve = 0;
    DropBuffer();
    m_pBuffer = new CPackageBuffer(maxLength + reserve);
    m_nReserve = reserve;
    // The window starts empty at the buffer's end. Example: AllocateMax(100, 16) gives 116 bytes,
    // and Reset then makes bytes 16 to 116 the data with 16 bytes of head room.
    m_pHead = m_pTail = m_pBuffer->Data() + m_pBuffer->Size();
}

char* CPackage::Reset()
{
    if (m_pBuffer == nullptr)
        return nullptr;
    m_pHead = m_pBuffer->Data() + m_nReserve;
    m_pTail = m_pBuffer->Data() + m_pBuffer->Size();
    return m_pHead;
}

void CPackage::Truncate(int length)
{
    if (length < 0)
        length = 0;
    // Only ever shortens the data; a larger length leaves it unchanged.
    if (Length() > length)
        m_pTail = m_pHead + length;
}

char* CPackage::Push(int n)
{
    if (n <= 0 || GetHeadRoom() < n)
        return nullptr;
    m_pHead -= n;
    return m_pHead;
}

void CPackage::Release()
{
    // Counts references to the package itself, starting at 1; deleting itself requires that it was
    // created with new.
    if (--m_nRefCount <= 0)
        delete this;
}

// The data range may have been laid over foreign bytes (SetData); room is
// counted only when the range lies inside the buffer.
int CPackage::GetTailRoom() const
{
    if (m_pBuffer == nullptr)
        return 0;
    uintptr_t begin = reinterpret_cast<uintptr_t>(m_pBuffer->Data());
    uintptr_t end = begin + static_cast<uintptr_t>(m_pBuffer->Size());
    uintptr_t tail = reinterpret_cast<uintptr_t>(m_pTail);
    if (tail < begin || tail > end)
        return 0;
    return static_cast<int>(end - tail);
}

int CPackage::GetHeadRoom() const
{
    if (m_pBuffer == nullptr)
        return 0;
    uintptr_t begin = reinterpret_cast<uintptr_t>(m_pBuffer->Data());
    uintptr_t end = begin + static_cast<uintptr_t>(m_pBuffer->Size());
    uintptr_t head = reinterpret_cast<uintptr_t>(m_pHead);
    if (head < begin || head > end)
        return 0;
    return static_cast<int>(head - begin);
}
