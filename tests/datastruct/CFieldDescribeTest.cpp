#include "datastruct/CFieldDescribeBuilder.h"
#include "datastruct/CFieldDescribeStraight.h"
#include "support/CodecForms.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// The layout of the exchange sequence structure: c9, i32, c1.
struct TSequenceField
{
    char ExchangeID[9];
    int32_t SequenceNo;
    char MarketStatus;
};
static_assert(offsetof(TSequenceField, SequenceNo) == 12, "layout");
static_assert(offsetof(TSequenceField, MarketStatus) == 16, "layout");
static_assert(sizeof(TSequenceField) == 20, "layout");

void DescribeSequence();
CFieldDescribeBuilder g_SequenceDescribe(0x0042, sizeof(TSequenceField), "CZEBExchangeSequenceField", "sequence",
                                         DescribeSequence);
void DescribeSequence()
{
    g_SequenceDescribe.SetupMember(FT_CHAR, offsetof(TSequenceField, ExchangeID), 9, "ExchangeID");
    g_SequenceDescribe.SetupMember(FT_INT, offsetof(TSequenceField, SequenceNo), 4, "SequenceNo");
    g_SequenceDescribe.SetupMember(FT_CHAR, offsetof(TSequenceField, MarketStatus), 1, "MarketStatus");
}

// One member of every number type.
struct TNumbersField
{
    char Flag;
    int16_t Word;
    int32_t Int;
    int32_t Long;
    double Double;
    int64_t Int64;
    char Text[3];
};

void DescribeNumbers();
CFieldDescribeBuilder g_NumbersDescribe(0x0043, sizeof(TNumbersField), "TNumbersField", "numbers", DescribeNumbers);
void DescribeNumbers()
{
    g_NumbersDescribe.SetupMember(FT_CHAR, offsetof(TNumbersField, Flag), 1, "Flag");
    g_NumbersDescribe.SetupMember(FT_WORD, offsetof(TNumbersField, Word), 2, "Word");
    g_NumbersDescribe.SetupMember(FT_INT, offsetof(TNumbersField, Int), 4, "Int");
    g_NumbersDescribe.SetupMember(FT_LONG, offsetof(TNumbersField, Long), 4, "Long");
    g_NumbersDescribe.SetupMember(FT_DOUBLE, offsetof(TNumbersField, Double), 8, "Double");
    g_NumbersDescribe.SetupMember(FT_INT64, offsetof(TNumbersField, Int64), 8, "Int64");
    g_NumbersDescribe.SetupMember(FT_CHAR, offsetof(TNumbersField, Text), 3, "Text");
}

std::vector<unsigned char> Packed(const CFieldDescribe& describe, const void* data)
{
    std::vector<unsigned char> wire(static_cast<size_t>(describe.GetStreamSize()), 0xEE);
    describe.Pack(data, reinterpret_cast<char*>(wire.data()));
    return wire;
}

TEST(CFieldDescribeTest, RegistrationFillsSlotsInOrder)
{
    EXPECT_EQ(g_SequenceDescribe.GetFieldID(), 0x0042);
    EXPECT_EQ(g_SequenceDescribe.GetStructSize(), 20);
    EXPECT_EQ(g_SequenceDescribe.GetStreamSize(), 14);
    EXPECT_EQ(g_SequenceDescribe.GetMemberCount(), 3);
    EXPECT_STREQ(g_SequenceDescribe.GetFieldName(), "CZEBExchangeSequenceField");
    EXPECT_STREQ(g_SequenceDescribe.GetComment(), "sequence");
    const int structOffsets[] = {0, 12, 16};
    const int streamOffsets[] = {0, 9, 13};
    const char* names[] = {"ExchangeID", "SequenceNo", "MarketStatus"};
    for (int i = 0; i < 3; i++) {
        const TMemberDescribe* m = g_SequenceDescribe.GetMemberDesc(i);
        EXPECT_EQ(m->nStructOffset, structOffsets[i]);
        EXPECT_EQ(m->nStreamOffset, streamOffsets[i]);
        EXPECT_STREQ(m->szName, names[i]);
    }
}

