#ifndef KQ_TESTFRONT_FIELDPACKING_H
#define KQ_TESTFRONT_FIELDPACKING_H

// Small helpers of the fronts for the fields of their packages: a structure
// to its wire bytes and back through its descriptor, fixed-width text
// members, and the response information field.

#include "tools/testfront/CTestFrontCodec.h"

#include "ZEBFieldStructs.h"
#include "datastruct/CFieldDescribe.h"
#include "fieldcatalogue/FieldDescribes.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace testfront {
// Bytes of fields a front puts in one answer package (a package holds up
// to 4000, and the response information goes with them).
const size_t kAnswerBytes = 3600;

template <class T>
std::string Pack(const CFieldDescribe& describe, const T& field)
{
    std::string out(static_cast<size_t>(describe.GetStreamSize()), '\0');
    describe.Pack(&field, &out[0]);
    return out;
}

// The first field of the descriptor's identifier in the package, unpacked
// into *field (zeroed first); false when the package has none.
template <class T>
bool Unpack(const CFieldDescribe& describe, const TTestPackage& package, T* field)
{
    memset(field, 0, sizeof(T));
    const TTestField* f = package.Find(describe.GetFieldID());
    if (f == nullptr)
        return false;
    describe.Unpack(field, f->data.data(), static_cast<int>(f->data.size()));
    return true;
}

// The text of a fixed-width member, up to its terminator or its width.
template <size_t N>
std::string Text(const char (&member)[N])
{
    return std::string(member, strnlen(member, N));
}

// Writes text into a fixed-width member, cut to fit, zero-filled.
template <size_t N>
void SetText(char (&member)[N], const std::string& text)
{
    memset(member, 0, N);
    memcpy(member, text.data(), std::min(text.size(), N - 1));
}

inline std::string RspInfo(int32_t errorId, const char* message)
{
    CZEBRspInfoField info;
    memset(&info, 0, sizeof(info));
    info.ErrorID = errorId;
    SetText(info.ErrorMsg, message);
    return Pack(g_CZEBRspInfoFieldDescribe, info);
}
} // namespace testfront

#endif
