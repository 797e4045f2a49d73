/*
 * Builds outgoing XMP units: SetExtension keeps a tag, a data length and a copy of the data, and
 * MakePackage pushes that extension and then the 4-byte header in front of the content, so the
 * header comes first on the wire.
 */
#include "xmpprotocol/CXMPPackage.h"

#include <cstring>

CXMPPackage::CXMPPackage()
    : m_nType(0), m_nExtensionLength(0), m_nContentLength(0), m_nExtTag(0), m_nExtDataLength(0), m_nExtDataUsed(0)
{
    memset(m_extData, 0, sizeof(m_extData));
}

void CXMPPackage::SetExtension(uint8_t tag, uint8_t length, const void* data)
{
    // Longer data is cut to 127 bytes, so the copy never runs past m_extData.
    if (length > XMP_MAX_EXTENSION_DATA)
        length = XMP_MAX_EXTENSION_DATA;
    m_nExtTag = tag;
    m_nExtDataLength = length;
    // The used mark only grows here, so it keeps covering every byte a later ValidPackage must
    // zero.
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
        // The extension length counts the tag and data-length bytes too: 4 data bytes give 6.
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
    // Pushed after the extension so that it lands in front of it: header, extension, content.
    char* header = Push(XMP_HEADER_LENGTH);
    if (header == nullptr)
        return -1;
    header[0] = static_cast<char>(m_nType);
    header[1] = static_cast<char>(m_nExtensionLength);
    // Big-endian: a content length of 300 is written as 0x01, 0x2C.
    header[2] = static_cast<char>(m_nContentLength >> 8);
    header[3] = static_cast<char>(m_nContentLength & 0xFF);
    return 0;
}
