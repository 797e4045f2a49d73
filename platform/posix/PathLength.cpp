// PathLength on POSIX: the bytes.
#include "platform/PathLength.h"

#include <cstring>

size_t PathLength(const char* path)
{
    return strlen(path);
}
