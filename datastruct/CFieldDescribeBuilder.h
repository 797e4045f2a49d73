#ifndef KQ_DATASTRUCT_CFIELDDESCRIBEBUILDER_H
#define KQ_DATASTRUCT_CFIELDDESCRIBEBUILDER_H

#include "datastruct/CFieldDescribe.h"

#include <cstdint>

// A descriptor built member by member, holding its member and codec tables
// itself in slots of fixed capacity (kMaxFieldMembers members). Every step is
// constexpr: the compiler builds the generated catalogue's descriptors with
// it, and their tables are then copied into storage of the exact size
// (TFieldDescribeTables); at run time it is a descriptor of its own.
// Thread: immutable after construction (members registered in the constructor); any thread reads it.
class CFieldDescribeBuilder : public CFieldDescribe
{
public:
    typedef void (*DescribeMembersFunc)();

    // Copies the identity, then calls describeMembers, which appends the
    // member slots through SetupMember.
    CFieldDescribeBuilder(uint16_t fieldId, int structSize, const char* fieldName, const char* comment,
                          DescribeMembersFunc describeMembers);
    // The same from a list of members, usable in a constant expression.
    constexpr CFieldDescribeBuilder(uint16_t fieldId, int structSize, const char* fieldName, const char* comment,
                                    const TMemberInit* members, int memberCount);
    ~CFieldDescribeBuilder() = default;
    // The tables are inside the object: a copy would point into the original.
    CFieldDescribeBuilder(const CFieldDescribeBuilder&) = delete;
    CFieldDescribeBuilder& operator=(const CFieldDescribeBuilder&) = delete;

    // Appends one member slot: its wire offset is the wire length so far.
    constexpr void SetupMember(int type, int structOffset, int size, const char* name);

    // The tables, for copying into storage of their size.
    constexpr const TMemberDescribe* GetMembers() const { return m_MemberDesc; }
    constexpr const uint16_t* GetMoveStruct() const { return m_MoveStruct; }
    constexpr const uint16_t* GetMoveStream() const { return m_MoveStream; }
    constexpr const TCharRun* GetLongRuns() const { return m_LongRuns; }
    constexpr const TShuffleMask* GetShuffleChunks() const { return m_ShuffleChunks; }
    constexpr const TPermuteChunk* GetPermutes() const { return m_Permutes; }
    constexpr const TPermuteSpan* GetPermuteSpans() const { return m_PermuteSpans; }

private:
    enum
    {
        kMaxRunMoves = 4,
        kMoveCapacity = kMaxRunMoves * kMaxFieldMembers,
        // A structure needing more chunks keeps the tables.
        kMaxShuffleChunks = 32,
        // Both forms of a structure that keeps shuffle chunks, in 64-byte chunks.
        kMaxPermuteChunks = kMaxShuffleChunks / 2 + 2
    };
    constexpr void Begin(uint16_t fieldId, int structSize, const char* fieldName, const char* comment);
    static constexpr void CopyText(char* dest, int destSize, const char* text);
    constexpr void AddToCodec(const TMemberDescribe& member);
    constexpr void AddRun(const TCharRun& run, int sign);
    constexpr void AddMove(int group, int structOffset, int streamOffset);
    constexpr void RemoveLastMove(int group);
    constexpr void ShiftSlots(int at, int count);
    constexpr void BuildShuffle();
    constexpr bool BuildChunks(const int32_t* sourceOf, int toSize, int fromSize, int32_t* kindEnd);
    constexpr bool BuildPermutes(const int32_t* sourceOf, int toSize, int fromSize, int direction);

    // Members, with an empty slot behind the last.
    TMemberDescribe m_MemberDesc[kMaxFieldMembers + 1] = {};
    // Offsets of the moves and swaps, group after group.
    uint16_t m_MoveStruct[kMoveCapacity] = {};
    uint16_t m_MoveStream[kMoveCapacity] = {};
    TCharRun m_LongRuns[kMaxFieldMembers] = {};
    // Only the used entries are ever written.
    TShuffleMask m_ShuffleChunks[ShuffleSlots(kMaxShuffleChunks)] = {};
    // The offsets of the halves while the chunks are built: source, target.
    uint16_t m_ShuffleOffsets[kMaxShuffleChunks][2][2] = {};
    TPermuteChunk m_Permutes[kMaxPermuteChunks] = {};
    TPermuteSpan m_PermuteSpans[kMaxPermuteChunks] = {};
    // The last character run, which the next character member may extend.
    TCharRun m_LastRun = {};
    bool m_bHasLastRun = false;
    // Set while the constructor's registration function runs.
    bool m_bRegistering = false;
};

