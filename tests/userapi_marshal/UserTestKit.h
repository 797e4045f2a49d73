/*
 * Builds the inputs the marshalling tests feed in and reads back what they produce. It offers a
 * lookup of field descriptors by name over the global catalogue table, byte patterns that depend
 * only on their arguments, and decoding of wire bytes into a zeroed native structure. A received
 * package is assembled field by field through chained calls, and finished request wire bytes are
 * parsed into a TSentPackage. CReceivedPackage writes its header in the constructor, so fields go
 * in only after construction. ReadSent only reads the vector it is given.
 */
#ifndef KQ_TESTS_USERAPI_MARSHAL_USERTESTKIT_H
#define KQ_TESTS_USERAPI_MARSHAL_USERTESTKIT_H

// Small helpers of the request and dispatcher tests: descriptors by name,
// received packages built from fields, and a reader of finished request
// packages.

#include "datastruct/CFieldDescribe.h"
#include "datastruct/CFieldSetIterator.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "wevoprotocol/CWEVOPackage.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Walks g_FieldDescribes in order and returns the first descriptor whose name equals name exactly;
// nullptr when none matches, so callers must check before use.
inline const CFieldDescribe* DescribeByName(const std::string& name)
{
    for (int i = 0; i < kFieldDescribeCount; ++i)
        if (name == g_FieldDescribes[i]->GetFieldName())
            return g_FieldDescribes[i];
    return nullptr;
}

// Bytes 1, 2, 3 ... from seed, n of them.
inline std::vector<char> Pattern(size_t n, unsigned seed)
{
    std::vector<char> bytes(n);
    // Each byte is seed + 7*i + 1 cut to a char, e.g. seed 0 gives 1, 8, 15, 22; since 7 and 256
    // share no factor the values repeat only every 256 bytes.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + 1);
    return bytes;
}

// The native structure that a field of these wire bytes decodes into,
// starting from zero.
inline std::vector<char> Decoded(const CFieldDescribe* describe, const std::vector<char>& wire)
{
    // The buffer is zeroed before Unpack, so members the wire bytes do not reach stay zero.
    std::vector<char> native(static_cast<size_t>(describe->GetStructSize()), 0);
    describe->Unpack(native.data(), wire.data(), static_cast<int>(wire.size()));
    return native;
}

// A package as the dispatcher receives it: header parsed, fields following.
class CReceivedPackage
{
public:
    CReceivedPackage(uint32_t tid, char chain, uint32_t requestId)
    {
        // Room is allocated before PreparePackage writes the header, and the header holds the
        // caller's tid, chain and request ID before any field is added.
        m_Package.AllocateMax(8000, 100);
        m_Package.PreparePackage(tid, chain, WEVO_VERSION);
        m_Package.SetRequestID(requestId);
    }
    // A field with these wire bytes (any length).
    CReceivedPackage& Raw(uint16_t fid, const std::vector<char>& wire)
    {
        // AddField reserves a field of the wire's length; on a null area or an empty wire nothing
        // is copied, and *this is still returned so calls can be chained.
        char* area = m_Package.AddField(fid, static_cast<uint16_t>(wire.size()));
        if (area != nullptr && !wire.empty())
            std::memcpy(area, wire.data(), wire.size());
        return *this;
    }
    CReceivedPackage& Field(const CFieldDescribe* describe, const std::vector<char>& wire)
    {
        return Raw(describe->GetFieldID(), wire);
    }
    CReceivedPackage& RspInfo(int32_t errorId, const char* message)
    {
        std::vector<char> wire(static_cast<size_t>(g_CZEBRspInfoFieldDescribe.GetStreamSize()), 0);
        // The error ID goes big-endian into the first four bytes, e.g. 258 becomes 00 00 01 02.
        wire[0] = static_cast<char>(errorId >> 24);
        wire[1] = static_cast<char>(errorId >> 16);
        wire[2] = static_cast<char>(errorId >> 8);
        wire[3] = static_cast<char>(errorId);
        // The message starts at byte 4 and at most size - 5 bytes are copied, so the
        // zero-initialised last byte stays a terminator.
        std::strncpy(wire.data() + 4, message, wire.size() - 5);
        return Raw(g_CZEBRspInfoFieldDescribe.GetFieldID(), wire);
    }
    CWEVOPackage* Get() { return &m_Package; }

private:
    CWEVOPackage m_Package;
};

// A finished request package read back from its wire bytes.
struct TSentPackage
{
    uint8_t version = 0;
    char chain = 0;
    uint16_t series = 0;
    uint32_t tid = 0;
    uint32_t sequenceNo = 0;
    uint16_t fieldCount = 0;
    uint16_t contentLength = 0;
    uint32_t requestId = 0;
    struct TField
    {
        uint16_t fid;
        std::vector<char> data;
    };
    std::vector<TField> fields;
    // Set by ReadSent only when the iterator yields as many fields as CountFields reports and the
    // header's content length equals the bytes after the header.
    bool wellFormed = false;
};

inline TSentPackage ReadSent(const std::vector<char>& wire)
{
    TSentPackage p;
    // Input shorter than a header yields the default TSentPackage: no fields and wellFormed false.
    if (wire.size() < WEVO_HEADER_LENGTH)
        return p;
    TWEVOHeader header;
    header.FromWire(wire.data());
    p.version = header.Version;
    p.chain = header.Chain;
    p.series = header.SequenceSeries;
    p.tid = header.TID;
    p.sequenceNo = header.SequenceNo;
    p.fieldCount = header.FieldCount;
    p.contentLength = header.ContentLength;
    p.requestId = header.RequestID;
    const char* begin = wire.data() + WEVO_HEADER_LENGTH;
    const char* end = wire.data() + wire.size();
    // The count from CountFields is kept to compare with how many fields the iterator below
    // yields.
    int whole = CWEVOPackage::CountFields(begin, end);
    CFieldSetIterator it;
    for (it.Init(begin, end); it.HasCurrent(); it.Next())
        p.fields.push_back({it.m_nCurrentFID, std::vector<char>(it.m_pCurrData, it.m_pCurrData + it.m_nCurrentLength)});
    p.wellFormed = whole == static_cast<int>(p.fields.size()) && p.contentLength == wire.size() - WEVO_HEADER_LENGTH;
    return p;
}

#endif
