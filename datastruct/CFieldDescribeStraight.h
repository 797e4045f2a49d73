#ifndef KQ_DATASTRUCT_CFIELDDESCRIBESTRAIGHT_H
#define KQ_DATASTRUCT_CFIELDDESCRIBESTRAIGHT_H

#include "datastruct/CFieldDescribeBuilder.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define KQ_FIELD_STRAIGHT 1
#endif

// The 16-byte shuffles of one layout as straight-line code: for a
// descriptor the compiler built (kBuilt), a packing and two unpacking
// routines (padding kept, padding zeroed) that run the chunks of its
// chunk table one half after the other, in target order, without a loop:
// every offset is an immediate, every mask a constant. They write exactly
// what the loop over the table writes (the same halves from the same
// windows; only the order of the halves differs, and halves that overlap
// write the same bytes), and they need SSSE3 like that loop. What the
// compiler knows per half is used: a half that is a plain move is one load
// and one store, a half of a two-window chunk that draws on one window
// only shuffles that one, and padding is kept only where a half has some.
// Every window and every target half is checked at compile time to lie
// inside its form. A layout without chunks has no routines.
// Used by the generated catalogue for each of its structures, and by
// whoever builds a descriptor at compile time and wants the same code.
// Thread: any thread; nothing but compile-time constants, and the routines
// touch only the buffers they are given.
template <const CFieldDescribeBuilder& kBuilt>
class CFieldDescribeStraight
{
private:
    enum
    {
        kPackDirection,
        kUnpackDirection,
        kMaxHalves = 64
    };
    // What one half of 16 target bytes is made of.
    enum
    {
        kMove,        // the 16 bytes at from, as they are
        kMoveSecond,  // the 16 bytes at from + 16, as they are
        kFirst,       // a shuffle of the window at from
        kSecond,      // a shuffle of the window at from + 16
        kBoth,        // both, put together
        kNone         // nothing but kept bytes
    };
    struct THalf
    {
        int32_t nFrom;
        int32_t nTo;
        int32_t nShape;
        bool bKeeps;
        // Per target byte: its place in the first window (0x80: none), in
        // the second, and whether it keeps its contents (0xFF).
        uint8_t first[16];
        uint8_t second[16];
        uint8_t keep[16];
    };
    struct THalves
    {
        int32_t nCount;
        int32_t nSourceSize;
        int32_t nTargetSize;
        THalf halves[kMaxHalves];
    };

    // The halves of one direction in target order, from the chunks and
    // their offsets (behind the last mask, four chunks to a slot).
    static constexpr THalves MakeHalves(int direction)
    {
        THalves made = {};
        made.nSourceSize = direction == kPackDirection ? kBuilt.GetStructSize() : kBuilt.GetStreamSize();
        made.nTargetSize = direction == kPackDirection ? kBuilt.GetStreamSize() : kBuilt.GetStructSize();
        const int total = kBuilt.GetShuffleChunkCount();
        if (total == 0)
            return made;
        const int last = CFieldDescribe::kChunkKinds - 1;
        const int first = direction == kPackDirection ? 0 : kBuilt.GetShuffleChunkEnd(kPackDirection, last);
        const int count = kBuilt.GetShuffleChunkEnd(direction, last);
        const CFieldDescribe::TShuffleMask* chunks = kBuilt.GetShuffleChunks();
        THalf unordered[kMaxHalves] = {};
        for (int c = 0; c < count; c++) {
            int kind = 0;
            while (kBuilt.GetShuffleChunkEnd(direction, kind) <= c)
                kind++;
            for (int h = 0; h < 2; h++) {
                const int at = first + c;
                const uint8_t* offsets = chunks[total + at / 4].mask + 8 * (at % 4) + 4 * h;
                THalf& half = unordered[2 * c + h];
                half.nFrom = offsets[0] | offsets[1] << 8;
                half.nTo = offsets[2] | offsets[3] << 8;
                bool usesFirst = false;
                bool usesSecond = false;
                bool straightFirst = true;
                bool straightSecond = true;
                for (int j = 0; j < 16; j++) {
                    const uint8_t mask = chunks[at].mask[16 * h + j];
                    // Window of 16 bytes: 0-15, or 0xC0 kept. Two windows:
                    // 0x80-0x8F in the second one too.
                    half.first[j] = mask < 0x80 ? mask : 0x80;
                    half.second[j] = (mask & 0xC0) == 0x80 ? mask & 0x0F : 0x80;
                    half.keep[j] = mask == 0xC0 ? 0xFF : 0x00;
                    half.bKeeps = half.bKeeps || mask == 0xC0;
                    usesFirst = usesFirst || mask < 0x80;
                    usesSecond = usesSecond || (mask & 0xC0) == 0x80;
                    straightFirst = straightFirst && mask == j;
                    straightSecond = straightSecond && mask == (0x80 | j);
                }
                half.nShape = kind == CFieldDescribe::kChunkMove ? kMove
                              : straightFirst                    ? kMove
                              : straightSecond                   ? kMoveSecond
                              : usesFirst && usesSecond          ? kBoth
                              : usesFirst                        ? kFirst
                              : usesSecond                       ? kSecond
                                                                 : kNone;
            }
        }
        // Stable selection by target offset.
        made.nCount = 2 * count;
        bool taken[kMaxHalves] = {};
        for (int n = 0; n < made.nCount; n++) {
            int pick = -1;
            for (int i = 0; i < made.nCount; i++)
                if (!taken[i] && (pick < 0 || unordered[i].nTo < unordered[pick].nTo))
                    pick = i;
            taken[pick] = true;
            made.halves[n] = unordered[pick];
        }
        return made;
    }

