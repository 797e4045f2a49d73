#ifndef KQ_TESTS_SUPPORT_TEXTENDS_H
#define KQ_TESTS_SUPPORT_TEXTENDS_H

// The texts of a field structure as an application reads them: for each
// character array (members of one byte are single characters, not texts)
// its width and the length of its text, up to its first zero byte or, when
// it has none, its whole width. Found through the catalogue's descriptors.

#include "fieldcatalogue/FieldDescribes.h"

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

} // namespace kqtest

#endif
