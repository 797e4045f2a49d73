// PathLength on Windows: the UTF-16 characters the narrow calls read the
// path as, in the program's code page (bytes that are no text of it count
// as the replacement characters they are read as).
#include "platform/PathLength.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>

size_t PathLength(const char* path)
{
    if (path[0] == '\0')
        return 0;
    const int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    // (No reading at all: a length no limit takes.)
    return length > 0 ? static_cast<size_t>(length) - 1 : strlen(path);
}
