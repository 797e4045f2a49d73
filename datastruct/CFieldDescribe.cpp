#include "datastruct/CFieldDescribe.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define KQ_FIELD_SHUFFLE 1
#endif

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

// Whether the processor can run the byte-shuffle codec, asked once.
bool ProcessorHasByteShuffle()
{
#ifdef KQ_FIELD_SHUFFLE
    static const bool s_bHas = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return s_bHas;
#else
    return false;
#endif
}

// The codec path chosen for the process (CFieldDescribe::TCodecPath).
std::atomic<int> s_nCodecPath(CFieldDescribe::CODEC_AUTO);

// Whether the byte-shuffle codec runs here now.
bool HasByteShuffle()
{
    return s_nCodecPath.load(std::memory_order_relaxed) != CFieldDescribe::CODEC_TABLES && ProcessorHasByteShuffle();
}

} // namespace

bool CFieldDescribe::SetCodecPath(TCodecPath path)
{
    if (path == CODEC_SHUFFLE && !ProcessorHasByteShuffle())
        return false;
    s_nCodecPath.store(path, std::memory_order_relaxed);
    return true;
}

bool CFieldDescribe::UsesShuffle() const
{
    return m_nShuffleChunks > 0 && HasByteShuffle();
}

CFieldDescribe::CFieldDescribe(uint16_t fieldId, int structSize, const char* fieldName, const char* comment,
                               DescribeMembersFunc describeMembers)
    : m_FieldID(fieldId), m_nStructSize(structSize > 0 ? structSize : 0), m_nStreamSize(0), m_nTotalMember(0),
      m_nShuffleChunks(0), m_nLongRuns(0), m_LastRun{0, 0, 0}, m_bHasLastRun(false), m_bCompiled(true), m_bRegistering(false)
{
    memset(m_nChunkEnd, 0, sizeof(m_nChunkEnd));
    CopyText(m_szComment, sizeof(m_szComment), comment);
    CopyText(m_szFieldName, sizeof(m_szFieldName), fieldName);
    // Only the used slots and table entries are ever read, so the tables are
    // not cleared: a descriptor touches no more memory than its members
    // need, which keeps loading the catalogue cheap.
    memset(m_nGroupEnd, 0, sizeof(m_nGroupEnd));
    if (describeMembers != nullptr) {
        // The shuffle chunks are built once, after the last member, rather
        // than again for every member registered.
        m_bRegistering = true;
        describeMembers();
        m_bRegistering = false;
        BuildShuffle();
    }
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
    if (!m_bRegistering)
        BuildShuffle();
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

// Rebuilds the shuffle chunks for the members so far (the structure is
// small, so this stays cheap at load), or leaves them empty where the layout
// does not allow them.
void CFieldDescribe::BuildShuffle()
{
    memset(m_nChunkEnd, 0, sizeof(m_nChunkEnd));
    m_nShuffleChunks = 0;
    if (!m_bCompiled || m_nStreamSize < 16 || m_nStructSize < 16 || m_nStructSize > 0xFFFF)
        return;
    // Where each wire byte comes from in the structure, and each native
    // byte from the wire (-1: padding).
    std::vector<int32_t> wireSource(static_cast<size_t>(m_nStreamSize), -1);
    std::vector<int32_t> nativeSource(static_cast<size_t>(m_nStructSize), -1);
    for (int i = 0; i < m_nTotalMember; i++) {
        const TMemberDescribe& member = m_MemberDesc[i];
        int width;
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
            if (nativeSource[static_cast<size_t>(native)] >= 0)
                return;
            nativeSource[static_cast<size_t>(native)] = wire;
            wireSource[static_cast<size_t>(wire)] = native;
        }
    }
    std::vector<TShuffleChunk> chunks;
    chunks.reserve(static_cast<size_t>((m_nStreamSize + 15) / 16 + (m_nStructSize + 15) / 16));
    int32_t end[2][kChunkKinds];
    if (!BuildChunks(chunks, end[0], wireSource, m_nStructSize) ||
        !BuildChunks(chunks, end[1], nativeSource, m_nStreamSize))
        return;
    if (chunks.size() > static_cast<size_t>(kMaxShuffleChunks))
        return;
    memcpy(m_nChunkEnd, end, sizeof(end));
    std::copy(chunks.begin(), chunks.end(), m_ShuffleChunks);
    m_nShuffleChunks = static_cast<int32_t>(chunks.size());
}

