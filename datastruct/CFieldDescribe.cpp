#include "datastruct/CFieldDescribe.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KQ_FIELD_SHUFFLE 1
#define KQ_FIELD_WIDE 1
#define KQ_FIELD_PERMUTE 1
// The Windows ABIs do not keep the stack aligned for 32- or 64-byte
// registers, and the compiler cannot realign it there, so a spill of one
// by an aligned move could fault: on Windows this file is assembled with
// every aligned vector move made an unaligned one (the build adds the
// flag), which costs nothing on aligned data.
#if defined(_WIN32) && !defined(KQ_FIELD_UNALIGNED_MOVES)
#error "build this file with -Wa,-muse-unaligned-vector-move on Windows"
#endif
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

// The forms of the codec, narrowest first. The 16-byte shuffles run their
// straight-line code where the descriptor has it (kLevelShuffle), else, or
// when held to the loop (kLevelShuffleLoop), the loop over the chunk table.
// The 32-byte shuffles are a loop over the chunk table too, which costs more
// than the straight-line 16-byte code: by default a processor with them (and
// without the permutes) runs the straight-line code where a descriptor has
// it and the 32-byte loop elsewhere (kLevelStraightWide); forced, they run
// the loop alone (kLevelWideShuffle).
enum TCodecLevel
{
    kLevelTables,
    kLevelShuffleLoop,
    kLevelShuffle,
    kLevelWideShuffle,
    kLevelStraightWide,
    kLevelPermute
};

// The levels that run a descriptor's straight-line code first.
constexpr unsigned kStraightLevels = (1u << kLevelShuffle) | (1u << kLevelStraightWide);

inline bool RunsStraight(int level)
{
    return ((1u << level) & kStraightLevels) != 0;
}

// The widest form the processor can run, asked once.
int ProcessorLevel()
{
    static const int s_nLevel = [] {
        int level = kLevelTables;
#ifdef KQ_FIELD_SHUFFLE
        __builtin_cpu_init();
        if (__builtin_cpu_supports("ssse3"))
            level = kLevelShuffle;
#ifdef KQ_FIELD_WIDE
        if (level == kLevelShuffle && __builtin_cpu_supports("avx2"))
            level = kLevelWideShuffle;
#endif
#ifdef KQ_FIELD_PERMUTE
        if (level == kLevelWideShuffle && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"))
            level = kLevelPermute;
#endif
#endif
        return level;
    }();
    return s_nLevel;
}

// The codec path chosen for the process (CFieldDescribe::TCodecPath).
std::atomic<int> s_nCodecPath(CFieldDescribe::CODEC_AUTO);

// The widest form that runs here now: the path and the processor folded
// into one value, -1 until first asked (constant-initialised, so usable
// from any static initialiser).
std::atomic<int> s_nCodecLevel(-1);

int ChooseLevel()
{
    const int processor = ProcessorLevel();
    switch (s_nCodecPath.load(std::memory_order_relaxed)) {
    case CFieldDescribe::CODEC_TABLES:
        return kLevelTables;
    case CFieldDescribe::CODEC_SHUFFLE:
        return std::min<int>(processor, kLevelShuffle);
    case CFieldDescribe::CODEC_SHUFFLE_LOOP:
        return std::min<int>(processor, kLevelShuffleLoop);
    case CFieldDescribe::CODEC_WIDE_SHUFFLE:
        return std::min<int>(processor, kLevelWideShuffle);
    default:
        return processor == kLevelWideShuffle ? kLevelStraightWide : processor;
    }
}

inline int CodecLevel()
{
    int level = s_nCodecLevel.load(std::memory_order_relaxed);
    if (level < 0) {
        // First use: set unless a path was chosen meanwhile.
        int unknown = -1;
        level = ChooseLevel();
        if (!s_nCodecLevel.compare_exchange_strong(unknown, level, std::memory_order_relaxed))
            level = unknown;
    }
    return level;
}

} // namespace

