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

// Run-time descriptor of one field structure: FID, sizes and members, with
// the codec between the native structure and its packed big-endian wire form.
class CFieldDescribe
{
public:
    typedef void (*DescribeMembersFunc)();

    // Copies the identity, then calls describeMembers, which appends the
    // member slots through SetupMember.
    CFieldDescribe(uint16_t fieldId, int structSize, const char* fieldName, const char* comment,
                   DescribeMembersFunc describeMembers);
    ~CFieldDescribe() {}

    // Appends one member slot: its wire offset is the wire length so far.
    void SetupMember(int type, int structOffset, int size, const char* name);

    // Writes exactly GetStreamSize() bytes at stream.
    void Pack(const void* structData, char* stream) const;
    // Fills the native structure from a received wire form of length bytes;
    // members at or beyond the received length (or cut by it) and everything
    // behind them are zeroed; bytes beyond the wire length are ignored.
    void Unpack(void* structData, const char* stream, int length) const;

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
    // The member slots rearranged for speed: runs of character members that
    // are contiguous in both forms merged into one copy, then grouped by
    // width (characters, 16, 32, 64 bits) so that each group is a tight loop.
    // Rebuilt by SetupMember; used for Pack and for an Unpack that receives
    // every member.
    struct TCharOp
    {
        uint16_t nStructOffset;
        uint16_t nStreamOffset;
        uint16_t nSize;
    };
    enum
    {
        kGroup16,
        kGroup32,
        kGroup64,
        kNumberGroups
    };
    void Compile();
    void UnpackMembers(char* dest, const char* stream, int length) const;

    // Character copies, then the numbers: native offset in the low and wire
    // offset in the high 16 bits, grouped by width.
    TCharOp m_CharOps[kMaxFieldMembers];
    uint32_t m_NumberOps[kMaxFieldMembers];
    int32_t m_nCharOps;
    int32_t m_nGroupEnd[kNumberGroups];
    bool m_bCompiled;
};

#endif