    static constexpr THalves kHalves[2] = {MakeHalves(kPackDirection), MakeHalves(kUnpackDirection)};
    static_assert(kBuilt.GetShuffleChunkCount() * 2 <= kMaxHalves, "halves of a descriptor");

#ifdef KQ_FIELD_STRAIGHT
    __attribute__((always_inline, target("ssse3"))) static inline __m128i Load16(const char* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }

    __attribute__((always_inline, target("ssse3"))) static inline __m128i Constant(const uint8_t (&bytes)[16])
    {
        return _mm_setr_epi8(static_cast<char>(bytes[0]), static_cast<char>(bytes[1]), static_cast<char>(bytes[2]),
                             static_cast<char>(bytes[3]), static_cast<char>(bytes[4]), static_cast<char>(bytes[5]),
                             static_cast<char>(bytes[6]), static_cast<char>(bytes[7]), static_cast<char>(bytes[8]),
                             static_cast<char>(bytes[9]), static_cast<char>(bytes[10]), static_cast<char>(bytes[11]),
                             static_cast<char>(bytes[12]), static_cast<char>(bytes[13]), static_cast<char>(bytes[14]),
                             static_cast<char>(bytes[15]));
    }

    // One half: kKeep keeps the kept bytes' contents, else they become zero.
    template <int kDirection, bool kKeep, size_t kIndex>
    __attribute__((always_inline, target("ssse3"))) static inline void RunHalf(char* __restrict to,
                                                                              const char* __restrict from)
    {
        constexpr THalf half = kHalves[kDirection].halves[kIndex];
        constexpr int window = half.nShape == kNone ? 0 : half.nShape == kFirst || half.nShape == kMove ? 16 : 32;
        static_assert(half.nFrom >= 0 && half.nFrom + window <= kHalves[kDirection].nSourceSize,
                      "a source window inside the source");
        static_assert(half.nTo >= 0 && half.nTo + 16 <= kHalves[kDirection].nTargetSize,
                      "a target half inside the target");
        char* const t = to + half.nTo;
        const char* const f = from + half.nFrom;
        if constexpr (half.nShape == kNone) {
            if constexpr (!kKeep)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm_setzero_si128());
            return;
        } else {
            __m128i v;
            if constexpr (half.nShape == kMove)
                v = Load16(f);
            else if constexpr (half.nShape == kMoveSecond)
                v = Load16(f + 16);
            else if constexpr (half.nShape == kFirst)
                v = _mm_shuffle_epi8(Load16(f), Constant(half.first));
            else if constexpr (half.nShape == kSecond)
                v = _mm_shuffle_epi8(Load16(f + 16), Constant(half.second));
            else
                v = _mm_or_si128(_mm_shuffle_epi8(Load16(f), Constant(half.first)),
                                 _mm_shuffle_epi8(Load16(f + 16), Constant(half.second)));
            if constexpr (kKeep && half.bKeeps)
                v = _mm_or_si128(v, _mm_and_si128(Load16(t), Constant(half.keep)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t), v);
        }
    }

    template <int kDirection, bool kKeep, size_t... kIndex>
    __attribute__((always_inline, target("ssse3"))) static inline void RunHalves(char* __restrict to,
                                                                                const char* __restrict from,
                                                                                std::index_sequence<kIndex...>)
    {
        (RunHalf<kDirection, kKeep, kIndex>(to, from), ...);
    }

    // Source and target never overlap.
    template <int kDirection, bool kKeep>
    __attribute__((target("ssse3"))) static void Run(char* __restrict to, const char* __restrict from)
    {
        RunHalves<kDirection, kKeep>(to, from, std::make_index_sequence<kHalves[kDirection].nCount>());
    }
#endif

public:
    // The three routines in one (CFieldDescribe::TStraightKind says which),
    // for the descriptor over kBuilt's tables; nothing for a layout without
    // chunks, whose descriptor never calls it. Inlined into the one routine
    // of the layout that a descriptor points at (kShuffle, or a generated
    // function calling this).
    __attribute__((always_inline)) static inline void Shuffle(int kind, char* to, const char* from)
    {
#ifdef KQ_FIELD_STRAIGHT
        if constexpr (kBuilt.GetShuffleChunkCount() > 0) {
            if (kind == CFieldDescribe::STRAIGHT_PACK)
                Run<kPackDirection, true>(to, from);
            else if (kind == CFieldDescribe::STRAIGHT_UNPACK)
                Run<kUnpackDirection, true>(to, from);
            else
                Run<kUnpackDirection, false>(to, from);
            return;
        }
#endif
        (void)kind;
        (void)to;
        (void)from;
    }

private:
    static void ShuffleOutOfLine(int kind, char* to, const char* from) { Shuffle(kind, to, from); }

    static constexpr CFieldDescribe::TStraightShuffle MakeShuffle()
    {
#ifdef KQ_FIELD_STRAIGHT
        if constexpr (kBuilt.GetShuffleChunkCount() > 0)
            return &ShuffleOutOfLine;
#endif
        return nullptr;
    }

public:
    // The routine for a descriptor built in the same source (null for a
    // layout without chunks).
    static constexpr CFieldDescribe::TStraightShuffle kShuffle = MakeShuffle();
};

#endif
