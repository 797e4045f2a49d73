#ifndef KQ_XMPPROTOCOL_CXMPPACKAGE_H
#define KQ_XMPPROTOCOL_CXMPPACKAGE_H

#include "datastruct/CPackage.h"

#include <cstdint>
#include <cstring>

// XMP unit on the wire (big-endian): type (1), extension length (1: 0 or
// 2..127, counting tag and data-length bytes), content length (2, at most
// 4096), extension (tag, data length, data), content.
const int XMP_HEADER_LENGTH = 4;
const int XMP_MAX_CONTENT_LENGTH = 4096;
const int XMP_MAX_EXTENSION_LENGTH = 127;
const int XMP_MAX_EXTENSION_DATA = 127;
// Header room of the layer: 4 header bytes plus 129 extension bytes.
const int XMP_HEADER_RESERVE = 133;
// Longest unit: 4 + 127 + 4096.
const int XMP_MAX_UNIT_LENGTH = XMP_HEADER_LENGTH + XMP_MAX_EXTENSION_LENGTH + XMP_MAX_CONTENT_LENGTH;

// Type 0 marks an XMP control unit.
const uint8_t XMP_TYPE_CONTROL = 0;
const uint8_t XMP_TAG_KEEPALIVE = 5;
const uint8_t XMP_TAG_HEARTBEAT_INTERVAL = 7;

// ValidPackage results besides a length and -1.
const int XMP_INVALID_CONTENT_LENGTH = -2;
const int XMP_INVALID_EXTENSION_LENGTH = -3;

// Thread: one thread at a time: the thread that fills or reads the package.
class CXMPPackage : public CPackage
{
public:
    CXMPPackage();

    int GetActiveID() override { return m_nType; }
    // The unit's full length (the view then holds just its content), -1
    // while incomplete, -2 for a content length above 4096, -3 for an
    // extension length of 1 or above 127. Inline: the layer's receive loop
    // cuts every unit with it.
    inline int ValidPackage() override;
    // Writes extension (when the tag is set) and header in front of the
    // data; 0, or -1 when the header room is missing or the content is
    // longer than 4096 bytes.
    int MakePackage() override;

    // Tag, data length and a copy of the data (at most 127 bytes) for the
    // next MakePackage.
    void SetExtension(uint8_t tag, uint8_t length, const void* data);

    uint8_t GetType() const { return m_nType; }
    void SetType(uint8_t type) { m_nType = type; }
    uint8_t GetExtensionLength() const { return m_nExtensionLength; }
    uint8_t GetExtensionTag() const { return m_nExtTag; }
    uint8_t GetExtensionDataLength() const { return m_nExtDataLength; }
    const uint8_t* GetExtensionData() const { return m_extData; }

private:
    uint8_t m_nType;
    uint8_t m_nExtensionLength;
    uint16_t m_nContentLength;
    uint8_t m_nExtTag;
    uint8_t m_nExtDataLength;
    uint8_t m_extData[XMP_MAX_EXTENSION_DATA];
    // Leading bytes of m_extData that may be non-zero (the rest are zero),
    // so that a unit clears only what the one before it left.
    uint8_t m_nExtDataUsed;
};

inline int CXMPPackage::ValidPackage()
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

#endif
