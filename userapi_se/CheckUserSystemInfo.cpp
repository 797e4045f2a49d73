/*
 * Checks a user system-information record before it is sent: it rejects an '@' in the identifying
 * text fields and an out-of-range length or port, giving 0 on a pass and -1 at the first failed
 * check.
 */
#include "userapi_se/CheckUserSystemInfo.h"

#include "ZEBFieldStructs.h"

#include <cstring>

namespace {
// Largest ClientSystemInfoLen a record may give: its ClientSystemInfo
// member less the terminator's place.
const int32_t kMaxSystemInfoLen = static_cast<int32_t>(sizeof(CZEBUserSystemInfoField::ClientSystemInfo)) - 1;

template <size_t N>
bool HasSeparator(const char (&text)[N])
{
    // strnlen caps the search at N, so an unterminated field is scanned over its full width and
    // never past it.
    return std::memchr(text, '@', strnlen(text, N)) != nullptr;
}
} // namespace

int CheckUserSystemInfo(const CZEBUserSystemInfoField* pField)
{
    if (pField == nullptr)
        return -1;
    if (HasSeparator(pField->BrokerID) || HasSeparator(pField->UserID))
        return -1;
    if (pField->ClientSystemInfoLen <= 0 || pField->ClientSystemInfoLen > kMaxSystemInfoLen)
        return -1;
    if (HasSeparator(pField->ClientPublicIP))
        return -1;
    if (pField->ClientIPPort < 0 || pField->ClientIPPort > 65535)
        return -1;
    if (HasSeparator(pField->ClientLoginTime) || HasSeparator(pField->ClientAppID))
        return -1;
    return 0;
}
