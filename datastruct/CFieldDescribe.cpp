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

// One member between the two forms by its type code; an unknown code is
// left alone.
inline void CopyMember(const TMemberDescribe& member, char* to, const char* from)
{
    switch (member.nType) {
    case FT_CHAR:
        if (member.nSize > 0)
            memcpy(to, from, static_cast<size_t>(member.nSize));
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

} // namespace

CFieldDescribe::CFieldDescribe(uint16_t fieldId, int structSize, const char* fieldName, const char* comment,
                               DescribeMembersFunc describeMembers)
    : m_FieldID(fieldId), m_nStructSize(structSize > 0 ? structSize : 0), m_nStreamSize(0), m_nTotalMember(0),
      m_nLongRuns(0), m_LastRun{0, 0, 0}, m_bHasLastRun(false), m_bCompiled(true)
{
    CopyText(m_szComment, sizeof(m_szComment), comment);
    CopyText(m_szFieldName, sizeof(m_szFieldName), fieldName);
    // Only the used slots and table entries are ever read, so the tables are
    // not cleared: a descriptor touches no more memory than its members
    // need, which keeps loading the catalogue cheap.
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
    if (m_bCompiled)
        AddToCodec(member);
}

// Adds one member to the codec tables: a swap, a new character run, or a
// character run extended (its moves are taken out and put back for the new
// width).
void CFieldDescribe::AddToCodec(const TMemberDescribe& member)
{
    int group;
    int width;
    switch (member.nType) {
    case FT_CHAR:
        group = -1;
        width = member.nSize;
        break;
    case FT_WORD:
        group = kSwap16;
        width = 2;
        break;
    case FT_INT:
    case FT_LONG:
        group = kSwap32;
        width = 4;
        break;
    case FT_DOUBLE:
    case FT_INT64:
        group = kSwap64;
        width = 8;
        break;
    default:
        return;
    }
    // Offsets that do not fit the tables: the plain loop from now on.
    if (member.nStructOffset < 0 || member.nStreamOffset < 0 || member.nSize < 0 ||
        member.nStructOffset + width > 0xFFFF || member.nStreamOffset + width > 0xFFFF) {
        m_bCompiled = false;
        return;
    }
    if (group >= 0) {
        AddMove(group, member.nStructOffset, member.nStreamOffset);
        return;
    }
    if (width == 0)
        return;
    TCharRun& last = m_LastRun;
    if (m_bHasLastRun && last.nStructOffset + last.nSize == member.nStructOffset &&
        last.nStreamOffset + last.nSize == member.nStreamOffset) {
        AddRun(last, -1);
        last.nSize = static_cast<uint16_t>(last.nSize + width);
    } else {
        last = TCharRun{static_cast<uint16_t>(member.nStructOffset), static_cast<uint16_t>(member.nStreamOffset),
                        static_cast<uint16_t>(width)};
        m_bHasLastRun = true;
    }
    AddRun(last, 1);
}

// Adds (sign 1) or takes out (sign -1) the copy of a character run: a long
// run is one loop, a shorter one moves of a single width. Only the last run
// is ever taken out, so its entries are the last of their group.
void CFieldDescribe::AddRun(const TCharRun& run, int sign)
{
    const int size = run.nSize;
    if (size > 16 * kMaxRunMoves) {
        if (sign > 0)
            m_LongRuns[m_nLongRuns++] = run;
        else
            m_nLongRuns--;
        return;
    }
    static const uint8_t kGroupBySize[16] = {kMove1, kMove1, kMove2, kMove2, kMove4,  kMove4, kMove4, kMove4,
                                             kMove8, kMove8, kMove8, kMove8, kMove8, kMove8, kMove8, kMove8};
    const int group = size >= 16 ? static_cast<int>(kMove16) : kGroupBySize[size];
    const int moveWidth = 1 << (group - kMove1);
    // Moves at 0, w, 2w ... and a last one ending at the end of the run.
    int count = (size + moveWidth - 1) / moveWidth;
    for (int i = 0; i < count; i++) {
        if (sign < 0) {
            RemoveLastMove(group);
            continue;
        }
        int delta = i + 1 < count ? i * moveWidth : size - moveWidth;
        AddMove(group, run.nStructOffset + delta, run.nStreamOffset + delta);
    }
}

// Opens (count > 0) or closes (count < 0) slots [at, at + |count|), moving
// the entries behind it.
void CFieldDescribe::ShiftSlots(int at, int count)
{
    const int total = m_nGroupEnd[kMoveGroups - 1];
    const int from = count > 0 ? at : at - count;
    const size_t bytes = sizeof(uint16_t) * static_cast<size_t>(total - from);
    memmove(&m_MoveStruct[from + count], &m_MoveStruct[from], bytes);
    memmove(&m_MoveStream[from + count], &m_MoveStream[from], bytes);
}

// Appends one move or swap to its group.
void CFieldDescribe::AddMove(int group, int structOffset, int streamOffset)
{
    const int at = m_nGroupEnd[group];
    ShiftSlots(at, 1);
    m_MoveStruct[at] = static_cast<uint16_t>(structOffset);
    m_MoveStream[at] = static_cast<uint16_t>(streamOffset);
    for (int g = group; g < kMoveGroups; g++)
        m_nGroupEnd[g]++;
}

// Takes the last entry out of its group.
void CFieldDescribe::RemoveLastMove(int group)
{
    ShiftSlots(m_nGroupEnd[group] - 1, -1);
    for (int g = group; g < kMoveGroups; g++)
        m_nGroupEnd[g]--;
}

// Runs the groups, each a loop without branches inside. Stores through char
// pointers may alias anything, so the tables are reached through restrict
// pointers and their bounds read into locals first. kPack: from native to
// wire; else from wire to native.
template <bool kPack>
void CFieldDescribe::RunCodec(char* __restrict to, const char* __restrict from) const
{
    const uint16_t* __restrict toOffsets = kPack ? m_MoveStream : m_MoveStruct;
    const uint16_t* __restrict fromOffsets = kPack ? m_MoveStruct : m_MoveStream;
    uint16_t end[kMoveGroups];
    memcpy(end, m_nGroupEnd, sizeof(end));
    const int longRuns = m_nLongRuns;
    for (int r = 0; r < longRuns; r++) {
        const TCharRun& run = m_LongRuns[r];
        char* t = to + (kPack ? run.nStreamOffset : run.nStructOffset);
        const char* f = from + (kPack ? run.nStructOffset : run.nStreamOffset);
        const size_t n = run.nSize;
        for (size_t i = 0; i + 16 < n; i += 16)
            Move<16>(t + i, f + i);
        Move<16>(t + n - 16, f + n - 16);
    }
    int i = 0;
#define KQ_GROUP_LOOP(group, op)                                                                                 \
    _Pragma("GCC unroll 4") for (; i < end[group]; i++) op(to + toOffsets[i], from + fromOffsets[i]);
    KQ_GROUP_LOOP(kMove1, Move<1>)
    KQ_GROUP_LOOP(kMove2, Move<2>)
    KQ_GROUP_LOOP(kMove4, Move<4>)
    KQ_GROUP_LOOP(kMove8, Move<8>)
    KQ_GROUP_LOOP(kMove16, Move<16>)
    KQ_GROUP_LOOP(kSwap16, Swap16)
    KQ_GROUP_LOOP(kSwap32, Swap32)
    KQ_GROUP_LOOP(kSwap64, Swap64)
#undef KQ_GROUP_LOOP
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
    RunCodec<true>(stream, src);
}

void CFieldDescribe::Unpack(void* structData, const char* stream, int length) const
{
    char* dest = static_cast<char*>(structData);
    if (!m_bCompiled || length < m_nStreamSize) {
        UnpackMembers(dest, stream, length);
        return;
    }
    // Every member was received.
    RunCodec<false>(dest, stream);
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