// Appends the chunks of one direction, grouped by kind, and sets the end of
// each group: sourceOf gives for every target byte its source byte (-1: the
// target byte keeps its contents). False when a chunk's sources span more
// than 32 bytes (or 16 in a source shorter than 32), or a form is shorter
// than one chunk.
bool CFieldDescribe::BuildChunks(std::vector<TShuffleChunk>& chunks, int32_t* kindEnd,
                                 const std::vector<int32_t>& sourceOf, int fromSize)
{
    const int toSize = static_cast<int>(sourceOf.size());
    if (toSize < 16 || fromSize < 16)
        return false;
    std::vector<TShuffleChunk> byKind[kChunkKinds];
    for (int start = 0; start < toSize; start += 16) {
        const int to = std::min(start, toSize - 16);
        int low = fromSize;
        int high = -1;
        bool keep = false;
        bool straight = true;
        for (int j = 0; j < 16; j++) {
            const int from = sourceOf[static_cast<size_t>(to + j)];
            if (from < 0) {
                keep = true;
                continue;
            }
            low = std::min(low, from);
            high = std::max(high, from);
            straight = straight && from == sourceOf[static_cast<size_t>(to)] + j;
        }
        if (high < 0)
            continue; // nothing to write here
        const int window = high - low < 16 ? 16 : 32;
        if (high - low >= window || fromSize < window)
            return false;
        // The window ends inside the source, and starts at or before its
        // first byte.
        const int base = std::min(low, fromSize - window);
        TShuffleChunk chunk;
        for (int j = 0; j < 16; j++) {
            const int from = sourceOf[static_cast<size_t>(to + j)];
            const int at = from - base;
            // A byte of the second window is marked in the first mask with
            // the high bit (zero there), its place in the second below it.
            chunk.maskLo[j] = from < 0 ? 0x80 : static_cast<uint8_t>(at < 16 ? at : 0x80 | (at - 16));
            chunk.maskHi[j] = from >= 0 && at >= 16 ? static_cast<uint8_t>(at - 16) : 0x80;
            chunk.keep[j] = from >= 0 ? 0 : 0xFF;
        }
        chunk.nFrom = straight && !keep ? low : base;
        chunk.nTo = to;
        const int kind = straight && !keep ? kChunkMove
                         : window == 16    ? (keep ? kChunkOneKeep : kChunkOne)
                                           : (keep ? kChunkTwoKeep : kChunkTwo);
        byKind[kind].push_back(chunk);
    }
    const size_t first = chunks.size();
    for (int kind = 0; kind < kChunkKinds; kind++) {
        chunks.insert(chunks.end(), byKind[kind].begin(), byKind[kind].end());
        kindEnd[kind] = static_cast<int32_t>(chunks.size() - first);
    }
    return chunks.size() > first;
}

#ifdef KQ_FIELD_SHUFFLE
namespace {

__attribute__((target("ssse3"))) inline __m128i Load16(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

__attribute__((target("ssse3"))) inline void Store16(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

} // namespace

// Runs the chunk groups of one direction, each a loop without branches;
// kindEnd counts from chunks. The loops are bound by loads, so both offsets
// of a chunk are read at once, the mask of the second window of a chunk
// that keeps nothing is the first one with the high bits flipped, and the
// kept bytes of a one-window chunk are those its mask sets to zero.
__attribute__((target("ssse3"))) void CFieldDescribe::RunShuffle(const TShuffleChunk* chunks, const int32_t* kindEnd,
                                                                 char* to, const char* from)
{
    static_assert(offsetof(TShuffleChunk, nTo) == offsetof(TShuffleChunk, nFrom) + 4, "offsets side by side");
#define KQ_CHUNK_OFFSETS(c, t, f)                                                                                \
    uint64_t offsets;                                                                                            \
    memcpy(&offsets, &(c)->nFrom, 8);                                                                            \
    char* t = to + (offsets >> 32);                                                                              \
    const char* f = from + static_cast<uint32_t>(offsets)
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i zero = _mm_setzero_si128();
    const TShuffleChunk* c = chunks;
    const TShuffleChunk* end = chunks + kindEnd[kChunkMove];
    for (; c < end; c++) {
        KQ_CHUNK_OFFSETS(c, t, f);
        Store16(t, Load16(f));
    }
    end = chunks + kindEnd[kChunkOne];
    for (; c < end; c++) {
        KQ_CHUNK_OFFSETS(c, t, f);
        Store16(t, _mm_shuffle_epi8(Load16(f), Load16(c->maskLo)));
    }
    end = chunks + kindEnd[kChunkOneKeep];
    for (; c < end; c++) {
        KQ_CHUNK_OFFSETS(c, t, f);
        const __m128i mask = Load16(c->maskLo);
        const __m128i keep = _mm_cmpgt_epi8(zero, mask);
        Store16(t, _mm_or_si128(_mm_shuffle_epi8(Load16(f), mask), _mm_and_si128(Load16(t), keep)));
    }
    end = chunks + kindEnd[kChunkTwo];
    for (; c < end; c++) {
        KQ_CHUNK_OFFSETS(c, t, f);
        const __m128i mask = Load16(c->maskLo);
        Store16(t, _mm_or_si128(_mm_shuffle_epi8(Load16(f), mask),
                                _mm_shuffle_epi8(Load16(f + 16), _mm_xor_si128(mask, flip))));
    }
    end = chunks + kindEnd[kChunkTwoKeep];
    for (; c < end; c++) {
        KQ_CHUNK_OFFSETS(c, t, f);
        const __m128i v = _mm_or_si128(_mm_shuffle_epi8(Load16(f), Load16(c->maskLo)),
                                       _mm_shuffle_epi8(Load16(f + 16), Load16(c->maskHi)));
        Store16(t, _mm_or_si128(v, _mm_and_si128(Load16(t), Load16(c->keep))));
    }
#undef KQ_CHUNK_OFFSETS
}
#else
void CFieldDescribe::RunShuffle(const TShuffleChunk*, const int32_t*, char*, const char*) {}
#endif

void CFieldDescribe::Pack(const void* structData, char* stream) const
{
    const char* src = static_cast<const char*>(structData);
    if (m_nShuffleChunks > 0 && HasByteShuffle()) {
        RunShuffle(m_ShuffleChunks, m_nChunkEnd[0], stream, src);
        return;
    }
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
    if (m_nShuffleChunks > 0 && length >= m_nStreamSize && HasByteShuffle()) {
        RunShuffle(m_ShuffleChunks + m_nChunkEnd[0][kChunkKinds - 1], m_nChunkEnd[1], dest, stream);
        return;
    }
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
