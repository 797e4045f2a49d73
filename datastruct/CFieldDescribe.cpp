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

// Whether the byte-shuffle codec runs here now: the path and the processor
// folded into one flag, -1 until first asked (constant-initialised, so
// usable from any static initialiser).
std::atomic<int> s_nUseShuffle(-1);

int ChooseByteShuffle()
{
    return s_nCodecPath.load(std::memory_order_relaxed) != CFieldDescribe::CODEC_TABLES && ProcessorHasByteShuffle();
}

inline bool HasByteShuffle()
{
    int use = s_nUseShuffle.load(std::memory_order_relaxed);
    if (use < 0) {
        // First use: set unless a path was chosen meanwhile.
        int unknown = -1;
        use = ChooseByteShuffle();
        if (!s_nUseShuffle.compare_exchange_strong(unknown, use, std::memory_order_relaxed))
            use = unknown;
    }
    return use != 0;
}

} // namespace

bool CFieldDescribe::SetCodecPath(TCodecPath path)
{
    if (path == CODEC_SHUFFLE && !ProcessorHasByteShuffle())
        return false;
    s_nCodecPath.store(path, std::memory_order_relaxed);
    s_nUseShuffle.store(ChooseByteShuffle(), std::memory_order_relaxed);
    return true;
}

bool CFieldDescribe::UsesShuffle() const
{
    return m_nShuffleChunks > 0 && HasByteShuffle();
}

// Runs the groups, each a loop without branches inside. Stores through char
// pointers may alias anything, so the tables are reached through restrict
// pointers and their bounds read into locals first. kPack: from native to
// wire; else from wire to native.
template <bool kPack>
void CFieldDescribe::RunCodec(char* __restrict to, const char* __restrict from) const
{
    const uint16_t* __restrict toOffsets = kPack ? m_pMoveStream : m_pMoveStruct;
    const uint16_t* __restrict fromOffsets = kPack ? m_pMoveStruct : m_pMoveStream;
    uint16_t end[kMoveGroups];
    memcpy(end, m_nGroupEnd, sizeof(end));
    const int longRuns = m_nLongRuns;
    for (int r = 0; r < longRuns; r++) {
        const TCharRun& run = m_pLongRuns[r];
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
// Without kKeep the chunks that keep bytes run like the others, their
// masks giving zero there, and the target is only written.
template <bool kKeep>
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
        if (kKeep) {
            const __m128i keep = _mm_cmpgt_epi8(zero, mask);
            Store16(t, _mm_or_si128(_mm_shuffle_epi8(Load16(f), mask), _mm_and_si128(Load16(t), keep)));
        } else {
            Store16(t, _mm_shuffle_epi8(Load16(f), mask));
        }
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
        Store16(t, kKeep ? _mm_or_si128(v, _mm_and_si128(Load16(t), Load16(c->keep))) : v);
    }
#undef KQ_CHUNK_OFFSETS
}
#else
template <bool kKeep>
void CFieldDescribe::RunShuffle(const TShuffleChunk*, const int32_t*, char*, const char*)
{
}
#endif

void CFieldDescribe::Pack(const void* structData, char* stream) const
{
    const char* src = static_cast<const char*>(structData);
    if (m_nShuffleChunks > 0 && HasByteShuffle()) {
        RunShuffle<true>(m_pShuffleChunks, m_nChunkEnd[0], stream, src);
        return;
    }
    if (!m_bCompiled) {
        for (int i = 0; i < m_nTotalMember; i++) {
            const TMemberDescribe& member = m_pMemberDesc[i];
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
        RunShuffle<true>(m_pShuffleChunks + m_nChunkEnd[0][kChunkKinds - 1], m_nChunkEnd[1], dest, stream);
        return;
    }
    if (!m_bCompiled || length < m_nStreamSize) {
        UnpackMembers(dest, stream, length);
        return;
    }
    // Every member was received.
    RunCodec<false>(dest, stream);
}

void CFieldDescribe::UnpackZeroed(void* structData, const char* stream, int length) const
{
    char* dest = static_cast<char*>(structData);
    if (m_nShuffleChunks > 0 && length >= m_nStreamSize && HasByteShuffle()) {
        RunShuffle<false>(m_pShuffleChunks + m_nChunkEnd[0][kChunkKinds - 1], m_nChunkEnd[1], dest, stream);
        return;
    }
    memset(dest, 0, static_cast<size_t>(m_nStructSize));
    Unpack(dest, stream, length);
}

// Member by member, for a wire form shorter than ours.
void CFieldDescribe::UnpackMembers(char* dest, const char* stream, int length) const
{
    if (length < 0)
        length = 0;
    for (int i = 0; i < m_nTotalMember; i++) {
        const TMemberDescribe& member = m_pMemberDesc[i];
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
