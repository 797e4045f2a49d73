#include "xmpprotocol/CXMPPackage.h"

#include <cstring>

CXMPPackage::CXMPPackage()
    : m_nType(0), m_nExtensionLength(0), m_nContentLength(0), m_nExtTag(0), m_nExtDataLength(0), m_nExtDataUsed(0)
{
    memset(m_extData, 0, sizeof(m_extData));
}

void CXMPPackage::SetExtension(uint8_t tag, uint8_t length, const void* data)
{
    if (length > XMP_MAX_EXTENSION_DATA)
        length = XMP_MAX_EXTENSION_DATA;
    m_nExtTag = tag;
    m_nExtDataLength = length;
    if (length > m_nExtDataUsed)
        m_nExtDataUsed = length;
    if (length > 0) {
        if (data != nullptr)
            memcpy(m_extData, data, length);
        else
            memset(m_extData, 0, length);
    }
}

int CXMPPackage::MakePackage()
{
    int length = Length();
    // The header holds 16 bits; a unit is never longer than 4096 bytes of
    // content on the wire, so a longer package is refused, not truncated.
    if (length > XMP_MAX_CONTENT_LENGTH)
        return -1;
    m_nContentLength = static_cast<uint16_t>(length);
    if (m_nExtTag != 0) {
        m_nExtensionLength = static_cast<uint8_t>(m_nExtDataLength + 2);
        char* ext = Push(m_nExtensionLength);
        if (ext == nullptr)
            return -1;
        ext[0] = static_cast<char>(m_nExtTag);
        ext[1] = static_cast<char>(m_nExtDataLength);
        if (m_nExtDataLength > 0)
            memcpy(ext + 2, m_extData, m_nExtDataLength);
    } else {
        m_nExtensionLength = 0;
    }
    char* header = Push(XMP_HEADER_LENGTH);
    if (header == nullptr)
        return -1;
    header[0] = static_cast<char>(m_nType);
    header[1] = static_cast<char>(m_nExtensionLength);
    header[2] = static_cast<char>(m_nContentLength >> 8);
    header[3] = static_cast<char>(m_nContentLength & 0xFF);
    return 0;
}

int CXMPPackage::ValidPackage()
{
    int held = Length();
    if (held < XMP_HEADER_LENGTH)
        return -1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_pHead);
    uint8_t type = p[0];
    uint8_t extLength = p[1];
    uint16_t contentLength = static_cast<uint16_t>((p[2] << 8) | p[3]);
    if (contentLength > XMP_MAX_CONTENT_LENGTH)
        return XMP_INVALID_CONTENT_LENGTH;
    if (extLength == 1 || extLength > XMP_MAX_EXTENSION_LENGTH)
        return XMP_INVALID_EXTENSION_LENGTH;
    int total = XMP_HEADER_LENGTH + extLength + contentLength;
    if (held < total)
        return -1;

    m_nType = type;
    m_nExtensionLength = extLength;
    m_nContentLength = contentLength;
    // Only the bytes the unit really carries are kept; the rest of the
    // extension area is zero, so a data length byte that claims more than
    // the extension holds never exposes bytes of an earlier unit.
    uint8_t carried = 0;
    if (extLength > 0) {
        m_nExtTag = p[4];
        m_nExtDataLength = p[5];
        carried = static_cast<uint8_t>(extLength - 2);
        memcpy(m_extData, p + 6, carried);
    } else {
        m_nExtTag = 0;
        m_nExtDataLength = 0;
    }
    if (m_nExtDataUsed > carried)
        memset(m_extData + carried, 0, static_cast<size_t>(m_nExtDataUsed - carried));
    m_nExtDataUsed = carried;
    m_pTail = m_pHead + total;
    Pop(XMP_HEADER_LENGTH + extLength);
    return total;
}