TEST(CFieldDescribeTest, LongNamesAreCutAndTerminated)
{
    static CFieldDescribeBuilder* s_describe;
    struct Local
    {
        static void Describe()
        {
            s_describe->SetupMember(FT_CHAR, 0, 1, std::string(80, 'm').c_str());
            for (int i = 1; i < kMaxFieldMembers + 5; i++)
                s_describe->SetupMember(FT_CHAR, i, 1, "x");
        }
    };
    alignas(CFieldDescribeBuilder) static char storage[sizeof(CFieldDescribeBuilder)];
    // The registration function reaches the descriptor through a pointer
    // that is set before the constructor runs, as the catalogue's globals do.
    s_describe = reinterpret_cast<CFieldDescribeBuilder*>(storage);
    CFieldDescribeBuilder* d = new (storage)
        CFieldDescribeBuilder(1, 200, std::string(150, 'n').c_str(), std::string(150, 'c').c_str(), Local::Describe);
    EXPECT_EQ(strlen(d->GetFieldName()), 99u);
    EXPECT_EQ(strlen(d->GetComment()), 101u);
    EXPECT_EQ(strlen(d->GetMemberDesc(0)->szName), 59u);
    EXPECT_EQ(d->GetMemberCount(), kMaxFieldMembers);
    EXPECT_EQ(d->GetStreamSize(), kMaxFieldMembers);
    d->~CFieldDescribeBuilder();
}

TEST(CFieldDescribeTest, PacksSequenceExample)
{
    TSequenceField f;
    memset(&f, 0, sizeof(f));
    strcpy(f.ExchangeID, "SSE");
    f.SequenceNo = 1;
    f.MarketStatus = '0';
    std::vector<unsigned char> want = {'S', 'S', 'E', 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, '0'};
    EXPECT_EQ(Packed(g_SequenceDescribe, &f), want);
}

TEST(CFieldDescribeTest, CharacterArrayIsPackedWholeWithLeftoverBytes)
{
    TSequenceField f;
    memcpy(f.ExchangeID, "AB\0XYZ\x01\x02\x03", 9);
    f.SequenceNo = -2;
    f.MarketStatus = 'x';
    std::vector<unsigned char> want = {'A', 'B', 0, 'X', 'Y', 'Z', 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFE, 'x'};
    EXPECT_EQ(Packed(g_SequenceDescribe, &f), want);
}

TEST(CFieldDescribeTest, NumbersAreBigEndian)
{
    TNumbersField f;
    memset(&f, 0, sizeof(f));
    f.Flag = 'F';
    f.Word = 1;
    f.Int = 0x01020304;
    f.Long = -1;
    f.Double = 1.0;
    f.Int64 = 1;
    memcpy(f.Text, "xyz", 3);
    std::vector<unsigned char> want = {'F',  0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 'x',  'y',  'z'};
    EXPECT_EQ(g_NumbersDescribe.GetStreamSize(), 30);
    EXPECT_EQ(Packed(g_NumbersDescribe, &f), want);
}

TEST(CFieldDescribeTest, RoundTripOfEveryType)
{
    TNumbersField in;
    memset(&in, 0, sizeof(in));
    in.Flag = 'q';
    in.Word = -12345;
    in.Int = -123456789;
    in.Long = 0x7FFFFFFF;
    in.Double = -1234.5e-7;
    in.Int64 = -0x0123456789ABCDEFLL;
    memcpy(in.Text, "ab", 3);
    auto wire = Packed(g_NumbersDescribe, &in);
    // An unaligned wire copy decodes the same.
    std::vector<char> shifted(wire.size() + 1);
    memcpy(shifted.data() + 1, wire.data(), wire.size());
    TNumbersField out;
    memset(&out, 0, sizeof(out));
    g_NumbersDescribe.Unpack(&out, shifted.data() + 1, static_cast<int>(wire.size()));
    EXPECT_EQ(memcmp(&in, &out, sizeof(in)), 0);
}

TEST(CFieldDescribeTest, UnpackOfLengthZeroOrNegativeZeroesAll)
{
    for (int length : {0, -5}) {
        TSequenceField f;
        memset(&f, 0x55, sizeof(f));
        g_SequenceDescribe.Unpack(&f, "", length);
        TSequenceField zero;
        memset(&zero, 0, sizeof(zero));
        EXPECT_EQ(memcmp(&f, &zero, sizeof(f)), 0) << length;
    }
}

// Received lengths against the sequence structure: which native bytes end
// up decoded (D), zero (0) or as they were (K).
struct TCutCase
{
    int length;
    const char* map; // 20 characters, one per native byte
};

