#include "datastruct/CFieldDescribe.h"

#include <cstring>

namespace {

// Copies text into a fixed field, cut to fit and always zero-terminated.
void CopyText(char* dest, size_t destSize, const char* text)
{
    size_t n = 0;
    if (text != nullptr) {
        while (n + 1 < destSize && text[n] != '\0')
            n++;
        memcpy(dest, text, n);
    }
    memset(dest + n, 0, destSize - n);
}

// Numbers are copied with memcpy, so neither side needs any alignment.
inline void PutBig16(char* dest, const char* src)
{
    uint16_t v;
    memcpy(&v, src, 2);
    v = __builtin_bswap16(v);
    memcpy(dest, &v, 2);
}

inline void PutBig32(char* dest, const char* src)
{
    uint32_t v;
    memcpy(&v, src, 4);
    v = __builtin_bswap32(v);
    memcpy(dest, &v, 4);
}

inline void PutBig64(char* dest, const char* src)
{
    uint64_t v;
    memcpy(&v, src, 8);
    v = __builtin_bswap64(v);
    memcpy(dest, &v, 8);
}

// One member between the two forms: byte swapping is its own inverse, so
// packing and unpacking share it. A member of an unknown type is left alone.
inline void CopyMember(const TMemberDescribe& member, char* to, const char* from)
{
    switch (member.nType) {
    case FT_CHAR:
        if (member.nSize == 1)
            *to = *from;
        else
            memcpy(to, from, static_cast<size_t>(member.nSize));
        break;
    case FT_WORD:
        PutBig16(to, from);
        break;
    case FT_INT:
    case FT_LONG:
        PutBig32(to, from);
        break;
    case FT_DOUBLE:
    case FT_INT64:
        PutBig64(to, from);
        break;
    default:
        break;
    }
}

} // namespace

CFieldDescribe::CFieldDescribe(uint16_t fieldId, int structSize, const char* fieldName, const char* comment,
                               DescribeMembersFunc describeMembers)
    : m_FieldID(fieldId), m_nStructSize(structSize > 0 ? structSize : 0), m_nStreamSize(0), m_nTotalMember(0)
{
    CopyText(m_szComment, sizeof(m_szComment), comment);
    CopyText(m_szFieldName, sizeof(m_szFieldName), fieldName);
    memset(m_MemberDesc, 0, sizeof(m_MemberDesc));
    if (describeMembers != nullptr)
        describeMembers();
}

void CFieldDescribe::SetupMember(int type, int structOffset, int size, const char* name)
{
    // Beyond the slot table a member is not recorded (no structure comes
    // near the limit).
    if (m_nTotalMember >= kMaxFieldMembers)
        return;
    TMemberDescribe& member = m_MemberDesc[m_nTotalMember];
    member.nType = type;
    member.nStructOffset = structOffset;
    member.nStreamOffset = m_nStreamSize;
    member.nSize = size;
    CopyText(member.szName, sizeof(member.szName), name);
    m_nStreamSize += size;
    m_nTotalMember++;
}

void CFieldDescribe::Pack(const void* structData, char* stream) const
{
    const char* src = static_cast<const char*>(structData);
    const TMemberDescribe* member = m_MemberDesc;
    const TMemberDescribe* end = m_MemberDesc + m_nTotalMember;
    for (; member != end; ++member) {
        const char* from = src + member->nStructOffset;
        char* to = stream + member->nStreamOffset;
        CopyMember(*member, to, from);
    }
}

void CFieldDescribe::Unpack(void* structData, const char* stream, int length) const
{
    char* dest = static_cast<char*>(structData);
    if (length < 0)
        length = 0;
    const TMemberDescribe* member = m_MemberDesc;
    const TMemberDescribe* end = m_MemberDesc + m_nTotalMember;
    for (; member != end; ++member) {
        // A member that is missing, or cut by the received length, is
        // treated as absent: it and everything behind it become zero.
        if (member->nStreamOffset + member->nSize > length) {
            if (member->nStructOffset < m_nStructSize)
                memset(dest + member->nStructOffset, 0,
                       static_cast<size_t>(m_nStructSize - member->nStructOffset));
            return;
        }
        const char* from = stream + member->nStreamOffset;
        char* to = dest + member->nStructOffset;
        CopyMember(*member, to, from);
    }
}
