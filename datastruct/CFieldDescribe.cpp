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

// Numbers are moved with fixed-size memcpy (single loads and stores), so
// neither side needs any alignment. Byte swapping is its own inverse, so
// packing and unpacking share these.
inline void Swap16(char* to, const char* from)
{
    uint16_t v;
    memcpy(&v, from, 2);
    v = __builtin_bswap16(v);
    memcpy(to, &v, 2);
}

inline void Swap32(char* to, const char* from)
{
    uint32_t v;
    memcpy(&v, from, 4);
    v = __builtin_bswap32(v);
    memcpy(to, &v, 4);
}

inline void Swap64(char* to, const char* from)
{
    uint64_t v;
    memcpy(&v, from, 8);
    v = __builtin_bswap64(v);
    memcpy(to, &v, 8);
}

template <size_t N>
inline void Move(char* to, const char* from)
{
    char v[N];
    memcpy(v, from, N);
    memcpy(to, v, N);
}

// Short copies without a library call: fixed-size moves, the last one
// overlapping the one before when n is not a multiple of the width.
inline void CopyBytes(char* to, const char* from, size_t n)
{
    if (n > 32) {
        size_t i = 0;
        for (; i + 16 < n; i += 16)
            Move<16>(to + i, from + i);
        Move<16>(to + n - 16, from + n - 16);
    } else if (n >= 16) {
        Move<16>(to, from);
        Move<16>(to + n - 16, from + n - 16);
    } else if (n >= 8) {
        Move<8>(to, from);
        Move<8>(to + n - 8, from + n - 8);
    } else if (n >= 4) {
        Move<4>(to, from);
        Move<4>(to + n - 4, from + n - 4);
    } else if (n >= 2) {
        Move<2>(to, from);
        Move<2>(to + n - 2, from + n - 2);
    } else if (n == 1) {
        *to = *from;
    }
}

// One member between the two forms by its type code; an unknown code is
// left alone.
inline void CopyMember(const TMemberDescribe& member, char* to, const char* from)
{
    switch (member.nType) {
    case FT_CHAR:
        if (member.nSize > 0)
            CopyBytes(to, from, static_cast<size_t>(member.nSize));
        break;
    case FT_WORD:
        Swap16(to, from);
        break;
    case FT_INT:
    case FT_LONG:
        Swap32(to, from);
        break;
    case FT_DOUBLE:
    case FT_INT64:
        Swap64(to, from);
        break;
    default:
        break;
    }
}


// Runs the grouped operations. Stores through char pointers may alias
// anything, so the tables and their bounds are read into locals first.
// pack: from native to wire; else from wire to native.
template <class CharOp>
inline void RunOps(const CharOp* __restrict charOps, int charCount, const uint32_t* __restrict numberOps,
                   const int32_t* groupEnd, char* __restrict to, const char* __restrict from, bool pack)
{
    const int end16 = groupEnd[0];
    const int end32 = groupEnd[1];
    const int end64 = groupEnd[2];
    const int toShift = pack ? 16 : 0;
    const int fromShift = pack ? 0 : 16;
    for (int i = 0; i < charCount; i++) {
        size_t toOffset = pack ? charOps[i].nStreamOffset : charOps[i].nStructOffset;
        size_t fromOffset = pack ? charOps[i].nStructOffset : charOps[i].nStreamOffset;
        CopyBytes(to + toOffset, from + fromOffset, charOps[i].nSize);
    }
    int i = 0;
#define KQ_NUMBER_LOOP(end, swap)                                                                                \
    _Pragma("GCC unroll 4") for (; i < (end); i++)                                                               \
    {                                                                                                            \
        uint32_t op = numberOps[i];                                                                              \
        swap(to + ((op >> toShift) & 0xFFFF), from + ((op >> fromShift) & 0xFFFF));                              \
    }
    KQ_NUMBER_LOOP(end16, Swap16)
    KQ_NUMBER_LOOP(end32, Swap32)
    KQ_NUMBER_LOOP(end64, Swap64)
#undef KQ_NUMBER_LOOP
}

} // namespace

CFieldDescribe::CFieldDescribe(uint16_t fieldId, int structSize, const char* fieldName, const char* comment,
                               DescribeMembersFunc describeMembers)
    : m_FieldID(fieldId), m_nStructSize(structSize > 0 ? structSize : 0), m_nStreamSize(0), m_nTotalMember(0),
      m_bCompiled(true)
{
    CopyText(m_szComment, sizeof(m_szComment), comment);
    CopyText(m_szFieldName, sizeof(m_szFieldName), fieldName);
    // Only the used slots and operations are ever read, so the tables are not
    // cleared: a descriptor touches no more memory than its members need,
    // which keeps loading the catalogue cheap.
    m_nCharOps = 0;
    memset(m_nGroupEnd, 0, sizeof(m_nGroupEnd));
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
    Compile();
}

