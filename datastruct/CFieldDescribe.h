#ifndef KQ_DATASTRUCT_CFIELDDESCRIBE_H
#define KQ_DATASTRUCT_CFIELDDESCRIBE_H

#include <cstdint>

// Member type codes of the field structures.
enum
{
    FT_CHAR = 0,   // character array of N bytes (N = 1: one character)
    FT_WORD = 1,   // 16-bit signed integer
    FT_INT = 2,    // 32-bit signed integer
    FT_LONG = 3,   // 4-byte number coded like FT_INT
    FT_DOUBLE = 4, // IEEE-754 double
    FT_INT64 = 5   // 64-bit signed integer
};

const int kMaxFieldMembers = 100;

// One member slot of a field descriptor.
struct TMemberDescribe
{
    int32_t nType;
    int32_t nStructOffset;
    int32_t nStreamOffset;
    int32_t nSize;
    char szName[60];
};

// One member as the generated catalogue lists it: type code, offset in the
// native structure, size, name.
struct TMemberInit
{
    int32_t nType;
    int32_t nStructOffset;
    int32_t nSize;
    const char* pszName;
};

// Run-time descriptor of one field structure: FID, sizes and members, with
// the codec between the native structure and its packed big-endian wire form.
// The member and codec tables live outside the descriptor, each sized for
// its structure: the generated catalogue keeps them as constant data beside
// its descriptors, a descriptor built member by member at run time
// (CFieldDescribeBuilder) in itself.
// Thread: immutable once built; any thread reads it.
class CFieldDescribe
{
public:
    // Does nothing, and the descriptor owns no storage: a descriptor stays
    // usable while the library unloads or the process exits, when an
    // application thread may still pack or unpack.
    ~CFieldDescribe() = default;

    // Which form of the codec runs (process-wide): the widest byte
    // permutation the processor has and the layout fits (the default; where
    // the widest is the 32-byte shuffles, a descriptor's straight-line
    // 16-byte code comes first, as it runs faster than their loop),
    // always the tables, the 16-byte shuffles, the 64-byte permutes, the
    // 32-byte shuffles, or the 16-byte shuffles run as a loop over the
    // chunk table even where the descriptor has them as straight-line code
    // (the 16-byte shuffles run that code where there is some). Forcing a
    // form the processor lacks is refused (false). A descriptor without
    // chunks of the chosen form runs the next narrower one.
    enum TCodecPath
    {
        CODEC_AUTO,
        CODEC_TABLES,
        CODEC_SHUFFLE,
        CODEC_PERMUTE,
        CODEC_WIDE_SHUFFLE,
        CODEC_SHUFFLE_LOOP
    };
    static bool SetCodecPath(TCodecPath path);
    // Whether this descriptor runs byte shuffles or permutes now.
    bool UsesShuffle() const;
    // Whether it runs its straight-line 16-byte shuffles now.
    bool UsesStraightShuffle() const;

    // Writes exactly GetStreamSize() bytes at stream.
    void Pack(const void* structData, char* stream) const;
    // Fills the native structure from a received wire form of length bytes;
    // members at or beyond the received length (or cut by it) and everything
    // behind them are zeroed; bytes beyond the wire length are ignored.
    void Unpack(void* structData, const char* stream, int length) const;
    // The same, writing every byte of the structure: padding is zeroed too,
    // so the structure need not be cleared beforehand (the byte shuffles
    // then never read it back).
    void UnpackZeroed(void* structData, const char* stream, int length) const;

    constexpr uint16_t GetFieldID() const { return m_FieldID; }
    constexpr int GetStructSize() const { return m_nStructSize; }
    constexpr int GetStreamSize() const { return m_nStreamSize; }
    constexpr int GetMemberCount() const { return m_nTotalMember; }
    constexpr const char* GetFieldName() const { return m_szFieldName; }
    constexpr const char* GetComment() const { return m_szComment; }
    // index 0 .. GetMemberCount(); the slot at GetMemberCount() is an empty
    // one ending the table.
    constexpr const TMemberDescribe* GetMemberDesc(int index) const { return &m_pMemberDesc[index]; }

    // Public so that the generated catalogue can read them directly.
    uint16_t m_FieldID = 0;
    char m_szComment[102] = {};
    int32_t m_nStructSize = 0;
    int32_t m_nStreamSize = 0;
    int32_t m_nTotalMember = 0;
    char m_szFieldName[100] = {};