bool CFieldDescribe::SetCodecPath(TCodecPath path)
{
    if (((path == CODEC_SHUFFLE || path == CODEC_SHUFFLE_LOOP) && ProcessorLevel() < kLevelShuffle) ||
        (path == CODEC_WIDE_SHUFFLE && ProcessorLevel() < kLevelWideShuffle) ||
        (path == CODEC_PERMUTE && ProcessorLevel() < kLevelPermute))
        return false;
    s_nCodecPath.store(path, std::memory_order_relaxed);
    s_nCodecLevel.store(ChooseLevel(), std::memory_order_relaxed);
    return true;
}

bool CFieldDescribe::UsesShuffle() const
{
    const int level = CodecLevel();
    return (level >= kLevelPermute && m_nPermuteEnd[0] > 0) ||
           (level >= kLevelShuffleLoop && m_nShuffleChunks > 0);
}

bool CFieldDescribe::UsesStraightShuffle() const
{
    return RunsStraight(CodecLevel()) && m_pStraightShuffle != nullptr;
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
#define KQ_GROUP_LOOP(group, op)                                                                                       \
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

// The source and target offsets of a half (16 bits each, little-endian
// as x86 reads them), read at once: the loops are bound by loads.
#define KQ_HALF_OFFSETS(at, t, f)                                                                                      \
    uint32_t t##f;                                                                                                     \
    memcpy(&t##f, (at), 4);                                                                                            \
    char* t = to + (t##f >> 16);                                                                                       \
    const char* f = from + (t##f & 0xFFFF)

// The end of a group of chunks, counted from the direction's first.
inline int KindEnd(uint64_t kindEnds, int kind)
{
    return static_cast<int>((kindEnds >> (8 * kind)) & 0xFF);
}

// One half of a chunk from one source window: bytes whose mask has the high
// bit set (kept ones) are zero, or keep the target's contents (kRestore).
template <bool kRestore>
__attribute__((target("ssse3"))) inline void ShuffleHalfOne(const uint8_t* maskBytes, char* t, const char* f)
{
    const __m128i mask = Load16(maskBytes);
    const __m128i v = _mm_shuffle_epi8(Load16(f), mask);
    if (kRestore)
        Store16(t, _mm_or_si128(v, _mm_and_si128(Load16(t), _mm_cmpgt_epi8(_mm_setzero_si128(), mask))));
    else
        Store16(t, v);
}

// One half from two source windows: the mask of the second window is the
// first one with the high bits flipped (kept bytes, 0xC0, set again), and
// the kept bytes are those with bit 6 set.
template <bool kRestore>
__attribute__((target("ssse3"))) inline void ShuffleHalfTwo(const uint8_t* maskBytes, char* t, const char* f)
{
    const __m128i kept = _mm_set1_epi8(0x40);
    const __m128i mask = Load16(maskBytes);
    const __m128i keep = _mm_cmpeq_epi8(_mm_and_si128(mask, kept), kept);
    const __m128i v =
        _mm_or_si128(_mm_shuffle_epi8(Load16(f), mask),
                     _mm_shuffle_epi8(Load16(f + 16),
                                      _mm_or_si128(_mm_xor_si128(mask, _mm_set1_epi8(static_cast<char>(0x80))), keep)));
    Store16(t, kRestore ? _mm_or_si128(v, _mm_and_si128(Load16(t), keep)) : v);
}

} // namespace

// Runs the chunk groups of one direction, each group a loop without
// branches; kindEnds holds the end of each group, counted from the first
// chunk. Where the halves of a chunk lie side by side, the second half's
// first window is the first half's second one, read once. Without kKeep the
// chunks that keep bytes run like the others, their masks giving zero there,
// and the target is only written.
template <bool kKeep>
__attribute__((target("ssse3"))) void CFieldDescribe::RunShuffle(const TShuffleMask* masks, const char* offsets,
                                                                 uint64_t kindEnds, char* to, const char* from)
{
#define KQ_CHUNK_LOOP(kind, op)                                                                                        \
    for (const int end = KindEnd(kindEnds, kind); i < end; i++)                                                        \
        for (int h = 0; h < 2; h++) {                                                                                  \
            KQ_HALF_OFFSETS(offsets + 8 * i + 4 * h, t, f);                                                            \
            op(masks[i].mask + 16 * h, t, f);                                                                          \
        }
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i kept = _mm_set1_epi8(0x40);
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (const int end = KindEnd(kindEnds, kChunkMove); i < end; i++) {
        KQ_HALF_OFFSETS(offsets + 8 * i, t, f);
        const __m128i a = Load16(f);
        const __m128i b = Load16(f + 16);
        Store16(t, a);
        Store16(t + 16, b);
    }
    for (const int end = KindEnd(kindEnds, kChunkOne); i < end; i++) {
        KQ_HALF_OFFSETS(offsets + 8 * i, t, f);
        Store16(t, _mm_shuffle_epi8(Load16(f), Load16(masks[i].mask)));
        Store16(t + 16, _mm_shuffle_epi8(Load16(f + 16), Load16(masks[i].mask + 16)));
    }
    for (const int end = KindEnd(kindEnds, kChunkOneKeep); i < end; i++) {
        KQ_HALF_OFFSETS(offsets + 8 * i, t, f);
        for (int h = 0; h < 2; h++) {
            const __m128i mask = Load16(masks[i].mask + 16 * h);
            const __m128i v = _mm_shuffle_epi8(Load16(f + 16 * h), mask);
            Store16(t + 16 * h,
                    kKeep ? _mm_or_si128(v, _mm_and_si128(Load16(t + 16 * h), _mm_cmpgt_epi8(zero, mask))) : v);
        }
    }
    for (const int end = KindEnd(kindEnds, kChunkTwo); i < end; i++) {
        KQ_HALF_OFFSETS(offsets + 8 * i, t, f);
        const __m128i middle = Load16(f + 16);
        const __m128i low = Load16(masks[i].mask);
        const __m128i high = Load16(masks[i].mask + 16);
        Store16(t, _mm_or_si128(_mm_shuffle_epi8(Load16(f), low), _mm_shuffle_epi8(middle, _mm_xor_si128(low, flip))));
        Store16(t + 16, _mm_or_si128(_mm_shuffle_epi8(middle, high),
                                     _mm_shuffle_epi8(Load16(f + 32), _mm_xor_si128(high, flip))));
    }
    for (const int end = KindEnd(kindEnds, kChunkTwoKeep); i < end; i++) {
        KQ_HALF_OFFSETS(offsets + 8 * i, t, f);
        const __m128i windows[3] = {Load16(f), Load16(f + 16), Load16(f + 32)};
        for (int h = 0; h < 2; h++) {
            const __m128i mask = Load16(masks[i].mask + 16 * h);
            const __m128i keep = _mm_cmpeq_epi8(_mm_and_si128(mask, kept), kept);
            const __m128i v =
                _mm_or_si128(_mm_shuffle_epi8(windows[h], mask),
                             _mm_shuffle_epi8(windows[h + 1], _mm_or_si128(_mm_xor_si128(mask, flip), keep)));
            Store16(t + 16 * h, kKeep ? _mm_or_si128(v, _mm_and_si128(Load16(t + 16 * h), keep)) : v);
        }
    }
    KQ_CHUNK_LOOP(kChunkSplitOne, ShuffleHalfOne<kKeep>)
    KQ_CHUNK_LOOP(kChunkSplitTwo, ShuffleHalfTwo<kKeep>)
}
#else
template <bool kKeep>
void CFieldDescribe::RunShuffle(const TShuffleMask*, const char*, uint64_t, char*, const char*)
{
}
#endif

#ifdef KQ_FIELD_WIDE
namespace {

__attribute__((target("avx2"))) inline __m256i Load32(const void* p)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void Store32(void* p, __m256i v)
{
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

__attribute__((target("avx2"))) inline __m256i LoadMask(const CFieldDescribe::TShuffleMask& mask)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(mask.mask));
}

} // namespace

// The same chunks as RunShuffle with 32-byte registers: a chunk whose
// halves lie side by side is one operation (a byte shuffle works within
// each 16-byte lane, which is what the halves are); the others run half by
// half. Nothing here is kept on the stack.
template <bool kKeep>
__attribute__((target("avx2"))) void CFieldDescribe::RunWideShuffle(const TShuffleMask* masks, const char* offsets,
                                                                    uint64_t kindEnds, char* to, const char* from)
{
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i kept = _mm256_set1_epi8(0x40);
    int i = 0;
    for (const int end = KindEnd(kindEnds, kChunkMove); i < end; i++) {
        KQ_HALF_OFFSETS(offsets + 8 * i, t, f);
        Store32(t, Load32(f));
    }
    for (const int end = KindEnd(kindEnds, kChunkOne); i < end; i++) {
        KQ_HALF_OFFSETS(offsets + 8 * i, t, f);
        Store32(t, _mm256_shuffle_epi8(Load32(f), LoadMask(masks[i])));
    }
    for (const int end = KindEnd(kindEnds, kChunkOneKeep); i < end; i++) {
        KQ_HALF_OFFSETS(offsets + 8 * i, t, f);
        __m256i mask = LoadMask(masks[i]);
        // The mask is read once into a register: left alone, the compiler
        // reads it again for the shuffle, and loads are what bounds this loop.
        __asm__("" : "+x"(mask));
        const __m256i v = _mm256_shuffle_epi8(Load32(f), mask);
        // Kept bytes are those with the high bit set, which is what the
        // blend selects by.
        Store32(t, kKeep ? _mm256_blendv_epi8(v, Load32(t), mask) : v);
    }
    for (const int end = KindEnd(kindEnds, kChunkTwo); i < end; i++) {
        KQ_HALF_OFFSETS(offsets + 8 * i, t, f);
        const __m256i mask = LoadMask(masks[i]);
        Store32(t, _mm256_or_si256(_mm256_shuffle_epi8(Load32(f), mask),
                                   _mm256_shuffle_epi8(Load32(f + 16), _mm256_xor_si256(mask, flip))));
    }
    for (const int end = KindEnd(kindEnds, kChunkTwoKeep); i < end; i++) {
        KQ_HALF_OFFSETS(offsets + 8 * i, t, f);
        const __m256i mask = LoadMask(masks[i]);
        const __m256i keep = _mm256_cmpeq_epi8(_mm256_and_si256(mask, kept), kept);
        const __m256i v =
            _mm256_or_si256(_mm256_shuffle_epi8(Load32(f), mask),
                            _mm256_shuffle_epi8(Load32(f + 16), _mm256_or_si256(_mm256_xor_si256(mask, flip), keep)));
        Store32(t, kKeep ? _mm256_blendv_epi8(v, Load32(t), keep) : v);
    }
    KQ_CHUNK_LOOP(kChunkSplitOne, ShuffleHalfOne<kKeep>)
    KQ_CHUNK_LOOP(kChunkSplitTwo, ShuffleHalfTwo<kKeep>)
}
#else
template <bool kKeep>
void CFieldDescribe::RunWideShuffle(const TShuffleMask*, const char*, uint64_t, char*, const char*)
{
}
#endif
#undef KQ_CHUNK_LOOP
#undef KQ_HALF_OFFSETS

#ifdef KQ_FIELD_PERMUTE
// Runs the permute chunks of one direction. The source window of a chunk
// is loaded under masks that stop at the end of the source (bytes masked
// out are never read); index bytes with the high bit set leave the target
// byte as it was (kKeep) or make it zero.
template <bool kKeep>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
CFieldDescribe::RunPermute(const TPermuteChunk* chunks, const TPermuteSpan* spans, int count, char* to,
                           const char* from, int fromSize)
{
    const __m512i high = _mm512_set1_epi8(static_cast<char>(0x80));
    for (int i = 0; i < count; i++) {
        const int base = spans[i].nFrom;
        const int left = fromSize - base;
        const __mmask64 lo = left >= 64 ? ~0ULL : (1ULL << left) - 1;
        const __mmask64 hi = left >= 128 ? ~0ULL : left > 64 ? (1ULL << (left - 64)) - 1 : 0;
        const __m512i a = _mm512_maskz_loadu_epi8(lo, from + base);
        const __m512i b = _mm512_maskz_loadu_epi8(hi, from + base + 64);
        const __m512i index = _mm512_loadu_si512(chunks[i].index);
        const __mmask64 received = _mm512_testn_epi8_mask(index, high);
        const __m512i v = _mm512_permutex2var_epi8(a, index, b);
        if (kKeep)
            _mm512_mask_storeu_epi8(to + spans[i].nTo, received, v);
        else
            _mm512_storeu_si512(to + spans[i].nTo, _mm512_maskz_mov_epi8(received, v));
    }
}
#else
template <bool kKeep>
void CFieldDescribe::RunPermute(const TPermuteChunk*, const TPermuteSpan*, int, char*, const char*, int)
{
}
#endif

// Inlined into its three callers, so that the straight-line code is reached
// by a compare and a jump.
template <bool kPack, bool kKeep>
__attribute__((always_inline)) inline bool CFieldDescribe::RunWidest(char* to, const char* from) const
{
    const int level = CodecLevel();
    // Set only where the descriptor has chunks.
    if (RunsStraight(level) && m_pStraightShuffle != nullptr) {
        m_pStraightShuffle(kPack ? STRAIGHT_PACK : kKeep ? STRAIGHT_UNPACK : STRAIGHT_UNPACK_ZEROED, to, from);
        return true;
    }
    if (level >= kLevelPermute && m_nPermuteEnd[0] > 0) {
        if (kPack)
            RunPermute<true>(m_pPermutes, m_pPermuteSpans, m_nPermuteEnd[0], to, from, m_nStructSize);
        else
            RunPermute<kKeep>(m_pPermutes + m_nPermuteEnd[0], m_pPermuteSpans + m_nPermuteEnd[0],
                              m_nPermuteEnd[1] - m_nPermuteEnd[0], to, from, m_nStreamSize);
        return true;
    }
    if (level >= kLevelShuffleLoop && m_nShuffleChunks > 0) {
        const int first = kPack ? 0 : m_nChunkEnd[0][kChunkKinds - 1];
        const char* offsets = reinterpret_cast<const char*>(m_pShuffleChunks + m_nShuffleChunks);
        uint64_t kindEnds;
        memcpy(&kindEnds, m_nChunkEnd[kPack ? 0 : 1], 8);
        // Packing fills every wire byte: nothing there is kept.
        constexpr bool kRestore = kPack || kKeep;
        if (level >= kLevelWideShuffle)
            RunWideShuffle<kRestore>(m_pShuffleChunks + first, offsets + 8 * first, kindEnds, to, from);
        else
            RunShuffle<kRestore>(m_pShuffleChunks + first, offsets + 8 * first, kindEnds, to, from);
        return true;
    }
    return false;
}

void CFieldDescribe::Pack(const void* structData, char* stream) const
{
    const char* src = static_cast<const char*>(structData);
    if (RunWidest<true, true>(stream, src))
        return;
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
    if (length >= m_nStreamSize && RunWidest<false, true>(dest, stream))
        return;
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
    if (length >= m_nStreamSize && RunWidest<false, false>(dest, stream))
        return;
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
