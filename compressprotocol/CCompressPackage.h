#ifndef KQ_COMPRESSPROTOCOL_CCOMPRESSPACKAGE_H
#define KQ_COMPRESSPROTOCOL_CCOMPRESSPACKAGE_H

#include "datastruct/CPackage.h"

#include <cstdint>

// Compression methods: 0 as sent, 3 zero-run coded (every other received
// value means as sent).
const uint8_t COMPRESS_METHOD_NONE = 0;
const uint8_t COMPRESS_METHOD_ZERORUN = 3;
const int COMPRESS_HEADER_LENGTH = 2;

// The 2-byte wire header: active id of the upper layer, then the method.
// Thread: plain data; the thread of the package that holds it.
struct TCompressHeader
{
    uint8_t ActiveID;
    uint8_t Method;
};

// Thread: one thread at a time: the thread that fills or reads the package.
class CCompressPackage : public CPackage
{
public:
    CCompressPackage();

    int GetActiveID() override { return m_header.ActiveID; }
    // -1 with fewer than 2 bytes; else takes the header off and returns the
    // whole length, header included.
    int ValidPackage() override;
    // Writes the header in front of the data; 0, or -1 without room.
    int MakePackage() override;

    TCompressHeader& Header() { return m_header; }

private:
    TCompressHeader m_header;
};

#endif