    // The codec tables. Character members back to back in both forms are
    // merged into runs; a run of up to 64 bytes becomes one or more moves of
    // a single fixed width (1, 2, 4, 8 or 16 bytes; the last move overlaps
    // the one before when the width does not divide the run), a longer run
    // is copied by a loop. Numbers are byte swaps of their width. The moves
    // and swaps are grouped by kind, each group a branch-free loop over its
    // offsets. Used by Pack and by an Unpack that receives every member.
    // Offsets that do not fit 16 bits leave the descriptor on the
    // member-by-member loop.
    enum
    {
        kMove1,
        kMove2,
        kMove4,
        kMove8,
        kMove16,
        kSwap16,
        kSwap32,
        kSwap64,
        kMoveGroups
    };
    struct TCharRun
    {
        uint16_t nStructOffset;
        uint16_t nStreamOffset;
        uint16_t nSize;
    };

    // The byte-shuffle form of the codec, used where the processor has SSSE3.
    // Packing is a fixed permutation of bytes (swaps included), so each 32-byte
    // chunk of the target (the last one placed to end at the end of the target,
    // overlapping the one before) is gathered as two halves of 16 bytes: a
    // half lands at its target offset from 16 or 32 source bytes at its source
    // offset by one or two byte shuffles under its 16 bytes of mask: a byte of
    // the first window is its place there (0-15), a byte of the second window
    // its place there with the high bit set (0x80-0x8F), and a byte kept as it
    // was (padding, when unpacking) is 0xC0; a shuffle gives zero where the
    // high bit is set, so the second window is shuffled with the high bits
    // flipped, kept bytes set again. Where the second half lies 16 bytes
    // behind the first in both forms, its first window is the first half's
    // second one, and where the processor has AVX2 the chunk is one 32-byte
    // load or two, one or two shuffles and one store. Chunks are grouped by
    // kind: a plain 32-byte move, one shuffle, one shuffle keeping padding,
    // two shuffles, two shuffles keeping padding, then halves not side by side
    // (a target under 32 bytes, or sources spread unevenly) with one shuffle
    // or two, padding kept. Windows never reach outside the source; a
    // descriptor whose layout does not fit (a half needing more than 32 source
    // bytes, a form shorter than 16 bytes, members overlapping or outside the
    // structure, unknown types) keeps the tables above.
    enum
    {
        kChunkMove,
        kChunkOne,
        kChunkOneKeep,
        kChunkTwo,
        kChunkTwoKeep,
        kChunkSplitOne,
        kChunkSplitTwo,
        kChunkKinds
    };
    // A chunk is its mask, on a 32-byte boundary of its own so that reading
    // it never spans two cache lines, and the offsets of its halves: for
    // each half its source offset, then its target offset, each 16 bits
    // little-endian, 8 bytes a chunk. The offsets of all chunks follow the
    // last mask in the same table, four chunks to a slot (ShuffleSlots).
    struct alignas(32) TShuffleMask
    {
        uint8_t mask[32];
    };
    static constexpr int ShuffleSlots(int chunks) { return chunks + (chunks + 3) / 4; }

    // The 64-byte form, where the processor permutes bytes across two
    // 64-byte registers (AVX-512 VBMI): each 64-byte chunk of the target
    // (the last one ending at the end of the target) is gathered from the
    // 128 source bytes from nFrom by one permute; an index byte with the
    // high bit set marks a byte kept as it was (padding). Source bytes
    // beyond the end of the source are never read. A layout whose chunk
    // needs more than 128 source bytes, or a form shorter than 64 bytes,
    // has no chunks of this form.
    struct alignas(64) TPermuteChunk
    {
        uint8_t index[64];
    };
    struct TPermuteSpan
    {
        int32_t nFrom;
        int32_t nTo;
    };

    // The 16-byte shuffles of one layout as straight-line code, the chunks
    // unrolled with their masks and offsets as constants
    // (CFieldDescribeStraight): packing, unpacking with padding kept, and
    // unpacking with padding zeroed. Each takes a whole source (the full
    // structure, or a wire form of at least GetStreamSize() bytes) and
    // writes the target exactly as the chunk table's loop does. One routine
    // a layout, told which of the three to run: a descriptor holds its
    // address, the one relocation it costs at load (three addresses in a
    // table of their own cost three, and pages of their own).
    enum TStraightKind
    {
        STRAIGHT_PACK,
        STRAIGHT_UNPACK,
        STRAIGHT_UNPACK_ZEROED
    };
    typedef void (*TStraightShuffle)(int kind, char* to, const char* from);

