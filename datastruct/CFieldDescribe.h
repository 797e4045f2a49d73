#ifndef KQ_DATASTRUCT_CFIELDDESCRIBE_H
#define KQ_DATASTRUCT_CFIELDDESCRIBE_H

#include <cstdint>
#include <vector>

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

// Run-time descriptor of one field structure: FID, sizes and members, with
// the codec between the native structure and its packed big-endian wire form.
// Thread: immutable after construction (members registered in the constructor); any thread reads it.
class CFieldDescribe
{
public:
    typedef void (*DescribeMembersFunc)();

    // Copies the identity, then calls describeMembers, which appends the
    // member slots through SetupMember.
    CFieldDescribe(uint16_t fieldId, int structSize, const char* fieldName, const char* comment,
                   DescribeMembersFunc describeMembers);
    // Does nothing, and the descriptor owns no other storage: a descriptor
    // stays usable while the library unloads or the process exits, when an
    // application thread may still pack or unpack.
    ~CFieldDescribe() = default;

    // Which form of the codec runs (process-wide): the byte shuffles where
    // the processor has them and the layout fits (the default), or always
    // the tables. Forcing the shuffles where the processor lacks them is
    // refused (false).
    enum TCodecPath
    {
        CODEC_AUTO,
        CODEC_TABLES,
        CODEC_SHUFFLE
    };
    static bool SetCodecPath(TCodecPath path);
    // Whether this descriptor runs the byte shuffles now.
    bool UsesShuffle() const;

    // Appends one member slot: its wire offset is the wire length so far.
    void SetupMember(int type, int structOffset, int size, const char* name);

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

    uint16_t GetFieldID() const { return m_FieldID; }
    int GetStructSize() const { return m_nStructSize; }
    int GetStreamSize() const { return m_nStreamSize; }
    int GetMemberCount() const { return m_nTotalMember; }
    const char* GetFieldName() const { return m_szFieldName; }
    const char* GetComment() const { return m_szComment; }
    const TMemberDescribe* GetMemberDesc(int index) const { return &m_MemberDesc[index]; }

    // Public so that the generated catalogue can read them directly.
    uint16_t m_FieldID;
    char m_szComment[102];
    int32_t m_nStructSize;
    int32_t m_nStreamSize;
    int32_t m_nTotalMember;
    char m_szFieldName[100];
    TMemberDescribe m_MemberDesc[kMaxFieldMembers];

private:
    // The codec tables. Character members back to back in both forms are
    // merged into runs; a run of up to 64 bytes becomes one or more moves of
    // a single fixed width (1, 2, 4, 8 or 16 bytes; the last move overlaps
    // the one before when the width does not divide the run), a longer run
    // is copied by a loop. Numbers are byte swaps of their width. The moves
    // and swaps are grouped by kind, each group a branch-free loop over its
    // offsets. Built up by SetupMember; used by Pack and by an Unpack that
    // receives every member. Offsets that do not fit 16 bits leave the
    // descriptor on the member-by-member loop.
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
        kMoveGroups,
        kMaxRunMoves = 4,
        kMoveCapacity = kMaxRunMoves * kMaxFieldMembers
    };
    struct TCharRun
    {
        uint16_t nStructOffset;
        uint16_t nStreamOffset;
        uint16_t nSize;
    };
    void AddToCodec(const TMemberDescribe& member);
    void AddRun(const TCharRun& run, int sign);
    void AddMove(int group, int structOffset, int streamOffset);
    void RemoveLastMove(int group);
    void ShiftSlots(int at, int count);
    template <bool kPack>
    void RunCodec(char* to, const char* from) const;
    void UnpackMembers(char* dest, const char* stream, int length) const;

    // The byte-shuffle form of the codec, used where the processor has
    // SSSE3. Packing is a fixed permutation of bytes (swaps included), so
    // each 16-byte chunk of the target (the last one placed to end at the
    // end of the target, overlapping the one before) is gathered from 16 or
    // 32 source bytes at nFrom by one or two byte shuffles; mask bytes with
    // the high bit set give zero. Unpacking gathers each native chunk from
    // the wire the same way and keeps the bytes marked in keep (padding) as
    // they were. Chunks are grouped by kind: a plain 16-byte move, one
    // shuffle, one shuffle keeping padding, two shuffles, two shuffles
    // keeping padding. Windows never reach outside the source; a descriptor
    // whose layout does not fit (a chunk needing more than 32 source bytes,
    // a form shorter than 16 bytes, members overlapping or outside the
    // structure, unknown types) keeps the tables above.
    enum
    {
        kChunkMove,
        kChunkOne,
        kChunkOneKeep,
        kChunkTwo,
        kChunkTwoKeep,
        kChunkKinds
    };
    struct alignas(16) TShuffleChunk
    {
        uint8_t maskLo[16];
        uint8_t maskHi[16];
        uint8_t keep[16];
        int32_t nFrom;
        int32_t nTo;
    };
    void BuildShuffle();
    static bool BuildChunks(std::vector<TShuffleChunk>& chunks, int32_t* kindEnd, const std::vector<int32_t>& sourceOf,
                            int fromSize);
    // kKeep: the bytes marked in keep keep their contents; else they become zero.
    template <bool kKeep>
    static void RunShuffle(const TShuffleChunk* chunks, const int32_t* kindEnd, char* to, const char* from);

    // Pack chunks, then unpack chunks, each grouped by kind; the end of
    // each group counted from the first chunk of its direction (pack, then
    // unpack); none when the layout does not fit. Kept in the descriptor
    // itself (a structure needing more chunks keeps the tables), only the
    // used entries ever written.
    enum
    {
        kMaxShuffleChunks = 64
    };
    TShuffleChunk m_ShuffleChunks[kMaxShuffleChunks];
    int32_t m_nShuffleChunks;
    int32_t m_nChunkEnd[2][kChunkKinds];

    // Offsets of the moves and swaps, group after group; the end of each
    // group.
    uint16_t m_MoveStruct[kMoveCapacity];
    uint16_t m_MoveStream[kMoveCapacity];
    uint16_t m_nGroupEnd[kMoveGroups];
    TCharRun m_LongRuns[kMaxFieldMembers];
    int32_t m_nLongRuns;
    // The last character run, which the next character member may extend.
    TCharRun m_LastRun;
    bool m_bHasLastRun;
    bool m_bCompiled;
    // Set while the constructor's registration function runs.
    bool m_bRegistering;
};

#endif