// The tables of one descriptor in storage of their exact size, copied from
// the descriptor the compiler built: kMembers members (and the empty slot
// behind them), kMoves moves and swaps, kLongRuns long character runs,
// kChunks shuffle chunks (with their offsets behind them), kPermutes permute
// chunks. An empty table keeps one unused entry.
// Thread: immutable after construction (a constant built at compile time); any thread reads it.
template <int kMembers, int kMoves, int kLongRuns, int kChunks, int kPermutes>
struct TFieldDescribeTables
{
    TMemberDescribe members[kMembers + 1] = {};
    uint16_t moveStruct[kMoves > 0 ? kMoves : 1] = {};
    uint16_t moveStream[kMoves > 0 ? kMoves : 1] = {};
    CFieldDescribe::TCharRun longRuns[kLongRuns > 0 ? kLongRuns : 1] = {};
    CFieldDescribe::TShuffleMask chunks[kChunks > 0 ? CFieldDescribe::ShuffleSlots(kChunks) : 1] = {};
    CFieldDescribe::TPermuteChunk permutes[kPermutes > 0 ? kPermutes : 1] = {};
    CFieldDescribe::TPermuteSpan permuteSpans[kPermutes > 0 ? kPermutes : 1] = {};

    constexpr explicit TFieldDescribeTables(const CFieldDescribeBuilder& built)
    {
        for (int i = 0; i <= kMembers; i++)
            members[i] = built.GetMembers()[i];
        for (int i = 0; i < kMoves; i++) {
            moveStruct[i] = built.GetMoveStruct()[i];
            moveStream[i] = built.GetMoveStream()[i];
        }
        for (int i = 0; i < kLongRuns; i++)
            longRuns[i] = built.GetLongRuns()[i];
        for (int i = 0; i < CFieldDescribe::ShuffleSlots(kChunks); i++)
            chunks[i] = built.GetShuffleChunks()[i];
        for (int i = 0; i < kPermutes; i++) {
            permutes[i] = built.GetPermutes()[i];
            permuteSpans[i] = built.GetPermuteSpans()[i];
        }
    }
    constexpr CFieldDescribe::TTables Tables() const
    {
        return CFieldDescribe::TTables{members, moveStruct, moveStream, longRuns, chunks, permutes, permuteSpans};
    }
};

constexpr void CFieldDescribeBuilder::CopyText(char* dest, int destSize, const char* text)
{
    // Cut to fit and always zero-terminated.
    int n = 0;
    if (text != nullptr)
        for (; n + 1 < destSize && text[n] != '\0'; n++)
            dest[n] = text[n];
    for (; n < destSize; n++)
        dest[n] = '\0';
}

constexpr CFieldDescribeBuilder::CFieldDescribeBuilder(uint16_t fieldId, int structSize, const char* fieldName,
                                                       const char* comment, const TMemberInit* members, int memberCount)
{
    Begin(fieldId, structSize, fieldName, comment);
    m_bRegistering = true;
    for (int i = 0; i < memberCount; i++)
        SetupMember(members[i].nType, members[i].nStructOffset, members[i].nSize, members[i].pszName);
    m_bRegistering = false;
    BuildShuffle();
}

constexpr void CFieldDescribeBuilder::Begin(uint16_t fieldId, int structSize, const char* fieldName,
                                            const char* comment)
{
    m_FieldID = fieldId;
    m_nStructSize = structSize > 0 ? structSize : 0;
    CopyText(m_szComment, sizeof(m_szComment), comment);
    CopyText(m_szFieldName, sizeof(m_szFieldName), fieldName);
    Attach(TTables{m_MemberDesc, m_MoveStruct, m_MoveStream, m_LongRuns, m_ShuffleChunks, m_Permutes, m_PermuteSpans});
}