TEST(CFieldDescribeTest, ShorterFieldsZeroFromTheFirstMissingMember)
{
    const TCutCase cases[] = {
        {9, "DDDDDDDDDKKK00000000"},                                // ExchangeID only
        {10, "DDDDDDDDDKKK00000000"},                               // SequenceNo cut: treated as missing
        {12, "DDDDDDDDDKKK00000000"}, {13, "DDDDDDDDDKKKDDDD0000"}, // MarketStatus missing
        {14, "DDDDDDDDDKKKDDDDDKKK"},                               // all present: padding kept
        {20, "DDDDDDDDDKKKDDDDDKKK"},                               // longer: extra bytes ignored
        {5, "00000000000000000000"},                                // first member cut
    };
    const unsigned char wire[20] = {'S',  'Z',  'S',  'E', 0,    0,    0,    0,    0,    0x00,
                                    0x00, 0x01, 0x00, '1', 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    TSequenceField full;
    memset(&full, 0x55, sizeof(full));
    g_SequenceDescribe.Unpack(&full, reinterpret_cast<const char*>(wire), 14);
    EXPECT_STREQ(full.ExchangeID, "SZSE");
    EXPECT_EQ(full.SequenceNo, 256);
    EXPECT_EQ(full.MarketStatus, '1');

    for (const TCutCase& c : cases) {
        // Only the received bytes are readable: a copy of exactly that length.
        std::vector<char> received(reinterpret_cast<const char*>(wire), reinterpret_cast<const char*>(wire) + c.length);
        TSequenceField f;
        memset(&f, 0x55, sizeof(f));
        g_SequenceDescribe.Unpack(&f, received.data(), c.length);
        const unsigned char* got = reinterpret_cast<const unsigned char*>(&f);
        const unsigned char* decoded = reinterpret_cast<const unsigned char*>(&full);
        for (int i = 0; i < 20; i++) {
            unsigned char want = c.map[i] == 'D' ? decoded[i] : c.map[i] == '0' ? 0 : 0x55;
            EXPECT_EQ(got[i], want) << "length " << c.length << " byte " << i;
        }
    }
}

TEST(CFieldDescribeTest, UnknownTypeCodeIsNeitherPackedNorUnpacked)
{
    struct TOdd
    {
        int32_t a;
        int32_t b;
    };
    static CFieldDescribeBuilder* s_odd;
    struct Local
    {
        static void Describe()
        {
            s_odd->SetupMember(FT_INT, 0, 4, "a");
            s_odd->SetupMember(9, 4, 4, "b");
        }
    };
    alignas(CFieldDescribeBuilder) static char storage[sizeof(CFieldDescribeBuilder)];
    s_odd = reinterpret_cast<CFieldDescribeBuilder*>(storage);
    CFieldDescribeBuilder* d = new (storage) CFieldDescribeBuilder(7, sizeof(TOdd), "TOdd", "", Local::Describe);
    TOdd in = {5, 6};
    unsigned char wire[8];
    memset(wire, 0xEE, sizeof(wire));
    d->Pack(&in, reinterpret_cast<char*>(wire));
    const unsigned char want[8] = {0, 0, 0, 5, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(memcmp(wire, want, 8), 0);
    TOdd out = {0, 77};
    d->Unpack(&out, reinterpret_cast<char*>(wire), 8);
    EXPECT_EQ(out.a, 5);
    EXPECT_EQ(out.b, 77);
    d->~CFieldDescribeBuilder();
}

} // namespace

namespace {

// Character runs merged, numbers of every width, and a structure whose
// offsets are too large for the compact tables: all give the same bytes as
// the member-by-member rules.
struct TWideField
{
    char A[3];
    char B[5];
    double D;
    char C;
    int16_t W;
    char Gap[70000];
    int32_t Far;
};

CFieldDescribeBuilder* g_pWide;
void DescribeWide()
{
    g_pWide->SetupMember(FT_CHAR, offsetof(TWideField, A), 3, "A");
    g_pWide->SetupMember(FT_CHAR, offsetof(TWideField, B), 5, "B");
    g_pWide->SetupMember(FT_DOUBLE, offsetof(TWideField, D), 8, "D");
    g_pWide->SetupMember(FT_CHAR, offsetof(TWideField, C), 1, "C");
    g_pWide->SetupMember(FT_WORD, offsetof(TWideField, W), 2, "W");
    g_pWide->SetupMember(FT_INT, offsetof(TWideField, Far), 4, "Far");
}

TEST(CFieldDescribeTest, LargeOffsetsUseThePlainLoop)
{
    alignas(CFieldDescribeBuilder) static char storage[sizeof(CFieldDescribeBuilder)];
    g_pWide = reinterpret_cast<CFieldDescribeBuilder*>(storage);
    CFieldDescribeBuilder* d =
        new (storage) CFieldDescribeBuilder(9, sizeof(TWideField), "TWideField", "", DescribeWide);
    ASSERT_EQ(d->GetStreamSize(), 23);
    std::unique_ptr<TWideField> in(new TWideField());
    memcpy(in->A, "abc", 3);
    memcpy(in->B, "defgh", 5);
    in->D = 2.0;
    in->C = 'i';
    in->W = 0x0A0B;
    in->Far = 0x01020304;
    std::vector<unsigned char> wire(23);
    d->Pack(in.get(), reinterpret_cast<char*>(wire.data()));
    const std::vector<unsigned char> want = {'a', 'b', 'c', 'd', 'e', 'f',  'g',  'h', 0x40, 0, 0, 0,
                                             0,   0,   0,   0,   'i', 0x0A, 0x0B, 1,   2,    3, 4};
    EXPECT_EQ(wire, want);
    std::unique_ptr<TWideField> out(new TWideField());
    d->Unpack(out.get(), reinterpret_cast<char*>(wire.data()), 23);
    EXPECT_EQ(out->Far, 0x01020304);
    EXPECT_EQ(out->W, 0x0A0B);
    EXPECT_EQ(out->D, 2.0);
    EXPECT_EQ(memcmp(out->A, "abcdefgh", 8), 0);
    d->~CFieldDescribeBuilder();
}

} // namespace

namespace {

// Every character width from 1 to 100 next to every number type, with and
// without padding between members, and runs of contiguous character members
// that grow across the copy sizes: the codec gives the same bytes as a plain
// member-by-member reference, reads only the wire form and writes only the
// members.
struct TRefMember
{
    int type;
    int structOffset;
    int size;
};

std::vector<TRefMember> g_RefMembers;
CFieldDescribeBuilder* g_pRef;
void DescribeRef()
{
    for (const TRefMember& m : g_RefMembers)
        g_pRef->SetupMember(m.type, m.structOffset, m.size, "m");
}

constexpr int WidthOf(int type, int charSize)
{
    switch (type) {
    case FT_WORD:
        return 2;
    case FT_INT:
    case FT_LONG:
        return 4;
    case FT_DOUBLE:
    case FT_INT64:
        return 8;
    default:
        return charSize;
    }
}

// Copies a member between the forms, numbers with their bytes reversed.
void RefCopy(const TRefMember& m, unsigned char* to, const unsigned char* from)
{
    for (int i = 0; i < m.size; i++)
        to[i] = m.type == FT_CHAR ? from[i] : from[m.size - 1 - i];
}

// Packs and unpacks through exactly sized buffers (so that the sanitizer
// sees any overrun) and compares with the reference: the wire bytes, and
// the native bytes with padding as it was.
void CheckDescriptor(const CFieldDescribe* d, const std::vector<TRefMember>& members, int structSize,
                     const std::string& label)
{
    int streamSize = 0;
    for (const TRefMember& m : members)
        streamSize += m.size;
    ASSERT_EQ(d->GetStreamSize(), streamSize) << label;

    std::vector<unsigned char> in(static_cast<size_t>(structSize));
    for (size_t i = 0; i < in.size(); i++)
        in[i] = static_cast<unsigned char>(i * 13 + static_cast<size_t>(structSize));
    std::vector<unsigned char> want(static_cast<size_t>(streamSize));
    int streamOffset = 0;
    for (const TRefMember& m : members) {
        RefCopy(m, &want[static_cast<size_t>(streamOffset)], &in[static_cast<size_t>(m.structOffset)]);
        streamOffset += m.size;
    }
    std::vector<unsigned char> wire(static_cast<size_t>(streamSize));
    d->Pack(in.data(), reinterpret_cast<char*>(wire.data()));
    EXPECT_EQ(wire, want) << label;

    // The native form expected over a structure filled with fill: the
    // members from the wire, padding as it was.
    auto expectedOver = [&](unsigned char fill) {
        std::vector<unsigned char> expect(static_cast<size_t>(structSize), fill);
        int offset = 0;
        for (const TRefMember& m : members) {
            RefCopy(m, &expect[static_cast<size_t>(m.structOffset)], &want[static_cast<size_t>(offset)]);
            offset += m.size;
        }
        return expect;
    };
    std::vector<unsigned char> out(static_cast<size_t>(structSize), 0x5A);
    d->Unpack(out.data(), reinterpret_cast<const char*>(want.data()), streamSize);
    EXPECT_EQ(out, expectedOver(0x5A)) << label;

    // The zeroing unpack writes every byte: padding becomes zero.
    std::vector<unsigned char> zeroed(static_cast<size_t>(structSize), 0x5A);
    d->UnpackZeroed(zeroed.data(), reinterpret_cast<const char*>(want.data()), streamSize);
    EXPECT_EQ(zeroed, expectedOver(0)) << label;
}

// Registers the members at run time, then checks the descriptor.
void CheckAgainstReference(const std::vector<TRefMember>& members, int structSize, const std::string& label)
{
    alignas(CFieldDescribeBuilder) static char storage[sizeof(CFieldDescribeBuilder)];
    g_RefMembers = members;
    g_pRef = reinterpret_cast<CFieldDescribeBuilder*>(storage);
    CFieldDescribeBuilder* d = new (storage) CFieldDescribeBuilder(1, structSize, "TRef", "", DescribeRef);
    CheckDescriptor(d, members, structSize, label);
    d->~CFieldDescribeBuilder();
}

// One layout checked against the reference.
struct TLayoutCase
{
    std::string label;
    int structSize;
    std::vector<TRefMember> members;
};

// A layout as a constant, so that the compiler can build its descriptor
// too, with the straight-line shuffles; its members end at the first one
// of size zero.
const int kMaxLayoutMembers = 32;
struct TConstLayout
{
    const char* label;
    int structSize;
    TRefMember members[kMaxLayoutMembers];
};

constexpr int MemberCount(const TConstLayout& layout)
{
    int count = 0;
    while (count < kMaxLayoutMembers && layout.members[count].size > 0)
        count++;
    return count;
}

TLayoutCase ToCase(const TConstLayout& layout, const std::string& label)
{
    return TLayoutCase{label, layout.structSize,
                       std::vector<TRefMember>(layout.members, layout.members + MemberCount(layout))};
}

// The members of a constant layout as a descriptor's member list.
struct TMemberInits
{
    TMemberInit members[kMaxLayoutMembers];
};

constexpr TMemberInits MemberInits(const TConstLayout& layout)
{
    TMemberInits inits = {};
    for (int i = 0; i < MemberCount(layout); i++)
        inits.members[i] = TMemberInit{layout.members[i].type, layout.members[i].structOffset, layout.members[i].size,
                                       "m"};
    return inits;
}

// Layout kIndex of a table of layouts (TLayouts::Layout(i), TLayouts::kCount),
// built by the compiler like the catalogue's descriptors: over tables of its
// size, with its straight-line shuffles.
template <class TLayouts, int kIndex>
struct TCompiledLayout
{
    static constexpr TConstLayout kLayout = TLayouts::Layout(kIndex);
    static constexpr TMemberInits kMembers = MemberInits(kLayout);
    static constexpr CFieldDescribeBuilder kBuilt{1, kLayout.structSize, "TRef", "", kMembers.members,
                                                  MemberCount(kLayout)};
    static constexpr TFieldDescribeTables<kBuilt.GetMemberCount(), kBuilt.GetMoveCount(), kBuilt.GetLongRunCount(),
                                          kBuilt.GetShuffleChunkCount(), kBuilt.GetPermuteChunkCount()>
        kTables{kBuilt};
    static const CFieldDescribe kDescribe;
};
template <class TLayouts, int kIndex>
const CFieldDescribe TCompiledLayout<TLayouts, kIndex>::kDescribe(kBuilt, kTables.Tables(),
                                                                  CFieldDescribeStraight<kBuilt>::kShuffle);

const CFieldDescribe::TCodecPath kEveryPath[] = {CFieldDescribe::CODEC_TABLES, CFieldDescribe::CODEC_SHUFFLE,
                                                 CFieldDescribe::CODEC_SHUFFLE_LOOP, CFieldDescribe::CODEC_WIDE_SHUFFLE,
                                                 CFieldDescribe::CODEC_PERMUTE};

// Every layout on every form of the codec the processor has.
void CheckOnEveryPath(const TLayoutCase* cases, size_t count)
{
    for (CFieldDescribe::TCodecPath path : kEveryPath) {
        if (!CFieldDescribe::SetCodecPath(path))
            continue;
        for (size_t i = 0; i < count; i++)
            CheckAgainstReference(cases[i].members, cases[i].structSize,
                                  cases[i].label + ", path " + std::to_string(path));
    }
    CFieldDescribe::SetCodecPath(CFieldDescribe::CODEC_AUTO);
}

// The same for descriptors the compiler built: on the 16-byte shuffles each
// that has chunks runs its straight-line code, held to the loop none does.
// Returns how many ran straight-line code.
int CheckCompiledOnEveryPath(const CFieldDescribe* const* compiled, const TLayoutCase* cases, size_t count)
{
    int straight = 0;
    for (CFieldDescribe::TCodecPath path : kEveryPath) {
        if (!CFieldDescribe::SetCodecPath(path))
            continue;
        for (size_t i = 0; i < count; i++) {
            const std::string label = cases[i].label + ", compiled, path " + std::to_string(path);
            const bool shuffles = compiled[i]->GetShuffleChunkCount() > 0;
            EXPECT_EQ(path == CFieldDescribe::CODEC_SHUFFLE && shuffles, compiled[i]->UsesStraightShuffle()) << label;
            if (path == CFieldDescribe::CODEC_SHUFFLE || path == CFieldDescribe::CODEC_SHUFFLE_LOOP) {
                EXPECT_EQ(shuffles, compiled[i]->UsesShuffle()) << label;
            }
            straight += compiled[i]->UsesStraightShuffle() ? 1 : 0;
            CheckDescriptor(compiled[i], cases[i].members, cases[i].structSize, label);
        }
    }
    CFieldDescribe::SetCodecPath(CFieldDescribe::CODEC_AUTO);
    return straight;
}

// Every layout of a table, as built at run time and as built by the
// compiler, on every form of the codec the processor has.
template <class TLayouts, size_t... kIndex>
void CheckLayoutsOnEveryPath(std::index_sequence<kIndex...>)
{
    const CFieldDescribe* const compiled[] = {&TCompiledLayout<TLayouts, static_cast<int>(kIndex)>::kDescribe...};
    const TConstLayout layouts[] = {TLayouts::Layout(static_cast<int>(kIndex))...};
    std::vector<TLayoutCase> cases;
    for (int i = 0; i < TLayouts::kCount; i++)
        cases.push_back(ToCase(layouts[i], TLayouts::Label(i)));
    CheckOnEveryPath(cases.data(), cases.size());
    const int straight = CheckCompiledOnEveryPath(compiled, cases.data(), cases.size());
    // Where the processor has the 16-byte shuffles, most layouts ran them
    // as straight-line code.
    if (CFieldDescribe::SetCodecPath(CFieldDescribe::CODEC_SHUFFLE)) {
        EXPECT_GT(straight, TLayouts::kCount / 2);
    }
    CFieldDescribe::SetCodecPath(CFieldDescribe::CODEC_AUTO);
}

template <class TLayouts>
void CheckLayoutsOnEveryPath()
{
    CheckLayoutsOnEveryPath<TLayouts>(std::make_index_sequence<TLayouts::kCount>());
}

// Every form the processor can run is there to be chosen, on every system
// (the layouts above run on each form only where it can be chosen); a form
// the processor lacks is refused.
TEST(CFieldDescribeTest, EveryFormTheProcessorHasCanBeChosen)
{
#if defined(__x86_64__) || defined(__i386__)
    const kqtest::TCodecForms processor = kqtest::ProcessorCodecForms();
    const bool shuffle = processor.shuffle;
    const bool wide = processor.wide;
    const bool permute = processor.permute;
    const struct
    {
        CFieldDescribe::TCodecPath path;
        bool present;
    } forms[] = {{CFieldDescribe::CODEC_TABLES, true},
                 {CFieldDescribe::CODEC_SHUFFLE, shuffle},
                 {CFieldDescribe::CODEC_SHUFFLE_LOOP, shuffle},
                 {CFieldDescribe::CODEC_WIDE_SHUFFLE, wide},
                 {CFieldDescribe::CODEC_PERMUTE, permute}};
    for (const auto& form : forms)
        EXPECT_EQ(form.present, CFieldDescribe::SetCodecPath(form.path)) << "form " << form.path;
    CFieldDescribe::SetCodecPath(CFieldDescribe::CODEC_AUTO);
#else
    GTEST_SKIP() << "the byte shuffles are x86 only";
#endif
}

// The layouts of every character width from 1 to 100.
struct TWidthLayouts
{
    static constexpr int kCount = 100;

    static constexpr TConstLayout Layout(int index)
    {
        const int width = index + 1;
        const int numberTypes[] = {FT_WORD, FT_INT, FT_LONG, FT_DOUBLE, FT_INT64};
        TConstLayout layout = {};
        int offset = 0;
        int member = 0;
        auto add = [&](int type, int size, int gap) {
            offset += gap;
            layout.members[member] = TRefMember{type, offset, size};
            offset += size;
            member++;
        };
        add(FT_CHAR, width, 0);
        for (int type : numberTypes) {
            add(type, WidthOf(type, 0), (width + member) % 4);
            add(FT_CHAR, width, (width + member) % 3);
        }
        // Contiguous character members merged into one run that grows past
        // each copy size, then one cut off by a gap.
        for (int k = 0; k < 12; k++)
            add(FT_CHAR, width % 7 + 1, 0);
        add(FT_CHAR, width, 1);
        add(FT_CHAR, 1, 0);
        layout.structSize = offset + 5;
        return layout;
    }
    static std::string Label(int index) { return "width " + std::to_string(index + 1); }
};

TEST(CFieldDescribeTest, EveryWidthAndTypeMatchesTheReference)
{
    CheckLayoutsOnEveryPath<TWidthLayouts>();
}

// By default the widest form the processor has runs, except where that is
// the 32-byte shuffles: their loop over the chunk table costs more than a
// descriptor's straight-line 16-byte code, which then runs first (the
// 32-byte loop stays for descriptors without it). Forced, the 32-byte
// shuffles run their loop alone. (Run on each kind of processor by the
// emulated-processor tests.)
TEST(CFieldDescribeTest, TheDefaultRunsStraightLineCodeUnlessThePermutesAreThere)
{
    using TLayout = TCompiledLayout<TWidthLayouts, 40>;
    const CFieldDescribe& compiled = TLayout::kDescribe;
    ASSERT_GT(compiled.GetShuffleChunkCount(), 0);
    const TLayoutCase layout = ToCase(TLayout::kLayout, "width 41");
    const kqtest::TCodecForms processor = kqtest::ProcessorCodecForms();

    ASSERT_TRUE(CFieldDescribe::SetCodecPath(CFieldDescribe::CODEC_AUTO));
    EXPECT_EQ(processor.StraightByDefault(), compiled.UsesStraightShuffle());
    EXPECT_EQ(processor.shuffle, compiled.UsesShuffle());
    CheckDescriptor(&compiled, layout.members, layout.structSize, layout.label + ", default");
    if (CFieldDescribe::SetCodecPath(CFieldDescribe::CODEC_WIDE_SHUFFLE)) {
        EXPECT_FALSE(compiled.UsesStraightShuffle());
        EXPECT_TRUE(compiled.UsesShuffle());
    }
    CFieldDescribe::SetCodecPath(CFieldDescribe::CODEC_AUTO);
}

// Layouts at the edges of the shuffle chunks (32 target bytes as two halves
// of 16) and their 16- or 32-byte source windows: forms shorter than a
// half, a chunk of two overlapping halves, exactly one chunk, windows that
// must stay inside a short structure, sources spread wider than a window
// (members out of native order), halves gathered from two windows with
// padding kept, halves whose sources do not lie 16 bytes apart, and numbers
// at the very ends of both forms.
struct TChunkEdgeLayouts
{
    static constexpr TConstLayout kLayouts[] = {
        {"struct and wire under 16", 12, {{FT_CHAR, 0, 3}, {FT_INT, 4, 4}, {FT_CHAR, 8, 1}}},
        {"wire under 16, struct over", 24, {{FT_CHAR, 0, 1}, {FT_DOUBLE, 8, 8}, {FT_CHAR, 16, 1}}},
        {"exactly one half of characters", 16, {{FT_CHAR, 0, 7}, {FT_CHAR, 7, 9}}},
        {"exactly one half of numbers", 16, {{FT_INT64, 0, 8}, {FT_DOUBLE, 8, 8}}},
        {"wire 16, struct 20, padding kept", 20, {{FT_CHAR, 0, 9}, {FT_INT, 12, 4}, {FT_CHAR, 16, 3}}},
        {"sources wider than 16 in a struct under 32", 24, {{FT_CHAR, 0, 1}, {FT_DOUBLE, 8, 8}, {FT_CHAR, 16, 7}}},
        {"sources wider than 32 (members out of order)", 48, {{FT_CHAR, 40, 8}, {FT_CHAR, 0, 8}, {FT_DOUBLE, 24, 8}}},
        {"two windows with padding kept",
         40,
         {{FT_CHAR, 0, 1}, {FT_CHAR, 16, 16}, {FT_DOUBLE, 8, 8}, {FT_CHAR, 32, 8}}},
        {"numbers at both ends",
         40,
         {{FT_INT64, 0, 8}, {FT_CHAR, 8, 5}, {FT_WORD, 14, 2}, {FT_INT, 16, 4}, {FT_CHAR, 20, 11}, {FT_DOUBLE, 32, 8}}},
        {"a whole chunk of padding", 56, {{FT_CHAR, 0, 16}, {FT_INT64, 40, 8}, {FT_CHAR, 48, 8}}},
        {"last chunk overlapping, padding at the end",
         48,
         {{FT_CHAR, 0, 17}, {FT_INT, 20, 4}, {FT_CHAR, 24, 1}, {FT_INT64, 32, 8}, {FT_CHAR, 40, 1}}},
        {"wire 24, struct 28: two overlapping halves both ways",
         28,
         {{FT_CHAR, 0, 3}, {FT_INT, 4, 4}, {FT_CHAR, 8, 9}, {FT_INT64, 20, 8}}},
        {"exactly one chunk of characters", 32, {{FT_CHAR, 0, 15}, {FT_CHAR, 15, 17}}},
        {"wire 32, struct 40, padding in both halves",
         40,
         {{FT_CHAR, 0, 5}, {FT_INT64, 8, 8}, {FT_CHAR, 16, 3}, {FT_DOUBLE, 24, 8}, {FT_CHAR, 32, 8}}},
        {"second half's sources 16 bytes behind the first's (members out of order)",
         64,
         {{FT_CHAR, 32, 16}, {FT_CHAR, 0, 16}, {FT_CHAR, 48, 16}, {FT_CHAR, 16, 16}}},
        {"second half far from the first, windows at the ends of the source",
         96,
         {{FT_CHAR, 0, 16}, {FT_INT64, 88, 8}, {FT_DOUBLE, 80, 8}, {FT_CHAR, 16, 16}}},
    };
    static constexpr int kCount = sizeof(kLayouts) / sizeof(kLayouts[0]);
    static constexpr TConstLayout Layout(int index) { return kLayouts[index]; }
    static std::string Label(int index) { return kLayouts[index].label; }
};

TEST(CFieldDescribeTest, ChunkEdgeLayoutsMatchTheReference)
{
    CheckLayoutsOnEveryPath<TChunkEdgeLayouts>();
}

// The same at the edges of the 64-byte chunks and their 128-byte source
// windows, on every form of the codec the processor has: forms of exactly
// one chunk, windows running past the end of a short source (never read
// there), the last chunk overlapping the one before, a whole chunk of
// padding, sources spread wider than a window (that form then steps aside).
struct TWideChunkEdgeLayouts
{
    static constexpr TConstLayout kLayouts[] = {
        {"exactly one chunk of characters", 64, {{FT_CHAR, 0, 31}, {FT_CHAR, 31, 33}}},
        {"wire 64, struct 72, padding kept", 72, {{FT_CHAR, 0, 9}, {FT_INT64, 16, 8}, {FT_CHAR, 24, 47}}},
        {"wire under 64, struct over", 80, {{FT_CHAR, 0, 1}, {FT_DOUBLE, 8, 8}, {FT_CHAR, 16, 40}, {FT_INT, 72, 4}}},
        {"window past the end of a short wire",
         100,
         {{FT_CHAR, 0, 3}, {FT_INT, 4, 4}, {FT_CHAR, 8, 61}, {FT_WORD, 70, 2}, {FT_DOUBLE, 72, 8}, {FT_CHAR, 80, 20}}},
        {"last chunk overlapping, numbers at both ends",
         152,
         {{FT_INT64, 0, 8},
          {FT_CHAR, 8, 70},
          {FT_INT, 80, 4},
          {FT_CHAR, 84, 50},
          {FT_DOUBLE, 136, 8},
          {FT_WORD, 144, 2},
          {FT_CHAR, 146, 1}}},
        {"a whole chunk of padding", 200, {{FT_CHAR, 0, 64}, {FT_INT64, 184, 8}, {FT_CHAR, 192, 8}}},
        {"sources wider than 128 (members out of order)",
         256,
         {{FT_CHAR, 200, 40}, {FT_CHAR, 0, 40}, {FT_DOUBLE, 100, 8}}},
    };
    static constexpr int kCount = sizeof(kLayouts) / sizeof(kLayouts[0]);
    static constexpr TConstLayout Layout(int index) { return kLayouts[index]; }
    static std::string Label(int index) { return kLayouts[index].label; }
};

TEST(CFieldDescribeTest, WideChunkEdgeLayoutsMatchTheReferenceOnEveryPath)
{
    CheckLayoutsOnEveryPath<TWideChunkEdgeLayouts>();
}

// The descriptors are process-wide objects of a library; an application
// thread may still pack or unpack while the library unloads or the process
// exits. Their destructor does nothing and they own no other storage, so
// destroying one takes nothing away from a codec still running on it.
static_assert(std::is_trivially_destructible<CFieldDescribe>::value,
              "a field descriptor must stay usable after its destructor");

TEST(CFieldDescribeTest, ADestroyedDescriptorStillPacksAndUnpacks)
{
    struct TWide
    {
        int64_t Id;
        char Name[5];
        int16_t Word;
        int32_t Count;
        char Text[11];
        double Price;
    };
    alignas(CFieldDescribeBuilder) static unsigned char storage[sizeof(CFieldDescribeBuilder)];
    CFieldDescribeBuilder* describe =
        new (storage) CFieldDescribeBuilder(0x0044, sizeof(TWide), "TWide", "wide", nullptr);
    describe->SetupMember(FT_INT64, offsetof(TWide, Id), 8, "Id");
    describe->SetupMember(FT_CHAR, offsetof(TWide, Name), 5, "Name");
    describe->SetupMember(FT_WORD, offsetof(TWide, Word), 2, "Word");
    describe->SetupMember(FT_INT, offsetof(TWide, Count), 4, "Count");
    describe->SetupMember(FT_CHAR, offsetof(TWide, Text), 11, "Text");
    describe->SetupMember(FT_DOUBLE, offsetof(TWide, Price), 8, "Price");
    TWide wide;
    memset(&wide, 0, sizeof(wide));
    wide.Id = 0x0102030405060708;
    memcpy(wide.Name, "abcd", 5);
    wide.Word = 0x1122;
    wide.Count = 0x33445566;
    memcpy(wide.Text, "0123456789", 11);
    wide.Price = 1.5;
    std::vector<unsigned char> before = Packed(*describe, &wide);

    describe->~CFieldDescribeBuilder();
    EXPECT_EQ(before, Packed(*describe, &wide));
    TWide back;
    memset(&back, 0, sizeof(back));
    describe->Unpack(&back, reinterpret_cast<const char*>(before.data()), static_cast<int>(before.size()));
    EXPECT_EQ(0, memcmp(&wide, &back, sizeof(wide)));
}

} // namespace