void CFieldDescribe::Compile()
{
    int charCount = 0;
    int count[kNumberGroups] = {0, 0, 0};
    uint32_t numbers[kNumberGroups][kMaxFieldMembers];
    m_bCompiled = false;
    for (int i = 0; i < m_nTotalMember; i++) {
        const TMemberDescribe& member = m_MemberDesc[i];
        int group = -1;
        int width;
        switch (member.nType) {
        case FT_CHAR:
            width = member.nSize;
            break;
        case FT_WORD:
            group = kGroup16;
            width = 2;
            break;
        case FT_INT:
        case FT_LONG:
            group = kGroup32;
            width = 4;
            break;
        case FT_DOUBLE:
        case FT_INT64:
            group = kGroup64;
            width = 8;
            break;
        default:
            continue;
        }
        // Offsets that do not fit the compact tables: keep the plain loop.
        if (member.nStructOffset < 0 || member.nStreamOffset < 0 || member.nSize < 0 ||
            member.nStructOffset + width > 0xFFFF || member.nStreamOffset + width > 0xFFFF)
            return;
        if (group >= 0) {
            numbers[group][count[group]++] =
                static_cast<uint32_t>(member.nStructOffset) | (static_cast<uint32_t>(member.nStreamOffset) << 16);
            continue;
        }
        if (width == 0)
            continue;
        // Character members back to back in both forms become one copy.
        if (charCount > 0) {
            TCharOp& last = m_CharOps[charCount - 1];
            if (last.nStructOffset + last.nSize == member.nStructOffset &&
                last.nStreamOffset + last.nSize == member.nStreamOffset && last.nSize + width <= 0xFFFF) {
                last.nSize = static_cast<uint16_t>(last.nSize + width);
                continue;
            }
        }
        TCharOp& op = m_CharOps[charCount++];
        op.nStructOffset = static_cast<uint16_t>(member.nStructOffset);
        op.nStreamOffset = static_cast<uint16_t>(member.nStreamOffset);
        op.nSize = static_cast<uint16_t>(width);
    }
    m_nCharOps = charCount;
    int end = 0;
    for (int g = 0; g < kNumberGroups; g++) {
        memcpy(&m_NumberOps[end], numbers[g], sizeof(uint32_t) * static_cast<size_t>(count[g]));
        end += count[g];
        m_nGroupEnd[g] = end;
    }
    m_bCompiled = true;
}

void CFieldDescribe::Pack(const void* structData, char* stream) const
{
    const char* src = static_cast<const char*>(structData);
    if (!m_bCompiled) {
        for (int i = 0; i < m_nTotalMember; i++) {
            const TMemberDescribe& member = m_MemberDesc[i];
            CopyMember(member, stream + member.nStreamOffset, src + member.nStructOffset);
        }
        return;
    }
    RunOps(m_CharOps, m_nCharOps, m_NumberOps, m_nGroupEnd, stream, src, true);
}

void CFieldDescribe::Unpack(void* structData, const char* stream, int length) const
{
    char* dest = static_cast<char*>(structData);
    if (!m_bCompiled || length < m_nStreamSize) {
        UnpackMembers(dest, stream, length);
        return;
    }
    // Every member was received.
    RunOps(m_CharOps, m_nCharOps, m_NumberOps, m_nGroupEnd, dest, stream, false);
}

// Member by member, for a wire form shorter than ours.
void CFieldDescribe::UnpackMembers(char* dest, const char* stream, int length) const
{
    if (length < 0)
        length = 0;
    for (int i = 0; i < m_nTotalMember; i++) {
        const TMemberDescribe& member = m_MemberDesc[i];
        // A member that is missing, or cut by the received length, is
        // treated as absent: it and everything behind it become zero.
        if (member.nStreamOffset + member.nSize > length) {
            if (member.nStructOffset >= 0 && member.nStructOffset < m_nStructSize)
                memset(dest + member.nStructOffset, 0, static_cast<size_t>(m_nStructSize - member.nStructOffset));
            return;
        }
        CopyMember(member, dest + member.nStructOffset, stream + member.nStreamOffset);
    }
}
