#ifndef KQ_TESTS_SUPPORT_TEXTENDS_H
#define KQ_TESTS_SUPPORT_TEXTENDS_H

// The texts of a field structure as an application reads them: for each
// character array (members of one byte are single characters, not texts)
// its width and the length of its text, up to its first zero byte or, when
// it has none, its whole width. Found through the catalogue's descriptors.

#include "fieldcatalogue/FieldDescribes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kqtest {

struct TTextLength
{
    std::string Name;
    size_t nWidth;
    size_t nLength;
};

// The descriptor of a structure by its type name, or null.
inline const CFieldDescribe* FindFieldDescribe(const std::string& name)
{
    for (const CFieldDescribe* describe : g_FieldDescribes)
        if (name == describe->GetFieldName())
            return describe;
    return nullptr;
}

inline std::vector<TTextLength> TextLengths(const CFieldDescribe& describe, const void* structure)
{
    std::vector<TTextLength> texts;
    const char* base = static_cast<const char*>(structure);
    for (int i = 0; i < describe.GetMemberCount(); ++i) {
        const TMemberDescribe* member = describe.GetMemberDesc(i);
        if (member->nType != FT_CHAR || member->nSize <= 1)
            continue;
        const size_t width = static_cast<size_t>(member->nSize);
        texts.push_back(TTextLength{member->szName, width, strnlen(base + member->nStructOffset, width)});
    }
    return texts;
}

// The texts of a structure whose text is not exactly one character shorter
// than its width, as "name length/width": nothing for a structure received
// with every byte of its texts set to a character, once the library has
// ended them.
inline std::vector<std::string> TextsNotCutToWidthLessOne(const CFieldDescribe& describe, const void* structure)
{
    std::vector<std::string> wrong;
    for (const TTextLength& t : TextLengths(describe, structure))
        if (t.nLength + 1 != t.nWidth)
            wrong.push_back(t.Name + " " + std::to_string(t.nLength) + "/" + std::to_string(t.nWidth));
    return wrong;
}

// Calls every callback slot of a facade, callSlot(slot, field, info), with
// its structure and its answer filled with '9' to the last byte, and checks
// on what the recording callback object kept, calls(), that each text of
// both came one character short of its width. Counts the structures and
// answers it checked.
const int kUserSpiSlots = 494;
template <typename CallSlot, typename Calls>
void CheckEveryCallbackEndsItsTexts(CallSlot callSlot, Calls calls, int* structures, int* rspInfos)
{
    alignas(16) char field[4096];
    CZEBRspInfoField info;
    *structures = 0;
    *rspInfos = 0;
    for (int userSlot = 0; userSlot < kUserSpiSlots; ++userSlot) {
        memset(field, '9', sizeof(field));
        memset(&info, '9', sizeof(info));
        const size_t before = calls().size();
        callSlot(userSlot, field, &info);
        auto recorded = calls();
        if (recorded.size() == before)
            continue;
        const auto& c = recorded.back();
        if (c.pField != nullptr) {
            const CFieldDescribe* describe = FindFieldDescribe(c.FieldType);
            ASSERT_NE(describe, nullptr) << c.Name << " " << c.FieldType;
            ASSERT_EQ(c.Field.size(), static_cast<size_t>(describe->GetStructSize())) << c.Name;
            EXPECT_EQ(TextsNotCutToWidthLessOne(*describe, c.Field.data()), std::vector<std::string>()) << c.Name;
            ++*structures;
        }
        if (c.pRspInfo != nullptr) {
            EXPECT_EQ(strnlen(c.RspInfo.ErrorMsg, sizeof(c.RspInfo.ErrorMsg)), sizeof(c.RspInfo.ErrorMsg) - 1)
                << c.Name;
            ++*rspInfos;
        }
    }
}

} // namespace kqtest

#endif
