/*
 * Turns any of three separator characters into the platform's own, refusing paths too long in
 * bytes or in the system's name length, so that the fixed buffer of OpenFileNormalized always
 * fits.
 */
#include "datastruct/PathUtil.h"

#include "platform/PathLength.h"
#include "platform/PathSeparator.h"

#include <cstring>

bool NormalizePathSeparators(char* out, const char* in)
{
    size_t length = strlen(in);
    if (length > static_cast<size_t>(kMaxNormalizedPathBytes) ||
        PathLength(in) > static_cast<size_t>(kMaxNormalizedPath)) {
        out[0] = '\0';
        return false;
    }
    for (size_t i = 0; i < length; i++) {
        char c = in[i];
        out[i] = (c == '\\' || c == '/' || c == '$') ? kPathSeparator : c;
    }
    // length is at most kMaxNormalizedPathBytes here, so the terminator fits in out.
    out[length] = '\0';
    return true;
}

FILE* OpenFileNormalized(const char* path, const char* mode)
{
    char normalized[kMaxNormalizedPathBytes + 1];
    if (!NormalizePathSeparators(normalized, path))
        return nullptr;
    return fopen(normalized, mode);
}
