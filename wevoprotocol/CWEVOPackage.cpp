#include "wevoprotocol/CWEVOPackage.h"

#include <cstring>

static_assert(sizeof(TWEVOHeader) == WEVO_HEADER_LENGTH, "the header record is the 20 wire bytes");

namespace {
uint16_t Swap16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

uint32_t Swap32(uint32_t v)
{
    return ((v & 0x000000FFu) << 24) | ((v & 0x0000FF00u) << 8) | ((v & 0x00FF0000u) >> 8) | ((v & 0xFF000000u) >> 24);
}

void Put16(char* p, uint16_t v)
{
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}

void Put32(char* p, uint32_t v)
{
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

uint16_t Get16(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>((u[0] << 8) | u[1]);
}

} // namespace

void TWEVOHeader::ChangeEndian()
{
    // The wire is big-endian; on a little-endian host each field is swapped.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    SequenceSeries = Swap16(SequenceSeries);
    TID = Swap32(TID);
    SequenceNo = Swap32(SequenceNo);
    FieldCount = Swap16(FieldCount);
    ContentLength = Swap16(ContentLength);
    RequestID = Swap32(RequestID);
#endif
}

void TWEVOHeader::ToWire(char* dest) const
{
    dest[0] = static_cast<char>(Version);
    dest[1] = Chain;
    Put16(dest + 2, SequenceSeries);
    Put32(dest + 4, TID);
    Put32(dest + 8, SequenceNo);
    Put16(dest + 12, FieldCount);
    Put16(dest + 14, ContentLength);
    Put32(dest + 16, RequestID);
}

CWEVOPackage::CWEVOPackage()
{
    std::memset(&m_WEVOHeader, 0, sizeof(m_WEVOHeader));
    m_WEVOHeader.Version = 0;
    m_WEVOHeader.Chain = WEVO_CHAIN_LAST;
}

CWEVOPackage::~CWEVOPackage()
{
}

int CWEVOPackage::GetActiveID()
{
    return static_cast<int>(m_WEVOHeader.SequenceSeries);
}

namespace {
// Counts the whole fields from begin on; *whole tells whether they fill the
// range exactly (no header fragment, no field running past end).
int CountWholeFields(const char* begin, const char* end, bool* whole)
{
    int count = 0;
    const char* p = begin;
    while (end - p >= 4) {
        int length = Get16(p + 2);
        if (end - p - 4 < length)
            break;
        p += 4 + length;
        count++;
    }
    *whole = (p == end);
    return count;
}
} // namespace

int CWEVOPackage::CountFields(const char* begin, const char* end)
{
    bool whole = false;
    int count = CountWholeFields(begin, end, &whole);
    return whole ? count : -1;
}

int CWEVOPackage::MakePackage()
{
    int length = Length();
    // A content length has 16 bits on the wire; a longer package cannot be
    // described by its header and is refused rather than sent misdescribed.
    if (length > 0xFFFF)
        return -1;
    // The fields found from the start, up to a malformed one if any.
    bool whole = false;
    int fields = CountWholeFields(Address(), GetEnd(), &whole);
    m_WEVOHeader.ContentLength = static_cast<uint16_t>(length);
    m_WEVOHeader.FieldCount = static_cast<uint16_t>(fields);
    char* header = Push(WEVO_HEADER_LENGTH);
    if (header == nullptr)
        return -1;
    m_WEVOHeader.ToWire(header);
    return 0;
}

void CWEVOPackage::PreparePackage(uint32_t tid, char chain, unsigned char version)
{
    Reset();
    Truncate(0);
    std::memset(&m_WEVOHeader, 0, sizeof(m_WEVOHeader));
    m_WEVOHeader.TID = tid;
    m_WEVOHeader.Chain = chain;
    m_WEVOHeader.Version = version;
}
