#ifndef KQ_WEVOPROTOCOL_CWEVOPACKAGE_H
#define KQ_WEVOPROTOCOL_CWEVOPACKAGE_H

#include "datastruct/CFieldSet.h"

#include <cstdint>

// Bytes of the WEVO header on the wire.
const int WEVO_HEADER_LENGTH = 20;
// Version and chain flag of the packages this system builds.
const unsigned char WEVO_VERSION = 0x11;
const char WEVO_CHAIN_LAST = 'L';

// The 20-byte package header. In memory the fields are in host order;
// ChangeEndian turns them into wire order (big-endian) and back.
// Thread: plain data; the thread of the package that holds it.
struct TWEVOHeader
{
    uint8_t Version;         // sender's protocol version, never checked
    char Chain;              // chain flag, passed through ('L': last)
    uint16_t SequenceSeries; // topic: 1 dialog, 2 private, 3 public, 4 query
    uint32_t TID;            // transaction identifier
    uint32_t SequenceNo;     // number within the series, counted from 1
    uint16_t FieldCount;     // fields that follow the header
    uint16_t ContentLength;  // bytes that follow the header
    uint32_t RequestID;      // echoed by the answers

    // Swaps the multi-byte fields between host order and big-endian.
    void ChangeEndian();
    // Writes the record in wire order into 20 bytes at dest.
    void ToWire(char* dest) const;
    // Reads the record from 20 wire-order bytes at src. Inline: every
    // received package passes through it.
    void FromWire(const char* src)
    {
        const unsigned char* u = reinterpret_cast<const unsigned char*>(src);
        Version = u[0];
        Chain = static_cast<char>(u[1]);
        SequenceSeries = Wire16(u + 2);
        TID = Wire32(u + 4);
        SequenceNo = Wire32(u + 8);
        FieldCount = Wire16(u + 12);
        ContentLength = Wire16(u + 14);
        RequestID = Wire32(u + 16);
    }

private:
    static uint16_t Wire16(const unsigned char* u) { return static_cast<uint16_t>((u[0] << 8) | u[1]); }
    static uint32_t Wire32(const unsigned char* u)
    {
        return (static_cast<uint32_t>(u[0]) << 24) | (static_cast<uint32_t>(u[1]) << 16) |
               (static_cast<uint32_t>(u[2]) << 8) | static_cast<uint32_t>(u[3]);
    }
};

// A WEVO package: the header record plus a field set holding the content.
// The data range holds only the fields; MakePackage writes the header in
// front of them, ValidPackage checks and strips it.
// Thread: one thread at a time: the thread that fills or reads the package.
class CWEVOPackage : public CFieldSet
{
public:
    CWEVOPackage();
    ~CWEVOPackage() override;

    // Active id: the sequence series.
    int GetActiveID() override;
    // 20 + content length when the data range holds exactly one well-formed
    // package (header stripped, its bytes left in front of the content);
    // -1 when fewer than 20 bytes are there; -2 when the range is not
    // exactly 20 + content length bytes. The field count is not compared
    // with the fields present. Inline: the layer's receive path cuts every
    // package with it.
    inline int ValidPackage() override;
    // Counts the fields, writes the header in front of the data; 0, or -1
    // without 20 bytes of header room (the package is then unchanged).
    int MakePackage() override;

    // Empties the data range (all header room in front), zeroes the header
    // and sets TID, chain flag and version.
    void PreparePackage(uint32_t tid, char chain, unsigned char version);

    TWEVOHeader* GetWEVOHeader() { return &m_WEVOHeader; }
    const TWEVOHeader* GetWEVOHeader() const { return &m_WEVOHeader; }

    uint32_t GetTID() const { return m_WEVOHeader.TID; }
    uint16_t GetSequenceSeries() const { return m_WEVOHeader.SequenceSeries; }
    uint32_t GetSequenceNo() const { return m_WEVOHeader.SequenceNo; }
    uint32_t GetRequestID() const { return m_WEVOHeader.RequestID; }
    char GetChain() const { return m_WEVOHeader.Chain; }
    uint8_t GetVersion() const { return m_WEVOHeader.Version; }
    void SetRequestID(uint32_t requestId) { m_WEVOHeader.RequestID = requestId; }
    void SetSequenceSeries(uint16_t series) { m_WEVOHeader.SequenceSeries = series; }
    void SetSequenceNo(uint32_t sequenceNo) { m_WEVOHeader.SequenceNo = sequenceNo; }

    // Number of whole fields in [begin, end), or -1 when the range is not
    // made of whole fields (a header fragment or a field running past end).
    static int CountFields(const char* begin, const char* end);

    // Open to the layers above: the engine reads and sets it directly.
    TWEVOHeader m_WEVOHeader;
};

inline int CWEVOPackage::ValidPackage()
{
    int length = Length();
    if (length < WEVO_HEADER_LENGTH)
        return -1;
    m_WEVOHeader.FromWire(Address());
    int total = WEVO_HEADER_LENGTH + static_cast<int>(m_WEVOHeader.ContentLength);
    if (length != total)
        return -2;
    // The field count is taken as it comes: readers walk the fields with the
    // field-set iterator, which stops safely at anything malformed.
    Pop(WEVO_HEADER_LENGTH);
    return total;
}

#endif