constexpr void CFieldDescribeBuilder::SetupMember(int type, int structOffset, int size, const char* name)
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
    if (!m_bRegistering)
        BuildShuffle();
}

// Adds one member to the codec tables: a swap, a new character run, or a
// character run extended (its moves are taken out and put back for the new
// width).
constexpr void CFieldDescribeBuilder::AddToCodec(const TMemberDescribe& member)
{
    int group = -1;
    int width = 0;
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
constexpr void CFieldDescribeBuilder::AddRun(const TCharRun& run, int sign)
{
    const int size = run.nSize;
    if (size > 16 * kMaxRunMoves) {
        if (sign > 0)
            m_LongRuns[m_nLongRuns++] = run;
        else
            m_nLongRuns--;
        return;
    }
    const uint8_t kGroupBySize[16] = {kMove1, kMove1, kMove2, kMove2, kMove4, kMove4, kMove4, kMove4,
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
constexpr void CFieldDescribeBuilder::ShiftSlots(int at, int count)
{
    const int total = m_nGroupEnd[kMoveGroups - 1];
    const int from = count > 0 ? at : at - count;
    if (count > 0) {
        for (int i = total - 1; i >= from; i--) {
            m_MoveStruct[i + count] = m_MoveStruct[i];
            m_MoveStream[i + count] = m_MoveStream[i];
        }
    } else {
        for (int i = from; i < total; i++) {
            m_MoveStruct[i + count] = m_MoveStruct[i];
            m_MoveStream[i + count] = m_MoveStream[i];
        }
    }
}

// Appends one move or swap to its group.
constexpr void CFieldDescribeBuilder::AddMove(int group, int structOffset, int streamOffset)
{
    const int at = m_nGroupEnd[group];
    ShiftSlots(at, 1);
    m_MoveStruct[at] = static_cast<uint16_t>(structOffset);
    m_MoveStream[at] = static_cast<uint16_t>(streamOffset);
    for (int g = group; g < kMoveGroups; g++)
        m_nGroupEnd[g]++;
}

// Takes the last entry out of its group.
constexpr void CFieldDescribeBuilder::RemoveLastMove(int group)
{
    ShiftSlots(m_nGroupEnd[group] - 1, -1);
    for (int g = group; g < kMoveGroups; g++)
        m_nGroupEnd[g]--;
}

// Rebuilds the shuffle chunks for the members so far, or leaves them empty
// where the layout does not allow them.
constexpr void CFieldDescribeBuilder::BuildShuffle()
{
    for (uint8_t(&direction)[8] : m_nChunkEnd)
        for (uint8_t& end : direction)
            end = 0;
    m_nShuffleChunks = 0;
    m_nPermuteEnd[0] = 0;
    m_nPermuteEnd[1] = 0;
    if (!m_bCompiled || m_nStreamSize < 16 || m_nStructSize < 16 || m_nStructSize > 0xFFFF)
        return;
    // Every 32 target bytes of either form make one chunk: forms that need
    // more chunks than the descriptor holds keep the tables.
    if ((m_nStreamSize + 31) / 32 + (m_nStructSize + 31) / 32 > kMaxShuffleChunks)
        return;
    // Where each wire byte comes from in the structure, and each native
    // byte from the wire (-1: padding).
    int32_t wireSource[kMaxShuffleChunks * 32] = {};
    int32_t nativeSource[kMaxShuffleChunks * 32] = {};
    for (int i = 0; i < m_nStreamSize; i++)
        wireSource[i] = -1;
    for (int i = 0; i < m_nStructSize; i++)
        nativeSource[i] = -1;
    for (int i = 0; i < m_nTotalMember; i++) {
        const TMemberDescribe& member = m_MemberDesc[i];
        int width = 0;
        switch (member.nType) {
        case FT_CHAR:
            width = member.nSize;
            break;
        case FT_WORD:
            width = 2;
            break;
        case FT_INT:
        case FT_LONG:
            width = 4;
            break;
        case FT_DOUBLE:
        case FT_INT64:
            width = 8;
            break;
        default:
            return;
        }
        if (member.nSize != width || width < 0 || member.nStructOffset < 0 ||
            member.nStructOffset > m_nStructSize - width)
            return;
        const bool swapped = member.nType != FT_CHAR;
        for (int k = 0; k < width; k++) {
            const int native = member.nStructOffset + (swapped ? width - 1 - k : k);
            const int wire = member.nStreamOffset + k;
            // Members sharing native bytes: left to the tables.
            if (nativeSource[native] >= 0)
                return;
            nativeSource[native] = wire;
            wireSource[wire] = native;
        }
    }
    int32_t end[2][kChunkKinds] = {};
    if (BuildChunks(wireSource, m_nStreamSize, m_nStructSize, end[0]) &&
        BuildChunks(nativeSource, m_nStructSize, m_nStreamSize, end[1])) {
        for (int kind = 0; kind < kChunkKinds; kind++) {
            m_nChunkEnd[0][kind] = static_cast<uint8_t>(end[0][kind]);
            m_nChunkEnd[1][kind] = static_cast<uint8_t>(end[1][kind]);
        }
        // The offsets behind the last mask, four chunks to a slot.
        for (int i = 0; i < m_nShuffleChunks; i++)
            for (int h = 0; h < 2; h++)
                for (int k = 0; k < 2; k++) {
                    const uint16_t value = m_ShuffleOffsets[i][h][k];
                    uint8_t* bytes = m_ShuffleChunks[m_nShuffleChunks + i / 4].mask + 8 * (i % 4) + 4 * h + 2 * k;
                    bytes[0] = static_cast<uint8_t>(value & 0xFF);
                    bytes[1] = static_cast<uint8_t>(value >> 8);
                }
    } else {
        m_nShuffleChunks = 0;
    }
    if (BuildPermutes(wireSource, m_nStreamSize, m_nStructSize, 0) &&
        BuildPermutes(nativeSource, m_nStructSize, m_nStreamSize, 1)) {
        m_nPermuteEnd[1] = m_nPermuteEnd[1] + m_nPermuteEnd[0];
    } else {
        m_nPermuteEnd[0] = 0;
        m_nPermuteEnd[1] = 0;
    }
}

// Appends the 64-byte chunks of one direction (0: pack, built first; 1: unpack):
// sourceOf gives for every target byte its source byte (-1: kept). The
// count of the direction's chunks goes to m_nPermuteEnd (pack, unpack).
// False when a chunk's sources span more than 128 bytes, or the target is
// shorter than one chunk.
constexpr bool CFieldDescribeBuilder::BuildPermutes(const int32_t* sourceOf, int toSize, int fromSize, int direction)
{
    const int first = direction == 0 ? 0 : m_nPermuteEnd[0];
    if (toSize < 64 || fromSize < 1)
        return false;
    int count = 0;
    for (int start = 0; start < toSize; start += 64, count++) {
        if (first + count >= kMaxPermuteChunks)
            return false;
        const int to = start < toSize - 64 ? start : toSize - 64;
        int low = fromSize;
        int high = -1;
        for (int j = 0; j < 64; j++) {
            const int from = sourceOf[to + j];
            if (from < 0)
                continue;
            low = low < from ? low : from;
            high = high > from ? high : from;
        }
        if (high < 0)
            low = high = 0; // nothing but kept bytes
        if (high - low >= 128)
            return false;
        // The window ends inside a source of 128 bytes or more, so that no
        // load reaches bytes behind it, which may be a target just written.
        const int base = fromSize >= 128 && low > fromSize - 128 ? fromSize - 128 : low;
        TPermuteChunk& chunk = m_Permutes[first + count];
        for (int j = 0; j < 64; j++) {
            const int from = sourceOf[to + j];
            chunk.index[j] = from < 0 ? 0x80 : static_cast<uint8_t>(from - base);
        }
        m_PermuteSpans[first + count] = TPermuteSpan{base, to};
    }
    m_nPermuteEnd[direction] = count;
    return true;
}

// Appends the chunks of one direction, grouped by kind, and sets the end of
// each group counted from the direction's first chunk: sourceOf gives for
// every target byte its source byte (-1: the target byte keeps its
// contents). Each chunk covers 32 target bytes (the last one ending at the
// end of the target), as two halves of 16; a target shorter than 32 bytes
// has one chunk of two overlapping halves. Both halves of a chunk share the
// size of their source windows, 16 bytes or (where a half's sources spread
// wider) 32; where one base 16 bytes apart serves both halves, a chunk runs
// as one 32-byte operation. False when a half's sources span more than 32
// bytes, the source is shorter than the window, or the target is shorter
// than 16 bytes.
constexpr bool CFieldDescribeBuilder::BuildChunks(const int32_t* sourceOf, int toSize, int fromSize, int32_t* kindEnd)
{
    if (toSize < 16 || fromSize < 16)
        return false;
    TShuffleMask madeMasks[kMaxShuffleChunks] = {};
    uint16_t madeOffsets[kMaxShuffleChunks][2][2] = {};
    int kinds[kMaxShuffleChunks] = {};
    int count = 0;
    for (int start = 0; start < toSize; start += 32, count++) {
        int to[2] = {0, toSize - 16};
        if (toSize >= 32) {
            to[0] = start < toSize - 32 ? start : toSize - 32;
            to[1] = to[0] + 16;
        }
        int low[2] = {fromSize, fromSize};
        int high[2] = {-1, -1};
        bool keep = false;
        bool straight = to[1] == to[0] + 16;
        for (int h = 0; h < 2; h++)
            for (int j = 0; j < 16; j++) {
                const int from = sourceOf[to[h] + j];
                if (from < 0) {
                    keep = true;
                    continue;
                }
                low[h] = low[h] < from ? low[h] : from;
                high[h] = high[h] > from ? high[h] : from;
                straight = straight && from == sourceOf[to[0]] + 16 * h + j;
            }
        int window = 16;
        for (int h = 0; h < 2; h++)
            if (high[h] - low[h] >= 16)
                window = 32;
        if (fromSize < window)
            return false;
        // The bases each half allows: its window holds all its sources and
        // lies inside the source (a half of kept bytes only: anywhere).
        int first[2] = {};
        int last[2] = {};
        for (int h = 0; h < 2; h++) {
            if (high[h] - low[h] >= window)
                return false;
            const bool none = high[h] < 0;
            first[h] = none || high[h] - window + 1 < 0 ? 0 : high[h] - window + 1;
            last[h] = !none && low[h] < fromSize - window ? low[h] : fromSize - window;
        }
        const int sharedFirst = first[0] > first[1] - 16 ? first[0] : first[1] - 16;
        const int sharedLast = last[0] < last[1] - 16 ? last[0] : last[1] - 16;
        const bool together = to[1] == to[0] + 16 && sharedFirst <= sharedLast;
        const int base[2] = {together ? sharedLast : last[0], together ? sharedLast + 16 : last[1]};
        for (int h = 0; h < 2; h++) {
            for (int j = 0; j < 16; j++) {
                const int from = sourceOf[to[h] + j];
                const int at = from - base[h];
                madeMasks[count].mask[16 * h + j] =
                    from < 0 ? 0xC0 : static_cast<uint8_t>(at < 16 ? at : 0x80 | (at - 16));
            }
            madeOffsets[count][h][0] = static_cast<uint16_t>(straight && !keep ? low[0] + 16 * h : base[h]);
            madeOffsets[count][h][1] = static_cast<uint16_t>(to[h]);
        }
        kinds[count] = straight && !keep ? kChunkMove
                       : !together       ? (window == 16 ? kChunkSplitOne : kChunkSplitTwo)
                       : window == 16    ? (keep ? kChunkOneKeep : kChunkOne)
                                         : (keep ? kChunkTwoKeep : kChunkTwo);
    }
    const int first = m_nShuffleChunks;
    for (int kind = 0; kind < kChunkKinds; kind++) {
        for (int i = 0; i < count; i++)
            if (kinds[i] == kind) {
                m_ShuffleChunks[m_nShuffleChunks] = madeMasks[i];
                for (int h = 0; h < 2; h++)
                    for (int k = 0; k < 2; k++)
                        m_ShuffleOffsets[m_nShuffleChunks][h][k] = madeOffsets[i][h][k];
                m_nShuffleChunks++;
            }
        kindEnd[kind] = m_nShuffleChunks - first;
    }
    return m_nShuffleChunks > first;
}

#endif
