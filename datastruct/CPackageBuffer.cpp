/*
 * Allocates at least one byte so Data is never null, and wipes the bytes on destruction when
 * marked secret.
 */
#include "datastruct/CPackageBuffer.h"

#include "datastruct/SecureWipe.h"

CPackageBuffer::CPackageBuffer(int size)
    : m_pData(new char[size > 0 ? size : 1]), m_nSize(size > 0 ? size : 0), m_nRefCount(1), m_bHoldsSecret(false)
{
}

CPackageBuffer::~CPackageBuffer()
{
    if (m_bHoldsSecret)
        SecureWipe(m_pData.get(), static_cast<size_t>(m_nSize));
}
