// The end the library puts on the texts of a structure it hands to an
// application: every character array of every structure of the catalogue
// ends inside its width, a text that fills its width is cut by one
// character, a shorter one and every other byte stay as they are.

#include "fieldcatalogue/FieldTextEnds.h"

#include "support/TextEnds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Room for the largest structure, aligned for any member.
std::vector<double> StructureRoom()
{
    int largest = 0;
    for (const CFieldDescribe* describe : g_FieldDescribes)
        largest = std::max(largest, describe->GetStructSize());
    return std::vector<double>(static_cast<size_t>(largest) / sizeof(double) + 1);
}

// The structure as the rule leaves it: the last byte of every character
// array zero, every other byte as it was.
void EndTextsByTheRule(const CFieldDescribe& describe, char* bytes)
{
    for (int m = 0; m < describe.GetMemberCount(); ++m) {
        const TMemberDescribe* member = describe.GetMemberDesc(m);
        if (member->nType == FT_CHAR && member->nSize > 1)
            bytes[member->nStructOffset + member->nSize - 1] = '\0';
    }
}

const TTextEnds* TextEndsOf(const CFieldDescribe* describe)
{
    for (const TTextEnds& entry : g_TextEnds)
        if (entry.pDescribe == describe)
            return &entry;
    return nullptr;
}

} // namespace

TEST(FieldTextEndsTest, EveryTextOfEveryStructureEndsInsideItsWidthAfterAWireFormOfNines)
{
    std::vector<double> room = StructureRoom();
    std::vector<double> plain = StructureRoom();
    int structuresWithTexts = 0;
    int texts = 0;
    for (int i = 0; i < kFieldDescribeCount; ++i) {
        const CFieldDescribe* describe = g_FieldDescribes[i];
        ASSERT_EQ(g_TextEnds[i].pDescribe, describe) << i;
        const std::string name = describe->GetFieldName();
        const size_t size = static_cast<size_t>(describe->GetStructSize());
        const std::string wire(static_cast<size_t>(describe->GetStreamSize()), '9');

        describe->UnpackZeroed(room.data(), wire.data(), static_cast<int>(wire.size()));
        memcpy(plain.data(), room.data(), size);
        g_TextEnds[i].pTerminate(room.data());

        // Every text keeps all but its last character.
        EXPECT_EQ(kqtest::TextsNotCutToWidthLessOne(*describe, room.data()), std::vector<std::string>()) << name;
        // Nothing but those last bytes changed: single characters, numbers
        // and padding are as unpacked.
        const std::vector<kqtest::TTextLength> lengths = kqtest::TextLengths(*describe, plain.data());
        char* expected = reinterpret_cast<char*>(plain.data());
        EndTextsByTheRule(*describe, expected);
        EXPECT_EQ(memcmp(room.data(), expected, size), 0) << name;
        texts += static_cast<int>(lengths.size());
        structuresWithTexts += lengths.empty() ? 0 : 1;
    }
    // The catalogue's texts are many, in nearly every structure.
    EXPECT_GT(structuresWithTexts, 400);
    EXPECT_GT(texts, 3000);
}

TEST(FieldTextEndsTest, OnlyATextThatFillsItsWidthIsCutAndNothingBehindItChanges)
{
    struct TWidth
    {
        const char* pszStructure;
        const char* pszMember;
        int nWidth;
    };
    const TWidth widths[] = {
        {"CZEBBrokerUserOTPParamField", "OTPVendorsID", 2},
        {"CZEBInputOrderField", "CombOffsetFlag", 5},
        {"CZEBInputOrderField", "OrderRef", 13},
        {"CZEBInputOrderField", "InstrumentID", 31},
        {"CZEBRspInfoField", "ErrorMsg", 81},
        {"CZEBNoticeField", "Content", 501},
        {"CZEBBrokerUserEventField", "UserEventInfo", 1025},
    };
    std::vector<double> room = StructureRoom();
    char* bytes = reinterpret_cast<char*>(room.data());
    for (const TWidth& w : widths) {
        const CFieldDescribe* describe = kqtest::FindFieldDescribe(w.pszStructure);
        ASSERT_NE(describe, nullptr) << w.pszStructure;
        const TTextEnds* ends = TextEndsOf(describe);
        ASSERT_NE(ends, nullptr);
        const TMemberDescribe* member = nullptr;
        for (int m = 0; m < describe->GetMemberCount(); ++m)
            if (std::string(describe->GetMemberDesc(m)->szName) == w.pszMember)
                member = describe->GetMemberDesc(m);
        ASSERT_NE(member, nullptr) << w.pszMember;
        ASSERT_EQ(member->nSize, w.nWidth) << w.pszMember;

        const size_t size = static_cast<size_t>(describe->GetStructSize());
        const size_t width = static_cast<size_t>(w.nWidth);
        char* text = bytes + member->nStructOffset;
        for (size_t length : {size_t(0), size_t(1), width - 2, width - 1, width}) {
            // Every other byte of the structure set, and the text of the
            // given length followed by zeros.
            memset(bytes, 'x', size);
            memset(text, 0, width);
            memset(text, 'a', length);
            std::vector<char> expected(bytes, bytes + size);
            EndTextsByTheRule(*describe, expected.data());
            ends->pTerminate(bytes);

            const std::string context = std::string(w.pszMember) + " length " + std::to_string(length);
            const size_t kept = std::min(length, width - 1);
            EXPECT_EQ(std::string(text), std::string(kept, 'a')) << context;
            // The member behind keeps its characters (all but its own last
            // one), and so does everything else.
            EXPECT_TRUE(std::equal(bytes, bytes + size, expected.begin())) << context;
        }
    }
}

TEST(FieldTextEndsTest, AnAbsentStructureStaysAbsent)
{
    CZEBRspInfoField* none = nullptr;
    EXPECT_EQ(TerminatedTexts(none), nullptr);
    CZEBRspInfoField info;
    memset(&info, '9', sizeof(info));
    EXPECT_EQ(TerminatedTexts(&info), &info);
    EXPECT_EQ(strlen(info.ErrorMsg), sizeof(info.ErrorMsg) - 1);
}
