#include "datastruct/CPackageBuffer.h"

CPackageBuffer::CPackageBuffer(int size) : m_pData(nullptr), m_nSize(size > 0 ? size : 0), m_nRefCount(1)
{
    m_pData = new char[m_nSize > 0 ? m_nSize : 1];
}

CPackageBuffer::~CPackageBuffer()
{
    delete[] m_pData;
}
