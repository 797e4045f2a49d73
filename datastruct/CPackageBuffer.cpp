#include "datastruct/CPackageBuffer.h"

CPackageBuffer::CPackageBuffer(int size)
    : m_pData(new char[size > 0 ? size : 1]), m_nSize(size > 0 ? size : 0), m_nRefCount(1)
{
}

CPackageBuffer::~CPackageBuffer() = default;