    // Where a descriptor's tables are: members (with the empty slot behind
    // the last), offsets of the moves and swaps (struct side, wire side),
    // the long character runs, the shuffle chunks.
    struct TTables
    {
        const TMemberDescribe* pMembers;
        const uint16_t* pMoveStruct;
        const uint16_t* pMoveStream;
        const TCharRun* pLongRuns;
        const TShuffleMask* pChunks;
        const TPermuteChunk* pPermutes;
        const TPermuteSpan* pPermuteSpans;
    };
    // A descriptor with the identity, counts and group ends of built, over
    // the given tables (holding the same entries as built's own): how the
    // generated catalogue turns a descriptor computed by the compiler into
    // one over tables sized for it.
    // straight: the layout's straight-line shuffles, if it has them (the
    // same layout as built's, or they would write something else); kept
    // only where the layout has shuffle chunks.
    constexpr CFieldDescribe(const CFieldDescribe& built, const TTables& tables,
                             TStraightShuffle straight = nullptr)
        : CFieldDescribe(built)
    {
        Attach(tables);
        m_pStraightShuffle = m_nShuffleChunks > 0 ? straight : nullptr;
    }

    // Count of entries in each table.
    constexpr int GetMoveCount() const { return m_nGroupEnd[kMoveGroups - 1]; }
    constexpr int GetLongRunCount() const { return m_nLongRuns; }
    constexpr int GetShuffleChunkCount() const { return m_nShuffleChunks; }
    constexpr int GetPermuteChunkCount() const { return m_nPermuteEnd[1]; }
    // The end of the group of chunks of one kind in one direction (0:
    // packing, 1: unpacking), counted from the direction's first chunk.
    constexpr int GetShuffleChunkEnd(int direction, int kind) const { return m_nChunkEnd[direction][kind]; }

protected:
    constexpr CFieldDescribe() = default;
    constexpr CFieldDescribe(const CFieldDescribe&) = default;
    CFieldDescribe& operator=(const CFieldDescribe&) = delete;
    constexpr void Attach(const TTables& tables)
    {
        m_pMemberDesc = tables.pMembers;
        m_pMoveStruct = tables.pMoveStruct;
        m_pMoveStream = tables.pMoveStream;
        m_pLongRuns = tables.pLongRuns;
        m_pShuffleChunks = tables.pChunks;
        m_pPermutes = tables.pPermutes;
        m_pPermuteSpans = tables.pPermuteSpans;
    }

    // Counts and group ends of the tables. The shuffle chunks: pack chunks,
    // then unpack chunks, each grouped by kind; the end of each group
    // counted from the first chunk of its direction; none when the layout
    // does not fit.
    uint16_t m_nGroupEnd[kMoveGroups] = {};
    int32_t m_nLongRuns = 0;
    int32_t m_nShuffleChunks = 0;
    // Chunk group ends fit a byte (a descriptor has at most 32 chunks): the
    // ends of one direction are read at once.
    uint8_t m_nChunkEnd[2][8] = {};
    static_assert(kChunkKinds <= 8, "group ends of a direction in 8 bytes");
    // The permutes: pack chunks up to the first end, unpack chunks up to
    // the second; none when the layout does not fit.
    int32_t m_nPermuteEnd[2] = {};
    bool m_bCompiled = true;

private:
    template <bool kPack>
    void RunCodec(char* to, const char* from) const;
    void UnpackMembers(char* dest, const char* stream, int length) const;
    // kKeep: the bytes marked in keep keep their contents; else they become zero.
    template <bool kKeep>
    static void RunShuffle(const TShuffleMask* masks, const char* offsets, uint64_t kindEnds, char* to,
                           const char* from);
    template <bool kKeep>
    static void RunWideShuffle(const TShuffleMask* masks, const char* offsets, uint64_t kindEnds, char* to,
                               const char* from);
    template <bool kKeep>
    static void RunPermute(const TPermuteChunk* chunks, const TPermuteSpan* spans, int count, char* to,
                           const char* from, int fromSize);
    // Runs the widest form the processor and the descriptor allow; false
    // when neither permutes nor shuffles apply (the tables then run).
    template <bool kPack, bool kKeep>
    bool RunWidest(char* to, const char* from) const;

    const TMemberDescribe* m_pMemberDesc = nullptr;
    const uint16_t* m_pMoveStruct = nullptr;
    const uint16_t* m_pMoveStream = nullptr;
    const TCharRun* m_pLongRuns = nullptr;
    const TShuffleMask* m_pShuffleChunks = nullptr;
    const TPermuteChunk* m_pPermutes = nullptr;
    const TPermuteSpan* m_pPermuteSpans = nullptr;
    TStraightShuffle m_pStraightShuffle = nullptr;
};

#endif
